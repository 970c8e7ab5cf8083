#include <gtest/gtest.h>
TEST(Hq, Nothing) {}
