/*
 * Tests NEPacketTunnelNetworkSettings by building settings, archiving them with NSKeyedArchiver,
 * decoding them with NSKeyedUnarchiver and turning them into the interface configuration through
 * tunConfig. Helpers build NSArray values and render prefixes as text, so whole lists can be
 * compared with EXPECT_EQ. Table-driven cases check how addresses and routes come out, and which
 * values tunConfig refuses with a reason. They also check that the decoder refuses the same values
 * even though the archiver writes them. Another case checks that the archive bytes match a stored
 * fixture, and another that values changed after decoding are checked again.
 */
#include "netext/NEPacketTunnelNetworkSettings.h"

#include <arpa/inet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"

namespace {

using testing::HasSubstr;

// Wraps each C string as an NSString in an NSArray, for address, mask, server and domain lists; an
// empty initializer list gives an empty array.
Ref<NSArray> texts(std::initializer_list<const char*> values) {
  std::vector<Ref<NSObject>> objects;
  for (const char* value : values) objects.push_back(NSString::fromUTF8Lossy(value));
  return NSArray::create(std::move(objects));
}

// Builds an NSArray of integer NSNumbers, used for IPv6 prefix lengths.
Ref<NSArray> numbers(std::initializer_list<int> values) {
  std::vector<Ref<NSObject>> objects;
  for (int value : values) objects.push_back(NSNumber::numberWithInt(value));
  return NSArray::create(std::move(objects));
}

// Settings with every part filled in, all valid.
Ref<NEPacketTunnelNetworkSettings> fullSettings() {
  auto settings = NEPacketTunnelNetworkSettings::create("vpn.example.com"_ns);
  auto ipv4 = NEIPv4Settings::create(texts({"10.7.0.2"}), texts({"255.255.255.0"}));
  ipv4->setIncludedRoutes(NSArray::create({NEIPv4Route::defaultRoute(),
                                           NEIPv4Route::create("192.0.2.77"_ns, "255.255.255.0"_ns)}));
  ipv4->setExcludedRoutes(NSArray::create({NEIPv4Route::create("198.51.100.0"_ns, "255.255.255.128"_ns)}));
  settings->setIPv4Settings(ipv4);
  auto ipv6 = NEIPv6Settings::create(texts({"fd00:7::2"}), numbers({64}));
  ipv6->setIncludedRoutes(NSArray::create({NEIPv6Route::defaultRoute()}));
  // The same clearing turns 2001:db8::1 with length 32 into 2001:db8::/32.
  ipv6->setExcludedRoutes(NSArray::create({NEIPv6Route::create("2001:db8::1"_ns, NSNumber::numberWithInt(32))}));
  settings->setIPv6Settings(ipv6);
  auto dns = NEDNSSettings::create(texts({"10.7.0.1", "fd00:7::1"}));
  dns->setSearchDomains(texts({"corp.example"}));
  // An empty match domain is accepted, while an empty search domain is among the refusals below.
  dns->setMatchDomains(texts({""}));
  settings->setDNSSettings(dns);
  // 1400 lies within the 1280 to 65535 range required while an IPv6 side is present.
  settings->setMTU(NSNumber::numberWithInt(1400));
  return settings;
}

// Uses EXPECT_TRUE because gtest ASSERT macros cannot run in a function that returns a value;
// callers assert on the returned pointer instead. On failure the archiver's error description is
// printed.
RefPtr<NSData> archive(const NSObject& root) {
  RefPtr<NSError> error;
  auto data = NSKeyedArchiver::archivedDataWithRootObject(root, true, &error);
  EXPECT_TRUE(data) << NSDescriptionOf(error.get())->UTF8String();
  return data;
}

RefPtr<NEPacketTunnelNetworkSettings> unarchive(const NSData& data) {
  // Names the expected root class and discards the error, so a refused decode shows up only as a
  // null result, which the tests compare against.
  return NSKeyedUnarchiver::unarchivedObjectOfClass<NEPacketTunnelNetworkSettings>(data, nullptr);
}

template <class Prefix>  // TunPrefix or TunNetwork
std::vector<std::string> texts(const std::vector<Prefix>& prefixes) {
  std::vector<std::string> result;
  for (const auto& prefix : prefixes) result.push_back(prefix.description());
  return result;
}

TEST(NEPacketTunnelNetworkSettings, SurvivesASecureArchiveRoundTrip) {
  auto settings = fullSettings();
  auto data = archive(*settings);
  ASSERT_TRUE(data);
  auto decoded = unarchive(*data);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->isEqual(*settings)) << decoded->description()->UTF8String();
  EXPECT_TRUE(decoded->MTU()->isEqual(*NSNumber::numberWithInt(1400)));
  ASSERT_TRUE(decoded->IPv4Settings() && decoded->IPv4Settings()->includedRoutes());
  // Checks that route elements decode as NEIPv4Route objects, not only that the whole graph
  // compares equal.
  EXPECT_EQ(decoded->IPv4Settings()->includedRoutes()->objectAtIndex(0)->className(), "NEIPv4Route");
}

