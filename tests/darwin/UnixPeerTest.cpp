/*
 * Tests finding the other end of a Unix datagram socket and the processes that hold it.
 * unixPeerSocketInode must map a connected sender to the inode of the receiving socket.
 * socketHolders must list, in ascending pid order, every process with that socket open, including
 * one that keeps it only in a thread with its own descriptor table. Receiver children bind sockets
 * and report their inodes through a pipe. Bad inputs must fail with ENOTCONN, ENOTSOCK or EBADF.
 */
#include "darwin/UnixPeer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "base/UniqueFd.h"
#include "support/TemporaryFolder.h"

namespace {

// Returns 0 when fstat fails; the tests treat 0 as "no inode".
ino_t inodeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path holds, so the zero-filled address always ends in a
  // NUL. Longer paths are cut short.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// A child process that binds a datagram socket at a path and reports the
// socket's inode; it holds the socket until it is stopped.
struct Receiver {
  // `inode` is declared before `child`, so its initializer to 0 runs before start writes the
  // reported value. In the opposite order that value would be overwritten.
  explicit Receiver(const std::string& path) : child(start(path, &inode)) {}

  static ChildProcess start(const std::string& path, ino_t* inode) {
    int ready[2];
    if (::pipe(ready) < 0) std::abort();
    ChildProcess child = ChildProcess::fork([&] {
      ::close(ready[0]);
      int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
      sockaddr_un address = addressOf(path);
      // A failed bind is reported as inode 0, which the tests reject.
      ino_t own = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? inodeOf(fd) : 0;
      if (::write(ready[1], &own, sizeof own) != sizeof own) ::_exit(1);
      ::pause();
    });
    ::close(ready[1]);
    // If the child dies before writing, the short read leaves the inode at 0.
    if (::read(ready[0], inode, sizeof *inode) != sizeof *inode) *inode = 0;
    ::close(ready[0]);
    return child;
  }

  ino_t inode = 0;
  ChildProcess child;
};

class UnixPeerTest : public ::testing::Test {
 protected:
  UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = addressOf(path);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  TemporaryFolder temporary_;
  // Declared after temporary_, so the folder exists when its path is read here.
  std::string folder_ = temporary_.path().string();
};

TEST_F(UnixPeerTest, FindsTheProcessThatHoldsTheReceivingSocket) {
  const std::string path = folder_ + "/receiver.socket";
  Receiver receiver(path);
  ASSERT_NE(receiver.inode, 0u);
  // A second bound socket shows that the lookup picks the right receiver rather than any one.
  Receiver other(folder_ + "/other.socket");

  UniqueFd sender = connectTo(path);
  auto peer = unixPeerSocketInode(sender.get());
  ASSERT_TRUE(peer) << peer.error().message();
  EXPECT_EQ(*peer, receiver.inode);

  auto holders = socketHolders(*peer);
  ASSERT_TRUE(holders) << holders.error().message();
  // Only the receiver holds the peer socket. The sender's own socket has a different inode and
  // does not count.
  EXPECT_EQ(holders.value(), std::vector<pid_t>{receiver.child.pid()});
  receiver.child.stop();
  // Once the receiver is gone, nothing holds the socket, and the result is an empty list rather
  // than an error.
  EXPECT_TRUE(socketHolders(*peer).value().empty());
}

TEST_F(UnixPeerTest, EveryHolderOfTheSocketIsNamedWhereverItKeepsIt) {
  UniqueFd bound(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = addressOf(folder_ + "/shared.socket");
  ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const int fd = bound.get();

  // Children inherit it: one keeps it, one closes it, and one keeps it only
  // in a thread that has a descriptor table of its own. Each closes its
  // copy of the pipe's write end once it is set up.
  int ready[2];
  // In threadKeeps, the unshare copies the descriptor table, so ready[1] lives in two tables there
  // and both must be closed. The read below returns 0 only after the parent and every child copy
  // are closed.
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess keeps = ChildProcess::fork([&] {
    ::close(ready[1]);
    ::pause();
  });
  ChildProcess closes = ChildProcess::fork([&] {
    ::close(fd);
    ::close(ready[1]);
    ::pause();
  });
  ChildProcess threadKeeps = ChildProcess::fork([&] {
    // The main thread closes fd only after the keeper's table is a separate copy. Otherwise the
    // close would remove the socket from the keeper as well.
    std::atomic<bool> unshared = false;
    std::thread keeper([&] {
      ::unshare(CLONE_FILES);
      ::close(ready[1]);
      unshared = true;
      ::pause();
    });
    while (!unshared) ::usleep(1000);
    ::close(fd);  // from the main thread's table only
    ::close(ready[1]);
    ::pause();
  });
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 0);
  ::close(ready[0]);

  auto holders = socketHolders(inodeOf(fd));
  ASSERT_TRUE(holders) << holders.error().message();
  // The test process still holds `bound`. `closes` gave up its copy and must be absent.
  std::vector<pid_t> expected = {::getpid(), keeps.pid(), threadKeeps.pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(holders.value(), expected);
}

TEST_F(UnixPeerTest, ASocketPairEndIsThePeerOfTheOther) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  // Each end of a socket pair is the other's peer, and only this process holds them.
  EXPECT_EQ(unixPeerSocketInode(a.get()).value(), inodeOf(b.get()));
  EXPECT_EQ(socketHolders(inodeOf(b.get())).value(), std::vector<pid_t>{::getpid()});
}

TEST_F(UnixPeerTest, NoPeerForUnconnectedOrForeignDescriptors) {
  UniqueFd unconnected(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  UniqueFd inet(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
  // A receiver that went away leaves its sender connected to nothing.
  const std::string path = folder_ + "/gone.socket";
  // When the Receiver leaves the block, its child and its socket go away, leaving `orphan`
  // connected to nothing.
  UniqueFd orphan;
  {
    Receiver receiver(path);
    orphan = connectTo(path);
  }

  // Unconnected and orphaned Unix sockets give ENOTCONN, and non-Unix descriptors give ENOTSOCK.
  // Descriptor 999 is taken to be closed, so it gives EBADF.
  struct Case {
    const char* name;
    int fd;
    int error;
  } cases[] = {
      {"unconnected datagram socket", unconnected.get(), ENOTCONN},
      {"receiver gone", orphan.get(), ENOTCONN},
      {"IPv4 socket", inet.get(), ENOTSOCK},
      {"pipe", readEnd.get(), ENOTSOCK},
      {"closed descriptor", 999, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = unixPeerSocketInode(c.fd);
    ASSERT_FALSE(peer);
    EXPECT_EQ(peer.error().error, c.error);
  }
}

}  // namespace
