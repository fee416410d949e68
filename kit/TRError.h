// The kit's error domain and the group of error operations it adds to
// NSError.
#pragma once

#include "foundation/NSString.h"

// "TRErrorDomain": the domain of the errors this system makes itself.
extern const Ref<NSString> TRErrorDomain;
