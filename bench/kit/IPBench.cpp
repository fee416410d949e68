// The address and host-name validators per call, against the floor: the
// host's inet_pton on a ready UTF-8 buffer, which is what each validator
// ends in. Inputs are ASCII unless their name says otherwise.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <string>

#include "kit/LXNetUtilities.h"

namespace {

// Holds the same text twice: as a string object for the validators and as its UTF-8 bytes for
// inet_pton. Both are built once, outside any timed loop, so neither side pays for a conversion
// per call.
struct Input {
  RefPtr<NSString> text;
  std::string utf8;
};

// Converts the UTF-16 text to a string object and takes its UTF-8 form once. For kMixedHostname
// the UTF-8 buffer holds more bytes than the text has UTF-16 units, because each non-ASCII
// character takes two or three bytes.
Input input(std::u16string_view text) {
  const Ref<NSString> string = NSString::create(text);
  return {string, string->UTF8String()};
}

const Input kIPv4 = input(u"192.168.100.200");
const Input kIPv6 = input(u"2001:db8:85a3::8a2e:370:7334");
const Input kHostname = input(u"mail.example.com");
const Input kNotAnAddress = input(u"not-an-address");
const Input kMixedHostname = input(u"m\u00e4il.\u4f8b\u3048.com");

using Validator = bool (*)(const RefPtr<NSString>&);

// The input never changes between iterations. DoNotOptimize keeps each result alive, and
// ClobberMemory acts as a memory barrier, so the compiler cannot fold the repeated call on a
// constant argument into one.
void BM_Validator(benchmark::State& state, Validator validator, const Input& in) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(validator(in.text));
    benchmark::ClobberMemory();
  }
}

void BM_InetPton(benchmark::State& state, int family, const Input& in) {
  // An in6_addr is 16 bytes, large enough for either family. AF_INET writes only its 4-byte
  // address into it.
  in6_addr destination;
  for (auto _ : state) {
    benchmark::DoNotOptimize(inet_pton(family, in.utf8.c_str(), &destination));
    benchmark::ClobberMemory();
  }
}

// Each validator case is registered directly before the inet_pton case on the same input, so
// adjacent output rows compare. A mismatched pair, such as a host name given to AF_INET, times the
// rejecting path.
BENCHMARK_CAPTURE(BM_Validator, isIPv4Address_ipv4, isIPv4Address, kIPv4);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v4_ipv4, AF_INET, kIPv4);
BENCHMARK_CAPTURE(BM_Validator, isIPv4Address_hostname, isIPv4Address, kHostname);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v4_hostname, AF_INET, kHostname);

BENCHMARK_CAPTURE(BM_Validator, isIPv6Address_ipv6, isIPv6Address, kIPv6);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v6_ipv6, AF_INET6, kIPv6);
BENCHMARK_CAPTURE(BM_Validator, isIPv6Address_ipv4, isIPv6Address, kIPv4);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v6_ipv4, AF_INET6, kIPv4);

BENCHMARK_CAPTURE(BM_Validator, isValidHostname_hostname, isValidHostname, kHostname);
// The isValidHostname cases are each paired with inet_pton under AF_INET6 on the same input.
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v6_hostname, AF_INET6, kHostname);
BENCHMARK_CAPTURE(BM_Validator, isValidHostname_not_an_address, isValidHostname, kNotAnAddress);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v6_not_an_address, AF_INET6, kNotAnAddress);
BENCHMARK_CAPTURE(BM_Validator, isValidHostname_ipv6, isValidHostname, kIPv6);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v6_ipv6_again, AF_INET6, kIPv6);
BENCHMARK_CAPTURE(BM_Validator, isValidHostname_mixed, isValidHostname, kMixedHostname);
BENCHMARK_CAPTURE(BM_InetPton, inet_pton_v6_mixed, AF_INET6, kMixedHostname);

}  // namespace

BENCHMARK_MAIN();
