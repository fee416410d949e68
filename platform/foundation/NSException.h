// Exceptions of the platform: a name, a reason, user information and the
// call stack captured when the exception is raised.
//
// `raise()` throws the exception as a C++ exception of type Ref<NSException>.
// One that nothing catches reaches the handler installed with
// NSSetUncaughtExceptionHandler before the process ends.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

class NSException final : public NSObject {
  NS_OBJECT_CLASS(NSException, NSObject)

 public:
  NSException(CreateKey key, Ref<NSString> name, RefPtr<NSString> reason, RefPtr<NSDictionary> userInfo)
      : NSObject(key), name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

  static Ref<NSException> exceptionWithName(Ref<NSString> name, RefPtr<NSString> reason,
                                            RefPtr<NSDictionary> userInfo = nullptr);

  const Ref<NSString>& name() const { return name_; }
  const RefPtr<NSString>& reason() const { return reason_; }
  const RefPtr<NSDictionary>& userInfo() const { return userInfo_; }
  // One string per frame, captured by raise(); null for an exception that
  // was never raised.
  RefPtr<NSArray> callStackSymbols() const { return callStackSymbols_; }

  // Captures the call stack and throws.
  [[noreturn]] void raise();

  // The reason, as on the platform.
  RefPtr<NSString> description() const override;

 private:
  Ref<NSString> name_;
  RefPtr<NSString> reason_;
  RefPtr<NSDictionary> userInfo_;
  RefPtr<NSArray> callStackSymbols_;
};

// Common exception names.
extern const Ref<NSString>& NSGenericException;
extern const Ref<NSString>& NSInvalidArgumentException;
extern const Ref<NSString>& NSFileHandleOperationException;

using NSUncaughtExceptionHandler = void(const Ref<NSException>& exception);

NSUncaughtExceptionHandler* NSGetUncaughtExceptionHandler();
void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler* handler);
