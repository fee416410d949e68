/*
 * Tests the code signature API by signing a generated 5000-byte file with one of the test
 * certificates' leaves, sometimes changing its bytes, and checking it against the test root as
 * anchor and a requirement. A table of cases sets the expected status for each leaf, requirement
 * and byte change. Further tests check which identifier and team get reported, that signing again
 * replaces the signature, that bad arguments and flags are refused, and that a check through an
 * open descriptor reads the file that was opened rather than whatever the path names now.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "TestCertificates.h"
#include "base/UniqueFd.h"
#include "security/Security.h"
#include "security/SignatureFormat.h"

namespace {

class CodeSignatureTest : public ::testing::Test {
 protected:
  // One shared set of certificates, which also provides the folder the signed files are written
  // to.
  TestCertificates& certificates = TestCertificates::get();

  // A file of `code`, signed by leaf `name` of `set` (the development set
  // when empty) as `identifier`.
  std::string signedFile(const std::string& name, const std::string& identifier = kIdentifier,
                         const std::string& set = "") {
    // `files_` counts up, so each call writes a new file: code-0, code-1 and so on.
    const std::string path = certificates.path("code-" + std::to_string(files_++));
    writeFile(path, code());
    auto done = signCodeFile(path, certificates.identity(name, set), identifier);
    // A failed signing is reported here, but the path is still returned, so the check that follows
    // fails too.
    EXPECT_TRUE(done) << done.error().reason;
    return path;
  }

  static std::string code() {
    std::string bytes(5000, '\0');
    // Deterministic bytes: byte i is (i*31+7) cut to a char, so byte 0 is 7, byte 1 is 38 and byte
    // 9 is 286, which wraps to 30. Calling `code()` again rebuilds exactly the unsigned content,
    // which the "signature removed" case and the prefix comparison depend on.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    return bytes;
  }

  // The check, as the tunnel runs it, with the development root as anchor.
  OSStatus check(const std::string& path, const char* requirementText, SecSigningDetails* details = nullptr) {
    SecStaticCodeRef staticCode;
    OSStatus status = SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &staticCode);
    // Each step returns its own failure status, so a case can expect the status of whichever step
    // rejected the file.
    if (status != errSecSuccess) return status;
    SecRequirementRef requirement;
    // With null text no requirement is created; the cases with nullptr check with no requirement
    // at all.
    if (requirementText) {
      status = SecRequirementCreateWithString(requirementText, kSecCSDefaultFlags, &requirement);
      if (status != errSecSuccess) return status;
    }
    auto anchor = certificates.anchor(certificates.path("root.pem"));
    // Resources are not validated here, while the descriptor test below checks with the default
    // flags.
    return SecStaticCodeCheckValidityWithAnchor(staticCode.get(), kSecCSDoNotValidateResources, requirement.get(),
                                                anchor.get(), details);
  }

  int files_ = 0;
};

// Changes the bytes of a signed file.
using Mutation = std::function<void(std::string&)>;

TEST_F(CodeSignatureTest, AcceptsExactlyValidSignaturesThatSatisfyTheRequirement) {
  const std::string namingUnknown = kRequirement + " and certificate leaf[field.1.3.6.1.4.1.99999.1]";
  // Names the leaf's extension, but at the intermediate's position.
  const std::string misplaced =
      "certificate 1[field.1.2.840.113635.100.6.2.6] and certificate 1[field.1.2.840.113635.100.6.1.13]";
  // What the forged leaf would satisfy if its issuer counted as a CA.
  const std::string forgedTeam = std::string("anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.13] "
                                             "and certificate leaf[subject.OU] = \"") + kTeam + "\"";
  const Mutation none = [](std::string&) {};
  // Mutations count from the end of the file: `f.size() - trailer - 1` is the last byte before the
  // trailer, and `f.size() - trailer + 2` is the third byte inside it.
  const size_t trailer = kSignatureTrailerSize;

  // Each case names a leaf, the identifier signed, the certificate set, a change to the signed
  // bytes, the requirement text and the status the check must return.
  struct Case {
    const char* name;
    std::string leaf;
    std::string identifier;
    std::string set;  // "" for the development set
    Mutation mutate;
    const char* requirement;
    OSStatus status;
  } cases[] = {
      {"Developer ID leaf", "leaf", kIdentifier, "", none, kRequirement.c_str(), errSecSuccess},
      {"App Store leaf", "appstore", kIdentifier, "", none, kRequirement.c_str(), errSecSuccess},
      {"no requirement, no custom extension", "plain", kIdentifier, "", none, nullptr, errSecSuccess},
      {"unknown critical extension named", "unknown", kIdentifier, "", none, namingUnknown.c_str(), errSecSuccess},
      {"other team", "otherteam", kIdentifier, "", none, kRequirement.c_str(), errSecRequirementUnsatisfied},
      {"other identifier", "leaf", "com.example.other", "", none, kRequirement.c_str(),
       errSecRequirementUnsatisfied},
      {"leaf signed by the root", "direct", kIdentifier, "", none, kRequirement.c_str(),
       errSecRequirementUnsatisfied},
      {"leaf issued by a leaf", "forged", kIdentifier, "", none, forgedTeam.c_str(), errSecCodeUntrusted},
      {"other root", "leaf", kIdentifier, "other", none, kRequirement.c_str(), errSecCodeUntrusted},
      {"expired leaf", "expired", kIdentifier, "", none, kRequirement.c_str(), errSecCodeUntrusted},
      {"leaf not yet valid", "notyet", kIdentifier, "", none, kRequirement.c_str(), errSecCodeUntrusted},
      {"leaf not for code signing", "tls", kIdentifier, "", none, kRequirement.c_str(), errSecCodeUntrusted},
      {"leaf with two teams", "twoteams", kIdentifier, "", none, kRequirement.c_str(), errSecCodeUntrusted},
      {"unknown critical extension", "unknown", kIdentifier, "", none, kRequirement.c_str(), errSecCodeUntrusted},
      {"critical extensions, no requirement", "leaf", kIdentifier, "", none, nullptr, errSecCodeUntrusted},
      {"extension named at another position", "leaf", kIdentifier, "", none, misplaced.c_str(), errSecCodeUntrusted},
      {"tampered code byte", "leaf", kIdentifier, "", [](std::string& f) { f[100] ^= 1; }, kRequirement.c_str(),
       errSecCodeSignatureInvalid},
      {"tampered signature byte", "leaf", kIdentifier, "",
       [&](std::string& f) { f[f.size() - trailer - 1] ^= 1; }, kRequirement.c_str(), errSecCodeSignatureInvalid},
      {"code cut short", "leaf", kIdentifier, "", [](std::string& f) { f.erase(0, 1); }, kRequirement.c_str(),
       errSecCodeSignatureInvalid},
      {"byte appended", "leaf", kIdentifier, "", [](std::string& f) { f.push_back('\0'); }, kRequirement.c_str(),
       errSecCodeUnsigned},
      {"signature length changed", "leaf", kIdentifier, "", [&](std::string& f) { f[f.size() - trailer + 2] ^= 1; },
       kRequirement.c_str(), errSecCodeMalformed},
      {"signature removed", "leaf", kIdentifier, "", [](std::string& f) { f = code(); }, kRequirement.c_str(),
       errSecCodeUnsigned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Any non-empty `set` chooses the other certificate set, whatever its text.
    const std::string set = c.set.empty() ? "" : certificates.otherSet();
    const std::string path = signedFile(c.leaf, c.identifier, set);
    // The mutation is applied to the signed bytes and written back over the same path before the
    // check.
    std::string bytes = readFile(path);
    c.mutate(bytes);
    writeFile(path, bytes);
    SecSigningDetails details;
    EXPECT_EQ(check(path, c.requirement, &details), c.status) << details.failure;
    // `failure` must be empty exactly when the check succeeds, so every rejection has to explain
    // itself.
    EXPECT_EQ(details.failure.empty(), c.status == errSecSuccess) << details.failure;
  }
}

TEST_F(CodeSignatureTest, ReportsIdentifierAndTeamOfAVerifiedSignature) {
  SecSigningDetails details;
  // The requirement is not met, yet the identifier and team are still filled in from the
  // signature, which itself verified.
  ASSERT_EQ(check(signedFile("otherteam"), kRequirement.c_str(), &details), errSecRequirementUnsatisfied);
  EXPECT_EQ(details.identifier, kIdentifier);
  EXPECT_EQ(details.team, "TEAMB00002");
}

TEST_F(CodeSignatureTest, SigningAgainReplacesTheSignature) {
  // First signed with a different leaf and identifier, so passing `kRequirement` afterwards shows
  // that the new signature is the one being checked.
  const std::string path = signedFile("otherteam", "com.example.first");
  const auto size = readFile(path).size();
  auto done = signCodeFile(path, certificates.identity("leaf"), kIdentifier);
  ASSERT_TRUE(done) << done.error().reason;
  EXPECT_EQ(check(path, kRequirement.c_str()), errSecSuccess);
  // The code bytes at the start of the file stay untouched after signing again.
  EXPECT_EQ(readFile(path).substr(0, code().size()), code());
  EXPECT_LT(readFile(path).size(), size + code().size());  // one signature, not two
}

TEST_F(CodeSignatureTest, RefusesWhatCannotBeChecked) {
  const std::string path = signedFile("leaf");
  SecStaticCodeRef code;
  // Both a missing path and a directory count as no code found.
  EXPECT_EQ(SecStaticCodeCreateWithPath(certificates.path("missing"), kSecCSDefaultFlags, &code), errSecCodeNotFound);
  EXPECT_EQ(SecStaticCodeCreateWithPath(certificates.folder(), kSecCSDefaultFlags, &code), errSecCodeNotFound);
  EXPECT_EQ(SecStaticCodeCreateWithPath(path, 4, &code), errSecCodeBadFlags);
  // The failed creations above leave the output null.
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(SecStaticCodeCheckValidity(nullptr, kSecCSDefaultFlags, nullptr), errSecCodeBadArgument);

  ASSERT_EQ(SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &code), errSecSuccess);
  EXPECT_EQ(SecStaticCodeCheckValidity(code.get(), 8, nullptr), errSecCodeBadFlags);
  // The build's anchor is not this test's root (or there is none).
  const OSStatus byBuildAnchor = SecStaticCodeCheckValidity(code.get(), kSecCSDefaultFlags, nullptr);
  // Either status is accepted, because the build may have a different anchor or none.
  EXPECT_TRUE(byBuildAnchor == errSecCodeUntrusted || byBuildAnchor == errSecCodeNoTrustAnchor) << byBuildAnchor;
  SecTrustAnchorRef anchor;
  // The signed file holds no certificate, so it cannot act as an anchor.
  EXPECT_EQ(SecTrustAnchorCreateWithPath(path, &anchor), errSecCodeNoTrustAnchor);  // no certificate in it
  EXPECT_EQ(SecTrustAnchorCreateWithPath(certificates.path("missing"), &anchor), errSecCodeNotFound);
}

TEST_F(CodeSignatureTest, ChecksWhatTheDescriptorHoldsNotThePath) {
  const std::string path = signedFile("leaf");
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The path now names an unsigned file; the open descriptor keeps the signed one.
  const std::string unsignedPath = path + ".unsigned";
  writeFile(unsignedPath, code());
  // `rename` replaces the directory entry, but the descriptor opened earlier still refers to the
  // signed file.
  ASSERT_EQ(::rename(unsignedPath.c_str(), path.c_str()), 0);

  SecStaticCodeRef code;
  ASSERT_EQ(SecStaticCodeCreateWithFileDescriptor(std::move(file), kSecCSDefaultFlags, &code), errSecSuccess);
  SecRequirementRef requirement;
  ASSERT_EQ(SecRequirementCreateWithString(kRequirement, kSecCSDefaultFlags, &requirement), errSecSuccess);
  auto anchor = certificates.anchor(certificates.path("root.pem"));
  // The check through the descriptor passes even though the path now names the unsigned file.
  EXPECT_EQ(SecStaticCodeCheckValidityWithAnchor(code.get(), kSecCSDefaultFlags, requirement.get(), anchor.get(),
                                                 nullptr),
            errSecSuccess);
  // A check by path opens the replacement, which carries no signature.
  EXPECT_EQ(check(path, kRequirement.c_str()), errSecCodeUnsigned);
}

}  // namespace
