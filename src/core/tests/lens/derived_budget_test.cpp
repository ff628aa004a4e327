/*
 * Pins down the arithmetic that limits memory for derived lens data: spending goes to a budget's
 * own share first and then to a reserve it shares by reference, and the size estimate counts heap
 * contents on top of the struct itself.
 */
#include "src/core/lens/derived_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelon_core {
namespace {

using support::json::Value;

TEST(DerivedBudget, TakesFromTheOwnShareThenTheReserve) {
    std::size_t reserve = 10;
    DerivedBudget budget(5, reserve);
    EXPECT_TRUE(budget.take(3));
    EXPECT_EQ(budget.left(), 2u);
    // 2 of the 4 come from what is left of the own share, the other 2 from the reserve: 10 - 2 =
    // 8.
    EXPECT_TRUE(budget.take(4));
    EXPECT_EQ(budget.left(), 0u);
    EXPECT_EQ(reserve, 8u);
    EXPECT_FALSE(budget.take(9));  // nothing is taken
    EXPECT_EQ(reserve, 8u);
    EXPECT_TRUE(budget.take(8));
    EXPECT_EQ(reserve, 0u);

    DerivedBudget alone(5);
    EXPECT_FALSE(alone.take(6));
    EXPECT_EQ(alone.left(), 5u);
}

TEST(ApproximateSize, CountsTextsListsValuesAndNestedProfiles) {
    const LensProfile empty;
    EXPECT_EQ(approximate_size(empty), sizeof(LensProfile));

    LensProfile p;
    p.note = std::string(1000, 'n');
    p.fisheye_params.distortion_coeffs.assign(100, 0.5);
    EXPECT_EQ(approximate_size(p), sizeof(LensProfile) + 1000 + 100 * sizeof(double));

    const Value list = Value::array({1, 2, 3});
    // The list value itself and its three elements make 4 values.
    EXPECT_EQ(approximate_size(list), 4 * sizeof(Value) + sizeof(Value::array_t));
    LensProfile with_json;
    with_json.compatible_settings.edit().assign(2, list);
    EXPECT_EQ(approximate_size(with_json), sizeof(LensProfile) + 2 * approximate_size(list));

    LensProfile outer;
    outer.parsed_interpolations[1] = p;
    outer.parsed_interpolations[1].parsed_interpolations[2] = p;
    EXPECT_GT(approximate_size(outer), sizeof(LensProfile) + 2 * approximate_size(p));
}

}  // namespace
}  // namespace tarvelon_core
