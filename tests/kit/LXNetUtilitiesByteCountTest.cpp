/*
 * Checks how the kit turns byte counts, speeds and doubles into text; each test walks a table of
 * inputs and expected strings under SCOPED_TRACE, so a failing row names its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"

namespace {

// Units step by 1000, and the decimals grow with the unit: none for B and KB, one for MB, two for
// GB and TB. The unit is picked before rounding, so 999'999 stays in KB as "1000 KB". TB is the
// last unit, so the largest count reads "18446744.07 TB".
TEST(LXNetUtilitiesByteCount, CountsAndSpeedsInDecimalUnits) {
  struct Case {
    uint64_t count;
    std::string expected;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1.0 MB"},
      {1'234'567, "1.2 MB"},
      {999'999'999, "1000.0 MB"},
      {1'000'000'000, "1.00 GB"},
      {999'999'999'999, "1000.00 GB"},
      {1'500'000'000'000, "1.50 TB"},
      {std::numeric_limits<uint64_t>::max(), "18446744.07 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(utf8(stringFromByteCount(c.count)), c.expected);
    EXPECT_EQ(utf8(speedStringFromByteCount(c.count)), c.expected + "/s");
  }
}

// The second argument caps the number's characters. For 123'456'789 that gives "123.46" in 6,
// "123.5" in 5 and "123" in 3, and the whole part is never cut, so 2, 0 and -1 also give "123".
// Counts under 1000 B still show in KB, so 501 rounds to "1 KB".
TEST(LXNetUtilitiesByteCount, CountsWithAFittedNumber) {
  struct Case {
    uint64_t count;
    int32_t maximum;
    std::string expected;
  } cases[] = {
      {0, 3, "0 KB"},
      {1, 3, "0 KB"},
      {501, 3, "1 KB"},
      {999'999, 3, "1000 KB"},
      {999'999, 0, "1000 KB"},
      {1'234'567, 3, "1.2 MB"},
      {1'234'567, 4, "1.23 MB"},
      {123'456'789, 6, "123.46 MB"},
      {123'456'789, 5, "123.5 MB"},
      {123'456'789, 3, "123 MB"},
      {123'456'789, 2, "123 MB"},
      {123'456'789, 0, "123 MB"},
      {2'500'000'000, 4, "2.50 GB"},
      {5'000'000'000'000'000, 4, "5000 TB"},
      {123'456'789, -1, "123 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.maximum));
    EXPECT_EQ(utf8(stringFromByteCount(c.count, c.maximum)), c.expected);
  }
}

// The width counts the sign and the point, so -3.14159 in 4 is "-3.1".
TEST(LXNetUtilitiesByteCount, DoubleFittedToAWidth) {
  struct Case {
    double value;
    int32_t maximum;
    std::string expected;
  } cases[] = {
      {3.14159, 4, "3.14"},
      {3.14159, 3, "3.1"},
      {3.14159, 1, "3"},
      {3.14159, 0, "3"},
      {-3.14159, 5, "-3.14"},
      {-3.14159, 4, "-3.1"},
      {99.96, 5, "99.96"},
      {99.96, 4, "100"},  // "100.0" is one too long
      {9.996, 4, "10.0"},  // lengths are of the rounded texts

      {12345.678, 2, "12346"},  // never cut
      {3.14159, std::numeric_limits<int32_t>::max(), "3.14"},
      {3.14159, -1, "3"},
      {std::numeric_limits<double>::infinity(), 1, "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.maximum));
    EXPECT_EQ(utf8(stringWithDouble(c.value, c.maximum)), c.expected);
  }
}

}  // namespace
