/*
 * Implements the string helpers declared in LXNetUtilities+Strings.h. The digests run OpenSSL's
 * one-shot EVP_Digest over the text's UTF-8 bytes up to the first zero byte, then return
 * lower-case hex text or raw data. Trimming and the prefix and suffix tests work on UTF-16 views,
 * finding the first or last non-blank unit with the shared blank set or its inverse. The NSString
 * wrappers return the receiver itself when nothing was cut; otherwise they return a new string of
 * the kept units.
 */
#include "kit/LXNetUtilities+Strings.h"

#include <openssl/evp.h>
#include <unicode/utf16.h>

#include <array>
#include <string>

#include "base/NoDestructor.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSStringSearch.h"

namespace {

const NSCharacterSet& blanks() { return *NSCharacterSet::whitespaceAndNewlineCharacterSet(); }

const NSCharacterSet& nonBlanks() {
  // Built once on first use and never destroyed, so the reference it returns stays valid for every
  // later call.
  static const NoDestructor<Ref<NSCharacterSet>> set(NSCharacterSet::whitespaceAndNewlineCharacterSet()->invertedSet());
  return **set;
}

// The bytes a C string of the text holds: its UTF-8 form up to the first
// zero byte, which only U+0000 encodes to.
std::string cStringBytes(const NSString& string) {
  const std::u16string_view units = string.view();
  // find gives npos when there is no zero unit, and substr(0, npos) keeps the whole view; u"ab\0c"
  // hashes as "ab".
  return utf8FromUTF16(units.substr(0, units.find(u'\0')));
}

template <std::size_t Size>
std::array<uint8_t, Size> digest(const NSString& string, const EVP_MD* algorithm) {
  const std::string bytes = cStringBytes(string);
  std::array<uint8_t, Size> result{};
  unsigned int written = 0;
  // A one-shot digest of memory fails only when OpenSSL runs out of memory;
  // the zero-filled result then stands.
  EVP_Digest(bytes.data(), bytes.size(), result.data(), &written, algorithm, nullptr);
  return result;
}

template <std::size_t Size>
Ref<NSString> hexText(const std::array<uint8_t, Size>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::u16string text;
  // Each byte becomes two digits, high nibble first: 0x3c gives '3' (0x3c >> 4) and 'c' (0x3c &
  // 0xF is 12).
  text.reserve(Size * 2);
  for (const uint8_t byte : bytes) {
    text += static_cast<char16_t>(kDigits[byte >> 4]);
    text += static_cast<char16_t>(kDigits[byte & 0xF]);
  }
  return NSString::create(std::move(text));
}

constexpr std::size_t kMD5Length = 16;
constexpr std::size_t kSHA256Length = 32;

// A text that begins and ends with the quote and holds more than that one
// character.
bool isEnclosedIn(std::u16string_view text, char16_t quote) {
  // The size test keeps a lone quote from counting as both ends, so the caller's substr(1, size -
  // 2) never underflows; «"» stays «"» while «""» gives "".
  return text.size() >= 2 && text.front() == quote && text.back() == quote;
}

}  // namespace

RefPtr<NSString> LX_MD5(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  return hexText(digest<kMD5Length>(*string, EVP_md5()));
}

RefPtr<NSString> LX_SHA256(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  return hexText(digest<kSHA256Length>(*string, EVP_sha256()));
}

RefPtr<NSData> LX_MD5Data(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  const auto bytes = digest<kMD5Length>(*string, EVP_md5());
  return NSData::create(bytes.data(), bytes.size());
}

RefPtr<NSMutableData> LX_SHA256Data(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  const auto bytes = digest<kSHA256Length>(*string, EVP_sha256());
  return NSMutableData::create(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Ref<NSString> emojiFlagForISOCountryCode(const RefPtr<NSString>& code) {
  // The distance from "A" to REGIONAL INDICATOR SYMBOL LETTER A.
  constexpr char32_t kRegionalIndicatorOffset = 0x1F1A5;
  // Only the first two units are read, so «DEU» gives the same flag as «DE».
  if (!code || code->length() < 2) return NSString::create();
  std::u16string flag;
  for (std::size_t i = 0; i < 2; ++i) {
    // Every unit plus the offset is a supplementary code point, so this is
    // always a valid surrogate pair.
    const char32_t scalar = code->characterAtIndex(i) + kRegionalIndicatorOffset;
    flag += static_cast<char16_t>(U16_LEAD(scalar));
    flag += static_cast<char16_t>(U16_TRAIL(scalar));
  }
  return NSString::create(std::move(flag));
}

std::u16string_view LXTrimmedView(std::u16string_view text) {
  const NSRange kept = rangeByTrimmingCharactersInSet(text, blanks());
  return text.substr(kept.location, kept.length);
}

std::u16string_view LXTrimAndRemoveQuoteView(std::u16string_view text) {
  const std::u16string_view trimmed = LXTrimmedView(text);
  // Double quotes are tried first, and a mixed pair such as «'a"» matches neither test, so it is
  // returned trimmed but with both quotes kept.
  if (isEnclosedIn(trimmed, u'"') || isEnclosedIn(trimmed, u'\'')) return trimmed.substr(1, trimmed.size() - 2);
  return trimmed;
}

RefPtr<NSString> trimmedString(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  // stringByTrimmingCharactersInSet, without taking a reference first.
  const std::u16string_view trimmed = LXTrimmedView(string->view());
  // A trimmed view of the same length holds every unit, so the receiver is returned instead of a
  // copy.
  if (trimmed.size() == string->length()) return string;
  return NSString::create(trimmed);
}

RefPtr<NSString> trimmedStringAllowsNil(const RefPtr<NSString>& string) {
  RefPtr<NSString> trimmed = trimmedString(string);
  // A null receiver stays null, and an all-blank text trims to "" and becomes null too.
  if (!trimmed || trimmed->length() == 0) return nullptr;
  return trimmed;
}

bool hasPrefixIgnoringWhitespaceAndNewlineCharacter(const RefPtr<NSString>& string, const NSString& prefix) {
  if (!string) return false;
  const std::u16string_view units = string->view();
  const NSRange first = rangeOfCharacterFromSet(units, nonBlanks());
  // An empty or all-blank string has no first non-blank unit, so the answer is false whatever the
  // prefix is.
  if (first.location == NSNotFound) return false;
  // For «  ab» the first non-blank unit is at 2, so the test reads «ab» and prefix «a» matches.
  return !prefix.view().empty() && units.substr(first.location).starts_with(prefix.view());
}

bool hasSuffixIgnoringWhitespaceAndNewlineCharacter(const RefPtr<NSString>& string, const NSString& suffix) {
  if (!string) return false;
  const std::u16string_view units = string->view();
  const NSRange last = rangeOfCharacterFromSet(units, nonBlanks(), NSBackwardsSearch);
  if (last.location == NSNotFound) return false;
  // last.end() is one past the last non-blank unit: for «ab  » it is 2, so «ab» is tested and
  // suffix «b» matches.
  return !suffix.view().empty() && units.substr(0, last.end()).ends_with(suffix.view());
}

RefPtr<NSString> _trimAndRemoveQuoteString(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  const std::u16string_view kept = LXTrimAndRemoveQuoteView(string->view());
  // An equal length means no blanks or quotes were removed, so the receiver itself is returned.
  if (kept.size() == string->length()) return string;
  return NSString::create(kept);
}
