/*
 * Checks the kit's host-and-port text helpers: splitting and joining "host:port" and bracketed
 * IPv6 forms, removing a port, printing socket addresses and MAC addresses, and wildcard matching
 * of names. Socket addresses are built by a local helper in the kit's length-prefixed layout. Each
 * table-driven test uses SCOPED_TRACE so a failing row names its input.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "foundation/NSData.h"
#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"
#include "kit/TRSockAddrUnion.h"

namespace {

// A bracketed host ends at its first "]", so "[a]b]:80" gives "a", and a missing "]" gives a null
// host. Without brackets the text splits at its last colon ("a:b:80" gives "a:b"), but "::1" stays
// whole unless a port field is required. The port is read as a signed integer and kept to its low
// 16 bits: 70000 gives 70000 - 65536 = 4464 and -1 gives 65535. Text after the colon that is empty
// or not a number gives 0.
TEST(LXNetUtilitiesHost, SplitsHostAndPort) {
  constexpr uint16_t kDefault = 7;
  struct Case {
    RefPtr<NSString> text;
    bool portFieldMustExist;
    std::string host;
    uint16_t port;
  } cases[] = {
      {ns(u"[::1]:8080"), false, "::1", 8080},
      {ns(u"[::1]"), false, "::1", kDefault},
      {ns(u"[::1]x"), false, "::1", kDefault},
      {ns(u"[::1"), false, "(null)", kDefault},
      {ns(u"[]:80"), false, "", 80},
      {ns(u"[a]b]:80"), false, "a", 80},
      {ns(u"[::1]:8080"), true, "::1", 8080},
      {ns(u"host.example:443"), false, "host.example", 443},
      {ns(u"host.example"), false, "host.example", kDefault},
      {ns(u"host.example:"), false, "host.example", 0},
      {ns(u"host.example:port"), false, "host.example", 0},
      {ns(u"host.example:70000"), false, "host.example", 4464},
      {ns(u"host.example:-1"), false, "host.example", 65535},
      {ns(u"host.example:99999999999"), false, "host.example", 65535},  // saturates at INT32_MAX
      {ns(u"host.example: 80"), false, "host.example", 80},
      {ns(u"a:b:80"), false, "a:b", 80},
      {ns(u"::1"), false, "::1", kDefault},
      {ns(u"::1"), true, ":", 1},
      {ns(u"2001:db8::1"), true, "2001:db8:", 1},
      {ns(u"host.example"), true, "host.example", kDefault},
      {ns(u""), false, "", kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text) + (c.portFieldMustExist ? " (port field required)" : ""));
    // These values are set before the call so each row shows whether getHostname wrote through
    // both pointers.
    RefPtr<NSString> host = ns(u"unchanged");
    uint16_t port = 1234;
    getHostname(c.text, &host, &port, kDefault, c.portFieldMustExist);
    EXPECT_EQ(utf8(host), c.host);
    EXPECT_EQ(port, c.port);
    // The call without the last argument must agree with the flag set to false.
    if (!c.portFieldMustExist) {
      RefPtr<NSString> sameHost;
      uint16_t samePort = 0;
      getHostname(c.text, &sameHost, &samePort, kDefault);
      EXPECT_EQ(utf8(sameHost), c.host);
      EXPECT_EQ(samePort, c.port);
    }
  }
  // A text without a colon is handed back itself, not a copy.
  const RefPtr<NSString> text = ns(u"host.example");
  RefPtr<NSString> host;
  getHostname(text, &host, nullptr, 0);
  // Compares the pointers themselves, not the texts.
  EXPECT_EQ(host, text);
}

// Either output pointer may be null, and only the given pointers are written.
TEST(LXNetUtilitiesHost, SplitStoresOnlyThroughGivenPointers) {
  RefPtr<NSString> host = ns(u"unchanged");
  uint16_t port = 1234;
  getHostname(nullptr, &host, &port, 7);  // a message to nil does nothing
  EXPECT_EQ(utf8(host), "unchanged");
  EXPECT_EQ(port, 1234);
  getHostname(ns(u"a.b:80"), nullptr, &port, 7);
  EXPECT_EQ(port, 80);
  getHostname(ns(u"a.b:80"), &host, nullptr, 7);
  EXPECT_EQ(utf8(host), "a.b");
  // Both outputs null must still return without touching anything.
  getHostname(ns(u"a.b:80"), nullptr, nullptr, 7);
}

// The expected results follow getHostname's host: brackets are dropped, a lone "[::1" gives null,
// and text without a colon comes back as given.
TEST(LXNetUtilitiesHost, RemovesThePort) {
  struct Case {
    RefPtr<NSString> text;
    std::string expected;
  } cases[] = {
      {ns(u"host.example:80"), "host.example"}, {ns(u"[::1]:80"), "::1"}, {ns(u"[::1]"), "::1"},
      {ns(u"::1"), "::1"},                       {ns(u"host.example"), "host.example"},
      {ns(u"[::1"), "(null)"},                   {ns(u"[abc"), "[abc"},  // no colon: unchanged
      {nullptr, "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(utf8(removePortNumberIfExist(c.text)), c.expected);
  }
}

// A host containing a colon is wrapped in brackets, so that getHostname can split it again.
TEST(LXNetUtilitiesHost, JoinsHostAndPort) {
  EXPECT_EQ(utf8(hostStringWithHostname(ns(u"::1"), 53)), "[::1]:53");
  EXPECT_EQ(utf8(hostStringWithHostname(ns(u"10.0.0.1"), 53)), "10.0.0.1:53");
  EXPECT_EQ(utf8(hostStringWithHostname(ns(u"host.example"), 0)), "host.example:0");
  EXPECT_EQ(utf8(hostStringWithHostname(ns(u"host.example"), 65535)), "host.example:65535");
  // Joining and splitting again gives the parts back.
  for (const char16_t* host : {u"::1", u"fe80::1", u"10.0.0.1", u"host.example"}) {
    SCOPED_TRACE(utf8(ns(host)));
    RefPtr<NSString> split;
    uint16_t port = 0;
    // Default port 0 would show up if the joined port were lost.
    getHostname(hostStringWithHostname(ns(host), 8443), &split, &port, 0);
    EXPECT_EQ(utf8(split), utf8(ns(host)));
    EXPECT_EQ(port, 8443);
  }
}

// A socket address in the kit's layout with its length byte set.
template <class Address>
Address socketAddress(uint8_t family, const char* text, uint16_t port) {
  // The memset also clears padding bytes, so only the fields set below differ between addresses.
  Address address{};
  std::memset(&address, 0, sizeof address);
  auto* bytes = reinterpret_cast<uint8_t*>(&address);
  // The first byte holds the structure's own size, and the printing code reads it when no size is
  // passed.
  bytes[0] = sizeof(Address);
  bytes[1] = family;
  const uint16_t networkPort = htons(port);
  std::memcpy(bytes + 2, &networkPort, 2);
  // The structure's size picks the family, matching how the printing code tells them apart.
  if constexpr (sizeof(Address) == sizeof(TRSockAddrIn6)) {
    EXPECT_EQ(inet_pton(AF_INET6, text, &address.sin6_addr), 1);
    // A non-zero scope id shows that the printed text leaves the scope out.
    address.sin6_scope_id = 3;
  } else {
    EXPECT_EQ(inet_pton(AF_INET, text, &address.sin_addr), 1);
  }
  return address;
}

TEST(LXNetUtilitiesHost, SocketAddressText) {
  const auto v4 = socketAddress<TRSockAddrIn>(AF_INET, "127.0.0.1", 8080);
  const auto v6 = socketAddress<TRSockAddrIn6>(AF_INET6, "fe80::1", 53);
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddr(&v4)), "127.0.0.1");
  // An explicit size of 16 or 28 bytes gives the same text as the length byte.
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddr(&v4, 16)), "127.0.0.1");
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddr(&v6)), "fe80::1");  // no port, no scope
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddr(&v6, 28)), "fe80::1");
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddrData(NSData::create(&v4, sizeof v4))), "127.0.0.1");
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddrData(NSData::create(&v6, sizeof v6))), "fe80::1");

  // The size alone picks the family: an IPv6 family byte in 16 bytes is
  // still read as IPv4 from bytes 4 to 7.
  auto mislabelled = v4;
  mislabelled.sin_family = AF_INET6;
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddr(&mislabelled, 16)), "127.0.0.1");

  // Any other size gives null, a whole union holding a valid address too.
  TRSockAddrUnion whole{};
  // The union's size is neither 16 nor 28, so a valid IPv4 address inside it is still refused.
  whole.v4Addr = v4;
  EXPECT_EQ(stringWithIPAddressFromSockaddrData(NSData::create(&whole, sizeof whole)), nullptr);
  EXPECT_EQ(stringWithIPAddressFromSockaddr(&v4, 15), nullptr);
  auto zeroLength = v4;
  // With no size passed, a zero length byte gives null.
  zeroLength.sin_len = 0;
  EXPECT_EQ(stringWithIPAddressFromSockaddr(&zeroLength), nullptr);
  EXPECT_EQ(stringWithIPAddressFromSockaddrData(NSData::create()), nullptr);
  EXPECT_EQ(stringWithIPAddressFromSockaddrData(nullptr), nullptr);
  EXPECT_EQ(stringWithIPAddressFromSockaddr(nullptr), nullptr);

  // The caller's bytes need not be aligned.
  alignas(8) uint8_t buffer[1 + sizeof v6];
  std::memcpy(buffer + 1, &v6, sizeof v6);
  // Starting one byte past an 8-aligned buffer makes the address misaligned for its fields.
  EXPECT_EQ(utf8(stringWithIPAddressFromSockaddr(buffer + 1)), "fe80::1");
}

TEST(LXNetUtilitiesHost, MacAddressText) {
  const uint8_t bytes[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  // Each byte is printed as two upper-case hex digits, joined by colons.
  EXPECT_EQ(utf8(macAddressFromBuffer(bytes)), "00:1A:2B:3C:4D:5E");
  const std::array<uint8_t, 6> high = {0xff, 0x80, 0x7f, 0x01, 0x10, 0xfe};
  EXPECT_EQ(utf8(macAddressFromBuffer(high)), "FF:80:7F:01:10:FE");
}

// TRUtilSimpleWildcardMatch takes the pattern first and respects case; isHostnameMatchPattern
// takes the name first and ignores case, even for "Ä" against "ä". "*" also matches dots, slashes
// and the empty name, "?" matches one character, brackets give a set, and a backslash makes "*"
// literal. A null on either side never matches.
TEST(LXNetUtilitiesHost, WildcardMatching) {
  struct Case {
    RefPtr<NSString> pattern;
    RefPtr<NSString> name;
    bool exact;
    bool hostname;
  } cases[] = {
      {ns(u"*.example"), ns(u"a.example"), true, true},
      {ns(u"*.example"), ns(u"a.b.example"), true, true},
      {ns(u"*.example"), ns(u"example"), false, false},
      {ns(u"*.example"), ns(u"a.example.net"), false, false},
      {ns(u"*.EXAMPLE"), ns(u"A.Example"), false, true},
      {ns(u"?.example"), ns(u"a.example"), true, true},
      {ns(u"?.example"), ns(u"ab.example"), false, false},
      {ns(u"*"), ns(u""), true, true},
      {ns(u"*"), ns(u"a/b.c"), true, true},
      {ns(u"[ab].example"), ns(u"b.example"), true, true},
      {ns(u"\\*.example"), ns(u"*.example"), true, true},
      {ns(u"\\*.example"), ns(u"a.example"), false, false},
      {ns(u"*.\u00c4.example"), ns(u"x.\u00e4.example"), false, true},
      {nullptr, ns(u"a"), false, false},
      {ns(u"*"), nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.pattern) + " ~ " + utf8(c.name));
    EXPECT_EQ(TRUtilSimpleWildcardMatch(c.pattern, c.name), c.exact);
    EXPECT_EQ(isHostnameMatchPattern(c.name, c.pattern), c.hostname);
  }
}

}  // namespace
