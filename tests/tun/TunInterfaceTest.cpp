/*
 * Tests createTunInterface against the real kernel, each test inside its own private network
 * namespace so that interface numbering starts from utun0 and nothing reaches the host. A test
 * fills a TunConfig, creates the tunnel, then reads back the link, addresses, route table and
 * rules through `ip` shell commands. namespaceState is snapshotted before and compared after,
 * showing that a closed or failed tunnel removes everything it added. Names come from the first
 * free number, so tests that make several tunnels depend on the order of creation.
 */
#include "tun/TunInterface.h"

#include <net/if.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PrivateNetns.h"
#include "TunPrefixes.h"
#include "support/ShellOutput.h"

namespace {

using testing::HasSubstr;

// The tunnel's routes sit in a table derived from its interface index by tunRouteTable; the
// decimal text is what `ip route show table` and the rules' "lookup" output use.
std::string tableOf(const TunInterface& tun) { return std::to_string(tunRouteTable(tun.index)); }

// What the namespace holds beyond its loopback: links, rules, routes of
// any table. Compared before and after, it shows what a tunnel left.
std::string namespaceState() {
  // Each family needs its own command, since `ip rule` and `ip route` without -6 list only IPv4
  // entries.
  return shellOutput("ip -o link show; ip rule show; ip -6 rule show; ip route show table all; ip -6 route show table all");
}

TEST(TunInterface, ConfiguresMtuAddressesAndRoutesOnALinkThatIsUp) {
  inPrivateNetns([] {
    // The block below ends tun's lifetime, so the comparison at its end checks the cleanup done
    // when the tunnel closes.
    std::string before = namespaceState();
    {
      TunConfig config;
      config.mtu = 1400;
      config.addresses = {prefix("10.9.0.1/24"), prefix("fd00:9::1/64")};
      config.includedRoutes = {network("192.0.2.0/24"), network("10.1.2.3/16"), network("2001:db8::/32")};
      auto tun = createTunInterface(config);
      ASSERT_TRUE(tun) << tun.error().message();
      EXPECT_EQ(tun->name, "utun0");
      EXPECT_EQ(tun->index, static_cast<int>(if_nametoindex("utun0")));
      EXPECT_TRUE(tun->fd.valid());
      EXPECT_EQ(tun->dns, TunDnsState::none);

      std::string link = shellOutput("ip -o link show dev utun0");
      EXPECT_THAT(link, HasSubstr("mtu 1400"));
      EXPECT_THAT(link, HasSubstr(",UP"));
      std::string addresses = shellOutput("ip -o addr show dev utun0");
      EXPECT_THAT(addresses, HasSubstr("inet 10.9.0.1/24"));
      EXPECT_THAT(addresses, HasSubstr("inet6 fd00:9::1/64"));
      std::string table = tableOf(*tun);
      std::string routes = shellOutput("ip route show table " + table + "; ip -6 route show table " + table);
      EXPECT_THAT(routes, HasSubstr("192.0.2.0/24 dev utun0"));
      EXPECT_THAT(routes, HasSubstr("10.1.0.0/16 dev utun0")) << "host bits cleared";
      EXPECT_THAT(routes, HasSubstr("2001:db8::/32 dev utun0"));
      // A rule in each family must send lookups to the tunnel's table; otherwise the routes
      // checked above would never be consulted.
      EXPECT_THAT(shellOutput("ip rule show"), HasSubstr("lookup " + table));
      EXPECT_THAT(shellOutput("ip -6 rule show"), HasSubstr("lookup " + table));
    }
    EXPECT_EQ(namespaceState(), before) << "the closed tunnel left something behind";
  });
}

TEST(TunInterface, NamesInterfacesWithTheFirstFreeNumber) {
  inPrivateNetns([] {
    auto first = createTunInterface({});
    auto second = createTunInterface({});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "utun0");
    EXPECT_EQ(second->name, "utun1");
    // Closing utun0's descriptor frees number 0 while second still holds utun1, so the test
    // expects the next tunnel to reuse utun0.
    first->fd.reset();
    auto third = createTunInterface({});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->name, "utun0");
  });
}

