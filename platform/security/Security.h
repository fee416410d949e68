// The code-signing services in one include: static code objects, code
// requirements, trust anchors and their statuses.
#pragma once

#include "security/SecBase.h"
#include "security/SecRequirement.h"
#include "security/SecStaticCode.h"
#include "security/SecTrustAnchor.h"