TEST(NEPacketTunnelNetworkSettings, BecomesTheInterfaceConfiguration) {
  // tunConfig returns a result that is either the configuration or an error carrying a reason
  // string.
  auto config = fullSettings()->tunConfig();
  ASSERT_TRUE(config) << config.error().reason;
  using Texts = std::vector<std::string>;
  // Interface addresses keep their host bits; only routes are reduced to networks.
  EXPECT_EQ(texts(config->addresses), (Texts{"10.7.0.2/24", "fd00:7::2/64"}));
  // Routes are networks: host bits of a destination are cleared.
  EXPECT_EQ(texts(config->includedRoutes), (Texts{"0.0.0.0/0", "192.0.2.0/24", "::/0"}));
  EXPECT_EQ(texts(config->excludedRoutes), (Texts{"198.51.100.0/25", "2001:db8::/32"}));
  // DNS servers become single-host prefixes: /32 for IPv4, /128 for IPv6.
  EXPECT_EQ(texts(config->dnsServers), (Texts{"10.7.0.1/32", "fd00:7::1/128"}));
  EXPECT_EQ(config->searchDomains, (std::vector<std::string>{"corp.example"}));
  EXPECT_EQ(config->matchDomains, (std::vector<std::string>{""}));
  EXPECT_EQ(config->mtu, 1400u);

  // Settings holding only a remote address are valid and give empty lists and no MTU.
  auto bare = NEPacketTunnelNetworkSettings::create("192.0.2.1"_ns)->tunConfig();
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->addresses.empty() && bare->includedRoutes.empty() && bare->dnsServers.empty());
  EXPECT_FALSE(bare->mtu);
}

// Archived by the settings classes as main applications already send them;
// the classes' archive must stay byte for byte the same.
TEST(NEPacketTunnelNetworkSettings, ArchiveKeepsTheFormMainApplicationsSend) {
  // TARVO_NETEXT_FIXTURES is the fixture directory given at build time; binary mode keeps the
  // bytes unaltered for the exact comparison.
  std::ifstream file(std::string(TARVO_NETEXT_FIXTURES) + "/full-settings.archive", std::ios::binary);
  const std::string sent{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that failed to open reads as empty, so this stops the test before a misleading byte
  // mismatch.
  ASSERT_FALSE(sent.empty());
  auto data = archive(*fullSettings());
  ASSERT_TRUE(data);
  // Compares the archiver's output with the fixture byte for byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), sent);
  // Decodes the fixture itself and checks that it yields settings equal to freshly built ones.
  auto decoded = unarchive(*NSData::create(std::string_view(sent)));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->isEqual(*fullSettings()));
}

