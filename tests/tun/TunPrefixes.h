// TunPrefix and TunNetwork values from text, for test tables.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tun/TunConfig.h"

// "10.0.0.1/24", "fd00::1/64"
inline TunPrefix prefix(const std::string& text) {
  auto slash = text.find('/');
  std::string address = text.substr(0, slash);
  // Any colon means IPv6; all other text is parsed as IPv4.
  const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  std::array<uint8_t, 16> bytes{};
  EXPECT_EQ(inet_pton(family, address.c_str(), bytes.data()), 1) << text;
  // The byte count follows the family: 4 for IPv4, 16 for IPv6.
  auto made = TunPrefix::make(family, {bytes.data(), family == AF_INET ? 4u : 16u},
                              static_cast<unsigned>(std::stoi(text.substr(slash + 1))));
  if (!made) {
    ADD_FAILURE() << text << ": " << made.error().message();
    // The test is already marked failed; an IPv4 /0 is returned only so the caller can go on
    // building its table.
    return TunPrefix::make(AF_INET, {bytes.data(), 4}, 0).value();
  }
  return made.value();
}

// A route's destination: "10.1.2.3/16" is the network 10.1.0.0/16.
inline TunNetwork network(const std::string& text) { return TunNetwork(prefix(text)); }
