// Code requirements: the conditions a signed program must meet, compiled
// from their text (the language is in Requirement.h).
//
//   SecRequirementRef requirement;
//   if (SecRequirementCreateWithString(text, kSecCSDefaultFlags, &requirement) != errSecSuccess) fail;
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "security/Requirement.h"
#include "security/SecBase.h"

class SecRequirement {
 public:
  explicit SecRequirement(Requirement requirement) : requirement_(std::move(requirement)) {}
  const Requirement& requirement() const { return requirement_; }

 private:
  Requirement requirement_;
};
using SecRequirementRef = std::unique_ptr<SecRequirement>;

// Compiles `text` (UTF-8). errSecRequirementSyntax for a text outside the
// language (`*requirement` is then null), errSecCodeBadFlags for flags other
// than kSecCSDefaultFlags. `reason`, when given, receives what was wrong.
OSStatus SecRequirementCreateWithString(std::string_view text, SecCSFlags flags, SecRequirementRef* requirement,
                                        std::string* reason = nullptr);
