/*
 * Defines the exception names, raising, and the path an uncaught exception takes. raise() stores
 * the call stack in the exception, then throws it as a Ref<NSException> built from the object's
 * own shared pointer. The first NSSetUncaughtExceptionHandler call installs a terminate handler
 * and keeps the previous one. When an exception escapes, that handler passes any NSException to
 * the stored handler, then chains to the previous handler and aborts.
 */
#include "foundation/NSException.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

const Ref<NSString>& NSGenericException = NSStringConstant("NSGenericException");
const Ref<NSString>& NSInvalidArgumentException = NSStringConstant("NSInvalidArgumentException");
const Ref<NSString>& NSFileHandleOperationException = NSStringConstant("NSFileHandleOperationException");

namespace {

std::atomic<NSUncaughtExceptionHandler*> uncaughtHandler{nullptr};
std::terminate_handler previousTerminateHandler = nullptr;

// Runs when an exception leaves a thread's outermost frame: an NSException
// goes to the installed handler before the process ends.
[[noreturn]] void terminateWithUncaughtException() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing is the only way to see the type held by an exception_ptr; anything but
      // Ref<NSException> falls into catch (...).
      std::rethrow_exception(current);
    } catch (const Ref<NSException>& exception) {
      if (NSUncaughtExceptionHandler* handler = uncaughtHandler.load()) handler(exception);
    } catch (...) {
    }
  }
  // The handler replaced at installation still runs; abort ends the process if it returns or was
  // null.
  if (previousTerminateHandler) previousTerminateHandler();
  std::abort();
}

Ref<NSArray> captureCallStack() {
  void* frames[128];
  const int count = backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  std::vector<Ref<NSObject>> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(NSString::fromUTF8Lossy(symbols ? symbols.get()[i] : "?"));
  }
  return NSArray::create(std::move(lines));
}

}  // namespace

Ref<NSException> NSException::exceptionWithName(Ref<NSString> name, RefPtr<NSString> reason,
                                                RefPtr<NSDictionary> userInfo) {
  return makeRef<NSException>(CreateKey(), std::move(name), std::move(reason), std::move(userInfo));
}

void NSException::raise() {
  callStackSymbols_ = captureCallStack();
  throw Ref<NSException>::adopt(std::static_pointer_cast<NSException>(shared_from_this()));
}

RefPtr<NSString> NSException::description() const { return NSDescriptionOf(reason_.get()); }

NSUncaughtExceptionHandler* NSGetUncaughtExceptionHandler() { return uncaughtHandler.load(); }

void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler* handler) {
  static std::once_flag installed;
  // call_once keeps a second call from saving this very handler as the previous one, which would
  // recurse forever.
  std::call_once(installed, [] { previousTerminateHandler = std::set_terminate(terminateWithUncaughtException); });
  uncaughtHandler.store(handler);
}
