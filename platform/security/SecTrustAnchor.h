// The certificate every accepted code signature chains to: what the
// requirement clause "anchor apple generic" names on this platform.
//
// The build's anchor is built in (the CMake cache setting
// TARVO_TRUST_ANCHOR names the PEM file it is taken from at build time), so
// no file is read when a signature is checked; tests and tools can load
// their own and pass it to SecStaticCodeCheckValidityWithAnchor.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "security/OpenSSLPtr.h"
#include "security/SecBase.h"

class SecTrustAnchor {
 public:
  explicit SecTrustAnchor(X509Ptr certificate) : certificate_(std::move(certificate)) {}
  X509* certificate() const { return certificate_.get(); }

 private:
  X509Ptr certificate_;
};
using SecTrustAnchorRef = std::unique_ptr<SecTrustAnchor>;

// Loads the first certificate of a PEM file. errSecCodeNotFound when the
// file cannot be opened, errSecCodeNoTrustAnchor when it holds no
// certificate.
OSStatus SecTrustAnchorCreateWithPath(std::string_view path, SecTrustAnchorRef* anchor);

// The first certificate of a PEM text; errSecCodeNoTrustAnchor when it
// holds none.
OSStatus SecTrustAnchorCreateWithPEM(std::string_view pem, SecTrustAnchorRef* anchor);

// The anchor built into the program; errSecCodeNoTrustAnchor when it holds
// no certificate.
OSStatus SecTrustAnchorCopyDefault(SecTrustAnchorRef* anchor);
