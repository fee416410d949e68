#include "oslog/oslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/NoDestructor.h"
#include "base/UniqueFd.h"

struct os_log_s {
  std::mutex mutex;
  bool configured = false;
  std::string destination;  // empty: syslog
  UniqueFd socket;
  std::atomic<bool> defaultEnabled{true};
};

namespace {

// Never destroyed: threads still running while the process exits, and
// destructors that run at exit, may still log.
os_log_s& defaultLog() {
  static NoDestructor<os_log_s> log;
  return *log;
}

void configureFromEnvironment(os_log_s& log) {
  if (log.configured) return;
  log.configured = true;
  if (const char* path = std::getenv("OSLOG_SOCKET")) log.destination = path;
  if (const char* enabled = std::getenv("OSLOG_DEFAULT")) log.defaultEnabled = std::strcmp(enabled, "off") != 0;
}

// The text as one entry the transport carries: unchanged when it fits,
// otherwise its beginning, cut at a character's boundary, and a mark that
// says so ("... [cut from 300041 bytes]").
std::string_view entryText(std::string_view text, std::string& cut) {
  if (text.size() <= OS_LOG_ENTRY_MAX_BYTES) return text;
  const std::string mark = "... [cut from " + std::to_string(text.size()) + " bytes]";
  std::size_t kept = OS_LOG_ENTRY_MAX_BYTES - mark.size();
  // Back to the first byte of a UTF-8 sequence.
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  cut.assign(text.substr(0, kept));
  cut += mark;
  return cut;
}

void sendToSocket(os_log_s& log, std::string_view text) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (log.destination.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, log.destination.data(), log.destination.size());
  if (!log.socket) log.socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!log.socket) return;
  // The unified log reports nothing back: a missing reader loses the entry.
  (void)sendto(log.socket.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

}  // namespace

os_log_t os_log_default() { return &defaultLog(); }

bool os_log_type_enabled(os_log_t log, os_log_type_t type) {
  if (log == nullptr) return false;
  if (type != OS_LOG_TYPE_DEFAULT) return true;
  {
    std::lock_guard lock(log->mutex);
    configureFromEnvironment(*log);
  }
  return log->defaultEnabled;
}

void os_log_public(os_log_t log, os_log_type_t type, std::string_view line) {
  if (log == nullptr) return;
  std::string cut;
  const std::string_view text = entryText(line, cut);
  std::lock_guard lock(log->mutex);
  configureFromEnvironment(*log);
  if (!log->destination.empty()) {
    sendToSocket(*log, text);
    return;
  }
  const int priority = type == OS_LOG_TYPE_ERROR ? LOG_ERR : type == OS_LOG_TYPE_FAULT ? LOG_CRIT : LOG_NOTICE;
  syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}

void os_log_set_default_enabled(bool enabled) {
  std::lock_guard lock(defaultLog().mutex);
  configureFromEnvironment(defaultLog());
  defaultLog().defaultEnabled = enabled;
}

void os_log_set_destination(const std::string& socketPath) {
  os_log_s& log = defaultLog();
  std::lock_guard lock(log.mutex);
  configureFromEnvironment(log);
  log.destination = socketPath;
}
