// An error: a domain, a code and user information. Handed to completion
// handlers; a null error means success.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

class NSArray;

// User-information keys of the platform.
extern const Ref<NSString>& NSLocalizedDescriptionKey;      // "NSLocalizedDescription"
extern const Ref<NSString>& NSUnderlyingErrorKey;           // "NSUnderlyingError"
extern const Ref<NSString>& NSMultipleUnderlyingErrorsKey;  // "NSMultipleUnderlyingErrorsKey"

class NSError final : public NSObject {
  NS_OBJECT_CLASS(NSError, NSObject)

 public:
  NSError(CreateKey key, Ref<NSString> domain, int64_t code, Ref<NSDictionary> userInfo)
      : NSObject(key), domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

  static Ref<NSError> errorWithDomain(Ref<NSString> domain, int64_t code, RefPtr<NSDictionary> userInfo = nullptr);
  // An error whose only user information is the message under
  // NSLocalizedDescriptionKey.
  static Ref<NSError> errorWithMessage(Ref<NSString> domain, int64_t code, std::string_view utf8Message);

  const Ref<NSString>& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const Ref<NSDictionary>& userInfo() const { return userInfo_; }

  // The text under NSLocalizedDescriptionKey; null when the error carries
  // none (its `description` then reads "The operation couldn’t be
  // completed. (DOMAIN error CODE.)").
  RefPtr<NSString> localizedDescription() const;
  // The errors under NSUnderlyingErrorKey and NSMultipleUnderlyingErrorsKey,
  // in that order; empty when there are none.
  Ref<NSArray> underlyingErrors() const;

  // Error Domain=D Code=C "message" UserInfo={...}
  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override;

 private:
  Ref<NSString> domain_;
  int64_t code_;
  Ref<NSDictionary> userInfo_;
};
