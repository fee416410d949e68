// TunPrefix values from text, for test tables.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

#include "tun/TunConfig.h"

// "10.0.0.1/24", "fd00::1/64"
inline TunPrefix prefix(const std::string& text) {
  TunPrefix result;
  auto slash = text.find('/');
  std::string address = text.substr(0, slash);
  result.family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  EXPECT_EQ(inet_pton(result.family, address.c_str(), result.address.data()), 1) << text;
  result.prefixLength = static_cast<uint8_t>(std::stoi(text.substr(slash + 1)));
  return result;
}
