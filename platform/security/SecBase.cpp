/*
 * Maps each status code of the code-signing services to a short English description for messages
 * and logs.
 */
#include "security/SecBase.h"

const char* SecStatusDescription(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "no error";
    case errSecCodeBadFlags: return "invalid flags";
    case errSecCodeBadArgument: return "missing argument";
    case errSecCodeNotFound: return "code not found";
    case errSecCodeIOError: return "code could not be read";
    case errSecCodeUnsigned: return "code is not signed";
    case errSecCodeMalformed: return "signature is malformed";
    case errSecCodeSignatureInvalid: return "signature does not match the code";
    case errSecCodeUntrusted: return "signing certificates are not trusted";
    case errSecCodeNoTrustAnchor: return "no trust anchor";
    case errSecRequirementSyntax: return "requirement does not compile";
    case errSecRequirementUnsatisfied: return "code does not satisfy the requirement";
    case errSecCodeSigningFailed: return "code could not be signed";
    // Any value not listed, positive ones included, gets the same fallback; every result is a
    // string literal the caller must not free.
    default: return "unknown status";
  }
}
