#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/NSDate.h"
#include "foundation/NSString.h"

namespace {

// Dates with a calendar form are written as UTC; those without one (not a
// number, infinite, or in a year no calendar in the C library reaches) by
// their seconds, never as some other date.
TEST(NSDate, DescriptionOfEveryDate) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* description;
  } cases[] = {
      {0, "1970-01-01 00:00:00 +0000"},
      {1700000000.75, "2023-11-14 22:13:20 +0000"},
      {-0.5, "1969-12-31 23:59:59 +0000"},
      {253402300800.0, "10000-01-01 00:00:00 +0000"},
      {1e17, "1e+17 seconds since 1970-01-01 00:00:00 +0000"},  // past the largest year an int holds
      {-1e17, "-1e+17 seconds since 1970-01-01 00:00:00 +0000"},
      {1e20, "1e+20 seconds since 1970-01-01 00:00:00 +0000"},  // past time_t
      {-1e20, "-1e+20 seconds since 1970-01-01 00:00:00 +0000"},
      {9223372036854775808.0, "9223372036854775808 seconds since 1970-01-01 00:00:00 +0000"},
      {kInfinity, "inf seconds since 1970-01-01 00:00:00 +0000"},
      {-kInfinity, "-inf seconds since 1970-01-01 00:00:00 +0000"},
      {std::nan(""), "nan seconds since 1970-01-01 00:00:00 +0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(NSDate::dateWithTimeIntervalSince1970(c.seconds)->description()->UTF8String(), c.description);
  }
}

}  // namespace
