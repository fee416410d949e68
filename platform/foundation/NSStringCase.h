// Case mapping of whole strings, as the platform's lowercaseString does it:
// full Unicode mapping, independent of the user's locale. The result may be
// longer than the text («İ» becomes «i» and U+0307).
#pragma once

#include "foundation/NSString.h"

[[nodiscard]] Ref<NSString> lowercaseString(const NSString& string);
