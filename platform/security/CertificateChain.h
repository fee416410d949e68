// Trust in a signer: its chain to the trust anchor, and what a requirement
// can ask of the chain's certificates.
//
// The chain is built from the signer's certificate through the certificates
// the signature carries to the one trust anchor: no system store, no other
// root. The checks are OpenSSL's (signatures, CA constraints, validity
// dates at the time of the check), with one exception: OpenSSL refuses any
// critical extension it does not know, while signing certificates carry the
// platform's own; those are left to checkCriticalExtensions.
#pragma once

#include <vector>

#include "security/OpenSSLPtr.h"
#include "security/Requirement.h"
#include "security/SecResult.h"

// The verified chain, leaf first, the anchor last.
SecResult<X509StackPtr> verifyChainToAnchor(X509* leaf, STACK_OF(X509) * carried, X509* anchor);

// A code-signing leaf: the code-signing extended key usage, and exactly one
// organisational unit (the team) in its subject. errSecCodeUntrusted else.
SecStatus checkSigningLeaf(X509* leaf);

// What the requirement evaluation needs of each certificate.
CertificateFacts factsOf(X509* certificate);

// Each unknown critical extension of the chain must be named, at its
// position, by the requirement (a null requirement names none).
// errSecCodeUntrusted naming the first one that is not.
SecStatus checkCriticalExtensions(const std::vector<CertificateFacts>& chain, const Requirement* requirement);
