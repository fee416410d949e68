/*
 * This provides one shared NSNull, created on first use, never destroyed, and described as
 * "<null>".
 */
#include "foundation/NSNull.h"

#include "base/NoDestructor.h"
#include "foundation/NSString.h"

Ref<NSNull> NSNull::null() {
  static const NoDestructor<Ref<NSNull>> instance(makeRef<NSNull>(CreateKey()));
  return *instance;
}

RefPtr<NSString> NSNull::description() const { return "<null>"_ns; }
