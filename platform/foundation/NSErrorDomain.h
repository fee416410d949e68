// The platform's own error domains. Errors of other libraries and of the
// system arrive in these domains; code that classifies errors compares a
// domain with them as whole strings.
#pragma once

#include "foundation/NSString.h"

// "NSPOSIXErrorDomain": the code is an errno value of the host.
extern const Ref<NSString>& NSPOSIXErrorDomain;
// "NSURLErrorDomain": URL loading; codes such as -1000 (bad URL) and -1002
// (unsupported URL).
extern const Ref<NSString>& NSURLErrorDomain;
// "NSCocoaErrorDomain": the Foundation layer's own errors (files, coding).
extern const Ref<NSString>& NSCocoaErrorDomain;
