// The status codes and flags of the code-signing services.
//
// Every operation answers an OSStatus: errSecSuccess (0) or one of the
// negative codes below, which say which stage refused.
#pragma once

#include <cstdint>

using OSStatus = int32_t;
using SecCSFlags = uint32_t;

inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
// Check the code's signature without the resource files of its bundle. An
// executable here has no bundle resources, so the flag changes nothing.
inline constexpr SecCSFlags kSecCSDoNotValidateResources = 4;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecCodeBadFlags = -71001;         // a flag this operation does not know
inline constexpr OSStatus errSecCodeBadArgument = -71002;      // a missing object or argument
inline constexpr OSStatus errSecCodeNotFound = -71003;         // no regular file at the path
inline constexpr OSStatus errSecCodeIOError = -71004;          // the file could not be read
inline constexpr OSStatus errSecCodeUnsigned = -71005;         // no signature is attached
inline constexpr OSStatus errSecCodeMalformed = -71006;        // the signature block cannot be read
inline constexpr OSStatus errSecCodeSignatureInvalid = -71007; // it does not sign these bytes
inline constexpr OSStatus errSecCodeUntrusted = -71008;        // its certificates are not acceptable
inline constexpr OSStatus errSecCodeNoTrustAnchor = -71009;    // no trust anchor to check against
inline constexpr OSStatus errSecRequirementSyntax = -71010;    // the requirement text does not compile
inline constexpr OSStatus errSecRequirementUnsatisfied = -71011;
inline constexpr OSStatus errSecCodeSigningFailed = -71012;    // a signature could not be made

// A short English text for a status ("code is not signed").
const char* SecStatusDescription(OSStatus status);
