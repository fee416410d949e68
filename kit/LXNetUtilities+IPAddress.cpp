#include "kit/LXNetUtilities+IPAddress.h"

#include <arpa/inet.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "base/NoDestructor.h"
#include "foundation/NSURL.h"
#include "kit/LXNetUtilities+Host.h"
#include "kit/LXNetUtilities+Scanning.h"

namespace {

// Narrows UTF-16 units to bytes and ends them with a zero; true when every
// unit was ASCII. Eight units at a time where SSE2 is there (always on
// x86-64), the last eight overlapping what was done: a validator spends most
// of its time here when this is a plain loop.
bool narrowASCII(std::u16string_view units, char* text) {
  const std::size_t count = units.size();
  text[count] = '\0';
#if defined(__SSE2__)
  if (count >= 8) {
    __m128i seen = _mm_setzero_si128();
    const auto narrowEight = [&](std::size_t at) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + at));
      seen = _mm_or_si128(seen, eight);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(text + at), _mm_packus_epi16(eight, eight));
    };
    for (std::size_t at = 0; at + 8 <= count; at += 8) narrowEight(at);
    narrowEight(count - 8);
    const __m128i outside = _mm_and_si128(seen, _mm_set1_epi16(static_cast<int16_t>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  char16_t seen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    text[i] = static_cast<char>(unit);
    seen |= unit;
  }
  return seen < 0x80;
}

// Narrows the units into text (count + 1 bytes). True when the bytes up to
// the first zero are the text's UTF-8 form: every unit before the first zero
// unit is ASCII (a character outside ASCII never encodes to a zero byte, so
// the first zero byte is the first zero unit, and what follows it is never
// read).
bool copyASCIIPrefix(std::u16string_view units, char* text) {
  if (narrowASCII(units, text)) return true;
  for (char16_t unit : units) {
    if (unit == 0) return true;
    if (unit >= 0x80) return false;
  }
  return true;
}

// inet_pton of the text's UTF-8 form up to its first zero byte. Every text
// form inet_pton takes is ASCII, so a text with a character outside ASCII
// before its first zero is no literal, and for any other text the ASCII
// units are the UTF-8 bytes themselves.
[[gnu::noinline]] bool parseLongText(std::u16string_view units, int family, void* destination) {
  std::string text(units.size(), '\0');
  return copyASCIIPrefix(units, text.data()) && inet_pton(family, text.c_str(), destination) == 1;
}

// Every IPv4 literal begins with a decimal digit and every IPv6 literal with
// a hex digit or ":", so most other texts are refused before the copy.
bool mayBeginLiteral(int family, std::u16string_view units) {
  if (units.empty()) return false;
  const char16_t first = units.front();
  if (first >= u'0' && first <= u'9') return true;
  return family == AF_INET6 && (first == u':' || (first >= u'a' && first <= u'f') || (first >= u'A' && first <= u'F'));
}

bool parseNumeric(const NSString* string, int family, void* destination) {
  if (string == nullptr) return false;
  const std::u16string_view units = string->view();
  if (!mayBeginLiteral(family, units)) return false;
  char text[64];  // every literal fits; longer texts are rare
  if (units.size() >= sizeof text) return parseLongText(units, family, destination);
  return copyASCIIPrefix(units, text) && inet_pton(family, text, destination) == 1;
}

bool parseIPv4(const NSString* string, in_addr& address) { return parseNumeric(string, AF_INET, &address); }
bool parseIPv6(const NSString* string, in6_addr& address) { return parseNumeric(string, AF_INET6, &address); }

bool isMappedIPv4(const in6_addr& address) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.s6_addr, kPrefix, sizeof kPrefix) == 0;
}

bool equals(const NSString& string, std::u16string_view text) { return string.view() == text; }

// The 65 characters of a host name, and "*" and "?" for wildcards.
struct HostnameCharacters {
  std::array<bool, 128> plain{};
  std::array<bool, 128> wildcard{};
  constexpr HostnameCharacters() {
    for (char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")) {
      plain[static_cast<unsigned char>(c)] = wildcard[static_cast<unsigned char>(c)] = true;
    }
    wildcard['*'] = wildcard['?'] = true;
  }
};
constexpr HostnameCharacters kHostnameCharacters;
constexpr std::size_t kMaximumHostnameLength = 254;

