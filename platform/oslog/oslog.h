// The unified log, on Linux.
//
// Each entry is one syslog(3) record at LOG_NOTICE, the text in clear. This
// machine may have no syslog daemon, so the layer can instead send each
// record as one datagram to a Unix-domain socket whose path is set with
// os_log_set_destination or in the environment variable OSLOG_SOCKET (read
// once, at the first entry); tests read their records there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum os_log_type_t : uint8_t {
  OS_LOG_TYPE_DEFAULT = 0x00,
  OS_LOG_TYPE_INFO = 0x01,
  OS_LOG_TYPE_DEBUG = 0x02,
  OS_LOG_TYPE_ERROR = 0x10,
  OS_LOG_TYPE_FAULT = 0x11,
};

struct os_log_s;
using os_log_t = os_log_s*;

// The process's default log object.
os_log_t os_log_default();
#define OS_LOG_DEFAULT (os_log_default())

// Whether entries of the type are recorded. The default type is enabled
// unless turned off with os_log_set_default_enabled or OSLOG_DEFAULT=off.
bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// The longest entry, in bytes, that the transport carries (a datagram of
// the default socket buffer, with room to spare).
inline constexpr std::size_t OS_LOG_ENTRY_MAX_BYTES = 65536;

// Records one entry whose text is shown in clear ("%{public}s"). A longer
// text still gives one entry: its beginning, cut at a character's boundary,
// followed by "... [cut from <bytes> bytes]", at most
// OS_LOG_ENTRY_MAX_BYTES in all.
void os_log_public(os_log_t log, os_log_type_t type, std::string_view text);

// Settings of this layer.
void os_log_set_default_enabled(bool enabled);
// A datagram socket that receives each entry instead of syslog; "" for syslog.
void os_log_set_destination(const std::string& socketPath);
