// Signing program files (the format is in SignatureFormat.h).
//
//   auto identity = loadSigningIdentity("leaf.key", "leaf.pem", "chain.pem");
//   auto signedOk = signCodeFile("build/bin/sample-app", *identity, "com.example.app");
#pragma once

#include <string>
#include <string_view>

#include "security/OpenSSLPtr.h"
#include "security/SecResult.h"

// A private key, its certificate, and the certificates between that
// certificate and the root.
struct SigningIdentity {
  EvpPkeyPtr key;
  X509Ptr certificate;
  X509StackPtr chain;
};

// Loads the key (PEM), the certificate (PEM) and the chain (a PEM file of
// zero or more certificates; "" for none). errSecCodeSigningFailed with the
// reason when a file cannot be read or the key does not match the
// certificate.
SecResult<SigningIdentity> loadSigningIdentity(const std::string& keyPath, const std::string& certificatePath,
                                               const std::string& chainPath);

// The signature block (DER) for `code` under `identifier`.
SecResult<std::string> makeSignature(std::string_view code, const SigningIdentity& identity,
                                     std::string_view identifier);

// Signs the file at `path` in place: a signature that is already there is
// replaced; the file keeps its mode. The new file takes the old one's place
// by rename, so a reader sees the old file or the new, never half of one.
SecStatus signCodeFile(const std::string& path, const SigningIdentity& identity, std::string_view identifier);
