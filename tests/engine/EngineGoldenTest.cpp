#include <gtest/gtest.h>

#include "engine/Engine.h"

TEST(Placeholder, Builds) { EXPECT_EQ(mb2::kNumParameters, 10); }