// One side's settings, through the archive and into the configuration
// handed to the interface: what was decoded gives the same configuration
// as what was built, routes as networks, addresses as given.
struct RoundTrip {
  const char* name;
  std::function<void(NEPacketTunnelNetworkSettings&)> fill;
  std::vector<std::string> addresses;
  std::vector<std::string> includedRoutes;
  std::vector<std::string> excludedRoutes;
};

const RoundTrip kRoundTrips[] = {
    {"IPv4 only",
     [](NEPacketTunnelNetworkSettings& s) {
       auto ipv4 = NEIPv4Settings::create(texts({"10.7.0.2", "10.8.1.2"}), texts({"255.255.255.0", "255.255.0.0"}));
       ipv4->setIncludedRoutes(NSArray::create(
           {NEIPv4Route::defaultRoute(), NEIPv4Route::create("192.0.2.77"_ns, "255.255.255.0"_ns),
            NEIPv4Route::create("203.0.113.9"_ns, "255.255.255.255"_ns)}));
       ipv4->setExcludedRoutes(NSArray::create({NEIPv4Route::create("198.51.100.200"_ns, "255.255.255.128"_ns)}));
       s.setIPv4Settings(ipv4);
     },
     {"10.7.0.2/24", "10.8.1.2/16"},
     {"0.0.0.0/0", "192.0.2.0/24", "203.0.113.9/32"},
     {"198.51.100.128/25"}},
    {"IPv6 only",
     [](NEPacketTunnelNetworkSettings& s) {
       auto ipv6 = NEIPv6Settings::create(texts({"fd00:7::2"}), numbers({64}));
       ipv6->setIncludedRoutes(NSArray::create({NEIPv6Route::defaultRoute(),
                                                NEIPv6Route::create("2001:db8:1:2::5"_ns, NSNumber::numberWithInt(48)),
                                                NEIPv6Route::create("fd00:9::1"_ns, NSNumber::numberWithInt(128))}));
       ipv6->setExcludedRoutes(NSArray::create({NEIPv6Route::create("2001:db8::1"_ns, NSNumber::numberWithInt(32))}));
       s.setIPv6Settings(ipv6);
     },
     {"fd00:7::2/64"},
     {"::/0", "2001:db8:1::/48", "fd00:9::1/128"},
     {"2001:db8::/32"}},
    {"both sides, IPv4 first",
     [](NEPacketTunnelNetworkSettings& s) {
       // The IPv6 side is set before IPv4, yet the expected lists put IPv4 first, so output order
       // follows the address family, not the order of the setters.
       auto ipv6 = NEIPv6Settings::create(texts({"fd00:7::2"}), numbers({120}));
       ipv6->setIncludedRoutes(NSArray::create({NEIPv6Route::create("fd00:7::ff"_ns, NSNumber::numberWithInt(120))}));
       s.setIPv6Settings(ipv6);
       auto ipv4 = NEIPv4Settings::create(texts({"10.7.0.2"}), texts({"255.255.255.252"}));
       ipv4->setIncludedRoutes(NSArray::create({NEIPv4Route::create("10.7.0.3"_ns, "255.255.255.252"_ns)}));
       s.setIPv4Settings(ipv4);
     },
     {"10.7.0.2/30", "fd00:7::2/120"},
     {"10.7.0.0/30", "fd00:7::/120"},
     {}},
    {"sides without addresses or routes",
     [](NEPacketTunnelNetworkSettings& s) {
       // Sides with empty lists are valid and add nothing to the configuration.
       s.setIPv4Settings(NEIPv4Settings::create(texts({}), texts({})));
       s.setIPv6Settings(NEIPv6Settings::create(texts({}), numbers({})));
     },
     {},
     {},
     {}},
};

