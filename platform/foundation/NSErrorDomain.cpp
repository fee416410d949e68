#include "foundation/NSErrorDomain.h"

const Ref<NSString> NSPOSIXErrorDomain = "NSPOSIXErrorDomain"_ns;
const Ref<NSString> NSURLErrorDomain = "NSURLErrorDomain"_ns;
const Ref<NSString> NSCocoaErrorDomain = "NSCocoaErrorDomain"_ns;
