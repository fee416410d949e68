// The IPv6 side of a tunnel's network settings: the interface's addresses
// with their prefix lengths (numbers), and the routes (NEIPv6Route: a
// destination address text and a prefix length from 0 to 128) that go
// through the tunnel or must stay off it. The shape is NEIPSettings.h's;
// this is what IPv6 adds.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "netext/NEIPSettings.h"
#include "netext/NESettingsValues.h"

struct NEIPv6Family {
  static constexpr int kFamily = AF_INET6;
  static constexpr std::string_view kName = "IPv6";
  static constexpr std::string_view kRouteClassName = "NEIPv6Route";
  static constexpr std::string_view kSettingsClassName = "NEIPv6Settings";
  static constexpr std::string_view kRouteSizeKey = "destinationNetworkPrefixLength";
  static constexpr std::string_view kSizesKey = "networkPrefixLengths";
  static constexpr std::string_view kSizeName = "prefix length";
  static constexpr std::string_view kSizesName = "prefix lengths";
  static constexpr std::string_view kSizeRule = "a number from 0 to 128";
  static constexpr std::string_view kSizesAre = "texts and numbers";
  using Size = NSNumber;

  static Ref<NSString> defaultRouteAddress() { return "::"_ns; }
  static Ref<NSNumber> defaultRouteSize() { return NSNumber::numberWithInt(0); }
  static std::optional<std::array<uint8_t, 16>> parseAddress(std::u16string_view text) {
    return NEParseIPv6Address(text);
  }
  // An integer number (not a Boolean, not a fraction) from 0 to 128.
  static std::optional<uint8_t> prefixLength(const NSNumber& length) {
    auto value = NEIntegerValue(&length);
    if (!value || *value < 0 || *value > 128) return std::nullopt;
    return static_cast<uint8_t>(*value);
  }
  static std::string quoted(const NSNumber& length) { return NEQuoted(length.description()->view()); }
};

using NEIPv6Route = NEIPRoute<NEIPv6Family>;
using NEIPv6Settings = NEIPSettings<NEIPv6Family>;
