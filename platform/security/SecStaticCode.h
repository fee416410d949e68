// Static code: a program file on disk, and the check of its signature.
//
// A check passes (errSecSuccess) exactly when the file is validly signed
// and satisfies the requirement:
// - it carries a signature (SignatureFormat.h) whose one signer signed the
//   manifest, and the manifest's digest is that of the file's code;
// - the signer's certificate chains to the trust anchor through the
//   certificates the signature carries, every certificate valid now, the
//   leaf for code signing with exactly one OU;
// - every critical extension OpenSSL does not know is named, at its
//   position, by the requirement;
// - the requirement (when one is given) holds.
//
//   SecStaticCodeRef code;
//   SecRequirementRef requirement;
//   bool passes = SecStaticCodeCreateWithPath(path, kSecCSDefaultFlags, &code) == errSecSuccess &&
//                 SecRequirementCreateWithString(text, kSecCSDefaultFlags, &requirement) == errSecSuccess &&
//                 SecStaticCodeCheckValidity(code.get(), kSecCSDoNotValidateResources, requirement.get()) ==
//                     errSecSuccess;
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"
#include "security/SecBase.h"
#include "security/SecRequirement.h"
#include "security/SecTrustAnchor.h"

class SecStaticCode {
 public:
  explicit SecStaticCode(UniqueFd file) : file_(std::move(file)) {}
  // The open file; its bytes are read at each check.
  int fd() const { return file_.get(); }

 private:
  UniqueFd file_;
};
using SecStaticCodeRef = std::unique_ptr<SecStaticCode>;

// A code object for the file at `path` (the path of a file URL, UTF-8): the
// file is opened now and read at each check. errSecCodeNotFound when no
// regular file can be opened there, errSecCodeBadFlags for flags other than
// kSecCSDefaultFlags. A file that is not signed makes a code object; its
// check fails.
OSStatus SecStaticCodeCreateWithPath(std::string_view path, SecCSFlags flags, SecStaticCodeRef* staticCode);

// A code object for a file already open for reading (for example
// /proc/PID/exe of a pinned process, so that the bytes checked are those
// the process runs). Takes the descriptor over.
OSStatus SecStaticCodeCreateWithFileDescriptor(UniqueFd file, SecCSFlags flags, SecStaticCodeRef* staticCode);

// Checks the code against the build's trust anchor and the requirement
// (null: the signature alone). `flags`: kSecCSDefaultFlags or
// kSecCSDoNotValidateResources.
OSStatus SecStaticCodeCheckValidity(const SecStaticCode* staticCode, SecCSFlags flags,
                                    const SecRequirement* requirement);

// What a check found, for tools and diagnostics.
struct SecSigningDetails {
  std::string identifier;  // the signed identifier, once the signature verified
  std::string team;        // the leaf's one OU, once the signature verified
  std::string failure;     // why the check failed ("" when it passed)
};

// The same check, against `anchor` (null: the build's), filling `details`
// when given.
OSStatus SecStaticCodeCheckValidityWithAnchor(const SecStaticCode* staticCode, SecCSFlags flags,
                                              const SecRequirement* requirement, const SecTrustAnchor* anchor,
                                              SecSigningDetails* details);
