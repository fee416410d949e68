// The kit's socket-address layout, shared by the socket-address value object
// and the host and port helpers.
//
// The layout is the one the kit was designed around, not Linux's own: byte 0
// holds the address's length in bytes and byte 1 its family (the host's
// AF_INET or AF_INET6 number, or any other family's); in both IP families the
// port is the 16-bit field at offset 2, in network byte order. Linux's
// sockaddr_in and sockaddr_in6 have no length byte and a 16-bit family, so
// the views below are this kit's own types; TRSockAddrUnionFromHost and
// TRSockAddrUnionToHost convert to and from what the host's socket calls use.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Any family: 128 bytes.
struct TRSockAddrStorage {
  uint8_t ss_len;
  uint8_t ss_family;
  uint8_t __ss_pad1[6];
  int64_t __ss_align;
  uint8_t __ss_pad2[112];
};

struct TRInAddr {
  uint32_t s_addr;  // network byte order
};

// IPv4: 16 bytes.
struct TRSockAddrIn {
  uint8_t sin_len;
  uint8_t sin_family;
  uint16_t sin_port;  // network byte order
  TRInAddr sin_addr;
  uint8_t sin_zero[8];
};

// 16 address bytes in network order, readable in three widths.
union TRIn6Addr {
  uint8_t __u6_addr8[16];
  uint16_t __u6_addr16[8];
  uint32_t __u6_addr32[4];
};

// IPv6: 28 bytes.
struct TRSockAddrIn6 {
  uint8_t sin6_len;
  uint8_t sin6_family;
  uint16_t sin6_port;  // network byte order
  uint32_t sin6_flowinfo;
  TRIn6Addr sin6_addr;
  uint32_t sin6_scope_id;  // interface index of a scoped address, host byte order
};

union TRSockAddrUnion {
  TRSockAddrStorage storage;
  TRSockAddrIn v4Addr;
  TRSockAddrIn6 v6Addr;
};

static_assert(sizeof(TRSockAddrUnion) == 128 && alignof(TRSockAddrUnion) == 8);
static_assert(sizeof(TRSockAddrIn) == 16 && sizeof(TRSockAddrIn6) == 28);
static_assert(offsetof(TRSockAddrStorage, ss_family) == 1 && offsetof(TRSockAddrStorage, __ss_align) == 8);
static_assert(offsetof(TRSockAddrIn, sin_port) == 2 && offsetof(TRSockAddrIn, sin_addr) == 4 &&
              offsetof(TRSockAddrIn, sin_zero) == 8);
static_assert(offsetof(TRSockAddrIn6, sin6_port) == 2 && offsetof(TRSockAddrIn6, sin6_flowinfo) == 4 &&
              offsetof(TRSockAddrIn6, sin6_addr) == 8 && offsetof(TRSockAddrIn6, sin6_scope_id) == 24);

// The host's sockaddr_in or sockaddr_in6, as accept, getpeername or
// recvfrom filled it (`length` bytes), in the kit's layout with the length
// byte set (16 or 28) and every other byte 0. Null for another family or a
// length too short for the family's structure.
[[nodiscard]] std::optional<TRSockAddrUnion> TRSockAddrUnionFromHost(const sockaddr* address, socklen_t length);

// The union's IPv4 or IPv6 address in the host's layout, for bind, connect
// or sendto: fills `host` and returns the length to pass with it. 0 for
// another family (`host` is then all zero).
[[nodiscard]] socklen_t TRSockAddrUnionToHost(const TRSockAddrUnion& address, sockaddr_storage& host);
