#include "kit/LXLogger.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/NoDestructor.h"
#include "foundation/NSData.h"
#include "foundation/NSFileHandle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
#include "foundation/NSThread.h"
#include "foundation/OSUnfairLock.h"
#include "oslog/oslog.h"

namespace {

// The logger's process-wide state. It exists from first use to the end of
// the process and is never destroyed, so a thread may log while the
// process exits.
struct LoggerState {
  // Held while one line goes to the sinks; never together with any other
  // lock of the kit.
  os_unfair_lock lock;
  // The file sink; null while it is off.
  RefPtr<NSFileHandle> fileHandle;
  // Whether fileHandle is set, readable without the lock: a line that no
  // sink takes is not converted to UTF-8.
  std::atomic<bool> fileOpen{false};
  std::atomic<NSUncaughtExceptionHandler*> previousExceptionHandler{nullptr};
  // Loaded by every logging call, replaced by LX_setLogAction.
  std::atomic<std::shared_ptr<const LXLogActionBlock>> logAction;
};

LoggerState& logger() {
  static NoDestructor<LoggerState> state;
  return *state;
}

const Ref<NSString>& loggerModule() {
  static const NoDestructor<Ref<NSString>> module("LXLogger"_ns);
  return *module;
}

// The file step of one line, under the logger's lock. A failure is reported
// once and turns the file sink off until the path is set again.
void writeLineToFile(LoggerState& state, std::string_view utf8) {
  // The newline goes out of a constant buffer that is never copied or freed.
  static const uint8_t kNewline = '\n';
  static const NoDestructor<Ref<NSData>> newline(NSData::dataWithBytesNoCopy(&kNewline, 1, false));

  NSFileHandle& file = *state.fileHandle;
  Status written = file.writeData(*NSData::dataWithBytesNoCopy(utf8.data(), utf8.size(), false));
  if (written) written = file.writeData(**newline);
  if (written) written = file.synchronizeFile();
  if (written) return;

  // What the platform's file handle would have raised.
  Ref<NSException> failure = NSException::exceptionWithName(NSFileHandleOperationException,
                                                             NSString::fromUTF8Lossy(written.error().message()));
  NSLog("Failed to write log: %@", failure);
  file.closeFile();
  state.fileHandle.reset();
  state.fileOpen = false;
}

// The three date-time texts: a strftime format, with or without the
// microseconds.
enum class Stamp { kDateTime, kDate, kTime };
constexpr struct {
  const char* format;
  bool withMicroseconds;
} kStamps[] = {{"%Y-%m-%d %H:%M:%S", true}, {"%Y-%m-%d", false}, {"%H:%M:%S", true}};

// Appends the stamp of now: the seconds clock in local time through
// strftime, then the microseconds of a second clock reading. A stamp taken
// across a second boundary therefore shows the earlier second with the
// microseconds of the later one. The strftime text is made once per second
// and thread, and kept in a cache without a destructor: a thread-local
// object's destructor may still log after the thread's cache would have
// been destroyed.
void appendCurrentStamp(std::u16string& out, Stamp stamp) {
  struct SecondsText {
    std::time_t second = -1;
    std::size_t length = 0;
    char16_t text[80];  // strftime's 80-byte buffer, ASCII for these formats
  };
  static_assert(std::is_trivially_destructible_v<SecondsText>);
  thread_local SecondsText cached[std::size(kStamps)];
  const auto& kind = kStamps[static_cast<int>(stamp)];
  SecondsText& slot = cached[static_cast<int>(stamp)];

  const std::time_t seconds = std::time(nullptr);
  if (slot.second != seconds) {
    const std::u16string text = utf16FromUTF8Lossy(lx_detail::logStyleText(kind.format, seconds, std::nullopt));
    slot.length = std::min(text.size(), std::size(slot.text));
    std::copy_n(text.begin(), slot.length, slot.text);
    slot.second = seconds;
  }
  out.append(slot.text, slot.length);
  if (!kind.withMicroseconds) return;

  timeval now{};
  gettimeofday(&now, nullptr);
  const auto fraction = lx_detail::microsecondsText(static_cast<int32_t>(now.tv_usec));
  out.append(fraction.begin(), fraction.end());
}

Ref<NSString> currentStamp(Stamp stamp) {
  std::u16string text;
  appendCurrentStamp(text, stamp);
  return NSString::create(std::move(text));
}

// True when the open file belongs to this process's (effective) user and
// neither its group nor others may write it.
bool isOwnFileOthersCannotWrite(const NSFileHandle& file) {
  struct stat status {};
  if (::fstat(file.fileDescriptor(), &status) != 0) return false;
  return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void LXLoggerSetLogFilePath(const NSString& path) {
  // The log lives in /tmp and this process runs as root: neither the
  // creation nor the open follows a symbolic link at the path, and only a
  // regular file is opened (see NSFileManager and NSFileHandle).
  const NSFileManager& files = *NSFileManager::defaultManager();
  if (!files.fileExistsAtPath(path)) (void)files.createFileAtPath(path, nullptr);
  RefPtr<NSFileHandle> opened = NSFileHandle::fileHandleForWritingAtPath(path);
  // Another user's file, or one that others may write, would let them read
  // this process's lines and forge their own: such a file is not used.
  if (opened && !isOwnFileOthersCannotWrite(*opened)) opened = nullptr;

  // The new file is ready before the old one goes, and the two change
  // places under the lock: a line of another thread lands in one of them.
  LoggerState& state = logger();
  RefPtr<NSFileHandle> previous;
  {
    std::lock_guard guard(state.lock);
    // Lines continue at the end (the file is not opened in append mode). The
    // end is found here, under the lock: where the new file is the old one,
    // lines written since the open would otherwise be written over.
    if (opened && !opened->seekToEndOfFile()) opened = nullptr;
    previous = std::exchange(state.fileHandle, std::move(opened));
    state.fileOpen = state.fileHandle != nullptr;
  }
  if (previous) previous->closeFile();
}

void LXLogRawLine(const NSString& line) {
  LoggerState& state = logger();
  const bool toUnifiedLog = os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT);
  if (!toUnifiedLog && !state.fileOpen) return;
  const std::string utf8 = line.UTF8String();

  std::lock_guard guard(state.lock);
  if (toUnifiedLog) os_log_public(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, utf8);
  if (state.fileHandle) writeLineToFile(state, utf8);
}

void lx_detail::logMessage(const RefPtr<NSString>& module, const NSString& message) {
  // "%@ %@[%@] %@": date-time, mark, module, message. The stamp is taken
  // here, before the lock: lines of two threads may reach the sinks in the
  // opposite order of their stamps.
  static const NoDestructor<Ref<NSString>> nullText(NSDescriptionOf(nullptr));  // "(null)"
  const std::u16string_view moduleText = module ? module->view() : (*nullText)->view();
  std::u16string line;
  line.reserve(32 + moduleText.size() + message.length());
  appendCurrentStamp(line, Stamp::kDateTime);
  line += u' ';
  line += NSThread::isMainThread() ? u'*' : u' ';
  line += u'[';
  line += moduleText;
  line += u"] ";
  line += message.view();
  LXLogRawLine(*NSString::create(std::move(line)));
}

void LXLoggerExceptionHandler(const Ref<NSException>& exception) {
  LXLog(loggerModule(), "Uncaught Exception, description:%@, call stack:%@", exception->description(),
        exception->callStackSymbols());
  if (NSUncaughtExceptionHandler* previous = logger().previousExceptionHandler.load()) previous(exception);
}

void LXLoggerInstallUncaughtExceptionHandler() {
  logger().previousExceptionHandler.store(NSGetUncaughtExceptionHandler());
  NSSetUncaughtExceptionHandler(&LXLoggerExceptionHandler);
}

Ref<NSString> LX_logStyleCurrentDateTime() { return currentStamp(Stamp::kDateTime); }
Ref<NSString> LX_logStyleCurrentDate() { return currentStamp(Stamp::kDate); }
Ref<NSString> LX_logStyleCurrentTime() { return currentStamp(Stamp::kTime); }

void LX_setLogAction(LXLogActionBlock action) {
  std::shared_ptr<const LXLogActionBlock> kept;
  if (action) kept = std::make_shared<const LXLogActionBlock>(std::move(action));
  logger().logAction.store(std::move(kept));
}

namespace lx_detail {

std::string logStyleText(const char* format, std::time_t seconds, std::optional<int32_t> microseconds) {
  tm local{};
  localtime_r(&seconds, &local);
  char buffer[80];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  std::string text(buffer, length);
  if (microseconds) {
    const auto fraction = microsecondsText(*microseconds);
    text.append(fraction.begin(), fraction.end());
  }
  return text;
}

std::array<char, 7> microsecondsText(int32_t microseconds) {
  // "%06d" for the clock's 0 to 999999, without printf on every line.
  std::array<char, 7> text{'.'};
  for (std::size_t i = 6; i >= 1; --i, microseconds /= 10) text[i] = static_cast<char>('0' + microseconds % 10);
  return text;
}

void logWithLevel(int8_t level, const Ref<NSString>& module, const Ref<NSString>& message) {
  if (std::shared_ptr<const LXLogActionBlock> action = logger().logAction.load()) {
    (*action)(level, module, message);
    return;
  }
  // The message is an argument, never a format a second time.
  LXLog(module, "%@", message);
}

Ref<NSString> moduleNameOfClass(std::string_view className) { return NSString::fromUTF8Lossy(className); }

Ref<NSString> moduleNameOfObject(const NSObject& object) {
  if (NSObject::ClassTextOperation own = object.logModuleNameOperation()) return own();
  return moduleNameOfClass(object.className());
}

}  // namespace lx_detail
