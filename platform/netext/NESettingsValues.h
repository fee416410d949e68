// Reading the values that network settings hold: IPv4 and IPv6 addresses,
// IPv4 subnet masks, domain names, integer numbers and lists of objects of
// one class. Every reader refuses rather than guesses: a value it does not
// fully understand gives nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "foundation/NSArray.h"

class NSNumber;

// "10.0.0.1" -> its 4 bytes; dotted decimal only ("10.1" is refused).
[[nodiscard]] std::optional<std::array<uint8_t, 4>> NEParseIPv4Address(std::u16string_view text);
// "fd00::1" -> its 16 bytes; no zone suffix.
[[nodiscard]] std::optional<std::array<uint8_t, 16>> NEParseIPv6Address(std::u16string_view text);
// "255.255.255.0" -> 24; only masks whose one bits are contiguous from the top.
[[nodiscard]] std::optional<uint8_t> NEPrefixLengthOfIPv4Mask(std::u16string_view mask);
// A DNS name of letters, digits, '-' and '_' in labels of 1 to 63 characters
// that neither begin nor end with '-', at most 253 characters, with an
// optional final dot; the last label is not all digits.
[[nodiscard]] bool NEIsValidDomainName(std::u16string_view text);
// An IPv4 or IPv6 address text, or a DNS name.
[[nodiscard]] bool NEIsValidHostOrAddress(std::u16string_view text);
// The value of a number that holds an integer (not a Boolean, not a
// floating-point value) representable as int64_t.
[[nodiscard]] std::optional<int64_t> NEIntegerValue(const NSNumber* number);

// The longest list a settings object may hold (addresses, routes, servers,
// domains): enough for any real tunnel, small enough to apply quickly.
inline constexpr std::size_t kNEMaxSettingsListCount = 1024;

// Why a settings value was refused, for the error that reaches the caller:
// "IPv4 address \"10.7.0.300\" is not valid".
struct NESettingsProblem {
  std::string reason;
};
// A checked settings value, or why the settings cannot be applied.
template <class T>
using NESettingsResult = Result<T, NESettingsProblem>;
inline NESettingsProblem NERefusal(std::string reason) { return NESettingsProblem{std::move(reason)}; }

// The members of a list that must hold only objects of class T and at most
// kNEMaxSettingsListCount of them; `refusal` when it breaks either rule. A
// null list is an empty one.
template <class T>
[[nodiscard]] NESettingsResult<std::vector<const T*>> NEMembersOfClass(const NSArray* list, std::string_view refusal) {
  std::vector<const T*> members;
  if (!list) return members;
  if (list->count() > kNEMaxSettingsListCount) return NERefusal(std::string(refusal));
  for (const auto& member : *list) {
    const auto* typed = dynamic_cast<const T*>(member.get());
    if (!typed) return NERefusal(std::string(refusal));
    members.push_back(typed);
  }
  return members;
}

// A text for the reasons above: "\"10.0.0.300\"".
[[nodiscard]] std::string NEQuoted(std::u16string_view text);
