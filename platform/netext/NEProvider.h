// The base of the providers that the tunnel framework runs, and the call
// that hands a process over to the framework.
#pragma once

#include <functional>

#include "foundation/NSObject.h"

class NEProvider : public NSObject {
  NS_OBJECT_CLASS(NEProvider, NSObject)

 public:
  explicit NEProvider(CreateKey key) : NSObject(key) {}

  // Hands the process to the framework: raises the open-file limit to the
  // hard one, removes what an earlier, killed run left in the routing
  // policy, listens on the control socket (see NEServiceConfig for where)
  // and serves it from the main loop, follows the system's sleep and wake,
  // creates providers of the registered class for the tunnel that clients
  // start, and returns. The caller then parks its main thread in the main
  // loop (dispatch_main) for good. When the socket cannot be served the
  // reason is logged and the process exits with a failure status, so a
  // service manager sees it. A second call does nothing.
  static void startSystemExtensionMode();

  // The system is about to sleep; call the handler when ready. By default
  // it is called at once.
  virtual void sleepWithCompletionHandler(std::function<void()> completionHandler);
  // The system woke up. By default nothing happens.
  virtual void wake();
};
