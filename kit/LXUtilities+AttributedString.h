// `NSMutableAttributedString(LXUtilities)`: appending plain text with
// attributes.
#pragma once

#include "foundation/NSAttributedString.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

// Appends the string to the receiver, carrying exactly the attributes as they
// are at the call (none when they are null): a later change to a mutable
// dictionary does not reach the appended text. Does nothing for a null
// receiver.
void appendString(const RefPtr<NSMutableAttributedString>& receiver, const NSString& string,
                  const RefPtr<NSDictionary>& attributes);
