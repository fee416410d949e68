// Packets through a real TUN descriptor: the kernel answers an echo request
// written to it, and the reply comes back out of it.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "PrivateNetns.h"
#include "TunPrefixes.h"
#include "tun/TunInterface.h"

namespace {

uint16_t internetChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(static_cast<uint16_t>(~sum));
}

std::vector<uint8_t> echoRequest(in_addr source, in_addr destination, uint16_t id) {
  std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(icmphdr) + 8, 0);
  auto* ip = reinterpret_cast<iphdr*>(packet.data());
  ip->version = 4;
  ip->ihl = 5;
  ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
  ip->ttl = 64;
  ip->protocol = IPPROTO_ICMP;
  ip->saddr = source.s_addr;
  ip->daddr = destination.s_addr;
  ip->check = internetChecksum(packet.data(), sizeof(iphdr));
  auto* icmp = reinterpret_cast<icmphdr*>(packet.data() + sizeof(iphdr));
  icmp->type = ICMP_ECHO;
  icmp->un.echo.id = htons(id);
  icmp->un.echo.sequence = htons(1);
  std::memcpy(packet.data() + sizeof(iphdr) + sizeof(icmphdr), "tarvo!!!", 8);
  icmp->checksum = internetChecksum(packet.data() + sizeof(iphdr), packet.size() - sizeof(iphdr));
  return packet;
}

// The first echo reply with `id` read from the descriptor within a second;
// other packets the kernel sends out of the link are skipped.
std::optional<std::vector<uint8_t>> readEchoReply(int fd, uint16_t id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    std::vector<uint8_t> packet(2048);
    ssize_t length = read(fd, packet.data(), packet.size());
    if (length < static_cast<ssize_t>(sizeof(iphdr) + sizeof(icmphdr)) || (packet[0] >> 4) != 4) continue;
    packet.resize(static_cast<size_t>(length));
    auto* icmp = reinterpret_cast<const icmphdr*>(packet.data() + sizeof(iphdr));
    if (icmp->type == ICMP_ECHOREPLY && ntohs(icmp->un.echo.id) == id) return packet;
  }
  return std::nullopt;
}

TEST(TunPacket, TheKernelAnswersAnEchoRequestWrittenToTheDescriptor) {
  inPrivateNetns([] {
    TunConfig config;
    config.addresses = {prefix("10.9.0.1/24")};
    config.includedRoutes = {network("192.0.2.0/24")};
    config.excludedRoutes = {network("192.0.2.128/25")};
    auto tun = createTunInterface(config);
    ASSERT_TRUE(tun) << tun.error().message();
    struct Case {
      const char* source;
      bool answeredThroughTheTunnel;
    } cases[] = {
        {"10.9.0.2", true},      // the tunnel's far side, on the address's subnet
        {"192.0.2.7", true},     // behind an included route
        {"192.0.2.200", false},  // behind an excluded route: the reply does not use the tunnel
    };
    uint16_t id = 100;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.source);
      in_addr source{}, local{};
      inet_pton(AF_INET, c.source, &source);
      inet_pton(AF_INET, "10.9.0.1", &local);
      auto request = echoRequest(source, local, ++id);
      ASSERT_EQ(write(tun->fd.get(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
      auto reply = readEchoReply(tun->fd.get(), id);
      ASSERT_EQ(reply.has_value(), c.answeredThroughTheTunnel);
      if (!reply) continue;
      auto* ip = reinterpret_cast<const iphdr*>(reply->data());
      EXPECT_EQ(ip->saddr, local.s_addr);
      EXPECT_EQ(ip->daddr, source.s_addr);
      EXPECT_EQ(0, std::memcmp(reply->data() + sizeof(iphdr) + sizeof(icmphdr), "tarvo!!!", 8));
    }
  });
}

}  // namespace
