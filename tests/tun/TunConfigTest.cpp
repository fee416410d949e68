// Addresses and routes are checked once, when they are made: what the
// netlink requests are built from is always of a known family, with a
// prefix length that fits it, and a route is always a network.
#include "tun/TunConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "TunPrefixes.h"

namespace {

TEST(TunPrefix, RefusesWhatNoInterfaceCanHold) {
  const std::array<uint8_t, 16> bytes{};
  struct Case {
    const char* name;
    int family;
    std::size_t addressLength;
    unsigned prefixLength;
    int error;  // 0: made
  } cases[] = {
      {"IPv4 /32", AF_INET, 4, 32, 0},
      {"IPv4 /33", AF_INET, 4, 33, EINVAL},
      {"IPv6 /128", AF_INET6, 16, 128, 0},
      {"IPv6 /129", AF_INET6, 16, 129, EINVAL},
      {"IPv6 length beyond a byte", AF_INET6, 16, 256 + 64, EINVAL},
      {"IPv4 family with 16 bytes", AF_INET, 16, 8, EINVAL},
      {"IPv6 family with 4 bytes", AF_INET6, 4, 8, EINVAL},
      {"no IP family", AF_UNIX, 4, 8, EAFNOSUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = TunPrefix::make(c.family, {bytes.data(), c.addressLength}, c.prefixLength);
    EXPECT_EQ(made.ok(), c.error == 0);
    if (!made) {
      EXPECT_EQ(made.error().error, c.error);
    }
  }
}

TEST(TunNetwork, ClearsTheHostBitsOfItsPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.1.2.3/16", "10.1.0.0/16"},         {"192.0.2.77/24", "192.0.2.0/24"},
      {"198.51.100.255/25", "198.51.100.128/25"}, {"10.9.9.9/32", "10.9.9.9/32"},
      {"10.9.9.9/0", "0.0.0.0/0"},            {"2001:db8::1/32", "2001:db8::/32"},
      {"fd00::1:ffff/113", "fd00::1:8000/113"}, {"fd00::1/128", "fd00::1/128"},
      {"fd00::1/0", "::/0"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(network(given).description(), expected);
    EXPECT_EQ(prefix(given).description(), given) << "an address keeps its host bits";
  }
}

}  // namespace
