// IP address helpers of `NSString(LXNetUtilities)`: whether a text is an
// IPv4 or IPv6 literal and of which class, an acceptable host name (with or
// without wildcards and a port), a host with a port, a local host name, an
// HTTP(S) URL or an IPv4 CIDR block; conversions between IPv4 texts and
// 32-bit values, and from IPv6 addresses to text.
//
// A literal is what the host's inet_pton takes from the text's UTF-8 form up
// to its first zero: four dotted decimal octets, or an RFC 4291 IPv6 text
// without brackets, zone or prefix length. Every operation on a null text
// yields false, 0 or null, as a message to nil does; nothing logs or throws.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "foundation/NSString.h"

// Literals and their classes.
[[nodiscard]] bool isIPv4Address(const RefPtr<NSString>& string);
[[nodiscard]] bool isIPv6Address(const RefPtr<NSString>& string);
// isIPv4Address, failing that isIPv6Address.
[[nodiscard]] bool isIPAddress(const RefPtr<NSString>& string);
// An IPv6 literal in ::ffff:0:0/96, in either text form of its last four
// bytes («::ffff:192.0.2.1», «::ffff:c000:201»).
[[nodiscard]] bool isIPv4MappedIPv6Address(const RefPtr<NSString>& string);
// An IPv4 literal in 224.0.0.0/4.
[[nodiscard]] bool isMulticastIPv4Address(const RefPtr<NSString>& string);
// An IPv6 literal in 2000::/3 (global unicast).
[[nodiscard]] bool isGUAIPv6Address(const RefPtr<NSString>& string);
// An IPv6 literal in fc00::/7 (unique local).
[[nodiscard]] bool isULAIPv6Address(const RefPtr<NSString>& string);
// An IPv4 literal that does not begin with "0.", "169.254." or "198.18." and
// is not exactly "127.0.0.1": plain text tests, so «127.0.0.2» passes.
[[nodiscard]] bool isValidAccessableIPv4Address(const RefPtr<NSString>& string);

// Host names. An IPv6 literal always passes; otherwise a text of 1 to 254
// units, each one of a-z, A-Z, 0-9, ".", "-", "_" (and "*", "?" with
// wildcards). Labels are not examined: «a..b» and «-x-» pass.
[[nodiscard]] bool isValidHostnameAllowsWildcard(const RefPtr<NSString>& string, bool allowsWildcard);
[[nodiscard]] bool isValidHostname(const RefPtr<NSString>& string);
// With allowPort, a text with one colon is a host and a port of decimal
// digits (empty and «99999» included: the value is not examined); two or more
// colons are refused, so no IPv6 literal passes, bracketed or not. A host in
// brackets is taken from between them: «[a.b]:80» passes.
[[nodiscard]] bool isValidHostnameAllowsWildcard(const RefPtr<NSString>& string, bool allowsWildcard, bool allowPort);
[[nodiscard]] bool isValidHostnameAllowsPort(const RefPtr<NSString>& string, bool allowPort);
// A host name (no wildcards) followed by a port field that reads non-zero:
// «a.b:443», «[::1]:443»; «a.b» and «a.b:0» are refused.
[[nodiscard]] bool isValidHostWithPort(const RefPtr<NSString>& string);
// Without allowPort, isIPAddress. With it, the host part of the host/port
// split must be an IP literal; the port part is not looked at («192.0.2.1:x»
// passes).
[[nodiscard]] bool isValidIPAddressAllowsPort(const RefPtr<NSString>& string, bool allowPort);
// Exactly "127.0.0.1", "localhost" or "::1", case-sensitive.
[[nodiscard]] bool isLocalhost(const RefPtr<NSString>& string);

// URLs. isURL: begins with "http://" or "https://", ASCII case ignored.
// isValidURL: isURL, and the whole text parses as a URL with a non-empty
// host. isValidHTTPURL: isValidURL and begins with "http://" («https://» is
// refused).
[[nodiscard]] bool isURL(const RefPtr<NSString>& string);
[[nodiscard]] bool isValidURL(const RefPtr<NSString>& string);
[[nodiscard]] bool isValidHTTPURL(const RefPtr<NSString>& string);

// An IPv4 literal, one "/", and a prefix length of 0 to 32 read as intValue
// reads it, with nothing but "0" reading as 0: «10.0.0.0/8x» passes,
// «10.0.0.0/00» and «::/0» do not.
[[nodiscard]] bool isIPCIDRString(const RefPtr<NSString>& string);

// Conversions. The IPv4 value of a literal, in network byte order (its bytes
// in memory are the octets in text order) or host byte order («1.2.3.4» is
// 0x01020304); 0 for a text that is no IPv4 literal, as for «0.0.0.0».
[[nodiscard]] uint32_t IPAddressUsingNetworkByteOrder(const RefPtr<NSString>& string);
[[nodiscard]] uint32_t IPAddressUsingHostByteOrder(const RefPtr<NSString>& string);
// The dotted IPv4 text of the last four bytes of an IPv4-mapped literal
// («::ffff:c000:201» gives «192.0.2.1»); null for any other text.
[[nodiscard]] RefPtr<NSString> mappedIPv6AddressToIPv4Address(const RefPtr<NSString>& string);
// Dotted-decimal text of an IPv4 value, by getnameinfo with NI_NUMERICHOST;
// null when the host's formatter fails.
[[nodiscard]] RefPtr<NSString> stringWithIPAddressUsingNetworkByteOrder(uint32_t address);
[[nodiscard]] RefPtr<NSString> stringWithIPAddressUsingHostByteOrder(uint32_t address);
// inet_ntop's text of an IPv6 address («::1»); null when it fails or the
// pointer is null.
[[nodiscard]] RefPtr<NSString> stringWithIPv6Address(const in6_addr* address);
[[nodiscard]] RefPtr<NSString> stringWithIPv6AddressV(in6_addr address);