TEST(NEPacketTunnelNetworkSettings, IPSettingsReachTheInterfaceConfigurationThroughTheArchive) {
  for (const RoundTrip& trip : kRoundTrips) {
    SCOPED_TRACE(trip.name);
    auto built = NEPacketTunnelNetworkSettings::create("192.0.2.1"_ns);
    trip.fill(*built);
    auto data = archive(*built);
    ASSERT_TRUE(data);
    auto decoded = unarchive(*data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*built)) << decoded->description()->UTF8String();
    // The decoded pointer is known to be non-null from the assertion above, so it joins the built
    // settings in one list and both must give the same configuration.
    for (const auto& settings : {built, Ref<NEPacketTunnelNetworkSettings>::adopt(decoded)}) {
      auto config = settings->tunConfig();
      ASSERT_TRUE(config) << config.error().reason;
      EXPECT_EQ(texts(config->addresses), trip.addresses);
      EXPECT_EQ(texts(config->includedRoutes), trip.includedRoutes);
      EXPECT_EQ(texts(config->excludedRoutes), trip.excludedRoutes);
    }
  }
}

// Decoded values are checked once; a value changed after decoding is
// checked when the settings are applied.
TEST(NEPacketTunnelNetworkSettings, ValuesChangedAfterDecodingAreChecked) {
  // Each change makes exactly one value of validly decoded settings invalid.
  const std::pair<const char*, std::function<void(NEPacketTunnelNetworkSettings&)>> changes[] = {
      {"IPv4 route replaced",
       [](auto& s) {
         s.IPv4Settings()->setIncludedRoutes(NSArray::create({NEIPv4Route::create("10.0.0.0"_ns, "0.255.0.0"_ns)}));
       }},
      {"IPv6 route replaced",
       [](auto& s) {
         s.IPv6Settings()->setExcludedRoutes(
             NSArray::create({NEIPv6Route::create("2001:db8::"_ns, NSNumber::numberWithInt(129))}));
       }},
      {"IPv4 side replaced",
       [](auto& s) { s.setIPv4Settings(NEIPv4Settings::create(texts({"10.7.0.300"}), texts({"255.0.0.0"}))); }},
      {"DNS domains replaced", [](auto& s) { s.DNSSettings()->setSearchDomains(texts({"a..b"})); }},
      {"MTU replaced", [](auto& s) { s.setMTU(NSNumber::numberWithInt(1279)); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Decodes afresh for every change so that earlier changes do not accumulate.
    auto decoded = unarchive(*archive(*fullSettings()));
    // Confirms the settings were acceptable before the change, so the refusal below comes from the
    // change alone.
    ASSERT_TRUE(decoded && decoded->tunConfig());
    change(*decoded);
    EXPECT_FALSE(decoded->tunConfig());
  }
  // Without its IPv6 side, the IPv4 least MTU holds again.
  auto decoded = unarchive(*archive(*fullSettings()));
  ASSERT_TRUE(decoded);
  // The MTU of 1279 is refused while the IPv6 side remains; removing that side leaves only the
  // IPv4 floor of 68, tested further down.
  decoded->setMTU(NSNumber::numberWithInt(1279));
  decoded->setIPv6Settings(nullptr);
  EXPECT_TRUE(decoded->tunConfig());
}

struct Refusal {
  const char* name;
  // Turns a copy of the full valid settings into ones holding a single bad value.
  std::function<void(NEPacketTunnelNetworkSettings&)> spoil;
  const char* problem;  // a part of the reason tunConfig gives
};

// Each case spoils one value of valid settings. The archiver writes what it
// is given, so the decoder is the one that must refuse.
std::vector<Refusal> refusals() {
  // Replaces the IPv4 side but keeps its included routes, so only the addresses and masks differ
  // from valid settings.
  auto ipv4With = [](Ref<NSArray> addresses, Ref<NSArray> masks) {
    return [=](NEPacketTunnelNetworkSettings& s) {
      auto ipv4 = NEIPv4Settings::create(addresses, masks);
      ipv4->setIncludedRoutes(s.IPv4Settings()->includedRoutes());
      s.setIPv4Settings(ipv4);
    };
  };
  // Replaces the whole IPv6 side, dropping its routes, with the given addresses and prefix
  // lengths.
  auto ipv6With = [](Ref<NSArray> addresses, Ref<NSArray> lengths) {
    return [=](NEPacketTunnelNetworkSettings& s) { s.setIPv6Settings(NEIPv6Settings::create(addresses, lengths)); };
  };
  // Swaps the IPv4 included routes for a single route built from the given texts.
  auto ipv4Route = [](const char* address, const char* mask) {
    return [=](NEPacketTunnelNetworkSettings& s) {
      s.IPv4Settings()->setIncludedRoutes(
          NSArray::create({NEIPv4Route::create(NSString::fromUTF8Lossy(address), NSString::fromUTF8Lossy(mask))}));
    };
  };
  // Puts a single excluded IPv6 route to 2001:db8:: with the given prefix length.
  auto ipv6Route = [](Ref<NSNumber> length) {
    return [=](NEPacketTunnelNetworkSettings& s) {
      s.IPv6Settings()->setExcludedRoutes(NSArray::create({NEIPv6Route::create("2001:db8::"_ns, length)}));
    };
  };
  // A null search or match list leaves that list unset, so one DNS value can be spoiled at a time.
  auto dnsWith = [](Ref<NSArray> servers, RefPtr<NSArray> search, RefPtr<NSArray> match) {
    return [=](NEPacketTunnelNetworkSettings& s) {
      auto dns = NEDNSSettings::create(servers);
      dns->setSearchDomains(search);
      dns->setMatchDomains(match);
      s.setDNSSettings(dns);
    };
  };
  auto mtu = [](Ref<NSNumber> value) { return [=](NEPacketTunnelNetworkSettings& s) { s.setMTU(value); }; };
  // 1025 copies of the default route, one more than the 1024 limit named in the expected reason.
  std::vector<Ref<NSObject>> manyRoutes(1025, NEIPv4Route::defaultRoute());

  // Most expected problems are the offending value in quotes, showing that the reason names what
  // was refused.
  return {
      {"IPv4 address out of range", ipv4With(texts({"10.7.0.300"}), texts({"255.255.255.0"})), "\"10.7.0.300\""},
      {"IPv4 address in short form", ipv4With(texts({"10.7"}), texts({"255.255.255.0"})), "\"10.7\""},
      {"IPv4 mask with a gap", ipv4With(texts({"10.7.0.2"}), texts({"255.0.255.0"})), "\"255.0.255.0\""},
      {"IPv4 masks fewer than addresses", ipv4With(texts({"10.7.0.2", "10.7.0.3"}), texts({"255.255.255.0"})),
       "differ in number"},
      {"IPv4 address that is a number", ipv4With(NSArray::create({NSNumber::numberWithInt(1)}), texts({"255.0.0.0"})),
       "lists of at most 1024 texts"},
      {"IPv4 route to an IPv6 address", ipv4Route("2001:db8::", "255.0.0.0"), "\"2001:db8::\""},
      {"IPv4 route mask that is no mask", ipv4Route("10.0.0.0", "0.255.0.0"), "\"0.255.0.0\""},
      {"too many IPv4 routes",
       [manyRoutes](auto& s) { s.IPv4Settings()->setIncludedRoutes(NSArray::create(manyRoutes)); }, "at most 1024"},
      {"IPv6 prefix length above 128", ipv6With(texts({"fd00::2"}), numbers({129})), "\"129\""},
      {"IPv6 prefix length that is a Boolean",
       ipv6With(texts({"fd00::2"}), NSArray::create({NSNumber::numberWithBool(true)})), "from 0 to 128"},
      {"IPv6 address with a zone", ipv6With(texts({"fe80::1%eth0"}), numbers({64})), "\"fe80::1%eth0\""},
      {"IPv6 route prefix length below 0", ipv6Route(NSNumber::numberWithInt(-1)), "\"-1\""},
      {"IPv6 route prefix length with a fraction", ipv6Route(NSNumber::numberWithDouble(48.5)), "\"48.5\""},
      {"DNS server that is a name", dnsWith(texts({"dns.example"}), nullptr, nullptr), "\"dns.example\""},
      {"DNS without a server", dnsWith(texts({}), nullptr, nullptr), "no server"},
      {"DNS search domain with a blank", dnsWith(texts({"10.7.0.1"}), texts({"corp example"}), nullptr),
       "\"corp example\""},
      {"DNS empty search domain", dnsWith(texts({"10.7.0.1"}), texts({""}), nullptr), "\"\""},
      {"DNS match domain with an empty label", dnsWith(texts({"10.7.0.1"}), nullptr, texts({"a..b"})), "\"a..b\""},
      {"MTU below the IPv6 minimum", mtu(NSNumber::numberWithInt(1279)), "from 1280 to 65535"},
      {"MTU above a TUN device's", mtu(NSNumber::numberWithInt(65536)), "\"65536\""},
      {"MTU with a fraction", mtu(NSNumber::numberWithDouble(1400.5)), "\"1400.5\""},
      {"MTU that is a Boolean", mtu(NSNumber::numberWithBool(true)), "MTU"},
  };
}

TEST(NEPacketTunnelNetworkSettings, RefusesValuesItCannotApply) {
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.name);
    auto settings = fullSettings();
    refusal.spoil(*settings);
    auto config = settings->tunConfig();
    // tunConfig must refuse before the archive step is tried.
    ASSERT_FALSE(config);
    EXPECT_THAT(config.error().reason, HasSubstr(refusal.problem));
    // The archiver still writes the spoiled settings; only decoding is expected to refuse them.
    auto data = archive(*settings);
    ASSERT_TRUE(data);
    EXPECT_FALSE(unarchive(*data)) << "decoded settings that cannot be applied";
  }
}

