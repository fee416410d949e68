// The platform's null placeholder: one object that stands for "nothing"
// inside containers, which never hold a null pointer.
#pragma once

#include "foundation/NSObject.h"

class NSNull final : public NSObject {
  NS_OBJECT_CLASS(NSNull, NSObject)

 public:
  explicit NSNull(CreateKey key) : NSObject(key) {}

  // The one instance.
  static Ref<NSNull> null();

  RefPtr<NSString> description() const override;
};
