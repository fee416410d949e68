#include "darwin/UnixPeer.h"

#include <dirent.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace {

struct MnlSocketClose {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using MnlSocket = std::unique_ptr<mnl_socket, MnlSocketClose>;

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

// What the diagnostics answer says of one socket.
struct DiagAnswer {
  int error = 0;                    // an NLMSG_ERROR answer's errno
  bool found = false;               // a record of the asked-for socket
  std::optional<uint32_t> peer;     // its UNIX_DIAG_PEER attribute
};

int collectPeerAttribute(const nlattr* attribute, void* data) {
  auto* answer = static_cast<DiagAnswer*>(data);
  if (mnl_attr_get_type(attribute) == UNIX_DIAG_PEER) {
    if (mnl_attr_validate(attribute, MNL_TYPE_U32) < 0) return MNL_CB_ERROR;
    answer->peer = mnl_attr_get_u32(attribute);
  }
  return MNL_CB_OK;
}

int parseDiagMessage(const nlmsghdr* message, void* data) {
  auto* answer = static_cast<DiagAnswer*>(data);
  if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(unix_diag_msg)) return MNL_CB_ERROR;
  answer->found = true;
  return mnl_attr_parse(message, sizeof(unix_diag_msg), collectPeerAttribute, answer);
}

}  // namespace

Result<ino_t> unixPeerSocketInode(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) < 0) return ErrnoError::fromErrno("fstat socket");
  int domain = 0;
  socklen_t domainLength = sizeof domain;
  if (!S_ISSOCK(status.st_mode) || ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) < 0 ||
      domain != AF_UNIX) {
    return ErrnoError{ENOTSOCK, "unix peer of descriptor " + std::to_string(fd)};
  }

  MnlSocket netlink(mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC));
  if (!netlink) return ErrnoError::fromErrno("open NETLINK_SOCK_DIAG");
  if (mnl_socket_bind(netlink.get(), 0, MNL_SOCKET_AUTOPID) < 0) return ErrnoError::fromErrno("bind NETLINK_SOCK_DIAG");

  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
  request->nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request->nlmsg_flags = NLM_F_REQUEST;
  const uint32_t sequence = 1;
  request->nlmsg_seq = sequence;
  auto* query = static_cast<unix_diag_req*>(mnl_nlmsg_put_extra_header(request, sizeof(unix_diag_req)));
  query->sdiag_family = AF_UNIX;
  query->udiag_states = ~0u;
  query->udiag_ino = static_cast<uint32_t>(status.st_ino);
  query->udiag_show = UDIAG_SHOW_PEER;
  // No cookie: the socket is named by its inode alone.
  query->udiag_cookie[0] = ~0u;
  query->udiag_cookie[1] = ~0u;

  if (mnl_socket_sendto(netlink.get(), request, request->nlmsg_len) < 0) {
    return ErrnoError::fromErrno("send unix_diag request");
  }
  const unsigned portId = mnl_socket_get_portid(netlink.get());
  DiagAnswer answer;
  ssize_t received = mnl_socket_recvfrom(netlink.get(), buffer.data(), buffer.size());
  if (received < 0) return ErrnoError::fromErrno("receive unix_diag answer");
  if (mnl_cb_run(buffer.data(), static_cast<size_t>(received), sequence, portId, parseDiagMessage, &answer) < 0) {
    return ErrnoError::fromErrno("unix_diag answer");
  }
  if (!answer.found) return ErrnoError{EPROTO, "unix_diag answer without a socket record"};
  if (!answer.peer || *answer.peer == 0) return ErrnoError{ENOTCONN, "unix peer of descriptor " + std::to_string(fd)};
  return static_cast<ino_t>(*answer.peer);
}

Result<bool> processHoldsSocket(pid_t pid, ino_t socketInode) {
  if (pid <= 0) return ErrnoError{ESRCH, "descriptors of process " + std::to_string(pid)};
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    int error = errno == ENOENT ? ESRCH : errno;
    return ErrnoError{error, "open " + folder};
  }
  Dir dir(::fdopendir(folderFd.get()));
  if (!dir) return ErrnoError::fromErrno("read " + folder);
  (void)folderFd.release();  // the directory stream owns it now

  const std::string wanted = "socket:[" + std::to_string(socketInode) + "]";
  char target[64];
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    // A descriptor closed since the directory was read is simply gone.
    ssize_t length = ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target);
    if (length > 0 && static_cast<size_t>(length) == wanted.size() &&
        std::memcmp(target, wanted.data(), wanted.size()) == 0) {
      return true;
    }
    errno = 0;
  }
  if (errno != 0) return ErrnoError::fromErrno("read " + folder);
  return false;
}
