/*
 * Checks TRSockAddrObject, a wrapper around a TRSockAddrUnion, through its description, its %@
 * formatting, equality, ordering, hash and copying, its use as a dictionary key and sort element,
 * and the conversions between the union and the host's socket structures. Small helpers build
 * addresses field by field, in network order and with the length byte the union carries. Most
 * tests are tables of cases run under SCOPED_TRACE, so a failure names its case. The tables pin
 * one rule above all: equality and hash read only the bytes the length byte covers, while ordering
 * reads family, address and port whatever that byte says.
 */
#include "kit/TRSockAddrObject.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSFormat.h"
#include "foundation/NSNumber.h"

namespace {

// Builds an IPv4 union whose length byte is the 16-byte structure size; a literal that inet_pton
// cannot parse fails the test here instead of silently leaving a zero address.
TRSockAddrUnion v4(const char* address, uint16_t port) {
  TRSockAddrUnion addr{};
  addr.v4Addr.sin_len = sizeof(TRSockAddrIn);
  addr.v4Addr.sin_family = AF_INET;
  addr.v4Addr.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, address, &addr.v4Addr.sin_addr), 1) << address;
  return addr;
}

// IPv6 counterpart: the port is stored in network order, the scope id as given in host order, and
// the length byte as 28.
TRSockAddrUnion v6(const char* address, uint16_t port, uint32_t scope = 0) {
  TRSockAddrUnion addr{};
  addr.v6Addr.sin6_len = sizeof(TRSockAddrIn6);
  addr.v6Addr.sin6_family = AF_INET6;
  addr.v6Addr.sin6_port = htons(port);
  addr.v6Addr.sin6_scope_id = scope;
  EXPECT_EQ(inet_pton(AF_INET6, address, addr.v6Addr.sin6_addr.__u6_addr8), 1) << address;
  return addr;
}

// A non-IP family whose bytes after the family are not all zero, so it stays unequal to
// TRSockAddrUnion{}, although both have no description and hash to 0.
TRSockAddrUnion unixDomain() {
  TRSockAddrUnion addr{};
  addr.storage.ss_len = 106;
  addr.storage.ss_family = AF_UNIX;
  std::memcpy(addr.storage.__ss_pad1, "/tmp/TarvoNE.socket", 6);  // the path starts at byte 2
  return addr;
}

Ref<TRSockAddrObject> object(const TRSockAddrUnion& addr) { return TRSockAddrObject::objectWithAddr(addr); }

// The scoped Descriptions cases expect this interface's name back after the % sign.
uint32_t loopbackIndex() {
  const uint32_t index = if_nametoindex("lo");
  EXPECT_NE(index, 0u) << "no loopback interface";
  return index;
}

// An interface index that no interface has.
uint32_t unusedIndex() {
  // Steps upward from a high index until if_indextoname finds no interface, so the scoped case
  // built with it names none.
  char name[IF_NAMESIZE];
  uint32_t index = 0x7fff0000;
  while (if_indextoname(index, name)) ++index;
  return index;
}

// Pins the raw layout for a scoped IPv6 address: length byte 28 at offset 0, family at 1, port in
// bytes 2–3 in network order, flow information in 4–7, the 16 address bytes in 8–23 (0x20 0x01
// first and 0x01 last for 2001:db8::1), and the scope id at 24 in host order.
TEST(TRSockAddrObject, UnionLaysOutTheKitsBytes) {
  TRSockAddrUnion addr = v6("2001:db8::1", 443, 7);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&addr);
  EXPECT_EQ(bytes[0], 28);
  EXPECT_EQ(bytes[1], AF_INET6);
  EXPECT_EQ(bytes[2], 0x01);  // 443 = 0x01bb, network order
  EXPECT_EQ(bytes[3], 0xbb);
  EXPECT_EQ(bytes[8], 0x20);
  EXPECT_EQ(bytes[9], 0x01);
  EXPECT_EQ(bytes[23], 0x01);
  uint32_t scope;
  std::memcpy(&scope, bytes + 24, sizeof scope);
  EXPECT_EQ(scope, 7u);  // host order
}

