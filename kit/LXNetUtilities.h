// The kit's string group `NSString(LXNetUtilities)`: every operation the kit
// adds to NSString, by theme. Include this header, or one themed header.
#pragma once

#include "kit/LXNetUtilities+Scanning.h"
#include "kit/LXNetUtilities+Strings.h"
#include "kit/LXNetUtilities+Tokenizers.h"
