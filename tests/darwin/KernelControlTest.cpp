/*
 * Checks darwin_getpeername and darwin_ioctl_ctliocginfo on Linux descriptors in the fixture's
 * private network namespace. Each test walks a table of cases, one per kind of descriptor or
 * input. It compares the return value, errno, and the fields the call fills in.
 */
#include "darwin/KernelControl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "darwin/KernelControlFixture.h"

namespace {

using KernelControlTest = KernelControlFixture;

TEST_F(KernelControlTest, PeerAddressesOfEachKindOfDescriptor) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd pipeRead(ends[0]), pipeWrite(ends[1]);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd unixA(ends[0]), unixB(ends[1]);
  UniqueFd udp = connectedUdp();
  UniqueFd unattached = openTunTap(nullptr, 0);
  // These interface names differ from those of the other test, which runs in the same namespace.
  UniqueFd tap = openTunTap("tap1", IFF_TAP);
  UniqueFd utun = openTunTap("utun4", IFF_TUN);

  // utun4 is expected to report unit 5, one more than the number in its name, and the TAP device
  // unit 0. The closed case relies on descriptor 1000 not being open.
  struct Case {
    const char* name;
    int fd;
    int result;     // of darwin_getpeername
    int error;      // its errno when it fails
    uint8_t length; // byte 0 of the address
    uint8_t family; // byte 1
    uint32_t id;    // sc_id of a control address
    uint32_t unit;
  } cases[] = {
      {"pipe", pipeRead.get(), -1, ENOTSOCK, 0, 0, 0, 0},
      {"closed", 1000, -1, EBADF, 0, 0, 0, 0},
      {"unix socket pair", unixA.get(), 0, 0, 2, AF_UNIX, 0, 0},
      {"connected UDP", udp.get(), 0, 0, sizeof(sockaddr_in), AF_INET, 0, 0},
      {"unattached TUN", unattached.get(), -1, ENOTCONN, 0, 0, 0, 0},
      {"TAP", tap.get(), 0, 0, 32, AF_SYSTEM, kTunTapControlId, 0},
      {"utun4", utun.get(), 0, 0, 32, AF_SYSTEM, kUtunControlId, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sockaddr_ctl address{};
    socklen_t length = sizeof address;
    // Cleared first, so an errno left by an earlier call cannot satisfy the check.
    errno = 0;
    ASSERT_EQ(darwin_getpeername(c.fd, reinterpret_cast<sockaddr*>(&address), &length), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    EXPECT_EQ(address.sc_len, c.length);
    EXPECT_EQ(address.sc_family, c.family);
    if (c.family == AF_SYSTEM) {
      EXPECT_EQ(length, 32u);
      EXPECT_EQ(address.ss_sysaddr, kSysAddrControl);
      EXPECT_EQ(address.sc_id, c.id);
      EXPECT_EQ(address.sc_unit, c.unit);
    }
  }

  // The host's fields keep their places: the UDP peer's port at offset 2.
  sockaddr_in inet{};
  socklen_t length = sizeof inet;
  ASSERT_EQ(darwin_getpeername(udp.get(), reinterpret_cast<sockaddr*>(&inet), &length), 0);
  EXPECT_EQ(ntohs(inet.sin_port), 9);
  EXPECT_EQ(ntohl(inet.sin_addr.s_addr), INADDR_LOOPBACK);

  // A short buffer gets the start of the address and the full length.
  uint8_t start[4] = {};
  length = sizeof start;
  // 4 bytes are fewer than the 32 of a control address, so only the reported length and the family
  // byte are checked.
  ASSERT_EQ(darwin_getpeername(utun.get(), reinterpret_cast<sockaddr*>(start), &length), 0);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(start[1], AF_SYSTEM);
}

TEST_F(KernelControlTest, ControlInfoNamesTheControls) {
  UniqueFd unattached = openTunTap(nullptr, 0);
  UniqueFd tap = openTunTap("tap2", IFF_TAP);
  UniqueFd udp = connectedUdp();

  // The lookup goes by control name alone. It is expected to succeed on a TAP device and on an
  // unattached one alike. It should fail only for unknown or unterminated names, non-control
  // sockets and closed descriptors.
  struct Case {
    const char* name;
    int fd;
    std::string control;
    int result;
    int error;
    uint32_t id;
  } cases[] = {
      {"utun control on a TAP device", tap.get(), kUtunControlName, 0, 0, kUtunControlId},
      {"utun control on an unattached device", unattached.get(), kUtunControlName, 0, 0, kUtunControlId},
      {"the other control", tap.get(), kTunTapControlName, 0, 0, kTunTapControlId},
      {"unknown control", tap.get(), "com.example.nothing", -1, ENOENT, 0},
      {"name without terminator", tap.get(), std::string(kCtlNameSize, 'x'), -1, EINVAL, 0},
      {"not a control socket", udp.get(), kUtunControlName, -1, ENOTTY, 0},
      {"closed", 1000, kUtunControlName, -1, EBADF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctl_info info{};
    // Copies at most kCtlNameSize bytes. The all-'x' case fills the field with no terminator,
    // which must give EINVAL.
    std::memcpy(info.ctl_name, c.control.data(), std::min<size_t>(c.control.size(), kCtlNameSize));
    errno = 0;
    ASSERT_EQ(darwin_ioctl_ctliocginfo(c.fd, &info), c.result);
    if (c.result == 0) {
      EXPECT_EQ(info.ctl_id, c.id);
    } else {
      EXPECT_EQ(errno, c.error);
    }
  }
}

}  // namespace
