// SPDX-License-Identifier: MIT
// The orders of the input names: byte order as always, and natural order, in which runs of
// digits compare as numbers.
#include "kafto/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kafto::program {
namespace {

using Names = std::vector<std::string>;

Names sorted(Names names, bool natural) {
    std::sort(names.begin(), names.end(), natural ? natural_order_before : byte_order_before);
    return names;
}

TEST(NaturalOrder, DigitRunsCompareByTheirValue) {
    const Names names = {"f10.png", "F2.png", "f1.png", "F100.png", "f9.png"};
    EXPECT_EQ(sorted(names, false), (Names{"f1.png", "f10.png", "F100.png", "F2.png", "f9.png"}));
    EXPECT_EQ(sorted(names, true), (Names{"f1.png", "F2.png", "f9.png", "f10.png", "F100.png"}));
}

TEST(NaturalOrder, EveryRunCountsAndEqualValuesFallBackToBytes) {
    // Second run decides; longer than any integer type; zeros in front change nothing but the
    // fall-back; text after a number.
    EXPECT_EQ(sorted({"s2_10", "s2_9", "s10_1"}, true), (Names{"s2_9", "s2_10", "s10_1"}));
    EXPECT_EQ(sorted({"100000000000000000000", "99999999999999999999"}, true),
              (Names{"99999999999999999999", "100000000000000000000"}));
    EXPECT_EQ(sorted({"x1", "x01", "x001"}, true), (Names{"x001", "x01", "x1"}));
    EXPECT_EQ(sorted({"a1b", "a1", "a1a"}, true), (Names{"a1", "a1a", "a1b"}));
    EXPECT_EQ(sorted({"B.TGA", "a.tga", "A.TGA"}, true), (Names{"A.TGA", "a.tga", "B.TGA"}));
}

TEST(NaturalOrder, DifferenceFromByteOrderNamesTheFirstPair) {
    const auto difference = natural_order_difference(sorted({"1.png", "10.png", "2.png"}, false));
    ASSERT_TRUE(difference);
    EXPECT_EQ(difference->first, "10.png");
    EXPECT_EQ(difference->second, "2.png");
    EXPECT_FALSE(natural_order_difference(sorted({"01.png", "02.png", "10.png"}, false)));
    EXPECT_FALSE(natural_order_difference(Names{"only.png"}));
}

} // namespace
} // namespace kafto::program
