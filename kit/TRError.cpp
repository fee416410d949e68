#include "kit/TRError.h"

const Ref<NSString> TRErrorDomain = "TRErrorDomain"_ns;
