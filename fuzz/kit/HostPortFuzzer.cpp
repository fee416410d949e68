// Feeds arbitrary texts to the host/port split and the address and host-name
// validators, and arbitrary bytes to the socket-address reader. The first
// byte picks how the rest becomes a text (UTF-8, or raw UTF-16 units, which
// reach unpaired surrogates and zero units) and whether the split requires
// a port field. Whatever the split hands back must be a piece of its input,
// and the validators must agree with one another and with the split.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/LXNetUtilities.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

RefPtr<NSString> textFrom(uint8_t mode, const uint8_t* data, std::size_t size) {
  if ((mode & 2) == 0) return NSString::fromUTF8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  return NSString::create(std::move(units));
}

bool containsAt(std::u16string_view text, std::u16string_view part, std::size_t at) {
  return at <= text.size() && text.substr(at, part.size()) == part;
}

void checkSplit(const RefPtr<NSString>& text, bool portFieldMustExist) {
  constexpr uint16_t kDefault = 4321;
  RefPtr<NSString> host;
  uint16_t port = 0;
  getHostname(text, &host, &port, kDefault, portFieldMustExist);
  const std::u16string_view units = text->view();
  const bool bracketed = units.starts_with(u'[');
  if (!host) {
    // Only an unclosed bracket gives no host, and then the default port.
    check(bracketed && units.find(u']') == std::u16string_view::npos && port == kDefault);
    return;
  }
  if (bracketed) {
    check(containsAt(units, host->view(), 1) && containsAt(units, u"]", 1 + host->length()));
  } else {
    check(units.starts_with(host->view()));
  }
  if (units.find(u':') == std::u16string_view::npos) check(port == kDefault);
  if (!bracketed && units.find(u':') == std::u16string_view::npos) check(host == text);

  const RefPtr<NSString> withoutPort = removePortNumberIfExist(text);
  check(!withoutPort || units.find(withoutPort->view()) != std::u16string_view::npos);

  // A valid host name or an IPv6 literal survives joining and splitting.
  if (isValidHostname(host) && host->view().find(u'\0') == std::u16string_view::npos) {
    RefPtr<NSString> again;
    uint16_t againPort = 0;
    getHostname(hostStringWithHostname(host, port), &again, &againPort, 0);
    check(again && again->isEqualToString(*host) && againPort == port);
  }
}

void checkValidators(const RefPtr<NSString>& text) {
  const bool v4 = isIPv4Address(text);
  const bool v6 = isIPv6Address(text);
  check(!(v4 && v6));
  check(isIPAddress(text) == (v4 || v6));
  check(!isMulticastIPv4Address(text) || v4);
  check(!isValidAccessableIPv4Address(text) || v4);
  check(!(isGUAIPv6Address(text) || isULAIPv6Address(text) || isIPv4MappedIPv6Address(text)) || v6);
  check(!isIPv4MappedIPv6Address(text) || isIPv4Address(mappedIPv6AddressToIPv4Address(text)));
  if (v4) {
    // The parser takes only the canonical dotted form, so the value prints
    // back as the text (up to its first zero unit).
    const RefPtr<NSString> printed = stringWithIPAddressUsingNetworkByteOrder(IPAddressUsingNetworkByteOrder(text));
    check(printed && text->view().starts_with(printed->view()));
    check(IPAddressUsingHostByteOrder(text) == ntohl(IPAddressUsingNetworkByteOrder(text)));
  }
  if (v6) {
    in6_addr address;
    const std::string utf8 = text->UTF8String();
    check(inet_pton(AF_INET6, utf8.c_str(), &address) == 1);
    check(isIPv6Address(stringWithIPv6AddressV(address)));
  }

  const bool hostname = isValidHostname(text);
  check(!hostname || isValidHostnameAllowsWildcard(text, true));
  if (hostname && !v6) check(text->length() >= 1 && text->length() <= 254);
  check(isValidHostnameAllowsPort(text, false) == hostname);
  check(!isValidHostnameAllowsPort(text, true) || isValidHostnameAllowsWildcard(text, true, true));
  check(isValidIPAddressAllowsPort(text, false) == (v4 || v6));
  if (isValidHostWithPort(text)) {
    RefPtr<NSString> host;
    uint16_t port = 0;
    getHostname(text, &host, &port, 0, true);
    check(port != 0 && isValidHostname(host));
  }
  check(!isValidHTTPURL(text) || isValidURL(text));
  check(!isValidURL(text) || isURL(text));
  if (isIPCIDRString(text)) {
    const std::size_t slash = text->view().find(u'/');
    check(slash != std::u16string_view::npos && text->view().find(u'/', slash + 1) == std::u16string_view::npos);
    check(isIPv4Address(text->substringToIndex(slash)));
  }
  const Ref<NSMutableData> hex = dataWithHEXString(text);
  check(hex->length() <= text->length());
}

// The reader takes the size it is given; a sanitizer catches any read
// beyond the fuzzer's own bytes.
void checkSocketAddress(const uint8_t* data, std::size_t size) {
  const RefPtr<NSString> text = stringWithIPAddressFromSockaddr(data, static_cast<uint32_t>(size));
  check((text != nullptr) == (size == 16 || size == 28));
  if (size > 0 && data[0] <= size) {
    check((stringWithIPAddressFromSockaddr(data) != nullptr) == (data[0] == 16 || data[0] == 28));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkSocketAddress(data, size);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const RefPtr<NSString> text = textFrom(mode, data + 1, size - 1);
  checkSplit(text, (mode & 1) != 0);
  checkValidators(text);
  return 0;
}
