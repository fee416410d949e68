// The helper's own utun lookup over its descriptors 0 to 1024.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <string>

#include "DescriptorHandover.h"
#include "darwin/KernelControl.h"
#include "darwin/KernelControlFixture.h"

namespace {

// The interface a TUN device belongs to; "" for anything else.
std::string tunInterfaceName(int fd) {
  ifreq request{};
  if (::ioctl(fd, TUNGETIFF, &request) != 0) return "";
  return request.ifr_name;
}

using UtunLookupTest = KernelControlFixture;

TEST_F(UtunLookupTest, FindsTheLowestUtunAmongOtherDescriptors) {
  openOrdinaryDescriptors();
  const int tap = keep(openTunTap("tap0", IFF_TAP));
  const int tun = keep(openTunTap("tun5", IFF_TUN));
  const int tapNamedUtun = keep(openTunTap("utun8", IFF_TAP));
  const int utun = keep(openTunTap("utun3", IFF_TUN));
  keep(openTunTap("utun0", IFF_TUN));
  ASSERT_LT(tap, tun);
  ASSERT_LT(tapNamedUtun, utun);
  UniqueFd found = findUtunDescriptor();
  ASSERT_TRUE(found);
  EXPECT_EQ(tunInterfaceName(found.get()), "utun3");
  EXPECT_NE(found.get(), utun);  // a duplicate, not the number itself
  EXPECT_EQ(::fcntl(found.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(UtunLookupTest, WhatWasFoundStaysThatDeviceWhenItsNumberIsTakenOver) {
  openOrdinaryDescriptors();
  UniqueFd utun = openTunTap("utun2", IFF_TUN);
  const int number = utun.get();
  UniqueFd found = findUtunDescriptor();
  ASSERT_TRUE(found);

  // The device's number is closed and opened again on something else, as
  // a stop on another thread and any later open would do.
  utun.reset();
  UniqueFd other(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(other.get(), number);
  EXPECT_EQ(tunInterfaceName(found.get()), "utun2");
}

TEST_F(UtunLookupTest, FindsNothingWithoutAUtunBelow1025) {
  openOrdinaryDescriptors();
  keep(openTunTap("tun0", IFF_TUN));
  keep(openTunTap("utunx", IFF_TUN));
  EXPECT_FALSE(findUtunDescriptor());

  // The only utun device, moved above the scanned range.
  UniqueFd utun = openTunTap("utun1", IFF_TUN);
  UniqueFd high(::fcntl(utun.get(), F_DUPFD_CLOEXEC, 1100));
  ASSERT_GE(high.get(), 1100);
  utun.reset();
  EXPECT_FALSE(findUtunDescriptor());
  sockaddr_ctl address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(darwin_getpeername(high.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(address.sc_id, kUtunControlId);
}

}  // namespace