// A port of 0 drops the port and, for IPv6, the brackets. A scope id is written as % plus its
// interface's name and is left out when no interface has that index. Non-IP families, the all-zero
// union and an object made by create() have a null description.
TEST(TRSockAddrObject, Descriptions) {
  const uint32_t lo = loopbackIndex();
  struct Case {
    const char* what;
    TRSockAddrUnion addr;
    const char* expected;  // null: no description
  } cases[] = {
      {"IPv4 with port", v4("192.168.1.10", 8080), "192.168.1.10:8080"},
      {"IPv4 without port", v4("192.168.1.10", 0), "192.168.1.10"},
      {"IPv4 highest port", v4("255.255.255.255", 65535), "255.255.255.255:65535"},
      {"IPv6 with port", v6("2001:db8::1", 443), "[2001:db8::1]:443"},
      {"IPv6 without port", v6("2001:db8::1", 0), "2001:db8::1"},
      {"scoped with port", v6("fe80::1", 53, lo), "[fe80::1%lo]:53"},
      {"scoped without port", v6("fe80::1", 0, lo), "fe80::1%lo"},
      {"scope of no interface", v6("fe80::1", 53, unusedIndex()), "[fe80::1]:53"},
      {"IPv4-mapped IPv6", v6("::ffff:192.168.1.10", 1), "[::ffff:192.168.1.10]:1"},
      {"no zeros to shorten", v6("1234:5678:9abc:def0:1234:5678:9abc:def0", 65535),
       "[1234:5678:9abc:def0:1234:5678:9abc:def0]:65535"},
      {"Unix domain", unixDomain(), nullptr},
      {"all zero", TRSockAddrUnion{}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RefPtr<NSString> description = object(c.addr)->description();
    if (!c.expected) {
      // A null expectation means the description itself must be null, not an empty string.
      EXPECT_EQ(description, nullptr);
    } else {
      ASSERT_NE(description, nullptr);
      EXPECT_EQ(description->UTF8String(), c.expected);
    }
  }
  EXPECT_EQ(TRSockAddrObject::create()->description(), nullptr);
}

// "%@" writes a null description as it writes a null object, also inside a
// collection's description.
TEST(TRSockAddrObject, NullDescriptionsFormatAsNull) {
  const Ref<TRSockAddrObject> unix = object(unixDomain());
  const RefPtr<TRSockAddrObject> none;
  // Each case pairs text made through %@ or NSDescriptionOf with what it must read; inside arrays
  // and dictionaries the null element still prints as (null) at its indentation.
  struct Case {
    Ref<NSString> actual;
    const char* expected;
  } cases[] = {
      {NSStringWithFormat("%@", unix), "(null)"},
      {NSStringWithFormat("%@|%@", none, object(v4("10.0.0.1", 80))), "(null)|10.0.0.1:80"},
      {NSDescriptionOf(unix.get()), "(null)"},
      {NSStringWithFormat("%@", NSArray::create({unix, object(v4("10.0.0.1", 0))})),
       "(\n    (null),\n    10.0.0.1\n)"},
      {NSStringWithFormat("%@", NSDictionary::create({{"peer"_ns, unix}})), "{\n    peer = (null);\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual->UTF8String(), c.expected);
  }
}

// Unlike description, TR_stringWithSockAddr with its flag true writes :0 for a zero port, and with
// the flag false it drops the port. It reads the family and fields but not the length byte, so a
// length of 0 still formats; a non-IP family or a null pointer gives null.
TEST(TRSockAddrObject, StringWithSockAddr) {
  const TRSockAddrUnion zeroPort = v4("10.0.0.1", 0);
  const TRSockAddrUnion unix = unixDomain();
  TRSockAddrUnion noLength = v4("10.0.0.1", 80);
  noLength.v4Addr.sin_len = 0;  // the length byte is not read
  EXPECT_EQ(TR_stringWithSockAddr(&zeroPort, true)->UTF8String(), "10.0.0.1:0");
  EXPECT_EQ(TR_stringWithSockAddr(&noLength, true)->UTF8String(), "10.0.0.1:80");
  EXPECT_EQ(TR_stringWithSockAddr(&noLength, false)->UTF8String(), "10.0.0.1");
  EXPECT_EQ(TR_stringWithSockAddr(&unix, true), nullptr);
  EXPECT_EQ(TR_stringWithSockAddr(nullptr, true), nullptr);
}

// isEqual compares the bytes the length byte covers, the length byte itself among them and at most
// 128, so scope, flow information and sin_zero count but bytes past the length do not. compare
// reads family, then address, then port, ignoring length, scope and flow. hash sums only the
// address bytes. This is why some rows are equal yet compare as -1: compare still sees addresses
// that the length cut off.
TEST(TRSockAddrObject, EqualityOrderAndHashOfPairs) {
  TRSockAddrUnion zeroA = v4("1.2.3.4", 1), zeroB = v6("::1", 2);
  // With both length bytes 0 no byte is compared, so an IPv4 and an IPv6 address become equal, and
  // both hash to 0.
  zeroA.storage.ss_len = zeroB.storage.ss_len = 0;
  TRSockAddrUnion padded = v4("10.0.0.1", 80);
  // sin_zero lies inside the 16 covered bytes, so changing it breaks equality without changing
  // order or hash.
  padded.v4Addr.sin_zero[3] = 9;
  TRSockAddrUnion unlengthed = v4("10.0.0.1", 80);
  unlengthed.v4Addr.sin_len = 0;
  TRSockAddrUnion pastLength = v4("10.0.0.1", 80);
  pastLength.storage.__ss_pad2[50] = 1;  // beyond the 16 bytes the length byte counts
  TRSockAddrUnion flow = v6("2001:db8::1", 443);
  // Flow information sits inside the 28 covered bytes but is read by neither compare nor hash, so
  // the row is unequal with order 0 and the same hash.
  flow.v6Addr.sin6_flowinfo = htonl(5);
  // Length bytes above 128: all 128 bytes count, none past them.
  TRSockAddrUnion oversized = v4("10.0.0.1", 80), oversizedEnd = v4("10.0.0.1", 80);
  oversized.storage.ss_len = oversizedEnd.storage.ss_len = 255;
  // __ss_pad2 begins at byte 16, so index 111 is byte 127, the last of the 128 bytes that count.
  oversizedEnd.storage.__ss_pad2[111] = 1;
  // Length bytes that stop short of the address: the bytes they do not
  // cover do not count, in equality or in the hash.
  TRSockAddrUnion v4Short = v4("10.0.0.1", 80), v4ShortOther = v4("10.0.0.2", 80);
  v4Short.storage.ss_len = v4ShortOther.storage.ss_len = 7;
  TRSockAddrUnion v6Short = v6("2001:db8::1", 443), v6ShortOther = v6("2001:db8::2", 443);
  // Length 23 stops just before byte 23, the last address byte, which is the only byte where these
  // two addresses differ.
  v6Short.storage.ss_len = v6ShortOther.storage.ss_len = 23;
  TRSockAddrUnion familyOnly = v4("10.0.0.1", 80), familyOnlyOther = v6("::1", 80);
  // Length 1 covers only the length byte itself, so even the family in byte 1 is skipped and IPv4
  // equals IPv6.
  familyOnly.storage.ss_len = familyOnlyOther.storage.ss_len = 1;
  TRSockAddrUnion v6Covered = v6("2001:db8::1", 443), v6CoveredOther = v6("2001:db8::1", 443, 9);
  v6Covered.storage.ss_len = v6CoveredOther.storage.ss_len = 24;  // the address, not the scope

  struct Case {
    const char* what;
    TRSockAddrUnion a, b;
    bool equal;
    int order;  // compare(a, b); compare(b, a) is its negation
    bool sameHash;
  } cases[] = {
      {"same IPv4", v4("10.0.0.1", 80), v4("10.0.0.1", 80), true, 0, true},
      {"same IPv6", v6("2001:db8::1", 443), v6("2001:db8::1", 443), true, 0, true},
      {"IPv6 scopes differ", v6("fe80::1", 53, 1), v6("fe80::1", 53, 2), false, 0, true},
      {"IPv6 flow information differs", flow, v6("2001:db8::1", 443), false, 0, true},
      {"IPv4 sin_zero differs", padded, v4("10.0.0.1", 80), false, 0, true},
      {"both lengths 0", zeroA, zeroB, true, -1, true},
      {"length 7 stops before the IPv4 address's last byte", v4Short, v4ShortOther, true, -1, true},
      {"length 23 stops before the IPv6 address's last byte", v6Short, v6ShortOther, true, -1, true},
      {"length 1 leaves out the family", familyOnly, familyOnlyOther, true, -1, true},
      {"length 24 covers the IPv6 address", v6Covered, v6CoveredOther, true, 0, true},
      {"length 16 against length 0", v4("10.0.0.1", 80), unlengthed, false, 0, false},
      {"bytes past the length", pastLength, v4("10.0.0.1", 80), true, 0, true},
      {"lengths above 128, same bytes", oversized, oversized, true, 0, true},
      {"lengths above 128, last byte differs", oversized, oversizedEnd, false, 0, true},
      {"IPv4 before IPv6", v4("255.255.255.255", 65535), v6("::", 0), false, -1, false},
      {"IPv4 by address as a number", v4("10.0.0.2", 1), v4("10.0.0.10", 1), false, -1, false},
      {"IPv4 first byte counts most", v4("1.0.0.2", 1), v4("2.0.0.1", 1), false, -1, false},
      {"IPv4 by port", v4("10.0.0.2", 80), v4("10.0.0.2", 443), false, -1, true},
      {"IPv4 ports as numbers", v4("10.0.0.2", 255), v4("10.0.0.2", 256), false, -1, true},
      {"IPv6 by address", v6("::2", 0), v6("::1:0", 0), false, -1, false},
      {"IPv6 high bytes first", v6("::ffff", 0), v6("1::", 0), false, -1, false},
      {"IPv6 by port", v6("2001:db8::1", 80), v6("2001:db8::1", 443), false, -1, true},
      {"IPv6 ports as numbers", v6("2001:db8::1", 255), v6("2001:db8::1", 256), false, -1, true},
      {"other families rank alike", unixDomain(), TRSockAddrUnion{}, false, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = object(c.a);
    const auto b = object(c.b);
    // Both directions of isEqual and compare are checked, so an asymmetric result fails; the
    // hashes are only compared with each other here, not with fixed values.
    EXPECT_EQ(a->isEqual(*b), c.equal);
    EXPECT_EQ(b->isEqual(*a), c.equal);
    EXPECT_EQ(a->compare(b.get()), c.order);
    EXPECT_EQ(b->compare(a.get()), -c.order);
    EXPECT_EQ(a->hash() == b->hash(), c.sameHash);
  }
}

TEST(TRSockAddrObject, HashValues) {
  TRSockAddrUnion wraps = v6("ffff:ffff::2", 0);  // 0xffffffff + 0x02000000 wraps to 0x01ffffff
  TRSockAddrUnion v4Zero = v4("1.2.3.4", 80), v6Zero = v6("2001:db8::1", 0);
  v4Zero.storage.ss_len = v6Zero.storage.ss_len = 0;
  TRSockAddrUnion v4Exact = v4("1.2.3.4", 80);
  v4Exact.storage.ss_len = 8;  // just the address
  TRSockAddrUnion v6Exact = v6("2001:db8::1", 0);
  // Length 24 ends exactly at the last address byte, so the full hash results, as it does for the
  // oversized length 200.
  v6Exact.storage.ss_len = 24;
  TRSockAddrUnion v6Oversized = v6("2001:db8::1", 0);
  v6Oversized.storage.ss_len = 200;
  struct Case {
    const char* what;
    TRSockAddrUnion addr;
    std::size_t hash;
  } cases[] = {
      {"IPv4 1.2.3.4", v4("1.2.3.4", 80), 67305985},
      {"IPv6 ::1", v6("::1", 443, 3), 16777216},
      {"IPv6 2001:db8::1", v6("2001:db8::1", 0), 3104637216},
      {"IPv6 sum wraps at 32 bits", wraps, 0x01ffffff},
      {"Unix domain", unixDomain(), 0},
      {"all zero", TRSockAddrUnion{}, 0},
      {"IPv4 with length 0", v4Zero, 0},
      {"IPv6 with length 0", v6Zero, 0},
      {"IPv4 with length 8", v4Exact, 67305985},
      {"IPv6 with length 24", v6Exact, 3104637216},
      {"IPv6 with length 200", v6Oversized, 3104637216},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(object(c.addr)->hash(), c.hash);
  }
}

// Derived class sharing the base constructor, used to show that isEqual checks the argument's
// exact class.
class TRSockAddrSubclass : public TRSockAddrObject {
  NS_OBJECT_CLASS(TRSockAddrSubclass, TRSockAddrObject)

 public:
  using TRSockAddrObject::TRSockAddrObject;
  static Ref<TRSockAddrSubclass> make(const TRSockAddrUnion& addr) {
    return makeRef<TRSockAddrSubclass>(CreateKey(), addr);
  }
};

// isEqual holds only when the argument's class is exactly TRSockAddrObject. A derived argument or
// an NSString fails even with the same bytes or text, while a derived receiver still matches a
// plain argument.
TEST(TRSockAddrObject, EqualOnlyToItsOwnClass) {
  const TRSockAddrUnion addr = v4("10.0.0.1", 80);
  const auto plain = object(addr);
  const auto derived = TRSockAddrSubclass::make(addr);
  EXPECT_FALSE(plain->isEqual(*derived));
  EXPECT_FALSE(derived->isEqual(*derived));  // the argument's class is tested, not the receiver's
  EXPECT_TRUE(derived->isEqual(*plain));
  EXPECT_FALSE(plain->isEqual(*"10.0.0.1:80"_ns));
  EXPECT_TRUE(plain->isEqual(*plain));
}

// Comparing an object with itself gives 0 and with null gives 1, for a non-IP family too.
TEST(TRSockAddrObject, CompareWithItselfAndNull) {
  const auto a = object(v4("10.0.0.1", 80));
  EXPECT_EQ(a->compare(a.get()), 0);
  EXPECT_EQ(a->compare(nullptr), 1);
  const auto unix = object(unixDomain());
  EXPECT_EQ(unix->compare(nullptr), 1);
}

// copyWithZone gives a separate object holding the same bytes, so it is equal and hashes alike;
// setAddr on the copy must leave the source's bytes untouched.
TEST(TRSockAddrObject, CopiesAreEqualAndIndependent) {
  const TRSockAddrUnion original = v6("fe80::1", 53, 4);
  const auto source = object(original);
  const auto copy = source->copyWithZone();
  EXPECT_NE(copy.get(), source.get());
  EXPECT_TRUE(copy->isEqual(*source));
  EXPECT_EQ(copy->hash(), source->hash());
  const TRSockAddrUnion copied = copy->addr();
  EXPECT_EQ(std::memcmp(&copied, &original, sizeof original), 0);

  copy->setAddr(v4("10.0.0.1", 80));
  const TRSockAddrUnion kept = source->addr();
  EXPECT_EQ(std::memcmp(&kept, &original, sizeof original), 0);
  EXPECT_FALSE(copy->isEqual(*source));
}

// The port is cleared only in the stored copy, so the descriptions lose it along with the
// brackets, while the caller's unions keep 443 and 80; a non-IP union is stored unchanged.
TEST(TRSockAddrObject, ObjectWithAddrIgnorePort) {
  const TRSockAddrUnion v6Addr = v6("2001:db8::1", 443);
  const auto v6Object = TRSockAddrObject::objectWithAddrIgnorePort(v6Addr);
  EXPECT_EQ(v6Object->description()->UTF8String(), "2001:db8::1");
  EXPECT_EQ(ntohs(v6Addr.v6Addr.sin6_port), 443);

  const TRSockAddrUnion v4Addr = v4("10.0.0.1", 80);
  EXPECT_EQ(TRSockAddrObject::objectWithAddrIgnorePort(v4Addr)->description()->UTF8String(), "10.0.0.1");
  EXPECT_EQ(ntohs(v4Addr.v4Addr.sin_port), 80);

  const TRSockAddrUnion unix = unixDomain();
  const TRSockAddrUnion kept = TRSockAddrObject::objectWithAddrIgnorePort(unix)->addr();
  EXPECT_EQ(std::memcmp(&kept, &unix, sizeof unix), 0);
}

TEST(TRSockAddrObject, WorksInCollections) {
  const auto key = object(v6("2001:db8::1", 443, 1));
  const auto dictionary = NSDictionary::create({{key, "server"_ns}});
  // Keys are matched through isEqual, so a differing scope misses even though compare would rank
  // the two addresses the same.
  EXPECT_NE(dictionary->objectForKey(*object(v6("2001:db8::1", 443, 1))), nullptr);
  EXPECT_EQ(dictionary->objectForKey(*object(v6("2001:db8::1", 443, 2))), nullptr);

  // From 12 entries on the dictionary looks keys up by their hash: a key
  // equal to a stored one must still be found, whatever bytes past its
  // length byte it holds.
  TRSockAddrUnion zeroLength = v4("10.9.9.9", 9), zeroLengthOther = v6("2001:db8::9", 9);
  zeroLength.storage.ss_len = zeroLengthOther.storage.ss_len = 0;
  TRSockAddrUnion shortV4 = v4("10.9.9.9", 9), shortV4Other = v4("10.9.9.8", 9);
  shortV4.storage.ss_len = shortV4Other.storage.ss_len = 6;
  std::vector<NSDictionary::Entry> entries;
  for (int i = 0; i < 12; ++i) {
    entries.emplace_back(object(v4(("10.0.0." + std::to_string(i)).c_str(), 80)), NSNumber::numberWithInt(i));
  }
  entries.emplace_back(object(zeroLength), "zero length"_ns);
  entries.emplace_back(object(shortV4), "short"_ns);
  const auto indexed = NSDictionary::create(std::move(entries));
  // Twelve address entries plus the zero-length and short keys make 14.
  ASSERT_EQ(indexed->count(), 14U);
  struct Lookup {
    const char* what;
    TRSockAddrUnion key;
    const char* expected;  // description of the value; null: not found
  } lookups[] = {
      {"an equal zero-length key", zeroLengthOther, "zero length"},
      {"an equal short key", shortV4Other, "short"},
      {"an address", v4("10.0.0.7", 80), "7"},
      {"another port", v4("10.0.0.7", 81), nullptr},
  };
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.what);
    const RefPtr<NSObject> value = indexed->objectForKey(*object(lookup.key));
    if (!lookup.expected) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->description()->UTF8String(), lookup.expected);
    }
  }

  const auto array = NSArray::create({object(v6("::1", 0)), object(v4("10.0.0.10", 1)), object(v4("10.0.0.2", 443)),
                                      object(v4("10.0.0.2", 80))});
  const auto sorted = array->sortedArrayUsingComparator([](const NSObject& a, const NSObject& b) {
    return static_cast<const TRSockAddrObject&>(a).compare(&static_cast<const TRSockAddrObject&>(b));
  });
  std::string order;
  for (const auto& address : *sorted) order += address->description()->UTF8String() + " ";
  EXPECT_EQ(order, "10.0.0.2:80 10.0.0.2:443 10.0.0.10:1 ::1 ");
}

