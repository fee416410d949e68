// The tunnel helper's entry point: hand the process to the tunnel framework,
// then park the main thread in the dispatch main loop for good. The logger
// was set up before main, by the provider class's load hook.
#include "dispatch/dispatch.h"
#include "foundation/NSLog.h"
#include "netext/NEProvider.h"

int main() {
  NSLog("Tarvo Mac NE started");
  NEProvider::startSystemExtensionMode();
  dispatch_main();
}
