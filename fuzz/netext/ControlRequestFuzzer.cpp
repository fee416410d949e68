// The control socket's request decoder on any bytes: the input is read as
// one frame's payload and, cut into chunks, as a byte stream of frames.
// Whatever decodes must keep the protocol's rules and encode into a request
// that decodes to the same values; whatever does not must come with a
// reason.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSNumber.h"
#include "netext/NEControlProtocol.h"

// Stops the run with the broken invariant's text.
#define REQUIRE(condition)                                    \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "broken: %s\n", #condition);      \
      std::abort();                                           \
    }                                                         \
  } while (false)

namespace {

// Equal values, where a NaN equals a NaN.
bool sameValue(const NSObject* a, const NSObject* b) {
  if (!a || !b) return a == b;
  if (a->className() != b->className()) return false;
  if (const auto* number = dynamic_cast<const NSNumber*>(a)) {
    const auto* other = static_cast<const NSNumber*>(b);
    if (number->isFloatingPoint() && std::isnan(number->doubleValue())) {
      return other->isFloatingPoint() && std::isnan(other->doubleValue());
    }
    return number->isEqual(*other);
  }
  if (const auto* array = dynamic_cast<const NSArray*>(a)) {
    const auto* other = static_cast<const NSArray*>(b);
    if (array->count() != other->count()) return false;
    for (std::size_t i = 0; i < array->count(); ++i) {
      if (!sameValue(array->objectAtIndex(i).get(), other->objectAtIndex(i).get())) return false;
    }
    return true;
  }
  if (const auto* dictionary = dynamic_cast<const NSDictionary*>(a)) {
    const auto* other = static_cast<const NSDictionary*>(b);
    if (dictionary->count() != other->count()) return false;
    for (const auto& [key, value] : *dictionary) {
      if (!sameValue(value.get(), other->objectForKey(*key).get())) return false;
    }
    return true;
  }
  return a->isEqual(*b);
}

void checkPayload(std::span<const uint8_t> payload) {
  auto decoded = NEDecodeControlRequest(payload);
  if (auto* error = std::get_if<NEControlRequestError>(&decoded)) {
    REQUIRE(error->serial >= 0 && !error->reason.empty());
    return;
  }
  const auto& request = std::get<NEControlRequest>(decoded);
  REQUIRE(request.serial >= 1);
  REQUIRE(NEIsValidTunnelName(request.tunnelName));
  REQUIRE(request.kind != NEControlRequestKind::kMessage || request.data);
  REQUIRE(request.kind == NEControlRequestKind::kStart || !request.options);

  // What was read can be written again, and reads back the same.
  auto frame = NEEncodeControlRequest(request);
  REQUIRE(frame.has_value());
  auto again = NEDecodeControlRequest(std::span(*frame).subspan(4));
  REQUIRE(std::holds_alternative<NEControlRequest>(again));
  const auto& reread = std::get<NEControlRequest>(again);
  REQUIRE(reread.kind == request.kind && reread.serial == request.serial && reread.tunnelName == request.tunnelName);
  REQUIRE(sameValue(reread.options.get(), request.options.get()));
  REQUIRE(sameValue(reread.data.get(), request.data.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  checkPayload(input);

  if (size == 0) return 0;
  const std::size_t chunk = input[0] % 16 + 1;
  NEFrameReader reader;
  std::size_t delivered = 0;
  for (std::size_t offset = 1; offset < size; offset += chunk) {
    reader.append(input.subspan(offset, std::min(chunk, size - offset)));
    while (auto payload = reader.next()) {
      REQUIRE(!payload->empty() && payload->size() <= kNEControlMaxFrameLength);
      delivered += 4 + payload->size();
      checkPayload(*payload);
    }
  }
  REQUIRE(reader.failed() || delivered + reader.pending() == size - 1);
  return 0;
}
