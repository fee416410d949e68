// General helpers on the platform's objects, numbers, exceptions and
// bundles: class names, the null-placeholder test, one kit association per
// object, a process-wide set that keeps objects alive, a counted loop,
// keyed archives with secure coding, exception texts and bundle versions.
//
// Like messages to a null object on the platform, every operation given a
// null receiver does nothing and answers false, 0 or null.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/NSBundle.h"
#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSException.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

// NSObject(LXLogger)

// The plain name of class T ("PacketTunnelProvider").
template <class T>
[[nodiscard]] Ref<NSString> className() {
  return NSString::fromUTF8Lossy(T::kClassName);
}
// The name of the object's own class (a subclass's name for a subclass).
[[nodiscard]] RefPtr<NSString> className(const RefPtr<NSObject>& object);

// False for the NSNull singleton and for a null object; true otherwise.
[[nodiscard]] bool LX_notNull(const RefPtr<NSObject>& object);

// The one value that the kit keeps with an object. All three operations use
// one key, so an object has at most one kit association.
[[nodiscard]] RefPtr<NSObject> LX_associatedObject(const RefPtr<NSObject>& object);
// Keeps the value with a strong reference; null removes the association.
void LX_setAssociatedObject(const RefPtr<NSObject>& object, const RefPtr<NSObject>& value);
// Keeps the value without a reference; once the value is freed the read
// gives null. Null removes the association.
void LX_setAssociatedObjectWeak(const RefPtr<NSObject>& object, const RefPtr<NSObject>& value);

// The object's address, as "%p" writes it ("0x55d0c3a8e2b0").
[[nodiscard]] RefPtr<NSString> LX_addressToHexString(const RefPtr<NSObject>& object);

// Keeps the object alive in a process-wide set until LX_releaseReference.
// Membership follows equality: holding one string and releasing another,
// equal string ends the hold. There is no count: one release ends any
// number of holds.
void LX_holdReference(const RefPtr<NSObject>& object);
void LX_releaseReference(const RefPtr<NSObject>& object);

// The object as a keyed archive with secure coding, or null: also for an
// archive larger than decoding reads (LX_deserializationWithData would
// refuse it). A failure is logged at level 20 under the module of the
// object's own class.
[[nodiscard]] RefPtr<NSData> LX_serializationToData(const RefPtr<NSObject>& object);

// The object of class T in a keyed archive, decoded with secure coding (T is
// the only class allowed at the top). Null for null data, data that is no
// such archive, and an archive of another class; nothing is logged.
template <class T>
[[nodiscard]] RefPtr<T> LX_deserializationWithData(const RefPtr<NSData>& data) {
  if (!data) return nullptr;
  return NSKeyedUnarchiver::unarchivedObjectOfClass<T>(*data, nullptr);
}

// NSNumber(LXUtilities)

// Calls the callback with 0, 1, ... up to the number's intValue minus 1, in
// order, on the calling thread. Nothing for a count of 0 or less, a null
// number or a null callback.
void LX_forLoop(const RefPtr<NSNumber>& number, const std::function<void(int32_t)>& callback);

// NSException(LXUtilities)

// "Call stack: <symbols>, slide 0x<slide> load addr 0x<header>": the
// exception's call-stack symbols, then the load slide and the header address
// of the main executable.
[[nodiscard]] RefPtr<NSString> LX_callStackLog(const RefPtr<NSException>& exception);
// The description, one newline, then LX_callStackLog.
[[nodiscard]] RefPtr<NSString> LX_exceptionReport(const RefPtr<NSException>& exception);

// NSBundle(LXUtilities)

// What the information dictionary holds under "CFBundleVersion" and
// "CFBundleShortVersionString"; null when the key is absent.
[[nodiscard]] RefPtr<NSObject> LX_version(const RefPtr<NSBundle>& bundle);
[[nodiscard]] RefPtr<NSObject> LX_shortVersionString(const RefPtr<NSBundle>& bundle);
