// Owning pointers for the OpenSSL objects this layer uses, so that nothing
// is freed by hand on an early return.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

template <auto Free>
struct OpenSSLFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSSLFree<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSSLFree<CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLFree<X509_STORE_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLFree<EVP_MD_CTX_free>>;

// A stack of certificates that owns them.
inline void freeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSSLFree<freeX509Stack>>;

// The oldest error on OpenSSL's queue as text, and the queue emptied: "" when
// there is none.
std::string takeOpenSSLError();
