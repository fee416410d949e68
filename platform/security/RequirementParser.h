// Compiles the text of a code requirement (the language is described in
// Requirement.h). A text outside the language does not compile; there is no
// partial result.
#pragma once

#include <string_view>

#include "security/Requirement.h"
#include "security/SecResult.h"

// Parentheses nest at most this deep.
inline constexpr int kMaxRequirementNesting = 32;

// The requirement, or errSecRequirementSyntax with where and why:
// "offset 12: expected \"generic\"".
SecResult<Requirement> compileRequirement(std::string_view text);
