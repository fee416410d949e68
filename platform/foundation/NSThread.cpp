#include "foundation/NSThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// Bumped in the child of every fork, where the forking thread becomes the
// main thread; a thread's cached answer is good for one generation.
std::atomic<unsigned> forkGeneration{1};

void forgetAfterFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, &forgetAfterFork);

}  // namespace

bool NSThread::isMainThread() {
  // The main thread's id is the process id. Asking costs two system calls,
  // and the logger asks for every line, so each thread remembers.
  thread_local unsigned cachedGeneration = 0;
  thread_local bool cachedAnswer = false;
  const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
  if (cachedGeneration != generation) {
    cachedAnswer = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    cachedGeneration = generation;
  }
  return cachedAnswer;
}
