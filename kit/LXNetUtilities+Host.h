// Host and port helpers of `NSString(LXNetUtilities)`: splitting a
// host-and-port text and joining the two again, the address text of a
// socket address, MAC address text, and shell-style matching of host names.
//
// The split knows five forms: «[host]:port», «[host]», «host:port» (at the
// last colon), a bare IPv6 literal, and a host without any colon. Operations
// on a null text do nothing and yield null or false, as a message to nil
// does.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/NSData.h"
#include "foundation/NSString.h"

// Splits the text into a host and a port and stores each through its
// out-parameter when that is not null (both are stored on every path; a null
// text stores nothing). The host may be the text itself.
//
// «[h]:p» and «[h]» give h (what stands between "[" and the first "]"; null
// when there is no "]"), with the port after the first "]:" when there is
// one. Without portFieldMustExist a bare IPv6 literal is the host as a whole;
// any other text splits at its last colon. A port text reads as intValue
// reads it, cut to its low 16 bits: «» and «web» give 0, «70000» gives 4464,
// «-1» gives 65535. Only a text without a port field gets defaultPort.
//
//   "2001:db8::1" with portFieldMustExist  ->  host "2001:db8:", port 1
void getHostname(const RefPtr<NSString>& string, RefPtr<NSString>* hostname, uint16_t* port, uint16_t defaultPort,
                 bool portFieldMustExist);
void getHostname(const RefPtr<NSString>& string, RefPtr<NSString>* hostname, uint16_t* port, uint16_t defaultPort);

// The host of getHostname (no port flag); a text without any colon is
// returned as it is. Null for «[::1» (a bracket that is never closed).
[[nodiscard]] RefPtr<NSString> removePortNumberIfExist(const RefPtr<NSString>& string);

// "[host]:port" for an IPv6 literal, else "host:port"; the port in decimal,
// 0 included.
[[nodiscard]] Ref<NSString> hostStringWithHostname(const RefPtr<NSString>& hostname, uint16_t port);

// The address alone (no port, no scope) of a socket address in the kit's
// layout (kit/TRSockAddrUnion.h), read by inet_ntop. The size alone picks
// the family: 16 reads the IPv4 address at offset 4, 28 the IPv6 address at
// offset 8; the family byte is not read and any other size gives null. The
// caller's buffer holds at least `size` bytes, or as many as its length byte
// (byte 0) says in the form without a size. A null address gives null.
[[nodiscard]] RefPtr<NSString> stringWithIPAddressFromSockaddr(const void* address, uint32_t size);
[[nodiscard]] RefPtr<NSString> stringWithIPAddressFromSockaddr(const void* address);
// The same over the data's bytes with its length as the size; null for null
// or empty data.
[[nodiscard]] RefPtr<NSString> stringWithIPAddressFromSockaddrData(const RefPtr<NSData>& data);

// The six bytes in memory order as "00:1A:2B:3C:4D:5E".
[[nodiscard]] Ref<NSString> macAddressFromBuffer(std::span<const uint8_t, 6> buffer);

// fnmatch of the two UTF-8 texts with no flags: the pattern matches the
// whole name, "*" any run (dots and slashes included), "?" one byte, letters
// only in the same case. False when either is null.
[[nodiscard]] bool TRUtilSimpleWildcardMatch(const RefPtr<NSString>& pattern, const RefPtr<NSString>& name);
// TRUtilSimpleWildcardMatch of the lower-cased pattern and host name, so
// case is ignored: «A.Example» matches «*.EXAMPLE».
[[nodiscard]] bool isHostnameMatchPattern(const RefPtr<NSString>& hostname, const RefPtr<NSString>& pattern);
