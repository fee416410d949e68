// Feeds arbitrary datagrams to the acknowledgement parser. Whatever it
// reads must be a plausible answer: an errno in the kernel's range, and an
// explanation no longer than the datagram that carried it.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tun/RtnetlinkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ack = parseAck(std::span(data, size), 1);
  if (ack) {
    if (ack->error < 0 || ack->error > 4095) std::abort();
    if (ack->message.size() >= size) std::abort();
    if (ack->error == 0 && !ack->message.empty()) std::abort();
  } else if (ack.error().error != EBADMSG) {
    std::abort();
  }
  return 0;
}
