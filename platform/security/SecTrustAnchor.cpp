/*
 * Loads a trust anchor from a PEM file, from a PEM text or from the built-in PEM text. Each path
 * clears the caller's anchor first and ends in readFirstCertificate, which keeps only the first
 * certificate it reads.
 */
#include "security/SecTrustAnchor.h"

#include <openssl/pem.h>

#include <climits>

#include "BuiltInTrustAnchor.h"

namespace {

OSStatus readFirstCertificate(BIO* source, SecTrustAnchorRef* anchor) {
  X509Ptr certificate(PEM_read_bio_X509(source, nullptr, nullptr, nullptr));
  // takeOpenSSLError runs whether or not a certificate was read, and its result is dropped.
  takeOpenSSLError();
  if (!certificate) return errSecCodeNoTrustAnchor;
  *anchor = std::make_unique<SecTrustAnchor>(std::move(certificate));
  return errSecSuccess;
}

}  // namespace

OSStatus SecTrustAnchorCreateWithPath(std::string_view path, SecTrustAnchorRef* anchor) {
  if (!anchor) return errSecCodeBadArgument;
  // The anchor is cleared before any check, so any failure leaves it empty rather than holding an
  // earlier anchor.
  anchor->reset();
  if (path.empty()) return errSecCodeNoTrustAnchor;
  BioPtr file(BIO_new_file(std::string(path).c_str(), "r"));
  if (!file) {
    takeOpenSSLError();
    return errSecCodeNotFound;
  }
  return readFirstCertificate(file.get(), anchor);
}

OSStatus SecTrustAnchorCreateWithPEM(std::string_view pem, SecTrustAnchorRef* anchor) {
  if (!anchor) return errSecCodeBadArgument;
  anchor->reset();
  // BIO_new_mem_buf takes an int length, so a text longer than INT_MAX is refused before the cast.
  if (pem.empty() || pem.size() > INT_MAX) return errSecCodeNoTrustAnchor;
  BioPtr memory(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!memory) {
    takeOpenSSLError();
    return errSecCodeNoTrustAnchor;
  }
  return readFirstCertificate(memory.get(), anchor);
}

OSStatus SecTrustAnchorCopyDefault(SecTrustAnchorRef* anchor) {
  return SecTrustAnchorCreateWithPEM(kBuiltInTrustAnchorPem, anchor);
}
