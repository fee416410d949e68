/*
 * This sends each message to the unified log when the default type is enabled there. It then
 * writes the message to standard error, prefixed with the local time to the millisecond, the short
 * program name, the process ID and the kernel thread ID.
 */
#include "foundation/NSLog.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "oslog/oslog.h"

void NSLogString(const NSString& message) {
  const std::string text = message.UTF8String();
  if (os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT)) os_log_public(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, text);

  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s.%03d %s[%d:%ld] %s\n", stamp, static_cast<int>(now.tv_usec / 1000),
               program_invocation_short_name, static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)),
               text.c_str());
}
