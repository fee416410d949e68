/*
 * Builds errors and reads their user information. A null userInfo becomes an empty dictionary, so
 * every method can use userInfo_ without a null check. Lookups use literal key texts that match
 * the exported constants.
 */
#include "foundation/NSError.h"

#include <functional>

#include "foundation/NSArray.h"
#include "foundation/NSFormat.h"

const Ref<NSString>& NSLocalizedDescriptionKey = NSStringConstant("NSLocalizedDescription");
const Ref<NSString>& NSUnderlyingErrorKey = NSStringConstant("NSUnderlyingError");
const Ref<NSString>& NSMultipleUnderlyingErrorsKey = NSStringConstant("NSMultipleUnderlyingErrorsKey");

Ref<NSError> NSError::errorWithDomain(Ref<NSString> domain, int64_t code, RefPtr<NSDictionary> userInfo) {
  // The dictionary is not copied; the error keeps the caller's object.
  Ref<NSDictionary> info = userInfo ? Ref<NSDictionary>::adopt(std::move(userInfo)) : NSDictionary::create();
  return makeRef<NSError>(CreateKey(), std::move(domain), code, std::move(info));
}

Ref<NSError> NSError::errorWithMessage(Ref<NSString> domain, int64_t code, std::string_view utf8Message) {
  return errorWithDomain(std::move(domain), code,
                         NSDictionary::create({{NSLocalizedDescriptionKey, NSString::fromUTF8Lossy(utf8Message)}}));
}

RefPtr<NSString> NSError::localizedDescription() const {
  return userInfo_->objectForKeyOfClass<NSString>("NSLocalizedDescription");
}

Ref<NSArray> NSError::underlyingErrors() const {
  std::vector<Ref<NSObject>> errors;
  if (auto error = userInfo_->objectForKeyOfClass<NSError>("NSUnderlyingError")) {
    // The lookup already checked the class, so the result is non-null and can become a Ref.
    errors.push_back(Ref<NSError>::adopt(std::move(error)));
  }
  if (auto many = userInfo_->objectForKeyOfClass<NSArray>("NSMultipleUnderlyingErrorsKey")) {
    for (const auto& member : *many) {
      // Members of the array that are not errors are skipped.
      if (isKindOf<NSError>(member.get())) errors.push_back(member);
    }
  }
  return NSArray::create(std::move(errors));
}

RefPtr<NSString> NSError::description() const {
  std::u16string info;
  for (const auto& [key, value] : *userInfo_) {
    if (!info.empty()) info += u", ";
    info += NSDescriptionOf(key.get())->view();
    info += u'=';
    info += NSDescriptionOf(value.get())->view();
  }
  RefPtr<NSString> message = localizedDescription();
  // An error without a message is described by its domain and code.
  if (!message) message = NSStringWithFormat("The operation couldn\u2019t be completed. (%@ error %lld.)", domain_, code_);
  // The user information is joined as "key=value" pairs separated by ", ", then passed as UTF-8
  // for %s.
  return NSStringWithFormat("Error Domain=%@ Code=%lld \"%@\" UserInfo={%s}", domain_, code_, message,
                            utf8FromUTF16(info));
}

bool NSError::isEqual(const NSObject& other) const {
  const auto* error = dynamic_cast<const NSError*>(&other);
  return error && error->code_ == code_ && error->domain_->isEqual(*domain_) && error->userInfo_->isEqual(*userInfo_);
}

// userInfo is left out of the hash, so errors that are equal still hash alike.
std::size_t NSError::hash() const { return domain_->hash() ^ std::hash<int64_t>()(code_); }
