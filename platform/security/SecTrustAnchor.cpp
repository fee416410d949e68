#include "security/SecTrustAnchor.h"

#include <openssl/pem.h>


#ifndef TARVO_TRUST_ANCHOR_PATH
#define TARVO_TRUST_ANCHOR_PATH ""
#endif

OSStatus SecTrustAnchorCreateWithPath(std::string_view path, SecTrustAnchorRef* anchor) {
  if (!anchor) return errSecCodeBadArgument;
  anchor->reset();
  if (path.empty()) return errSecCodeNoTrustAnchor;
  BioPtr file(BIO_new_file(std::string(path).c_str(), "r"));
  if (!file) {
    takeOpenSSLError();
    return errSecCodeNotFound;
  }
  X509Ptr certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
  takeOpenSSLError();
  if (!certificate) return errSecCodeNoTrustAnchor;
  *anchor = std::make_unique<SecTrustAnchor>(std::move(certificate));
  return errSecSuccess;
}

std::string SecTrustAnchorDefaultPath() { return TARVO_TRUST_ANCHOR_PATH; }

OSStatus SecTrustAnchorCopyDefault(SecTrustAnchorRef* anchor) {
  OSStatus status = SecTrustAnchorCreateWithPath(SecTrustAnchorDefaultPath(), anchor);
  return status == errSecCodeNotFound ? errSecCodeNoTrustAnchor : status;
}
