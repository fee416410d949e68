// The handover datagram both ends share: what the helper sends is what the
// main application takes, and anything else is refused with every
// descriptor it brought closed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HandoverDatagram.h"

namespace {

struct SocketPair {
  UniqueFd sender, receiver;
  SocketPair() {
    int ends[2];
    // SOCK_DGRAM keeps each message whole, so the receiver sees exactly one sent datagram together
    // with its ancillary data.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
    sender = UniqueFd(ends[0]);
    receiver = UniqueFd(ends[1]);
  }
};

// Sends `data` with `descriptors` as rights.
void sendRaw(int socket, const std::string& data, const std::vector<int>& descriptors) {
  iovec vector{const_cast<char*>(data.data()), data.size()};
  // The buffer is sized for one SCM_RIGHTS header holding all the descriptors. It is attached only
  // when there are descriptors, so an empty list sends no ancillary data.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // The kernel passes the receiver its own copies of these descriptors, so the caller's
    // descriptors stay open.
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
  }
  // ASSERT in a void helper only returns from the helper; the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_EQ(::sendmsg(socket, &message, 0), static_cast<ssize_t>(data.size()));
}

// The descriptors this process has open.
int openDescriptorCount() {
  int count = 0;
  // F_GETFD fails on a number that is not open, so each success counts one open descriptor among
  // the first 4096.
  for (int fd = 0; fd < 4096; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
  return count;
}

TEST(HandoverDatagramTest, WhatIsSentIsReceivedAsTheSameFile) {
  SocketPair pair;
  UniqueFd file(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(sendHandoverDatagram(pair.sender.get(), file.get(), 0), 1);
  auto received = receiveHandoverDatagram(pair.receiver.get());
  ASSERT_TRUE(received) << received.error().message();
  struct stat sent {}, got {};
  ASSERT_EQ(::fstat(file.get(), &sent), 0);
  ASSERT_EQ(::fstat(received->get(), &got), 0);
  // Equal inodes show the received descriptor refers to the file that was sent.
  EXPECT_EQ(sent.st_ino, got.st_ino);
  // A received descriptor must come back close-on-exec.
  EXPECT_EQ(::fcntl(received->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(HandoverDatagramTest, AnyOtherDatagramIsRefusedAndItsDescriptorsClosed) {
  UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC)), b(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* name;
    std::string data;
    std::vector<int> descriptors;
  } cases[] = {
      {"no descriptor", "D", {}},
      {"two descriptors", "D", {a.get(), b.get()}},
      {"another byte", "E", {a.get()}},
      {"more bytes", "DD", {a.get()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(sendRaw(pair.sender.get(), c.data, c.descriptors));
    // The count is taken after the send, while the passed descriptors still sit in the socket's
    // queue, so an equal count afterwards shows the receiver closed every one it took.
    const int before = openDescriptorCount();
    auto received = receiveHandoverDatagram(pair.receiver.get());
    ASSERT_FALSE(received);
    // EBADMSG is expected in every case, whether the fault lies in the descriptor count or in the
    // bytes.
    EXPECT_EQ(received.error().error, EBADMSG);
    EXPECT_EQ(openDescriptorCount(), before);
  }
}

}  // namespace
