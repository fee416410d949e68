// The dispatch calls the tunnel extension makes, under their usual names:
// the main queue and its loop, work queued on it, once-only initialisation,
// and a source that reports a process's exit.
//
//   dispatch_source_t watch = dispatch_source_create(
//       DISPATCH_SOURCE_TYPE_PROC, pid, DISPATCH_PROC_EXIT, dispatch_get_main_queue());
//   dispatch_source_set_event_handler(watch, [] { ... });
//   dispatch_resume(watch);
//
// Blocks are std::function objects. Sources are shared objects (RefPtr);
// see ProcessExitSource.h for what a source does when its last owner lets
// go of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DispatchLoop;
class ProcessExitSource;

using dispatch_block_t = std::function<void()>;

// A queue; only the main queue exists. It lives as long as the process.
struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;

// The queue served by the main loop (dispatch_main).
dispatch_queue_t dispatch_get_main_queue();

// Queues the block on the queue; it runs after every block queued before it.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

// Parks the calling thread in the main loop for the rest of the process's
// life.
[[noreturn]] void dispatch_main();

// Once-only initialisation: `static dispatch_once_t token;` and every caller
// of dispatch_once(&token, ...) returns only after the one run of the block
// has finished.
using dispatch_once_t = std::once_flag;
void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block);

// Kinds of source; only process events are served.
enum class dispatch_source_type_t { proc };
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_PROC = dispatch_source_type_t::proc;

// Process events; only the exit is served.
inline constexpr unsigned long DISPATCH_PROC_EXIT = 0x80000000UL;

using dispatch_source_t = std::shared_ptr<ProcessExitSource>;

// A source of the given type on `handle` (for DISPATCH_SOURCE_TYPE_PROC, a
// process identifier widened with its sign) reporting the events in `mask`
// on `queue` (null: the main queue). The source starts suspended. Returns
// null for a mask that holds anything but DISPATCH_PROC_EXIT or nothing.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue);

// Sets the block that runs on the source's queue when its event happens;
// replaces the one set before. A null source is ignored.
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler);

// Arms a suspended source; a source already armed is left as it is.
void dispatch_resume(const dispatch_source_t& source);

// Stops the source: its event handler does not run from now on, even for an
// event already queued, and the handler is let go of.
void dispatch_source_cancel(const dispatch_source_t& source);
