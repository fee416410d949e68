// The platform's main-thread test: the main thread is the process's first
// thread, the one that ran main().
#pragma once

namespace NSThread {
bool isMainThread();
}
