// The system's one diagnostic log.
//
// Each message becomes one line, "<date-time> <mark>[<module>] <message>",
// where the mark is "*" on the main thread and " " elsewhere. Under one lock
// the line goes first to the unified log (when its default type is enabled)
// and then to the log file, followed by a newline, with the file
// synchronised to storage after every line.
//
//   LXLoggerSetLogFilePath("/tmp/TarvoSystemExtension.log"_ns);
//   LX_log<PacketTunnelProvider>("stopTunnelWithReason: %d", reason);
//   LX_log(provider, "SEXT version: %@", version);
//
// The logging operations take the module from the logging class (class
// form, the class as template argument) or from the logging object's class
// (object form): by default the class's plain name; a class may answer its
// own `static Ref<NSString> LX_logModuleName()`. When a log action is set,
// they hand level, module and message to it instead and write no line;
// `LXLog` called directly always writes.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/NoDestructor.h"
#include "foundation/NSException.h"
#include "foundation/NSFormat.h"
#include "foundation/NSString.h"

// Receives (level, module, message) in place of the sinks.
using LXLogActionBlock = std::function<void(int8_t level, const Ref<NSString>& module, const Ref<NSString>& message)>;

// Creates the file at the path when it is missing, opens it for writing at
// its end, then puts it in the place of the open log file, if any, under the
// logger's lock and closes the old one. A path that cannot be opened (a
// missing folder, a symbolic link, anything but a regular file), and a file
// that another user owns or that group or others may write, leave the file
// sink off, silently. Other threads may log meanwhile: each of their
// lines goes to the old file or to the new one.
void LXLoggerSetLogFilePath(const NSString& path);

// Writes the line, unchanged, to the sinks. A failed file write is reported
// once through NSLog ("Failed to write log: ...") and closes the file.
void LXLogRawLine(const NSString& line);

// Builds one line from the module and the formatted message and writes it.
// A null module is written "(null)".
namespace lx_detail {
// Builds the line of an already formatted message and writes it.
void logMessage(const RefPtr<NSString>& module, const NSString& message);
}  // namespace lx_detail

template <class... Args>
void LXLog(const RefPtr<NSString>& module, std::string_view format, const Args&... args) {
  lx_detail::logMessage(module, *NSStringWithFormat(format, args...));
}

// The uncaught-exception handler: logs "Uncaught Exception, ..." under
// "LXLogger", then calls the handler that was installed before it.
void LXLoggerExceptionHandler(const Ref<NSException>& exception);
// Saves the current uncaught-exception handler and installs
// LXLoggerExceptionHandler. Once per process.
void LXLoggerInstallUncaughtExceptionHandler();

// Date-time texts in local time: "2024-05-01 09:03:07.000042",
// "2024-05-01", "09:03:07.000042".
Ref<NSString> LX_logStyleCurrentDateTime();
Ref<NSString> LX_logStyleCurrentDate();
Ref<NSString> LX_logStyleCurrentTime();

namespace lx_detail {

// The strftime text of `seconds` in local time, followed by "." and the
// microseconds as six digits when they are given.
std::string logStyleText(const char* format, std::time_t seconds, std::optional<int32_t> microseconds);
// ".000042" for 42 microseconds (0 to 999999).
std::array<char, 7> microsecondsText(int32_t microseconds);

// Hands the message to the log action, or else logs it as "%@" under the
// module. The level only reaches the action.
void logWithLevel(int8_t level, const Ref<NSString>& module, const Ref<NSString>& message);

// The module name that a class's plain name gives.
Ref<NSString> moduleNameOfClass(std::string_view className);
// The module name of the object's own class: the class's own answer, or its
// plain name.
Ref<NSString> moduleNameOfObject(const NSObject& object);

template <class T>
concept HasOwnLogModuleName = requires {
  { T::LX_logModuleName() } -> std::convertible_to<Ref<NSString>>;
};

}  // namespace lx_detail

// Sets or, with null, removes the log action. The class is irrelevant: there
// is one action per process. Other threads may log meanwhile: a logging
// call that has already taken the old action finishes with it, and the old
// action is freed after the last such call.
void LX_setLogAction(LXLogActionBlock action);
template <class T>
void LX_setLogAction(LXLogActionBlock action) {
  ::LX_setLogAction(std::move(action));
}

// The module name of class T: its own answer, or its plain name.
template <class T>
Ref<NSString> LX_logModuleName() {
  if constexpr (lx_detail::HasOwnLogModuleName<T>) {
    return T::LX_logModuleName();
  } else {
    // Never destroyed: a static object's destructor may still log.
    static const NoDestructor<Ref<NSString>> name(lx_detail::moduleNameOfClass(T::kClassName));
    return *name;
  }
}

// Class form: LX_logWithLevel<PacketTunnelProvider>(20, "...", ...).
template <class T, class... Args>
void LX_logWithLevel(int8_t level, std::string_view format, const Args&... args) {
  Ref<NSString> message = NSStringWithFormat(format, args...);
  lx_detail::logWithLevel(level, LX_logModuleName<T>(), message);
}

// Object form: the module is that of the object's own class, also when the
// object is held through a superclass. A null object logs nothing.
template <class T, class... Args>
  requires std::derived_from<T, NSObject>
void LX_logWithLevel(const T* object, int8_t level, std::string_view format, const Args&... args) {
  if (object == nullptr) return;
  Ref<NSString> message = NSStringWithFormat(format, args...);
  lx_detail::logWithLevel(level, lx_detail::moduleNameOfObject(*object), message);
}
template <class T, class... Args>
void LX_logWithLevel(const RefPtr<T>& object, int8_t level, std::string_view format, const Args&... args) {
  LX_logWithLevel(object.get(), level, format, args...);
}
template <class T, class... Args>
void LX_logWithLevel(const Ref<T>& object, int8_t level, std::string_view format, const Args&... args) {
  LX_logWithLevel(object.get(), level, format, args...);
}

// LX_log: LX_logWithLevel with the level 30.
template <class T, class... Args>
void LX_log(std::string_view format, const Args&... args) {
  LX_logWithLevel<T>(30, format, args...);
}
template <class T, class... Args>
  requires std::derived_from<T, NSObject>
void LX_log(const T* object, std::string_view format, const Args&... args) {
  LX_logWithLevel(object, 30, format, args...);
}
template <class T, class... Args>
void LX_log(const RefPtr<T>& object, std::string_view format, const Args&... args) {
  LX_logWithLevel(object.get(), 30, format, args...);
}
template <class T, class... Args>
void LX_log(const Ref<T>& object, std::string_view format, const Args&... args) {
  LX_logWithLevel(object.get(), 30, format, args...);
}