TEST(TunInterface, ExcludedRoutesStayOffTheTunnel) {
  inPrivateNetns([] {
    // The namespace's own way out: default routes over another link (a TUN
    // one: this kernel has no dummy links), utun0; the tunnel is utun1.
    TunConfig wayOut;
    wayOut.addresses = {prefix("203.0.113.1/24"), prefix("2001:db8:ff::1/64")};
    auto out = createTunInterface(wayOut);
    ASSERT_TRUE(out) << out.error().message();
    // Default routes over utun0 give excluded destinations somewhere to go, so `ip route get` can
    // show they leave by utun0.
    shellOutput("ip route add default dev utun0 && ip -6 route add default dev utun0");
    TunConfig config;
    config.addresses = {prefix("10.9.0.1/24"), prefix("fd00:9::1/64")};
    config.includedRoutes = {network("0.0.0.0/0"), network("::/0")};
    config.excludedRoutes = {network("198.51.100.0/24"), network("192.0.2.9/32"), network("2001:db8:5::/48")};
    auto tun = createTunInterface(config);
    ASSERT_TRUE(tun) << tun.error().message();
    ASSERT_EQ(tun->name, "utun1");
    struct Case {
      const char* destination;
      const char* device;
    } cases[] = {
        {"8.8.8.8", "dev utun1"},        {"198.51.100.7", "dev utun0"},  {"192.0.2.9", "dev utun0"},
        {"192.0.2.10", "dev utun1"},     {"2001:db8:7::1", "dev utun1"}, {"2001:db8:5::1", "dev utun0"},
        {"10.9.0.5", "dev utun1"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.destination);
      EXPECT_THAT(shellOutput(std::string("ip route get ") + c.destination), HasSubstr(c.device));
    }
  });
}

TEST(TunInterface, DnsThatCannotBeAppliedIsReportedNotFatal) {
  inPrivateNetns([] {
    TunConfig config;
    config.addresses = {prefix("10.9.0.1/24")};
    config.dnsServers = {prefix("10.9.0.53/32")};
    config.searchDomains = {"corp.example"};
    auto tun = createTunInterface(config);
    ASSERT_TRUE(tun) << tun.error().message();
    // Whether DNS can be applied depends on the host's resolver setup, so either outcome passes,
    // but notApplied must carry a reason.
    if (tun->dns == TunDnsState::notApplied) {
      EXPECT_FALSE(tun->dnsNotAppliedReason.empty());
    } else {
      EXPECT_EQ(tun->dns, TunDnsState::applied);
    }
  });
}

// Each case fails at a different step; after each, the namespace must match the snapshot, and the
// final tunnel getting utun0 shows failed attempts released their names.
TEST(TunInterface, AFailureAtAnyStepLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(TunConfig&)> fill;
    const char* errorMentions;
  } cases[] = {
      {"MTU below the minimum", [](TunConfig& c) { c.mtu = 20; }, "set MTU 20 on utun0"},
      // The kernel refuses a second copy of an address or route.
      {"IPv4 address twice", [](TunConfig& c) { c.addresses = {prefix("10.9.0.1/24"), prefix("10.9.0.1/24")}; },
       "add address 10.9.0.1/24"},
      {"IPv6 address twice", [](TunConfig& c) { c.addresses = {prefix("fd00::1/64"), prefix("fd00::1/64")}; },
       "add address fd00::1/64"},
      {"route twice after a good one",
       [](TunConfig& c) {
         c.addresses = {prefix("10.9.0.1/24")};
         c.includedRoutes = {network("192.0.2.0/24"), network("192.0.3.0/24"), network("192.0.3.7/24")};
       },
       "add route 192.0.3.0/24"},
      {"excluded route twice after a good one",
       [](TunConfig& c) {
         c.includedRoutes = {network("0.0.0.0/0")};
         // The duplicate comes after a good excluded route, so that one must be removed on failure
         // as well.
         c.excludedRoutes = {network("198.51.100.0/24"), network("1.2.3.0/24"), network("1.2.3.0/24")};
       },
       "add excluded route 1.2.3.0/24"},
  };
  inPrivateNetns([&] {
    std::string before = namespaceState();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TunConfig config;
      c.fill(config);
      auto tun = createTunInterface(config);
      ASSERT_FALSE(tun);
      EXPECT_THAT(tun.error().message(), HasSubstr(c.errorMentions));
      EXPECT_EQ(namespaceState(), before);
    }
    auto next = createTunInterface({});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->name, "utun0");
  });
}

}  // namespace
