/*
 * Encodes and parses the two fixed formats of a signed file: the 20-byte trailer that gives the
 * signature block's length, and the three-line manifest text. locateSignature turns the file's
 * last bytes into the lengths of code and signature, and encodeSignatureTrailer writes the same
 * layout back. encodeCodeManifest and parseCodeManifest are inverses for a valid identifier, with
 * the digest written as lowercase hex.
 */
#include "security/SignatureFormat.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr std::string_view kManifestHeader = "tarvo-code-manifest 1\n";
constexpr std::string_view kIdentifierKey = "identifier ";
constexpr std::string_view kDigestKey = "sha256 ";
constexpr char kHexDigits[] = "0123456789abcdef";

// Maps one lowercase hex digit to 0..15. Any other character gives -1, which parseCodeManifest
// treats as a malformed digest.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the manifest's form
}

// Takes "KEYvalue\n" off the front of `text`.
std::optional<std::string_view> takeLine(std::string_view& text, std::string_view key) {
  // A line without its newline fails rather than taking the rest of the text, so the last manifest
  // line must end in a newline. On failure `text` is left unchanged.
  if (!text.starts_with(key)) return std::nullopt;
  size_t end = text.find('\n', key.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(key.size(), end - key.size());
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

SecResult<SignatureLocation> locateSignature(std::span<const uint8_t> tail, uint64_t fileSize) {
  // The magic sits after the 4 length bytes. A file shorter than the trailer counts as unsigned,
  // not malformed.
  if (fileSize < kSignatureTrailerSize || tail.size() != kSignatureTrailerSize ||
      std::memcmp(tail.data() + 4, kSignatureMagic.data(), kSignatureMagic.size()) != 0) {
    return SecFailure{errSecCodeUnsigned, "no signature trailer"};
  }
  // The length is big-endian: bytes 00 00 01 00 give a 256-byte block.
  const uint32_t length = (uint32_t{tail[0]} << 24) | (uint32_t{tail[1]} << 16) | (uint32_t{tail[2]} << 8) | tail[3];
  // fileSize was checked above to be at least the trailer size, so the subtraction cannot wrap.
  // For example, a 1000-byte file allows at most 980 bytes of signature, which leaves a code
  // length of 0.
  if (length == 0 || length > kMaxSignatureSize || length > fileSize - kSignatureTrailerSize) {
    return SecFailure{errSecCodeMalformed, "signature length " + std::to_string(length) + " does not fit the file"};
  }
  return SignatureLocation{fileSize - kSignatureTrailerSize - length, length};
}

std::array<uint8_t, kSignatureTrailerSize> encodeSignatureTrailer(uint32_t signatureLength) {
  std::array<uint8_t, kSignatureTrailerSize> trailer{};
  trailer[0] = static_cast<uint8_t>(signatureLength >> 24);
  trailer[1] = static_cast<uint8_t>(signatureLength >> 16);
  trailer[2] = static_cast<uint8_t>(signatureLength >> 8);
  trailer[3] = static_cast<uint8_t>(signatureLength);
  std::copy(kSignatureMagic.begin(), kSignatureMagic.end(), trailer.begin() + 4);
  return trailer;
}

bool isValidSigningIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > kMaxIdentifierSize) return false;
  // Only control bytes are refused. Bytes 0x80 and above pass, so UTF-8 is accepted without being
  // validated.
  return std::none_of(identifier.begin(), identifier.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::string encodeCodeManifest(const CodeManifest& manifest) {
  std::string text(kManifestHeader);
  text.append(kIdentifierKey).append(manifest.identifier).append("\n");
  text.append(kDigestKey);
  for (uint8_t byte : manifest.codeDigest) {
    // Each byte becomes two digits, high nibble first: 0x3c gives "3c".
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0xF]);
  }
  text.push_back('\n');
  return text;
}

SecResult<CodeManifest> parseCodeManifest(std::string_view text) {
  auto malformed = [](const char* what) {
    return SecFailure{errSecCodeMalformed, std::string("code manifest: ") + what};
  };
  // The header must match byte for byte. It is followed by the identifier line, then the digest
  // line, in that order.
  if (!text.starts_with(kManifestHeader)) return malformed("no header");
  text.remove_prefix(kManifestHeader.size());
  auto identifier = takeLine(text, kIdentifierKey);
  auto digest = takeLine(text, kDigestKey);
  // A non-empty remainder rejects anything after the digest line, even a second newline.
  if (!identifier || !digest || !text.empty()) return malformed("not the identifier and digest lines alone");
  if (!isValidSigningIdentifier(*identifier)) return malformed("invalid identifier");
  // The 32 digest bytes need exactly 64 hex digits; any other length is refused before decoding.
  if (digest->size() != 2 * CodeDigest().size()) return malformed("digest of the wrong length");
  CodeManifest manifest;
  manifest.identifier = std::string(*identifier);
  for (size_t i = 0; i < manifest.codeDigest.size(); ++i) {
    int high = hexValue((*digest)[2 * i]);
    int low = hexValue((*digest)[2 * i + 1]);
    if (high < 0 || low < 0) return malformed("digest not in hex");
    manifest.codeDigest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return manifest;
}
