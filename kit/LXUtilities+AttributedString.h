// `NSMutableAttributedString(LXUtilities)`: appending plain text with
// attributes.
#pragma once

#include "foundation/NSAttributedString.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

// Appends the string to the receiver, carrying exactly the attributes (none
// when they are null). Does nothing for a null receiver.
void appendString(const RefPtr<NSMutableAttributedString>& receiver, const NSString& string,
                  const RefPtr<NSDictionary>& attributes);
