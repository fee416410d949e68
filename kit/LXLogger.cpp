#include "kit/LXLogger.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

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
}

void writeLine(std::string_view utf8) {
  LoggerState& state = logger();
  std::lock_guard guard(state.lock);
  if (os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT)) os_log_public(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, utf8);
  if (state.fileHandle) writeLineToFile(state, utf8);
}

Ref<NSString> currentStamp(const char* format, bool withMicroseconds) {
  // Two clock readings: a stamp taken across a second boundary shows the
  // earlier second with the microseconds of the later one.
  const std::time_t seconds = std::time(nullptr);
  std::optional<int32_t> microseconds;
  if (withMicroseconds) {
    timeval now{};
    gettimeofday(&now, nullptr);
    microseconds = static_cast<int32_t>(now.tv_usec);
  }
  return NSString::fromUTF8Lossy(lx_detail::logStyleText(format, seconds, microseconds));
}

}  // namespace

void LXLoggerSetLogFilePath(const NSString& path) {
  LoggerState& state = logger();
  RefPtr<NSFileHandle> previous;
  {
    std::lock_guard guard(state.lock);
    previous = std::move(state.fileHandle);
  }
  if (previous) previous->closeFile();

  // The log lives in /tmp and this process runs as root: neither the
  // creation nor the open follows a symbolic link at the path, and only a
  // regular file is opened (see NSFileManager and NSFileHandle).
  const NSFileManager& files = *NSFileManager::defaultManager();
  if (!files.fileExistsAtPath(path)) (void)files.createFileAtPath(path, nullptr);
  RefPtr<NSFileHandle> opened = NSFileHandle::fileHandleForWritingAtPath(path);
  // Lines continue at the end; the file is not opened in append mode.
  if (opened && !opened->seekToEndOfFile()) opened = nullptr;

  std::lock_guard guard(state.lock);
  state.fileHandle = std::move(opened);
}

void LXLogRawLine(const NSString& line) { writeLine(line.UTF8String()); }

void LXLogMessage(const RefPtr<NSString>& module, const NSString& message) {
  static const NoDestructor<Ref<NSString>> mainMark("*"_ns);
  static const NoDestructor<Ref<NSString>> otherMark(" "_ns);
  const bool onMainThread = NSThread::isMainThread();
  // The stamp is taken here, before the lock: lines of two threads may reach
  // the sinks in the opposite order of their stamps.
  Ref<NSString> dateTime = LX_logStyleCurrentDateTime();
  const Ref<NSString>& mark = onMainThread ? *mainMark : *otherMark;
  Ref<NSString> line = NSStringWithFormat("%@ %@[%@] %@", dateTime, mark, module, message);
  LXLogRawLine(*line);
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

Ref<NSString> LX_logStyleCurrentDateTime() { return currentStamp("%Y-%m-%d %H:%M:%S", true); }
Ref<NSString> LX_logStyleCurrentDate() { return currentStamp("%Y-%m-%d", false); }
Ref<NSString> LX_logStyleCurrentTime() { return currentStamp("%H:%M:%S", true); }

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
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06d", *microseconds);
    text += fraction;
  }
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

}  // namespace lx_detail
