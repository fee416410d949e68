/*
 * Converts a socket address between the host's sockaddr_in or sockaddr_in6 and the kit's union one
 * field at a time, because the two layouts differ in their first two bytes. Port, flow
 * information, address bytes and scope pass through unchanged, so the port and address stay in
 * network byte order.
 */
#include "kit/TRSockAddrUnion.h"

#include <netinet/in.h>

#include <cstring>

std::optional<TRSockAddrUnion> TRSockAddrUnionFromHost(const sockaddr* address, socklen_t length) {
  // The family can only be read once at least its bytes are present, so a null or shorter address
  // is rejected before anything is read.
  if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
  TRSockAddrUnion out{};
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in host;
    std::memcpy(&host, address, sizeof host);
    // This is 16 here and 28 for IPv6: the length byte that the kit's equality compares by.
    out.v4Addr.sin_len = sizeof(TRSockAddrIn);
    out.v4Addr.sin_family = AF_INET;
    out.v4Addr.sin_port = host.sin_port;
    out.v4Addr.sin_addr.s_addr = host.sin_addr.s_addr;
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 host;
    std::memcpy(&host, address, sizeof host);
    out.v6Addr.sin6_len = sizeof(TRSockAddrIn6);
    out.v6Addr.sin6_family = AF_INET6;
    out.v6Addr.sin6_port = host.sin6_port;
    out.v6Addr.sin6_flowinfo = host.sin6_flowinfo;
    std::memcpy(out.v6Addr.sin6_addr.__u6_addr8, &host.sin6_addr, sizeof host.sin6_addr);
    out.v6Addr.sin6_scope_id = host.sin6_scope_id;
    return out;
  }
  return std::nullopt;
}

socklen_t TRSockAddrUnionToHost(const TRSockAddrUnion& address, sockaddr_storage& host) {
  // The storage is zeroed first so that padding and sin_zero stay 0, and another family returns 0
  // with the storage left all zero.
  host = sockaddr_storage{};
  if (address.storage.ss_family == AF_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = address.v4Addr.sin_port;
    v4.sin_addr.s_addr = address.v4Addr.sin_addr.s_addr;
    std::memcpy(&host, &v4, sizeof v4);
    return sizeof v4;
  }
  if (address.storage.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = address.v6Addr.sin6_port;
    v6.sin6_flowinfo = address.v6Addr.sin6_flowinfo;
    std::memcpy(&v6.sin6_addr, address.v6Addr.sin6_addr.__u6_addr8, sizeof v6.sin6_addr);
    v6.sin6_scope_id = address.v6Addr.sin6_scope_id;
    std::memcpy(&host, &v6, sizeof v6);
    return sizeof v6;
  }
  return 0;
}
