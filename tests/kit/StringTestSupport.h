// Helpers shared by the string tests: readable text of a possibly null
// string, and a string from UTF-16 units that may hold U+0000.
#pragma once

#include <string>
#include <string_view>

#include "foundation/NSString.h"

inline std::string utf8(const RefPtr<NSString>& string) { return string ? string->UTF8String() : "(null)"; }

inline RefPtr<NSString> ns(std::u16string_view units) { return NSString::create(units); }
