/*
 * Puts compileRequirement behind the status-code interface: it checks the out-pointer and flags,
 * then hands the compiled requirement's ownership to the caller.
 */
#include "security/SecRequirement.h"

#include "security/RequirementParser.h"

OSStatus SecRequirementCreateWithString(std::string_view text, SecCSFlags flags, SecRequirementRef* requirement,
                                        std::string* reason) {
  if (!requirement) return errSecCodeBadArgument;
  // Reset before the flag check so that on every later failure the caller's pointer is null.
  requirement->reset();
  if (flags != kSecCSDefaultFlags) return errSecCodeBadFlags;
  auto compiled = compileRequirement(text);
  if (!compiled) {
    if (reason) *reason = compiled.error().reason;
    return compiled.error().status;
  }
  *requirement = std::make_unique<SecRequirement>(std::move(compiled).value());
  return errSecSuccess;
}
