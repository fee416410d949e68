// The kit's error domain and the group of error operations it adds to
// NSError (NSError(TRError)): predicates that classify an error by domain and
// code, and `errorPrintDescription`, one line of text for a user.
//
// Like messages to a null object on the platform, every operation given a
// null error answers false (or null).
#pragma once

#include <cstdint>

#include "foundation/NSError.h"
#include "foundation/NSString.h"

// "TRErrorDomain": the domain of the errors this system makes itself.
extern const Ref<NSString>& TRErrorDomain;

// In NSPOSIXErrorDomain or the network library's "kNWErrorDomainPOSIX".
[[nodiscard]] bool isPOSIXError(const RefPtr<NSError>& error);
// TRErrorDomain, codes 100 to 109.
[[nodiscard]] bool isDNSFailed(const RefPtr<NSError>& error);
// POSIX errors with the host's errno values.
[[nodiscard]] bool isConnectionRefused(const RefPtr<NSError>& error);               // ECONNREFUSED
[[nodiscard]] bool isNoRouteToHost(const RefPtr<NSError>& error);                   // EHOSTUNREACH
[[nodiscard]] bool isSocketRSTError(const RefPtr<NSError>& error);                  // ECONNRESET
[[nodiscard]] bool isTimeoutError(const RefPtr<NSError>& error);                    // ETIMEDOUT
[[nodiscard]] bool isAddressFamilyNotSupportedError(const RefPtr<NSError>& error);  // EAFNOSUPPORT
[[nodiscard]] bool isCannotAssignAddressError(const RefPtr<NSError>& error);        // EADDRNOTAVAIL
// TRErrorDomain, code 80.
[[nodiscard]] bool isTLSClosedGracefulError(const RefPtr<NSError>& error);
// TRErrorDomain and exactly this code.
[[nodiscard]] bool TR_isTRErrorCode(const RefPtr<NSError>& error, int32_t code);
// The error's domain is equal to `domain` by the domain's own isEqual, and
// the code is `code`.
[[nodiscard]] bool LX_isErrorInDomain(const RefPtr<NSError>& error, const RefPtr<NSObject>& domain, int64_t code);

// One line describing the error for a user, by the first of these that fits:
//  - TRErrorDomain with a localized description: the description;
//  - "LXSimpleError": the localized description (null when there is none);
//  - known iCloud, URL and App Store failures: a fixed sentence in English or
//    Simplified Chinese (the first preferred language decides), or the main
//    bundle's "LocalizedString" table entry for the English sentence;
//  - else "description (DOMAIN:CODE)" or "DOMAIN:CODE" (DOMAIN is "POSIX"
//    for POSIX errors), followed by " [...]" with the description of the
//    first underlying error, if any.
//
//   «A (X:1) [B (Y:2) [C (Z:3)]]» for a chain of three errors.
[[nodiscard]] RefPtr<NSString> errorPrintDescription(const RefPtr<NSError>& error);
