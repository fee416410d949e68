// A program that logs while it ends, for the logger's tests: from a static
// object's destructor, from a thread-local object's destructor, and from a
// worker thread that is still logging while main returns.
//
//   kit_logs_while_exiting LOGFILE
//
// Every line is "[ExitProbe] " and one of: "worker", "thread-local
// destructor, (null)", "racing <n>", "main returns", "static destructor,
// (null) <null> NSCocoaErrorDomain at exit". Before its line the static
// destructor points the logger at the same file again and makes an error,
// so the file manager and the shared objects and constants of the
// Foundation layer are used after main too.
#include <atomic>
#include <thread>

#include "foundation/NSError.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSNull.h"
#include "kit/LXLogger.h"

namespace {

class ExitProbe final : public NSObject {
  NS_OBJECT_CLASS(ExitProbe, NSObject)

 public:
  explicit ExitProbe(CreateKey key) : NSObject(key) {}
};

const char* logPath = nullptr;  // main's argument, which outlives every destructor

struct LogsWhenDestroyed {
  const char* where;
  // "%@" of a null object: the formatting's own text for null is used too.
  ~LogsWhenDestroyed() { LX_log<ExitProbe>("%s destructor, %@", where, RefPtr<NSObject>()); }
};

struct SetsThePathAndLogsWhenDestroyed {
  ~SetsThePathAndLogsWhenDestroyed() {
    if (logPath) LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(logPath));
    // An error made here uses the layer's string constants (its domain, the
    // description key).
    Ref<NSError> error = NSError::errorWithMessage(NSCocoaErrorDomain, 4, "at exit");
    LX_log<ExitProbe>("static destructor, %@ %@ %@ %@", RefPtr<NSObject>(), NSNull::null(), error->domain(),
                      error->localizedDescription());
  }
};

// Made before main, so destroyed after whatever the logger and the
// Foundation layer made on first use, had it been destroyed at all.
SetsThePathAndLogsWhenDestroyed staticObject;

std::atomic<int> racingLines{0};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  logPath = argv[1];
  LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(logPath));
  (void)NSNull::null();

  std::thread([] {
    // Made before the thread's first line, so destroyed after what that
    // line made for the thread.
    thread_local LogsWhenDestroyed threadObject{"thread-local"};
    (void)threadObject.where;
    LX_log<ExitProbe>("worker");
  }).join();

  std::thread([] {
    for (int i = 0;; ++i) {
      LX_log<ExitProbe>("racing %d", i);
      racingLines.fetch_add(1);
    }
  }).detach();
  while (racingLines < 20) std::this_thread::yield();

  LX_log<ExitProbe>("main returns");
  return 0;
}
