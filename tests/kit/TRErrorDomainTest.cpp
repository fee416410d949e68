/*
 * Checks that the TRErrorDomain constant's text is exactly its own name.
 */
#include <gtest/gtest.h>

#include "kit/TRError.h"

TEST(TRErrorDomain, IsTheSystemsOwnDomainText) { EXPECT_EQ(TRErrorDomain->UTF8String(), "TRErrorDomain"); }
