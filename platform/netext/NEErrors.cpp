/*
 * Builds NSErrors in the framework's own domain from a code and a UTF-8 message.
 */
#include "netext/NEErrors.h"

const Ref<NSString>& NETunnelErrorDomain = NSStringConstant("NETunnelErrorDomain");

Ref<NSError> NETunnelError(NETunnelErrorCode code, std::string_view utf8Message) {
  return NSError::errorWithMessage(NETunnelErrorDomain, code, utf8Message);
}
