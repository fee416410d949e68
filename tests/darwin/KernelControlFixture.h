// What the tests of kernel-control sockets and of the utun lookup share: a
// private network namespace for the suite (lo up, room for descriptors
// above 1024), TUN/TAP devices attached to interfaces of it, and ordinary
// descriptors of every kind a descriptor scan passes over.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/UniqueFd.h"

// /dev/net/tun, attached to interface `name` of `type` (IFF_TUN, IFF_TAP)
// when a name is given.
inline UniqueFd openTunTap(const char* name, short type) {
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (!fd || !name) return fd;
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  request.ifr_flags = static_cast<short>(type | IFF_NO_PI);
  if (::ioctl(fd.get(), TUNSETIFF, &request) < 0) {
    ADD_FAILURE() << "TUNSETIFF " << name << ": " << std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

class KernelControlFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    request.ifr_flags = IFF_UP;
    ASSERT_EQ(::ioctl(control.get(), SIOCSIFFLAGS, &request), 0);
    // Room for descriptors above 1024.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
      limit.rlim_cur = 2048;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  // Files, pipes and sockets of every kind the scan passes over.
  void openOrdinaryDescriptors() {
    keep(UniqueFd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    keep(UniqueFd(ends[0]));
    keep(UniqueFd(ends[1]));
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
    keep(UniqueFd(ends[0]));
    keep(UniqueFd(ends[1]));
    keep(connectedUdp());
    keep(UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    keep(openTunTap(nullptr, 0));  // /dev/net/tun not attached to an interface
  }

  static UniqueFd connectedUdp() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    return fd;
  }

  // Keeps `fd` open until the test ends; its number.
  int keep(UniqueFd fd) {
    EXPECT_TRUE(fd.valid());
    held_.push_back(std::move(fd));
    return held_.back().get();
  }

  std::vector<UniqueFd> held_;
};
