// A value, or the status and the reason that kept it from being made; the
// stages of signing and checking hand their results on in this form.
#pragma once

#include <string>

#include "base/Result.h"
#include "security/SecBase.h"

struct SecFailure {
  OSStatus status;
  std::string reason;  // "certificate 1: certificate has expired"
};

template <class T>
using SecResult = Result<T, SecFailure>;
// For a stage that makes nothing: success, or the failure.
using SecStatus = SecResult<Ok>;
