// The kit's string and data groups `NSString(LXNetUtilities)` and
// `NSData(LXNetUtilities)`: every operation the kit adds to NSString and
// NSData, by theme. Include this header, or one themed header.
#pragma once

#include "kit/LXNetUtilities+ByteCount.h"
#include "kit/LXNetUtilities+HexData.h"
#include "kit/LXNetUtilities+Host.h"
#include "kit/LXNetUtilities+IPAddress.h"
#include "kit/LXNetUtilities+Scanning.h"
#include "kit/LXNetUtilities+Strings.h"
#include "kit/LXNetUtilities+Tokenizers.h"
