// The far side of the tunnel in the sample main application: answers the
// ICMP and ICMPv6 echo requests that arrive on the tunnel's descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The echo reply to `packet` when it is a well-formed IPv4 ICMP or IPv6
// ICMPv6 echo request (addresses swapped, type changed, checksums
// recomputed); nothing for any other packet or for damaged bytes.
std::optional<std::vector<uint8_t>> echoReplyTo(std::span<const uint8_t> packet);
