/*
 * Verifies a signer's chain against a single anchor with OpenSSL, checks that the leaf is for code
 * signing and names one team OU, and collects the facts of each certificate. Verification ignores
 * critical extensions, so checkCriticalExtensions, run over factsOf results, must supply that
 * check by accepting only the unknown critical extensions the requirement names at their position.
 */
#include "security/CertificateChain.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

namespace {

std::string dottedOid(const ASN1_OBJECT* object) {
  char text[160];
  int length = OBJ_obj2txt(text, sizeof text, object, 1);
  // OBJ_obj2txt returns the full text length, so a length of 160 or more means the text was
  // truncated; that, like a failure, yields an empty string.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return {};
  return std::string(text, static_cast<size_t>(length));
}

SecFailure untrusted(std::string reason) { return SecFailure{errSecCodeUntrusted, std::move(reason)}; }

}  // namespace

SecResult<X509StackPtr> verifyChainToAnchor(X509* leaf, STACK_OF(X509) * carried, X509* anchor) {
  X509StorePtr store(X509_STORE_new());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !context || X509_STORE_add_cert(store.get(), anchor) != 1 ||
      X509_STORE_CTX_init(context.get(), store.get(), leaf, carried) != 1) {
    return untrusted("cannot set up chain verification: " + takeOpenSSLError());
  }
  // Lets unknown critical extensions pass here; checkCriticalExtensions decides on them instead.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_IGNORE_CRITICAL);
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    const int depth = X509_STORE_CTX_get_error_depth(context.get());
    // Clears the OpenSSL error queue so that later messages do not pick up stale errors; the
    // reason uses the verify error and its depth, where 0 is the leaf.
    takeOpenSSLError();
    return untrusted("certificate " + std::to_string(depth) + ": " + X509_verify_cert_error_string(error));
  }
  // The get1 call returns a new stack with references that the caller owns; X509StackPtr holds
  // them.
  return X509StackPtr(X509_STORE_CTX_get1_chain(context.get()));
}

SecStatus checkSigningLeaf(X509* leaf) {
  const uint32_t flags = X509_get_extension_flags(leaf);
  // A leaf with no extended key usage extension is rejected, not treated as fit for any use.
  if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
    return untrusted("leaf certificate is not for code signing");
  }
  // Zero OUs fail, and so do two or more.
  if (factsOf(leaf).organizationalUnits.size() != 1) {
    return untrusted("leaf certificate must name exactly one organisational unit");
  }
  return Ok{};
}

CertificateFacts factsOf(X509* certificate) {
  CertificateFacts facts;
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    std::string oid = dottedOid(X509_EXTENSION_get_object(extension));
    // Only critical extensions that OpenSSL does not support are listed; their OID may be an empty
    // string when dottedOid fails.
    if (X509_EXTENSION_get_critical(extension) && !X509_supported_extension(extension)) {
      facts.unhandledCriticalOids.push_back(oid);
    }
    facts.extensionOids.push_back(std::move(oid));
  }
  const X509_NAME* subject = X509_get_subject_name(certificate);
  // Each search starts after the previous match, so every OU is found in subject order.
  for (int at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, at)) {
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    // An OU that cannot be read still counts, so that two OUs stay two.
    facts.organizationalUnits.emplace_back(length > 0 ? std::string(reinterpret_cast<char*>(utf8), length) : "");
    OPENSSL_free(utf8);
  }
  return facts;
}

SecStatus checkCriticalExtensions(const std::vector<CertificateFacts>& chain, const Requirement* requirement) {
  const std::vector<NamedExtension> named = requirement ? requirement->namedExtensions() : std::vector<NamedExtension>{};
  for (size_t index = 0; index < chain.size(); ++index) {
    for (const std::string& oid : chain[index].unhandledCriticalOids) {
      const bool isNamed = std::any_of(named.begin(), named.end(), [&](const NamedExtension& extension) {
        // A match needs the same OID, and the named certificate position, resolved against this
        // chain's length, must equal this index.
        return extension.oid == oid && extension.certificate.resolve(chain.size()) == static_cast<long>(index);
      });
      if (!isNamed) {
        // The first unknown critical extension that is not named makes the whole check fail.
        return untrusted("certificate " + std::to_string(index) + ": critical extension " + oid +
                         " is not named by the requirement");
      }
    }
  }
  return Ok{};
}
