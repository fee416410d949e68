#include "kit/LXNetUtilities+Scanning.h"

#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/NoDestructor.h"
#include "foundation/NSDataBase64.h"
#include "foundation/NSFormat.h"
#include "foundation/NSNumberFormatter.h"
#include "foundation/NSScanner.h"

namespace {

constexpr std::u16string_view kAlphabet = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Every character outside a set, for the "holds nothing else" tests.
Ref<NSCharacterSet> invertedSetOf(std::u16string_view members) {
  return NSCharacterSet::characterSetWithCharactersInString(*NSString::create(members))->invertedSet();
}

const NSCharacterSet& nonDecimalDigits() {
  static const NoDestructor<Ref<NSCharacterSet>> set(NSCharacterSet::decimalDigitCharacterSet()->invertedSet());
  return **set;
}

const NSCharacterSet& nonAlphanumerics() {
  static const NoDestructor<Ref<NSCharacterSet>> set(invertedSetOf(kAlphabet));
  return **set;
}

const NSCharacterSet& nonPhoneCharacters() {
  static const NoDestructor<Ref<NSCharacterSet>> set(invertedSetOf(u"0123456789-"));
  return **set;
}

bool holdsOnly(std::u16string_view text, const NSCharacterSet& outsiders) {
  return rangeOfCharacterFromSet(text, outsiders).location == NSNotFound;
}

// strncasecmp_l needs a real locale object; the POSIX one folds only A-Z.
locale_t posixLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "POSIX", locale_t{});
  return locale;
}

// The C comparison of the UTF-8 forms over n bytes. The first n + 1 units
// hold at least the first n bytes, a surrogate pair that ends at unit n
// included.
bool utf8PrefixesMatch(std::u16string_view string, std::u16string_view prefix, std::size_t n) {
  const std::string text = utf8FromUTF16(string.substr(0, n + 1));
  const std::string start = utf8FromUTF16(prefix);
  return strncasecmp_l(text.c_str(), start.c_str(), n, posixLocale()) == 0;
}

// Four UTF-16 units in a 64-bit word, each lane below 0x80 where these are
// used, so no lane arithmetic carries into the next lane.
constexpr uint64_t kLanes = 0x0001000100010001;
constexpr uint64_t kNonAsciiLanes = 0xFF80 * kLanes;

constexpr bool hasZeroLane(uint64_t units) { return ((units - kLanes) & ~units & (0x8000 * kLanes)) != 0; }

// A-Z to a-z in every lane: 0x80 lands in the lanes from "A" up, minus those
// from "[" up, and moved down it is the 0x20 that makes a letter small.
constexpr uint64_t lowerAsciiLanes(uint64_t units) {
  const uint64_t upper = (units + (0x80 - 'A') * kLanes) & ~(units + (0x80 - '[') * kLanes) & (0x80 * kLanes);
  return units | upper >> 2;
}

constexpr char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

uint64_t unsignedLongLongValue(const RefPtr<NSString>& string) {
  if (!string) return 0;
  uint64_t value = 0;
  // A text without a number leaves the value at 0.
  (void)NSScanner::scannerWithString(Ref<NSString>::adopt(string))->scanUnsignedLongLong(&value);
  return value;
}

int32_t LX_intValueStrictly(const RefPtr<NSString>& string) {
  if (!string) return 0;
  const Ref<NSScanner> scanner = NSScanner::scannerWithString(Ref<NSString>::adopt(string));
  int32_t value = 0;
  if (scanner->scanInt(&value) && scanner->isAtEnd()) return value;
  return 0;
}

