/*
 * Holds FlatMap to the behaviour of std::map. A seeded random run applies the same operation to
 * both and compares results and sizes as it goes, then the full contents in key order. Two further
 * tests cover lookups at the ends and taking over a sorted vector.
 */
#include "support/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FlatMap, BehavesLikeStdMapUnderMixedOperations) {
    support::FlatMap<int, int> flat;
    std::map<int, int> ref;
    std::mt19937 rng(7);
    // Only 101 keys over 4000 steps, so inserts and erases often meet a key that is already
    // present.
    std::uniform_int_distribution<int> key(-50, 50), op(0, 5);
    for (int i = 0; i < 4000; ++i) {
        const int k = key(rng);
        switch (op(rng)) {
        case 0: flat[k] += i; ref[k] += i; break;
        case 1: EXPECT_EQ(flat.insert({k, i}).second, ref.insert({k, i}).second); break;
        case 2: flat.insert_or_assign(k, i); ref.insert_or_assign(k, i); break;
        case 3: EXPECT_EQ(flat.erase(k), ref.erase(k)); break;
        // The end hint is wrong for most keys; the result must not depend on it, and a present key
        // keeps its value.
        case 4: flat.emplace_hint(flat.end(), k, i); ref.emplace_hint(ref.end(), k, i); break;
        case 5: {
            auto a = flat.lower_bound(k);
            auto b = ref.lower_bound(k);
            // Both end checks must agree before either iterator is dereferenced, hence ASSERT.
            ASSERT_EQ(a == flat.end(), b == ref.end());
            if (b != ref.end()) { EXPECT_EQ(a->first, b->first); }
            auto c = flat.upper_bound(k);
            auto d = ref.upper_bound(k);
            ASSERT_EQ(c == flat.end(), d == ref.end());
            if (d != ref.end()) { EXPECT_EQ(c->first, d->first); }
            break;
        }
        }
        ASSERT_EQ(flat.size(), ref.size());
    }
    auto it = ref.begin();
    for (const auto& [k, v] : flat) {
        EXPECT_EQ(k, it->first);
        EXPECT_EQ(v, it->second);
        ++it;
    }
}

TEST(FlatMap, LookupsAtTheEdges) {
    support::FlatMap<long, std::string> m{{3, "c"}, {1, "a"}, {2, "b"}, {1, "again"}};
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.begin()->second, "a");  // the first of equal keys stays, as std::map's insert does
    EXPECT_EQ(m.rbegin()->first, 3);
    EXPECT_EQ(m.find(4), m.end());
    EXPECT_EQ(m.lower_bound(0)->first, 1);
    EXPECT_EQ(m.upper_bound(3), m.end());
    EXPECT_TRUE(m.contains(2));
    EXPECT_THROW(m.at(9), std::out_of_range);
    support::FlatMap<long, std::string> empty;
    EXPECT_EQ(empty.lower_bound(0), empty.end());
    EXPECT_EQ(empty.find(0), empty.end());
}

TEST(FlatMap, AdoptsSortedEntriesWithoutCopying) {
    std::vector<std::pair<long, std::string>> entries{{-5, "a"}, {0, "b"}, {7, "c"}};
    // Taken before the move, since the vector gives up its buffer there.
    const auto* storage = entries.data();
    using Map = support::FlatMap<long, std::string>;
    auto m = Map::from_sorted_unique(std::move(entries));
    EXPECT_EQ(m.entries().data(), storage);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.at(0), "b");
    EXPECT_EQ(m.lower_bound(1)->first, 7);
    // Key 3 belongs between 0 and 7, so it must land at index 2.
    m[3] = "d";  // still an ordinary map afterwards
    EXPECT_EQ(std::next(m.begin(), 2)->second, "d");
    EXPECT_TRUE(Map::from_sorted_unique({}).empty());
}

}  // namespace
