/*
 * Carries the dispatch calls onto DispatchLoop and ProcessExitSource: a queue is only a reference
 * to a loop, the one queue made here is the main loop's, and a null queue stands for it. The only
 * kind of source is one that reports a process's exit.
 */
#include "dispatch/dispatch.h"

#include "dispatch/DispatchLoop.h"
#include "dispatch/ProcessExitSource.h"

struct dispatch_queue_s {
  DispatchLoop& loop;
};

dispatch_queue_t dispatch_get_main_queue() {
  static dispatch_queue_s mainQueue{DispatchLoop::main()};
  return &mainQueue;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  if (queue == nullptr) queue = dispatch_get_main_queue();
  queue->loop.async(std::move(block));
}

void dispatch_main() { DispatchLoop::main().runForever(); }

void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block) {
  // std::call_once marks the predicate done only when the block returns; a block that throws lets
  // a later call try again.
  std::call_once(*predicate, [&] {
    if (block) block();
  });
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue) {
  // Any other type, an empty mask or a bit besides DISPATCH_PROC_EXIT gives no source.
  if (type != DISPATCH_SOURCE_TYPE_PROC || (mask & ~DISPATCH_PROC_EXIT) != 0 || mask == 0) return nullptr;
  if (queue == nullptr) queue = dispatch_get_main_queue();
  // The handle carries a pid_t widened with its sign; narrowing gives it back.
  return ProcessExitSource::create(static_cast<pid_t>(handle), queue->loop);
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  if (source) source->setEventHandler(std::move(handler));
}

void dispatch_resume(const dispatch_source_t& source) {
  if (source) source->resume();
}

void dispatch_source_cancel(const dispatch_source_t& source) {
  if (source) source->cancel();
}
