/*
 * Opens a program file as a static-code object and checks its signature. Creating one only
 * confirms that the descriptor refers to a regular file. A check reads the signature from that
 * descriptor, verifies its chain to a trust anchor (the built-in one when none is given), checks
 * the signing leaf and critical extensions, then evaluates the optional requirement. The first
 * stage that fails supplies the returned status and reason, and whatever identifier and team were
 * found reach the caller's details on success and failure alike.
 */
#include "security/SecStaticCode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "security/CertificateChain.h"
#include "security/SignatureReader.h"

namespace {

constexpr SecCSFlags kCheckFlags = kSecCSDefaultFlags | kSecCSDoNotValidateResources;

SecStatus check(const SecStaticCode& code, const SecRequirement* requirement, const SecTrustAnchor& anchor,
                SecSigningDetails& details) {
  auto signature = readFileSignature(code.fd());
  if (!signature) return signature.error();
  // Leaf facts are read before chain verification so that details carry the identifier and team
  // even when the chain is rejected.
  CertificateFacts leaf = factsOf(signature->signer.get());
  details.identifier = signature->manifest.identifier;
  // A team is reported only for exactly one OU, the same rule the OU test applies.
  if (leaf.organizationalUnits.size() == 1) details.team = leaf.organizationalUnits[0];

  auto chain = verifyChainToAnchor(signature->signer.get(), signature->certificates.get(), anchor.certificate());
  if (!chain) return chain.error();
  if (auto signingLeaf = checkSigningLeaf(signature->signer.get()); !signingLeaf) return signingLeaf;

  CodeFacts facts;
  facts.identifier = signature->manifest.identifier;
  const int length = sk_X509_num(chain->get());
  for (int i = 0; i < length; ++i) facts.chain.push_back(factsOf(sk_X509_value(chain->get(), i)));
  // True only when the chain's last certificate compares equal to the anchor; an empty chain gives
  // false.
  facts.endsAtTrustAnchor = length > 0 && X509_cmp(sk_X509_value(chain->get(), length - 1), anchor.certificate()) == 0;

  const Requirement* compiled = requirement ? &requirement->requirement() : nullptr;
  // Critical extensions are checked even without a requirement; the compiled requirement, or null,
  // is passed on to this stage.
  if (auto extensions = checkCriticalExtensions(facts.chain, compiled); !extensions) return extensions;
  if (compiled && !compiled->isSatisfiedBy(facts)) {
    // The reason includes the requirement's printed text, e.g. requirement not satisfied:
    // identifier "com.example.app".
    return SecFailure{errSecRequirementUnsatisfied, "requirement not satisfied: " + compiled->text()};
  }
  return Ok{};
}

OSStatus createWithFile(UniqueFd file, SecCSFlags flags, SecStaticCodeRef* staticCode) {
  if (!staticCode) return errSecCodeBadArgument;
  staticCode->reset();
  if (flags != kSecCSDefaultFlags) return errSecCodeBadFlags;
  struct stat status {};
  // An invalid descriptor, an fstat failure and a file that is not regular all give
  // errSecCodeNotFound.
  if (!file || ::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode)) return errSecCodeNotFound;
  *staticCode = std::make_unique<SecStaticCode>(std::move(file));
  return errSecSuccess;
}

}  // namespace

OSStatus SecStaticCodeCreateWithPath(std::string_view path, SecCSFlags flags, SecStaticCodeRef* staticCode) {
  // O_CLOEXEC keeps the descriptor from passing into a program started by exec.
  return createWithFile(UniqueFd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC)), flags, staticCode);
}

OSStatus SecStaticCodeCreateWithFileDescriptor(UniqueFd file, SecCSFlags flags, SecStaticCodeRef* staticCode) {
  return createWithFile(std::move(file), flags, staticCode);
}

OSStatus SecStaticCodeCheckValidity(const SecStaticCode* staticCode, SecCSFlags flags,
                                    const SecRequirement* requirement) {
  return SecStaticCodeCheckValidityWithAnchor(staticCode, flags, requirement, nullptr, nullptr);
}

OSStatus SecStaticCodeCheckValidityWithAnchor(const SecStaticCode* staticCode, SecCSFlags flags,
                                              const SecRequirement* requirement, const SecTrustAnchor* anchor,
                                              SecSigningDetails* details) {
  SecSigningDetails found;
  // Every return goes through finish, so details are filled on failure as well as on success.
  auto finish = [&](OSStatus status, std::string failure) {
    found.failure = std::move(failure);
    if (details) *details = std::move(found);
    return status;
  };
  if (!staticCode) return finish(errSecCodeBadArgument, "no code object");
  // Any bit other than the two known flags is refused, so kSecCSDoNotValidateResources alone is
  // accepted.
  if (flags & ~kCheckFlags) return finish(errSecCodeBadFlags, "invalid flags");
  // Declared outside the branch so that the default anchor lives until check has finished with it.
  SecTrustAnchorRef defaultAnchor;
  if (!anchor) {
    if (SecTrustAnchorCopyDefault(&defaultAnchor) != errSecSuccess) {
      return finish(errSecCodeNoTrustAnchor, "no built-in trust anchor");
    }
    anchor = defaultAnchor.get();
  }
  auto result = check(*staticCode, requirement, *anchor, found);
  if (!result) return finish(result.error().status, result.error().reason);
  // Success reports an empty failure text.
  return finish(errSecSuccess, "");
}
