#include "foundation/NSStringCase.h"

#include <unicode/ustring.h>

#include <string>

Ref<NSString> lowercaseString(const NSString& string) {
  const std::u16string_view units = string.view();
  // Room for a few expansions; when ICU needs more it says how much, and the
  // second attempt has exactly that.
  std::u16string out(units.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), units.data(),
                                        static_cast<int32_t>(units.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    return NSString::create(std::move(out));
  }
  return NSString::create(units);
}