#if defined(__SSE2__)
// All-ones in each of the eight lanes that holds a host-name character.
// Lanes compare as signed numbers, so units from 0x8000 up fall outside
// every range; "| 0x20" folds A-Z onto a-z and nothing else onto it.
[[gnu::always_inline]] inline __m128i hostnameLanes(__m128i units, bool allowsWildcard) {
  const auto inRange = [](__m128i lanes, int16_t low, int16_t high) {
    return _mm_and_si128(_mm_cmpgt_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(low - 1))),
                         _mm_cmplt_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(high + 1))));
  };
  const auto is = [&units](char c) { return _mm_cmpeq_epi16(units, _mm_set1_epi16(c)); };
  __m128i allowed = inRange(_mm_or_si128(units, _mm_set1_epi16(0x20)), 'a', 'z');
  allowed = _mm_or_si128(allowed, inRange(units, '0', '9'));
  allowed = _mm_or_si128(allowed, _mm_or_si128(is('.'), _mm_or_si128(is('-'), is('_'))));
  if (allowsWildcard) allowed = _mm_or_si128(allowed, _mm_or_si128(is('*'), is('?')));
  return allowed;
}
#endif

// True when every unit is a host-name character. Eight units at a time where
// SSE2 is there, the last eight overlapping; host names are short, so the
// loop does not stop early.
bool isHostnameRun(std::u16string_view units, bool allowsWildcard) {
#if defined(__SSE2__)
  if (units.size() >= 8) {
    __m128i allowed = _mm_set1_epi16(-1);
    const auto checkEight = [&](std::size_t at) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + at));
      allowed = _mm_and_si128(allowed, hostnameLanes(eight, allowsWildcard));
    };
    for (std::size_t at = 0; at + 8 <= units.size(); at += 8) checkEight(at);
    checkEight(units.size() - 8);
    return _mm_movemask_epi8(allowed) == 0xFFFF;
  }
#endif
  const auto& table = allowsWildcard ? kHostnameCharacters.wildcard : kHostnameCharacters.plain;
  bool allowed = true;
  for (char16_t unit : units) allowed &= unit < table.size() && table[unit & 0x7F];
  return allowed;
}

const NSString& colon() {
  static const NoDestructor<Ref<NSString>> text(":"_ns);
  return **text;
}
const RefPtr<NSString>& httpPrefix() {
  static const NoDestructor<RefPtr<NSString>> prefix("http://"_ns);
  return *prefix;
}
const RefPtr<NSString>& httpsPrefix() {
  static const NoDestructor<RefPtr<NSString>> prefix("https://"_ns);
  return *prefix;
}

}  // namespace

bool isIPv4Address(const RefPtr<NSString>& string) {
  in_addr address;
  return parseIPv4(string.get(), address);
}

bool isIPv6Address(const RefPtr<NSString>& string) {
  in6_addr address;
  return parseIPv6(string.get(), address);
}

bool isIPAddress(const RefPtr<NSString>& string) { return isIPv4Address(string) || isIPv6Address(string); }

bool isIPv4MappedIPv6Address(const RefPtr<NSString>& string) {
  in6_addr address;
  return parseIPv6(string.get(), address) && isMappedIPv4(address);
}

bool isMulticastIPv4Address(const RefPtr<NSString>& string) { return IPAddressUsingHostByteOrder(string) >> 28 == 14; }

bool isGUAIPv6Address(const RefPtr<NSString>& string) {
  in6_addr address;
  return parseIPv6(string.get(), address) && (address.s6_addr[0] & 0xE0) == 0x20;
}

bool isULAIPv6Address(const RefPtr<NSString>& string) {
  in6_addr address;
  return parseIPv6(string.get(), address) && (address.s6_addr[0] & 0xFE) == 0xFC;
}

bool isValidAccessableIPv4Address(const RefPtr<NSString>& string) {
  if (!string || string->length() == 0 || !isIPv4Address(string)) return false;
  return !string->hasPrefix(u"0.") && !equals(*string, u"127.0.0.1") && !string->hasPrefix(u"169.254.") &&
         !string->hasPrefix(u"198.18.");
}

bool isValidHostnameAllowsWildcard(const RefPtr<NSString>& string, bool allowsWildcard) {
  if (!string) return false;
  // An IPv6 literal passes whatever its length; every other text must be a
  // run of allowed characters. The run is tested first: it is the cheap
  // test, and a text that passes it holds no ":" and so is no IPv6 literal.
  const std::u16string_view units = string->view();
  if (!units.empty() && units.size() <= kMaximumHostnameLength && isHostnameRun(units, allowsWildcard)) return true;
  return isIPv6Address(string);
}

bool isValidHostname(const RefPtr<NSString>& string) { return isValidHostnameAllowsWildcard(string, false); }

