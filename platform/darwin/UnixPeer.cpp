#include "darwin/UnixPeer.h"

#include <dirent.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/kcmp.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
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

namespace {

enum class FolderLook { found, absent, unreadable };

// Whether the descriptor folder `folder` (/proc/PID/task/TID/fd) has a
// link reading `wanted`. A folder that cannot be opened (the thread ended)
// has none; a descriptor closed since the folder was read is simply gone.
// A folder whose links the caller may not read (a process more privileged
// than the caller) is unreadable.
Result<FolderLook> lookInFolder(const std::string& folder, const std::string& wanted) {
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    if (errno == ENOENT || errno == ESRCH) return FolderLook::absent;
    if (errno == EACCES || errno == EPERM) return FolderLook::unreadable;
    return ErrnoError::fromErrno("open " + folder);
  }
  Dir dir(::fdopendir(folderFd.get()));
  if (!dir) return ErrnoError::fromErrno("read " + folder);
  (void)folderFd.release();  // the directory stream owns it now

  char target[64];
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    ssize_t length = ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target);
    if (length < 0 && (errno == EACCES || errno == EPERM)) return FolderLook::unreadable;
    if (length > 0 && static_cast<size_t>(length) == wanted.size() &&
        std::memcmp(target, wanted.data(), wanted.size()) == 0) {
      return FolderLook::found;
    }
    errno = 0;
  }
  if (errno != 0) return ErrnoError::fromErrno("read " + folder);
  return FolderLook::absent;
}

// The numbers of the entries of a /proc folder that are numbers.
std::vector<pid_t> numberedEntries(const std::string& folder) {
  std::vector<pid_t> numbers;
  Dir dir(::opendir(folder.c_str()));
  if (!dir) return numbers;
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && number > 0) numbers.push_back(static_cast<pid_t>(number));
  }
  return numbers;
}

// Whether two threads share one descriptor table (kcmp). Unknown counts as
// not shared, so the table is looked at.
bool shareDescriptorTable(pid_t a, pid_t b) {
  return ::syscall(SYS_kcmp, a, b, KCMP_FILES, 0, 0) == 0;
}

}  // namespace

Result<std::vector<pid_t>> socketHolders(ino_t socketInode) {
  const std::string wanted = "socket:[" + std::to_string(socketInode) + "]";
  std::vector<pid_t> holders;
  for (pid_t pid : numberedEntries("/proc")) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // A thread can have a descriptor table of its own (unshare), so each
    // table of the process is looked at once.
    std::vector<pid_t> tablesSeen;
    for (pid_t tid : numberedEntries(tasks)) {
      bool seen = false;
      for (pid_t other : tablesSeen) seen = seen || shareDescriptorTable(other, tid);
      if (seen) continue;
      tablesSeen.push_back(tid);
      auto look = lookInFolder(tasks + "/" + std::to_string(tid) + "/fd", wanted);
      if (!look) return look.error();
      if (look.value() == FolderLook::unreadable) break;
      if (look.value() == FolderLook::found) {
        holders.push_back(pid);
        break;
      }
    }
  }
  return holders;
}
