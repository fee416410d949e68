/*
 * Splits host-and-port texts, joins a host and port back into one text, turns socket addresses
 * into address text, writes MAC addresses and matches host names against shell-style patterns.
 * getHostname does the splitting, and removePortNumberIfExist is built on it. Each socket-address
 * form ends in socketAddressText, which picks the family by size alone. Nothing is shared between
 * calls, and no call order is needed.
 */
#include "kit/LXNetUtilities+Host.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/NSFormat.h"
#include "foundation/NSStringCase.h"
#include "kit/LXNetUtilities+IPAddress.h"
#include "kit/TRSockAddrUnion.h"

namespace {

// intValue of the port text, cut to its low 16 bits: «-1» gives 65535.
uint16_t readPort(const NSString& string, std::size_t from) {
  return static_cast<uint16_t>(static_cast<uint32_t>(string.substringFromIndex(from)->intValue()));
}

template <class Address>
RefPtr<NSString> addressText(int family, const uint8_t* bytes) {
  Address address;
  // The address is copied into an aligned struct first because inet_ntop reads it through a typed
  // pointer.
  std::memcpy(&address, bytes, sizeof address);  // the caller's bytes need not be aligned
  char text[INET6_ADDRSTRLEN];
  // INET6_ADDRSTRLEN is large enough for either family, so a failure here comes only from
  // inet_ntop refusing the address.
  if (inet_ntop(family, &address, text, sizeof text) == nullptr) return nullptr;
  return NSString::fromUTF8(text);
}

RefPtr<NSString> socketAddressText(const void* address, std::size_t size) {
  if (address == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(address);
  // The offsets come from the kit's own layout, and the family field in the buffer is never
  // consulted.
  if (size == sizeof(TRSockAddrIn6)) return addressText<in6_addr>(AF_INET6, bytes + offsetof(TRSockAddrIn6, sin6_addr));
  if (size == sizeof(TRSockAddrIn)) return addressText<in_addr>(AF_INET, bytes + offsetof(TRSockAddrIn, sin_addr));
  return nullptr;
}

}  // namespace

void getHostname(const RefPtr<NSString>& string, RefPtr<NSString>* hostname, uint16_t* port, uint16_t defaultPort,
                 bool portFieldMustExist) {
  if (!string) return;
  const std::u16string_view units = string->view();
  RefPtr<NSString> host;
  uint16_t value = defaultPort;
  if (units.starts_with(u'[')) {
    if (const std::size_t close = units.find(u']'); close != std::u16string_view::npos) {
      // The range length is close - 1 because the host starts at unit 1: «[::1]:80» has close 4
      // and gives {1,3}, which is «::1».
      host = string->substringWithRange({1, close - 1});
      if (const std::size_t separator = units.find(u"]:"); separator != std::u16string_view::npos) {
        // The port text starts two units past "]:", so «[::1]:80» reads «80» from index 6.
        value = readPort(*string, separator + 2);
      }
    }
  } else if (!portFieldMustExist && isIPv6Address(string)) {
    host = string;
  } else if (const std::size_t colon = units.rfind(u':'); colon == std::u16string_view::npos) {
    host = string;
  } else {
    host = string->substringToIndex(colon);
    // For «a.b:» the port text is empty, so intValue gives 0 and defaultPort is not used.
    value = readPort(*string, colon + 1);
  }
  if (hostname != nullptr) *hostname = std::move(host);
  if (port != nullptr) *port = value;
}

void getHostname(const RefPtr<NSString>& string, RefPtr<NSString>* hostname, uint16_t* port, uint16_t defaultPort) {
  getHostname(string, hostname, port, defaultPort, false);
}

RefPtr<NSString> removePortNumberIfExist(const RefPtr<NSString>& string) {
  // A text without a colon would split to itself anyway, so the split is skipped.
  if (!string || string->view().find(u':') == std::u16string_view::npos) return string;
  RefPtr<NSString> hostname;
  getHostname(string, &hostname, nullptr, 0);
  return hostname;
}

Ref<NSString> hostStringWithHostname(const RefPtr<NSString>& hostname, uint16_t port) {
  return NSStringWithFormat(isIPv6Address(hostname) ? "[%@]:%u" : "%@:%u", hostname, port);
}

RefPtr<NSString> stringWithIPAddressFromSockaddr(const void* address, uint32_t size) {
  return socketAddressText(address, size);
}

RefPtr<NSString> stringWithIPAddressFromSockaddr(const void* address) {
  if (address == nullptr) return nullptr;
  // Byte 0 is read as the length, so a value of 16 or 28 there picks the family.
  return socketAddressText(address, *static_cast<const uint8_t*>(address));
}

RefPtr<NSString> stringWithIPAddressFromSockaddrData(const RefPtr<NSData>& data) {
  if (!data || data->length() == 0) return nullptr;
  return socketAddressText(data->bytes(), data->length());
}

Ref<NSString> macAddressFromBuffer(std::span<const uint8_t, 6> buffer) {
  // Each byte is written as two upper-case hex digits, with a leading zero when needed.
  return NSStringWithFormat("%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", buffer[0], buffer[1], buffer[2], buffer[3],
                            buffer[4], buffer[5]);
}

bool TRUtilSimpleWildcardMatch(const RefPtr<NSString>& pattern, const RefPtr<NSString>& name) {
  if (!pattern || !name) return false;
  // C strings, as the platform hands them to fnmatch: each ends at its first
  // zero byte.
  const std::string patternText = pattern->UTF8String();
  const std::string nameText = name->UTF8String();
  // fnmatch returns 0 only on a match.
  return fnmatch(patternText.c_str(), nameText.c_str(), 0) == 0;
}

bool isHostnameMatchPattern(const RefPtr<NSString>& hostname, const RefPtr<NSString>& pattern) {
  if (!hostname || !pattern) return false;
  // Both texts are lower-cased before matching, so case never decides the result.
  return TRUtilSimpleWildcardMatch(lowercaseString(*pattern), lowercaseString(*hostname));
}
