#include "foundation/NSNull.h"

#include "foundation/NSString.h"

Ref<NSNull> NSNull::null() {
  static const Ref<NSNull> instance = makeRef<NSNull>(CreateKey());
  return instance;
}

RefPtr<NSString> NSNull::description() const { return "<null>"_ns; }