// What a real socket call returned, converted both ways.
TEST(TRSockAddrUnion, ConvertsFromAndToTheHostsStructures) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    UniqueFd socketFd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A host without IPv6 skips the test instead of failing it, while IPv4 must work.
    if (!socketFd && family == AF_INET6) GTEST_SKIP() << "no IPv6 on this machine";
    ASSERT_TRUE(socketFd);
    sockaddr_storage bound{};
    socklen_t length;
    if (family == AF_INET) {
      auto& address = reinterpret_cast<sockaddr_in&>(bound);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port stays 0, so bind lets the kernel choose one, and getsockname then reports it.
      length = sizeof address;
    } else {
      auto& address = reinterpret_cast<sockaddr_in6&>(bound);
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      length = sizeof address;
    }
    if (bind(socketFd.get(), reinterpret_cast<sockaddr*>(&bound), length) != 0 && family == AF_INET6) {
      GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    sockaddr_storage named{};
    socklen_t namedLength = sizeof named;
    ASSERT_EQ(getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&named), &namedLength), 0);
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in&>(named).sin_port);  // same offset in both

    // The host's structures carry no length byte, so the conversion must supply 16 or 28 itself
    // and give the loopback text that description produces.
    const std::optional<TRSockAddrUnion> converted =
        TRSockAddrUnionFromHost(reinterpret_cast<sockaddr*>(&named), namedLength);
    ASSERT_TRUE(converted.has_value());
    const std::string expected =
        family == AF_INET ? "127.0.0.1:" + std::to_string(port) : "[::1]:" + std::to_string(port);
    EXPECT_EQ(object(*converted)->description()->UTF8String(), expected);
    EXPECT_EQ(converted->storage.ss_len, family == AF_INET ? 16 : 28);

    sockaddr_storage back{};
    // Converting back returns the host length and reproduces getsockname's bytes exactly up to it.
    ASSERT_EQ(TRSockAddrUnionToHost(*converted, back), namedLength);
    EXPECT_EQ(std::memcmp(&back, &named, namedLength), 0);
  }
}

