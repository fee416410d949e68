/*
 * make() checks the family, the byte count and the prefix length before a TunPrefix exists, and
 * the other methods rely on those checks.
 */
#include "tun/TunConfig.h"

#include <arpa/inet.h>

#include <algorithm>

Result<TunPrefix> TunPrefix::make(int family, std::span<const uint8_t> address, unsigned prefixLength) {
  if (family != AF_INET && family != AF_INET6) {
    return ErrnoError{EAFNOSUPPORT, "address family " + std::to_string(family)};
  }
  const std::size_t length = family == AF_INET ? 4 : 16;
  if (address.size() != length) {
    return ErrnoError{EINVAL, "an address of " + std::to_string(address.size()) + " bytes"};
  }
  std::array<uint8_t, 16> bytes{};
  std::copy(address.begin(), address.end(), bytes.begin());
  // An IPv4 prefix may be 0 to 32 bits, an IPv6 one 0 to 128.
  if (prefixLength > length * 8) {
    char text[INET6_ADDRSTRLEN] = "?";
    inet_ntop(family, bytes.data(), text, sizeof text);
    return ErrnoError{EINVAL, "prefix length of " + std::string(text) + "/" + std::to_string(prefixLength)};
  }
  return TunPrefix(family, bytes, static_cast<uint8_t>(prefixLength));
}

std::string TunPrefix::description() const {
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(family_, address_.data(), text, sizeof text);
  return std::string(text) + "/" + std::to_string(prefixLength_);
}

TunPrefix TunPrefix::withHostBitsCleared() const {
  std::array<uint8_t, 16> network = address_;
  for (std::size_t bit = prefixLength_; bit < addressLength() * 8; ++bit) {
    network[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  return TunPrefix(family_, network, prefixLength_);
}
