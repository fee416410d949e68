// The errors the extension makes itself: domain TRErrorDomain, code 0, and
// the message as the only user information (under NSLocalizedDescriptionKey).
#pragma once

#include <string_view>

#include "foundation/NSError.h"
#include "kit/TRError.h"

inline Ref<NSError> extensionError(std::string_view message) {
  return NSError::errorWithMessage(TRErrorDomain, 0, message);
}
