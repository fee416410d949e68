// How a signature is attached to an executable, and what it signs.
//
// A signed file is the code followed by its signature block and a trailer:
//
//   [code: every byte the signature covers][signature: DER][trailer: 20 bytes]
//
// The trailer is the signature's length in bytes (unsigned 32-bit,
// big-endian) and then the 16 magic bytes "~TarvoCodeSig1~\n". A file that
// does not end in the magic is unsigned. The signature is a CMS SignedData
// with exactly one signer, carrying inside it (not detached) the code
// manifest it signs, and the signer's certificates up to, optionally, the
// root. The manifest binds the signing identifier to the code's digest;
// it is three lines of text, each ending in "\n":
//
//   tarvo-code-manifest 1
//   identifier com.example.app
//   sha256 <64 lowercase hex digits: SHA-256 of every byte before the signature>
//
// An identifier is 1 to 255 bytes without control characters (below 0x20 or
// 0x7F). Signing again replaces the signature: the code is what comes before
// an existing trailer's signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "security/SecResult.h"

inline constexpr std::string_view kSignatureMagic = "~TarvoCodeSig1~\n";
inline constexpr size_t kSignatureTrailerSize = 4 + kSignatureMagic.size();
// Larger blocks are refused unread; a real one is a few kilobytes.
inline constexpr uint32_t kMaxSignatureSize = 1u << 20;
inline constexpr size_t kMaxIdentifierSize = 255;

using CodeDigest = std::array<uint8_t, 32>;

// Where the parts of a signed file lie.
struct SignatureLocation {
  uint64_t codeLength = 0;       // the signed bytes start the file
  uint32_t signatureLength = 0;  // the DER block right after them
};

// Finds the signature of a file of `fileSize` bytes from its last bytes
// (`tail`: the last min(fileSize, kSignatureTrailerSize) bytes).
// errSecCodeUnsigned without the magic, errSecCodeMalformed for a length
// that is 0, above kMaxSignatureSize or larger than the file.
SecResult<SignatureLocation> locateSignature(std::span<const uint8_t> tail, uint64_t fileSize);

// The trailer that follows a signature block of this length.
std::array<uint8_t, kSignatureTrailerSize> encodeSignatureTrailer(uint32_t signatureLength);

struct CodeManifest {
  std::string identifier;
  CodeDigest codeDigest{};
};

[[nodiscard]] bool isValidSigningIdentifier(std::string_view identifier);

// The manifest's text; the identifier must be valid.
std::string encodeCodeManifest(const CodeManifest& manifest);
// The manifest in `text`, or errSecCodeMalformed with what is wrong unless
// it is exactly the form above.
SecResult<CodeManifest> parseCodeManifest(std::string_view text);
