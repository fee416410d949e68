#include "netext/NEProvider.h"

void NEProvider::sleepWithCompletionHandler(std::function<void()> completionHandler) {
  if (completionHandler) completionHandler();
}

void NEProvider::wake() {}
