// NSLog: one line to standard error and the same text to the unified log.
#pragma once

#include "foundation/NSFormat.h"

void NSLogString(const NSString& message);

template <class... Args>
void NSLog(std::string_view format, const Args&... args) {
  NSLogString(*NSStringWithFormat(format, args...));
}
