// codesign: signs a program file with a key, its certificate chain and an
// identifier, or checks a signature and prints what it names.
//
//   codesign --sign --key leaf.key --cert leaf.pem [--chain chain.pem] --identifier ID FILE
//   codesign --verify [--anchor root.pem] [--requirement TEXT] FILE
//
// --verify prints "FILE: valid" or "FILE: invalid: REASON", then
// "identifier: ID" and "team: TEAM" when the signature names them; it
// checks against the trust anchor built in unless --anchor names another.
// Exit status: 0 done and valid, 1 refused or failed, 2 usage.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "security/CodeSigner.h"
#include "security/Security.h"

namespace {

// Printed to stderr with status 2 on misuse, to stdout with status 0 for --help.
constexpr char kUsage[] =
    "usage: codesign --sign --key KEY --cert CERT [--chain CHAIN] --identifier ID FILE\n"
    "       codesign --verify [--anchor CERT] [--requirement TEXT] FILE\n";

struct Options {
  bool sign = false;
  bool verify = false;
  std::string key, certificate, chain, identifier, anchor, requirement, file;
  // Tells a given but empty --requirement apart from none given.
  bool hasRequirement = false;
};

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int sign(const Options& options) {
  // The chain is optional and passed on as an empty string when absent; key, certificate and
  // identifier are not.
  if (options.key.empty() || options.certificate.empty() || options.identifier.empty()) return usage();
  auto identity = loadSigningIdentity(options.key, options.certificate, options.chain);
  if (!identity) {
    std::fprintf(stderr, "codesign: %s\n", identity.error().reason.c_str());
    return 1;
  }
  auto done = signCodeFile(options.file, *identity, options.identifier);
  if (!done) {
    std::fprintf(stderr, "codesign: %s: %s\n", options.file.c_str(), done.error().reason.c_str());
    return 1;
  }
  std::printf("%s: signed as %s\n", options.file.c_str(), options.identifier.c_str());
  return 0;
}

int verify(const Options& options) {
  // Verification runs in order: trust anchor, optional requirement, the code file, then the check;
  // a failure in any of the first three prints to stderr and returns 1 before anything reaches
  // stdout.
  SecTrustAnchorRef anchor;
  OSStatus status = options.anchor.empty() ? SecTrustAnchorCopyDefault(&anchor)
                                           : SecTrustAnchorCreateWithPath(options.anchor, &anchor);
  if (status != errSecSuccess) {
    const std::string anchorName =
        options.anchor.empty() ? "built-in trust anchor" : "trust anchor \"" + options.anchor + "\"";
    std::fprintf(stderr, "codesign: %s: %s\n", anchorName.c_str(), SecStatusDescription(status));
    return 1;
  }
  // Left as constructed when no requirement is given; its get() is then what the check at 465
  // receives.
  SecRequirementRef requirement;
  if (options.hasRequirement) {
    std::string reason;
    status = SecRequirementCreateWithString(options.requirement, kSecCSDefaultFlags, &requirement, &reason);
    if (status != errSecSuccess) {
      std::fprintf(stderr, "codesign: requirement: %s: %s\n", SecStatusDescription(status), reason.c_str());
      return 1;
    }
  }
  SecStaticCodeRef code;
  status = SecStaticCodeCreateWithPath(options.file, kSecCSDefaultFlags, &code);
  if (status != errSecSuccess) {
    std::fprintf(stderr, "codesign: %s: %s\n", options.file.c_str(), SecStatusDescription(status));
    return 1;
  }
  SecSigningDetails details;
  status = SecStaticCodeCheckValidityWithAnchor(code.get(), kSecCSDoNotValidateResources, requirement.get(),
                                                anchor.get(), &details);
  // An invalid signature still goes to stdout, followed by any identifier and team the details
  // hold, and the exit status is 1.
  if (status == errSecSuccess) {
    std::printf("%s: valid\n", options.file.c_str());
  } else {
    std::printf("%s: invalid: %s (%s)\n", options.file.c_str(), SecStatusDescription(status), details.failure.c_str());
  }
  if (!details.identifier.empty()) std::printf("identifier: %s\n", details.identifier.c_str());
  if (!details.team.empty()) std::printf("team: %s\n", details.team.c_str());
  return status == errSecSuccess ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Long-only values start at 1 because getopt_long returns 0 for options that set a flag, and
  // they stay below the codes of 's', 'v' and 'h'.
  enum { kKey = 1, kCert, kChain, kIdentifier, kAnchor, kRequirement };
  static const option longOptions[] = {
      {"sign", no_argument, nullptr, 's'},
      {"verify", no_argument, nullptr, 'v'},
      {"key", required_argument, nullptr, kKey},
      {"cert", required_argument, nullptr, kCert},
      {"chain", required_argument, nullptr, kChain},
      {"identifier", required_argument, nullptr, kIdentifier},
      {"anchor", required_argument, nullptr, kAnchor},
      {"requirement", required_argument, nullptr, kRequirement},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  // The short forms -s, -v and -h are accepted as well.
  for (int option; (option = getopt_long(argc, argv, "svh", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 's': options.sign = true; break;
      case 'v': options.verify = true; break;
      case kKey: options.key = optarg; break;
      case kCert: options.certificate = optarg; break;
      case kChain: options.chain = optarg; break;
      case kIdentifier: options.identifier = optarg; break;
      case kAnchor: options.anchor = optarg; break;
      case kRequirement:
        options.requirement = optarg;
        options.hasRequirement = true;
        break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      // Unknown options and missing arguments come back as '?', after getopt_long has printed its
      // own message.
      default: return usage();
    }
  }
  // Exactly one of --sign and --verify, and exactly one operand: "codesign --sign A B" leaves
  // optind at argc-2 and is refused.
  if (options.sign == options.verify || optind != argc - 1) return usage();
  options.file = argv[optind];
  return options.sign ? sign(options) : verify(options);
}