TEST(NEPacketTunnelNetworkSettings, TheIPv4MinimumMtuHoldsWithoutAnIPv6Side) {
  auto settings = fullSettings();
  settings->setIPv6Settings(nullptr);
  // 67 and 68 bracket the IPv4 minimum; 1279 is refused only while an IPv6 side is present.
  for (int mtu : {67, 68, 1279}) {
    SCOPED_TRACE(mtu);
    settings->setMTU(NSNumber::numberWithInt(mtu));
    // tunConfig and the decoder must agree on each MTU.
    EXPECT_EQ(settings->tunConfig().ok(), mtu >= 68);
    auto data = archive(*settings);
    ASSERT_TRUE(data);
    EXPECT_EQ(unarchive(*data) != nullptr, mtu >= 68);
  }
}

TEST(NEPacketTunnelNetworkSettings, RemoteAddressIsAnAddressOrAHostName) {
  // Addresses in either family and host names, with or without a trailing dot, are accepted. Empty
  // text, an octet above 255, a blank, a leading hyphen, an empty label and the escaped-byte name
  // are refused.
  const std::pair<const char*, bool> cases[] = {
      {"192.0.2.1", true},  {"2001:db8::1", true}, {"vpn.example.com", true}, {"vpn.example.com.", true},
      {"", false},          {"10.0.0.300", false}, {"vpn example", false},    {"-vpn.example", false},
      {"x..y", false},      {"\xC3\xBC.example", false},
  };
  for (const auto& [address, valid] : cases) {
    SCOPED_TRACE(address);
    // Creation accepts any text; an invalid address only shows when tunConfig runs or the archive
    // is decoded.
    auto settings = NEPacketTunnelNetworkSettings::create(NSString::fromUTF8Lossy(address));
    EXPECT_EQ(settings->tunConfig().ok(), valid);
    auto data = archive(*settings);
    ASSERT_TRUE(data);
    EXPECT_EQ(unarchive(*data) != nullptr, valid);
  }
}

}  // namespace
