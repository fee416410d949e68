/*
 * Defines the three error-domain strings, each holding the same text as its name.
 */
#include "foundation/NSErrorDomain.h"

const Ref<NSString>& NSPOSIXErrorDomain = NSStringConstant("NSPOSIXErrorDomain");
const Ref<NSString>& NSURLErrorDomain = NSStringConstant("NSURLErrorDomain");
const Ref<NSString>& NSCocoaErrorDomain = NSStringConstant("NSCocoaErrorDomain");
