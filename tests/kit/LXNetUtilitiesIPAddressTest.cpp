/*
 * Checks the kit's address predicates and converters: IPv4 and IPv6 literal tests, address
 * classes, hostname and host-with-port validation, URL and CIDR checks, byte-order conversion and
 * IPv6 printing. Most tests are tables under SCOPED_TRACE. expectPredicate runs a list of text and
 * answer pairs through any predicate with the predicate's signature, and adds the predicate's name
 * to the trace.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"

namespace {

using Predicate = bool (*)(const RefPtr<NSString>&);

// One row for expectPredicate: the input text, which may be null, and the answer the predicate
// must give.
struct PredicateCase {
  RefPtr<NSString> text;
  bool expected;
};

// The outer trace names the predicate and the inner one the input, so a failure shows both.
void expectPredicate(const char* name, Predicate predicate, std::initializer_list<PredicateCase> cases) {
  SCOPED_TRACE(name);
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(predicate(c.text), c.expected);
  }
}

// Literals are strict: no short forms, octets above 255, leading zeros, spaces, brackets, zone
// suffixes or prefixes are accepted. The text is turned into UTF-8 and parsed only up to its first
// zero, so junk after an embedded zero is ignored. Non-ASCII characters and inputs longer than the
// parse buffer are refused, so a long input is never cut down to a valid prefix.
TEST(LXNetUtilitiesIPAddress, LiteralsOfEachFamily) {
  struct Case {
    RefPtr<NSString> text;
    bool v4;
    bool v6;
  } cases[] = {
      {ns(u"192.0.2.1"), true, false},
      {ns(u"0.0.0.0"), true, false},
      {ns(u"255.255.255.255"), true, false},
      {ns(u"::1"), false, true},
      {ns(u"::"), false, true},
      {ns(u"2001:db8::192.0.2.1"), false, true},
      {ns(u"192.0.2"), false, false},
      {ns(u"256.1.1.1"), false, false},
      {ns(u"01.2.3.4"), false, false},
      {ns(u" 1.2.3.4"), false, false},
      {ns(u"[::1]"), false, false},
      {ns(u"fe80::1%en0"), false, false},
      {ns(u"::/0"), false, false},
      {ns(u""), false, false},
      // The parser sees the UTF-8 form up to its first zero.
      {ns(std::u16string(u"10.0.0.1\0junk", 13)), true, false},
      {ns(std::u16string(u"::1\0\u00e4", 5)), false, true},
      // Characters outside ASCII, an unpaired surrogate, a fullwidth digit.
      {ns(u"1.2.3.\u00e4"), false, false},
      {ns(u"::\xD800"), false, false},
      {ns(u"\uFF11.2.3.4"), false, false},
      // Longer than the parse's own buffer: still refused, never cut short.
      {ns(u"1.2.3.4" + std::u16string(100, u' ')), false, false},
      {ns(u"0000:0000:0000:0000:0000:0000:0000:0000" + std::u16string(60, u'0')), false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(isIPv4Address(c.text), c.v4);
    EXPECT_EQ(isIPv6Address(c.text), c.v6);
    // isIPAddress and the no-port form of isValidIPAddressAllowsPort must both equal "either
    // family" for every row.
    EXPECT_EQ(isIPAddress(c.text), c.v4 || c.v6);
    EXPECT_EQ(isValidIPAddressAllowsPort(c.text, false), c.v4 || c.v6);
  }
}

TEST(LXNetUtilitiesIPAddress, AddressClasses) {
  expectPredicate("isIPv4MappedIPv6Address", isIPv4MappedIPv6Address, {{ns(u"::ffff:192.0.2.1"), true},
                                            {ns(u"::ffff:c000:201"), true},
                                            {ns(u"::FFFF:0:0"), true},
                                            {ns(u"::192.0.2.1"), false},
                                            {ns(u"::fffe:192.0.2.1"), false},
                                            {ns(u"192.0.2.1"), false},
                                            {nullptr, false}});
  expectPredicate("isMulticastIPv4Address", isMulticastIPv4Address, {{ns(u"224.0.0.1"), true},
                                           {ns(u"239.255.255.255"), true},
                                           {ns(u"223.255.255.255"), false},
                                           {ns(u"240.0.0.1"), false},
                                           {ns(u"ff02::1"), false},
                                           {ns(u"x"), false},
                                           {nullptr, false}});
  expectPredicate("isGUAIPv6Address", isGUAIPv6Address, {{ns(u"2001:db8::1"), true},
                                     {ns(u"3fff::1"), true},
                                     {ns(u"4000::1"), false},
                                     {ns(u"1fff::1"), false},
                                     {ns(u"fc00::1"), false},
                                     {ns(u"::1"), false},
                                     {ns(u"32.0.0.1"), false},
                                     {nullptr, false}});
  expectPredicate("isULAIPv6Address", isULAIPv6Address, {{ns(u"fc00::1"), true},
                                     {ns(u"fd12:3456::1"), true},
                                     {ns(u"fe80::1"), false},
                                     {ns(u"fb00::1"), false},
                                     {ns(u"252.0.0.1"), false},
                                     {nullptr, false}});
  expectPredicate("isValidAccessableIPv4Address", isValidAccessableIPv4Address, {{ns(u"10.0.0.1"), true},
                                                 {ns(u"127.0.0.2"), true},
                                                 {ns(u"198.19.0.1"), true},
                                                 {ns(u"255.255.255.255"), true},
                                                 {ns(u"0.0.0.0"), false},
                                                 {ns(u"127.0.0.1"), false},
                                                 {ns(u"169.254.1.1"), false},
                                                 {ns(u"198.18.0.1"), false},
                                                 {ns(u""), false},
                                                 {ns(u"a.b"), false},
                                                 {nullptr, false}});
  expectPredicate("isLocalhost", isLocalhost, {{ns(u"127.0.0.1"), true},
                                {ns(u"localhost"), true},
                                {ns(u"::1"), true},
                                {ns(u"LOCALHOST"), false},
                                {ns(u"127.0.0.2"), false},
                                {ns(u"0:0:0:0:0:0:0:1"), false},
                                {nullptr, false}});
}

TEST(LXNetUtilitiesIPAddress, HostnamesWithAndWithoutWildcards) {
  // 254 characters is the longest accepted name, and one more character fails.
  const std::u16string longest(254, u'a');
  struct Case {
    RefPtr<NSString> text;
    bool plain;
    bool wildcard;
  } cases[] = {
      {ns(u"host.example"), true, true},
      {ns(longest), true, true},
      {ns(longest + u"a"), false, false},
      {ns(u"a..b"), true, true},
      {ns(u"-x-"), true, true},
      {ns(u"999.1.1.1"), true, true},
      {ns(u"under_score"), true, true},
      {ns(u"*.a.b"), false, true},
      {ns(u"a?.b"), false, true},
      {ns(u"a b"), false, false},
      {ns(u"a!b"), false, false},
      {ns(u"\u00e4.b"), false, false},
      {ns(u"a\u0100"), false, false},  // low byte 0: no character is taken by its low byte
      {ns(u"[::1]"), false, false},
      {ns(u"a:80"), false, false},
      // Eight characters and more are tested eight at a time.
      {ns(u"ABCDEFGHIJ.Z09_-az"), true, true},
      {ns(u"*.abcdefgh.example"), false, true},
      {ns(u"abcdefgh.example.co\u012e"), false, false},  // "." in its low byte
      {ns(u"abcdefgh\uff41.example"), false, false},
      {ns(u"abcdefgh.exampl@"), false, false},  // "@" and "[" sit next to the letters
      {ns(u"abcdefgh.exampl["), false, false},
      {ns(u"abcdefgh.exampl`"), false, false},
      {ns(u"::"), true, true},
      {ns(u"fe80::1"), true, true},
      {ns(u""), false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(isValidHostname(c.text), c.plain);
    // With wildcards off, the call must agree with isValidHostname; so must the no-port form of
    // isValidHostnameAllowsPort.
    EXPECT_EQ(isValidHostnameAllowsWildcard(c.text, false), c.plain);
    EXPECT_EQ(isValidHostnameAllowsWildcard(c.text, true), c.wildcard);
    EXPECT_EQ(isValidHostnameAllowsPort(c.text, false), c.plain);
  }
}

// The port may be empty or any run of digits, with no range check ("a.b:99999" passes), but not
// letters or a space. A bracketed hostname passes while a bracketed or bare IPv6 address fails,
// and a port with no host fails.
TEST(LXNetUtilitiesIPAddress, HostnamesWithPorts) {
  struct Case {
    RefPtr<NSString> text;
    bool plain;
    bool wildcard;
  } cases[] = {
      {ns(u"a.b:8080"), true, true},
      {ns(u"a.b:"), true, true},
      {ns(u"a.b:0"), true, true},
      {ns(u"a.b:99999"), true, true},
      {ns(u"[a.b]:80"), true, true},
      {ns(u"a.b"), true, true},
      {ns(u"*.a.b:443"), false, true},
      {ns(u"a.b:web"), false, false},
      {ns(u"a.b: 80"), false, false},
      {ns(u"::1"), false, false},
      {ns(u"[::1]:443"), false, false},
      {ns(u"[a.b:80"), false, false},
      {ns(u":80"), false, false},
      {ns(u""), false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(isValidHostnameAllowsPort(c.text, true), c.plain);
    // The third argument allows a port along with the wildcards.
    EXPECT_EQ(isValidHostnameAllowsWildcard(c.text, true, true), c.wildcard);
  }
}

// Unlike the port check above, the port here is kept to 16 bits and must not be zero: 65536
// becomes 0 and fails, and 70000 becomes 4464 and passes. Bracketed IPv6 is accepted and wildcards
// are not.
TEST(LXNetUtilitiesIPAddress, HostWithPortNeedsANonZeroPort) {
  expectPredicate("isValidHostWithPort", isValidHostWithPort, {{ns(u"a.b:443"), true},
                                        {ns(u"[::1]:443"), true},
                                        {ns(u"a.b:70000"), true},  // reads 4464
                                        {ns(u"a.b"), false},
                                        {ns(u"a.b:0"), false},
                                        {ns(u"a.b:65536"), false},  // reads 0
                                        {ns(u":443"), false},
                                        {ns(u"*.a.b:443"), false},
                                        {ns(u"[::1"), false},
                                        {ns(u""), false},
                                        {nullptr, false}});
}

TEST(LXNetUtilitiesIPAddress, IPAddressWithOptionalPort) {
  // With ports allowed, the host part must be an IP literal, bare or bracketed, so a hostname with
  // a port is refused.
  expectPredicate("isValidIPAddressAllowsPort", [](const RefPtr<NSString>& text) { return isValidIPAddressAllowsPort(text, true); },
                  {{ns(u"192.0.2.1:80"), true},
                   {ns(u"192.0.2.1"), true},
                   {ns(u"::1"), true},
                   {ns(u"[::1]:80"), true},
                   {ns(u"192.0.2.1:x"), true},
                   {ns(u"a.b:80"), false},
                   {ns(u"[::1"), false},
                   {nullptr, false}});
  // Without ports allowed, the same address with a port fails.
  EXPECT_FALSE(isValidIPAddressAllowsPort(ns(u"192.0.2.1:80"), false));
}

TEST(LXNetUtilitiesIPAddress, URLs) {
  struct Case {
    RefPtr<NSString> text;
    bool url;
    bool valid;
    bool http;
  } cases[] = {
      {ns(u"http://host.example/path"), true, true, true},
      {ns(u"HTTP://host.example"), true, true, true},
      {ns(u"https://host.example:8443/a?b#c"), true, true, false},
      {ns(u"http://[::1]:80/"), true, true, true},
      {ns(u"http://"), true, false, false},
      {ns(u"https://"), true, false, false},
      {ns(u"http:///path"), true, false, false},
      {ns(u"http://a b/"), true, false, false},
      {ns(u"http://h\u00e4st/"), true, false, false},
      {ns(u"http://%zz/"), true, false, false},
      {ns(std::u16string(u"http://a\0b", 10)), true, false, false},
      {ns(u"ftp://host.example"), false, false, false},
      {ns(u" http://host.example"), false, false, false},
      {ns(u"http:/host.example"), false, false, false},
      {nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(isURL(c.text), c.url);
    EXPECT_EQ(isValidURL(c.text), c.valid);
    EXPECT_EQ(isValidHTTPURL(c.text), c.http);
  }
}

// Only IPv4 blocks pass, with prefixes 0 to 32. "00" and "-0" are refused although their value is
// 0. Text after the prefix digits and a space before them are accepted, and a second "/" is
// refused.
TEST(LXNetUtilitiesIPAddress, CIDRBlocks) {
  expectPredicate("isIPCIDRString", isIPCIDRString, {{ns(u"10.0.0.0/8"), true},
                                   {ns(u"0.0.0.0/0"), true},
                                   {ns(u"10.1.2.3/32"), true},
                                   {ns(u"10.0.0.0/8x"), true},
                                   {ns(u"10.0.0.0/ 8"), true},
                                   {ns(u"10.0.0.0/33"), false},
                                   {ns(u"10.0.0.0/-1"), false},
                                   {ns(u"10.0.0.0/00"), false},
                                   {ns(u"10.0.0.0/-0"), false},
                                   {ns(u"10.0.0.0/abc"), false},
                                   {ns(u"10.0.0.0/"), false},
                                   {ns(u"10.0.0.0"), false},
                                   {ns(u"10.0.0.0/8/8"), false},
                                   // Saturates at INT32_MAX, never wraps into range.
                                   {ns(u"10.0.0.0/4294967304"), false},
                                   {ns(u"10.0.0/8"), false},
                                   {ns(u"::/0"), false},
                                   {nullptr, false}});
}

TEST(LXNetUtilitiesIPAddress, IPv4ValuesInBothByteOrders) {
  struct Case {
    RefPtr<NSString> text;
    uint32_t hostOrder;
  } cases[] = {
      {ns(u"1.2.3.4"), 0x01020304},
      {ns(u"10.0.0.1"), 0x0A000001},
      {ns(u"255.255.255.255"), 0xFFFFFFFF},
      {ns(u"0.0.0.0"), 0},
      {ns(u"a.b"), 0},
      {ns(u"::1"), 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(IPAddressUsingHostByteOrder(c.text), c.hostOrder);
    EXPECT_EQ(IPAddressUsingNetworkByteOrder(c.text), htonl(c.hostOrder));
    // Zero is also the answer for text that does not parse, so only non-zero rows are printed back
    // and compared.
    if (c.hostOrder != 0) {
      EXPECT_EQ(utf8(stringWithIPAddressUsingHostByteOrder(c.hostOrder)), utf8(c.text));
      EXPECT_EQ(utf8(stringWithIPAddressUsingNetworkByteOrder(htonl(c.hostOrder))), utf8(c.text));
    }
  }
  // In memory, the network-order value holds the octets in text order.
  const uint32_t value = IPAddressUsingNetworkByteOrder(ns(u"1.2.3.4"));
  EXPECT_EQ(std::memcmp(&value, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(utf8(stringWithIPAddressUsingNetworkByteOrder(0)), "0.0.0.0");
}

TEST(LXNetUtilitiesIPAddress, MappedIPv6ToIPv4Text) {
  struct Case {
    RefPtr<NSString> text;
    std::string expected;
  } cases[] = {
      {ns(u"::ffff:192.0.2.1"), "192.0.2.1"},
      {ns(u"::ffff:c000:201"), "192.0.2.1"},
      {ns(u"0:0:0:0:0:ffff:ffff:ffff"), "255.255.255.255"},
      {ns(u"::192.0.2.1"), "(null)"},
      {ns(u"192.0.2.1"), "(null)"},
      {nullptr, "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(utf8(mappedIPv6AddressToIPv4Address(c.text)), c.expected);
  }
}

// Printing is in lower case and replaces one run of zero groups with "::". "2001:DB8:0:0:1::1" has
// two runs of two zeros, and the expected "2001:db8::1:0:0:1" shows that the first of the equal
// runs is the one compressed.
TEST(LXNetUtilitiesIPAddress, IPv6AddressText) {
  in6_addr any{};
  in6_addr loopback{};
  loopback.s6_addr[15] = 1;
  in6_addr documentation{};
  ASSERT_EQ(inet_pton(AF_INET6, "2001:DB8:0:0:1::1", &documentation), 1);
  struct Case {
    in6_addr address;
    std::string expected;
  } cases[] = {{any, "::"}, {loopback, "::1"}, {documentation, "2001:db8::1:0:0:1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(utf8(stringWithIPv6Address(&c.address)), c.expected);
    // The V form takes the address by value and must print the same text as the pointer form.
    EXPECT_EQ(utf8(stringWithIPv6AddressV(c.address)), c.expected);
  }
  // A null pointer gives a null string.
  EXPECT_EQ(stringWithIPv6Address(nullptr), nullptr);
}

}  // namespace
