// The IPv4 side of a tunnel's network settings: the interface's addresses
// with their subnet masks, and the routes (NEIPv4Route: a destination
// address and a subnet mask, both as text) that go through the tunnel or
// must stay off it. The shape is NEIPSettings.h's; this is what IPv4 adds.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSString.h"
#include "netext/NEIPSettings.h"
#include "netext/NESettingsValues.h"

struct NEIPv4Family {
  static constexpr int kFamily = AF_INET;
  static constexpr std::string_view kName = "IPv4";
  static constexpr std::string_view kRouteClassName = "NEIPv4Route";
  static constexpr std::string_view kSettingsClassName = "NEIPv4Settings";
  static constexpr std::string_view kRouteSizeKey = "destinationSubnetMask";
  static constexpr std::string_view kSizesKey = "subnetMasks";
  static constexpr std::string_view kSizeName = "subnet mask";
  static constexpr std::string_view kSizesName = "subnet masks";
  static constexpr std::string_view kSizeRule = "a subnet mask";
  static constexpr std::string_view kSizesAre = "texts";
  using Size = NSString;

  static Ref<NSString> defaultRouteAddress() { return "0.0.0.0"_ns; }
  static Ref<NSString> defaultRouteSize() { return "0.0.0.0"_ns; }
  static std::optional<std::array<uint8_t, 4>> parseAddress(std::u16string_view text) {
    return NEParseIPv4Address(text);
  }
  // "255.255.255.0" -> 24; masks whose one bits are contiguous from the top.
  static std::optional<uint8_t> prefixLength(const NSString& mask) { return NEPrefixLengthOfIPv4Mask(mask.view()); }
  static std::string quoted(const NSString& mask) { return NEQuoted(mask.view()); }
};

using NEIPv4Route = NEIPRoute<NEIPv4Family>;
using NEIPv4Settings = NEIPSettings<NEIPv4Family>;