TEST(TRSockAddrUnion, ConversionRefusesOtherFamiliesAndShortLengths) {
  sockaddr_in6 v6Host{};
  v6Host.sin6_family = AF_INET6;
  sockaddr_in v4Host{};
  v4Host.sin_family = AF_INET;
  sockaddr_storage unixHost{};
  unixHost.ss_family = AF_UNIX;
  // Host lengths one byte short of the family's structure, a non-IP family and a null pointer all
  // give no value.
  EXPECT_FALSE(TRSockAddrUnionFromHost(reinterpret_cast<sockaddr*>(&v6Host), sizeof v6Host - 1));
  EXPECT_FALSE(TRSockAddrUnionFromHost(reinterpret_cast<sockaddr*>(&v4Host), sizeof v4Host - 1));
  EXPECT_FALSE(TRSockAddrUnionFromHost(reinterpret_cast<sockaddr*>(&unixHost), sizeof unixHost));
  EXPECT_FALSE(TRSockAddrUnionFromHost(nullptr, 0));

  sockaddr_storage host;
  // Filling with 0xAA first shows that the call below really writes the family instead of leaving
  // the old bytes.
  std::memset(&host, 0xAA, sizeof host);
  // A non-IP union converts to length 0 and an AF_UNSPEC family.
  EXPECT_EQ(TRSockAddrUnionToHost(unixDomain(), host), 0u);
  EXPECT_EQ(reinterpret_cast<sockaddr&>(host).sa_family, AF_UNSPEC);
}

}  // namespace
