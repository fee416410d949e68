// The helper's own utun lookup over its descriptors 0 to 1024.
#include <fcntl.h>
#include <linux/if_tun.h>

#include <gtest/gtest.h>

#include "DescriptorHandover.h"
#include "darwin/KernelControl.h"
#include "darwin/KernelControlFixture.h"

namespace {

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
  EXPECT_EQ(findUtunDescriptor(), utun);
}

TEST_F(UtunLookupTest, FindsNothingWithoutAUtunBelow1025) {
  openOrdinaryDescriptors();
  keep(openTunTap("tun0", IFF_TUN));
  keep(openTunTap("utunx", IFF_TUN));
  EXPECT_EQ(findUtunDescriptor(), -1);

  // The only utun device, moved above the scanned range.
  UniqueFd utun = openTunTap("utun1", IFF_TUN);
  UniqueFd high(::fcntl(utun.get(), F_DUPFD_CLOEXEC, 1100));
  ASSERT_GE(high.get(), 1100);
  utun.reset();
  EXPECT_EQ(findUtunDescriptor(), -1);
  sockaddr_ctl address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(darwin_getpeername(high.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(address.sc_id, kUtunControlId);
}

}  // namespace