bool isValidHostnameAllowsWildcard(const RefPtr<NSString>& string, bool allowsWildcard, bool allowPort) {
  if (!string || string->length() == 0) return false;
  if (!allowPort) return isValidHostnameAllowsWildcard(string, allowsWildcard);
  const int64_t colons = LX_numberOfSubstring(string, colon(), 0);
  if (colons >= 2) return false;
  if (colons == 0) return isValidHostnameAllowsWildcard(string, allowsWildcard);
  // The colon that was counted: the same search finds it.
  const NSRange found = rangeOfString(string->view(), colon().view());
  if (!LX_isStringPureDecimalDigit(string->substringFromIndex(found.end()))) return false;
  RefPtr<NSString> hostname;
  getHostname(string, &hostname, nullptr, 0);
  return isValidHostnameAllowsWildcard(hostname, allowsWildcard);
}

bool isValidHostnameAllowsPort(const RefPtr<NSString>& string, bool allowPort) {
  return isValidHostnameAllowsWildcard(string, false, allowPort);
}

bool isValidHostWithPort(const RefPtr<NSString>& string) {
  if (!string || string->length() == 0) return false;
  RefPtr<NSString> hostname;
  uint16_t port = 0;
  getHostname(string, &hostname, &port, 0, true);
  return port != 0 && isValidHostname(hostname);
}

bool isValidIPAddressAllowsPort(const RefPtr<NSString>& string, bool allowPort) {
  if (!allowPort) return isIPAddress(string);
  if (!string) return false;
  RefPtr<NSString> hostname;
  getHostname(string, &hostname, nullptr, 0);
  return isIPAddress(hostname);
}

bool isLocalhost(const RefPtr<NSString>& string) {
  return string && (equals(*string, u"127.0.0.1") || equals(*string, u"localhost") || equals(*string, u"::1"));
}

bool isURL(const RefPtr<NSString>& string) {
  return LX_hasPrefixCaseInsensitive(string, httpPrefix()) || LX_hasPrefixCaseInsensitive(string, httpsPrefix());
}

bool isValidURL(const RefPtr<NSString>& string) {
  if (!isURL(string)) return false;
  const RefPtr<NSURL> url = NSURL::URLWithString(string);
  return url && url->host() && url->host()->length() >= 1;
}

bool isValidHTTPURL(const RefPtr<NSString>& string) {
  return LX_hasPrefixCaseInsensitive(string, httpPrefix()) && isValidURL(string);
}

bool isIPCIDRString(const RefPtr<NSString>& string) {
  if (!string) return false;
  const std::u16string_view units = string->view();
  const std::size_t slash = units.find(u'/');
  if (slash == std::u16string_view::npos || units.find(u'/', slash + 1) != std::u16string_view::npos) return false;
  const Ref<NSString> prefixText = string->substringFromIndex(slash + 1);
  const int32_t prefixLength = prefixText->intValue();
  if (prefixLength == 0 && !equals(*prefixText, u"0")) return false;
  return isIPv4Address(string->substringToIndex(slash)) && prefixLength >= 0 && prefixLength <= 32;
}

uint32_t IPAddressUsingNetworkByteOrder(const RefPtr<NSString>& string) {
  in_addr address;
  return parseIPv4(string.get(), address) ? address.s_addr : 0;
}

uint32_t IPAddressUsingHostByteOrder(const RefPtr<NSString>& string) {
  return ntohl(IPAddressUsingNetworkByteOrder(string));
}

RefPtr<NSString> mappedIPv6AddressToIPv4Address(const RefPtr<NSString>& string) {
  in6_addr address;
  if (!parseIPv6(string.get(), address) || !isMappedIPv4(address)) return nullptr;
  uint32_t networkOrder;
  std::memcpy(&networkOrder, address.s6_addr + 12, sizeof networkOrder);
  return stringWithIPAddressUsingNetworkByteOrder(networkOrder);
}

RefPtr<NSString> stringWithIPAddressUsingNetworkByteOrder(uint32_t address) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = address;
  char host[16];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host, sizeof host,
                  nullptr, 0, NI_NUMERICHOST) != 0) {
    return nullptr;
  }
  return NSString::fromUTF8(host);
}

RefPtr<NSString> stringWithIPAddressUsingHostByteOrder(uint32_t address) {
  return stringWithIPAddressUsingNetworkByteOrder(htonl(address));
}

RefPtr<NSString> stringWithIPv6Address(const in6_addr* address) {
  if (address == nullptr) return nullptr;
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, address, text, sizeof text) == nullptr) return nullptr;
  return NSString::fromUTF8(text);
}

RefPtr<NSString> stringWithIPv6AddressV(in6_addr address) { return stringWithIPv6Address(&address); }
