// Reads the signature attached to a file (SignatureFormat.h) and checks that
// it signs the file's code: the CMS signature over the manifest, and the
// manifest's digest against the code. Trust in the signer is not this
// module's business (CertificateChain.h).
#pragma once

#include <span>

#include "security/OpenSSLPtr.h"
#include "security/SecResult.h"
#include "security/SignatureFormat.h"

// A signature block whose one signer signed the manifest it carries.
struct DecodedSignature {
  CodeManifest manifest;
  X509Ptr signer;              // the leaf certificate
  X509StackPtr certificates;   // every certificate the block carries
};

// Decodes a signature block. errSecCodeMalformed when it is no CMS SignedData
// with one signer, embedded content and a valid manifest;
// errSecCodeSignatureInvalid when the signer's signature does not verify.
SecResult<DecodedSignature> decodeSignature(std::span<const uint8_t> der);

// The SHA-256 of bytes.
CodeDigest digestOf(std::span<const uint8_t> bytes);

// Reads and decodes the signature of the file open at `fd` (read with
// pread: the file offset is left alone), and checks the manifest's digest
// against the code. errSecCodeUnsigned without a signature,
// errSecCodeIOError when reading fails, errSecCodeSignatureInvalid when the
// code does not match.
SecResult<DecodedSignature> readFileSignature(int fd);

// The code of the file open at `fd`: its length, that is every byte before a
// well-formed trailer's signature, or the whole file when it has none.
SecResult<uint64_t> codeLengthOfFile(int fd);
