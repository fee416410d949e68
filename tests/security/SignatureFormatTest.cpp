/*
 * Tests the signature trailer at a file's end and the code manifest. locateSignature takes the
 * file's tail and size and either splits the file into code, signature and trailer or returns a
 * status saying why it cannot. A manifest round-trips through encodeCodeManifest and
 * parseCodeManifest, and parsing refuses any text that differs from the exact encoded form.
 */
#include "security/SignatureFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> trailerWithLength(uint32_t length) {
  auto trailer = encodeSignatureTrailer(length);
  return {trailer.begin(), trailer.end()};
}

TEST(SignatureTrailer, LocatesTheSignatureOrSaysWhyNot) {
  std::vector<uint8_t> badMagic = trailerWithLength(10);
  // Flipping one bit of the last byte spoils the trailer's magic, which the "no magic" case
  // expects to read as errSecCodeUnsigned.
  badMagic.back() ^= 1;
  // Worked: a 100-byte signature in a 1000-byte file leaves 1000 - 100 - kSignatureTrailerSize
  // bytes of code; a zero length, a length past the file, one above kMaxSignatureSize and
  // 0xFFFFFFFF are malformed, while a file too short for a trailer is unsigned.
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
    uint64_t fileSize;
    OSStatus status;
    uint64_t codeLength;
  } cases[] = {
      {"signature after code", trailerWithLength(100), 1000, errSecSuccess, 1000 - 100 - kSignatureTrailerSize},
      {"signature without code", trailerWithLength(100), 100 + kSignatureTrailerSize, errSecSuccess, 0},
      {"largest signature", trailerWithLength(kMaxSignatureSize), kMaxSignatureSize + kSignatureTrailerSize,
       errSecSuccess, 0},
      {"no magic", badMagic, 1000, errSecCodeUnsigned, 0},
      {"file shorter than a trailer", {}, kSignatureTrailerSize - 1, errSecCodeUnsigned, 0},
      {"empty signature", trailerWithLength(0), 1000, errSecCodeMalformed, 0},
      {"signature longer than the file", trailerWithLength(100), 100 + kSignatureTrailerSize - 1, errSecCodeMalformed,
       0},
      {"signature above the limit", trailerWithLength(kMaxSignatureSize + 1), 1u << 30, errSecCodeMalformed, 0},
      {"length near 2^32", trailerWithLength(0xFFFFFFFF), 1000, errSecCodeMalformed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto location = locateSignature(c.tail, c.fileSize);
    if (c.status != errSecSuccess) {
      ASSERT_FALSE(location);
      EXPECT_EQ(location.error().status, c.status);
      continue;
    }
    ASSERT_TRUE(location) << location.error().reason;
    EXPECT_EQ(location->codeLength, c.codeLength);
    // On success, the code, the signature and the trailer add up to the file's size.
    EXPECT_EQ(location->codeLength + location->signatureLength + kSignatureTrailerSize, c.fileSize);
  }
}

TEST(CodeManifest, OnlyTheExactFormReads) {
  CodeManifest manifest{"com.example.app", {}};
  // Digest byte i is i*7+1, so the digest begins 01 08 and its line reads "sha256 0108..."; the
  // replacements below edit that prefix.
  for (size_t i = 0; i < manifest.codeDigest.size(); ++i) manifest.codeDigest[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::string text = encodeCodeManifest(manifest);
  auto read = parseCodeManifest(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->identifier, manifest.identifier);
  EXPECT_EQ(read->codeDigest, manifest.codeDigest);

  // The substring runs from "sha256 " to the end of the text, newline included, so it can be moved
  // before the identifier line to test line order.
  const std::string digestLine = text.substr(text.find("sha256 "));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const std::string refused[] = {
      "",
      text.substr(0, text.size() - 1),                         // last newline missing
      text + "\n",                                             // trailing text
      replaced("tarvo-code-manifest 1", "tarvo-code-manifest 2"),
      replaced("identifier com.example.app", "identifier "),  // empty identifier
      replaced("com.example.app", "com.example\tapp"),         // control character
      replaced("sha256 01", "sha256 0"),                        // short digest
      replaced("sha256 01", "sha256 0X"),
      replaced("sha256 0108", "sha256 0108" + std::string("00")),
      replaced(digestLine, "sha256 " + std::string(64, 'A') + "\n"),  // upper case
      "tarvo-code-manifest 1\n" + digestLine + "identifier com.example.app\n",  // order
  };
  for (const auto& bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseCodeManifest(bad));
  }
  // An identifier of kMaxIdentifierSize bytes is the longest accepted, and DEL counts as a control
  // character.
  EXPECT_TRUE(isValidSigningIdentifier(std::string(kMaxIdentifierSize, 'a')));
  EXPECT_FALSE(isValidSigningIdentifier(std::string(kMaxIdentifierSize + 1, 'a')));
  EXPECT_FALSE(isValidSigningIdentifier("a\x7f"));
}

}  // namespace