LXOSVersion LX_osVersionString(const RefPtr<NSString>& string) {
  if (!string) return {};
  int64_t fields[3] = {0, 0, 0};
  std::u16string_view rest = string->view();
  for (int64_t& field : fields) {
    const std::size_t dot = rest.find(u'.');
    field = NSString::create(rest.substr(0, dot))->intValue();
    if (dot == std::u16string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return LXOSVersion{fields[0], fields[1], fields[2]};
}

RefPtr<NSData> LX_decodeBase64(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  return NSDataWithBase64EncodedString(*string);
}

NSRange LX_fullRange(const RefPtr<NSString>& string) {
  if (!string) return {};
  return NSRange{0, string->length()};
}

RefPtr<NSString> LX_substringToIndexSafe(const RefPtr<NSString>& string, int64_t index) {
  if (!string) return nullptr;
  // A negative index read as unsigned is past every length.
  const auto cut = static_cast<uint64_t>(index);
  if (string->length() > cut) return string->substringToIndex(cut);
  return string;
}

RefPtr<NSString> LX_stringByReplacingCharactersInSet(const RefPtr<NSString>& string, const NSCharacterSet& set,
                                                     const NSString& replacement) {
  if (!string) return nullptr;
  std::u16string result;
  result.reserve(string->length());
  for (const char16_t unit : string->view()) {
    if (set.characterIsMember(unit)) {
      result += replacement.view();
    } else {
      result += unit;
    }
  }
  return NSString::create(std::move(result));
}

int64_t LX_numberOfSubstring(const RefPtr<NSString>& string, const NSString& substring,
                             NSStringCompareOptions options) {
  if (!string) return 0;
  const std::u16string_view text = string->view();
  // rangeOfString with the same target and options each time.
  const NSStringSearcher searcher(substring.view(), options);
  int64_t count = 0;
  for (std::size_t position = 0; position < text.size();) {
    const NSRange found = searcher.find(text, NSRange{position, text.size() - position});
    if (found.location == NSNotFound) break;
    ++count;
    position = found.end();
  }
  return count;
}

bool LX_isStringPureDecimalDigit(const RefPtr<NSString>& string) {
  return string && holdsOnly(string->view(), nonDecimalDigits());
}

bool LX_isStringAllLettersAndNumbers(const RefPtr<NSString>& string) {
  return string && holdsOnly(string->view(), nonAlphanumerics());
}

bool LX_isPhoneNumber(const RefPtr<NSString>& string) {
  if (!string) return false;
  std::u16string_view text = string->view();
  if (text.starts_with(u'+')) text.remove_prefix(1);
  return holdsOnly(text, nonPhoneCharacters());
}

bool LX_hasPrefixCaseInsensitive(const RefPtr<NSString>& string, const RefPtr<NSString>& prefix) {
  if (!string || !prefix) return false;
  const std::u16string_view text = string->view();
  const std::u16string_view start = prefix->view();
  const std::size_t n = start.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  // While both are ASCII, each unit is its own UTF-8 byte and the units
  // compare as strncasecmp_l compares bytes in the POSIX locale; that is
  // the common case, and it needs no conversion. Four units at a time while
  // they hold no zero; the units loop below settles the rest.
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, text.data() + i, sizeof a);
    std::memcpy(&b, start.data() + i, sizeof b);
    if (((a | b) & kNonAsciiLanes) != 0 || hasZeroLane(a) || hasZeroLane(b)) break;
    if (lowerAsciiLanes(a) != lowerAsciiLanes(b)) return false;
  }
  for (; i < n; ++i) {
    const char16_t a = text[i];
    const char16_t b = start[i];
    if ((a | b) >= 0x80) return utf8PrefixesMatch(text, start, n);
    if (a == b) {
      if (a == 0) return true;  // both C strings end here
      continue;
    }
    if (asciiLower(a) != asciiLower(b)) return false;
  }
  return true;
}

Ref<NSString> randomAlphanumericStringWithLength(int64_t length) {
  std::u16string text;
  if (length <= 0) return NSString::create();
  text.reserve(static_cast<std::size_t>(length));
  for (int64_t i = 0; i < length; ++i) text += kAlphabet[arc4random_uniform(static_cast<uint32_t>(kAlphabet.size()))];
  return NSString::create(std::move(text));
}

RefPtr<NSString> stringFromDouble(double value, int32_t keepDecimalPlaces) {
  const double rounded = std::round(value);
  const double tolerance = std::pow(10.0, -static_cast<double>(keepDecimalPlaces));
  if (std::fabs(value - rounded) < tolerance) return NSStringWithFormat("%.0f", rounded);
  const Ref<NSNumberFormatter> formatter = NSNumberFormatter::create();
  formatter->setMinimumFractionDigits(0);
  // Only a value that is not finite gets here with places of 0 or less.
  formatter->setMaximumFractionDigits(keepDecimalPlaces > 0 ? static_cast<std::size_t>(keepDecimalPlaces) : 0);
  formatter->setMinimumIntegerDigits(1);
  return formatter->stringFromNumber(*NSNumber::numberWithDouble(value));
}
