#pragma once
// What the profiles derived from one profile may take. Every compatible-settings copy
// and every interpolation entry is a whole profile, and a compatible-settings copy with
// interpolations gets a table of its own, so a small file could otherwise ask for a
// copy of a large profile per entry, and a table per copy: memory and time growing with
// the square of its size. Derived profiles are charged by their estimated size against
// a fixed multiple of their source's.

#include "src/core/lens/lens_profile.h"
#include "support/json.h"

#include <cstddef>
#include <unordered_map>

namespace tarvelon_core {

// Estimated bytes in memory: the nodes, containers and texts of a value, walked without
// recursion.
std::size_t approximate_size(const support::json::Value& value);
// The record, its texts, lists and JSON values and its nested profiles, walked without
// recursion.
std::size_t approximate_size(const LensProfile& profile);

// approximate_size of profiles that stay unchanged while the cache is used, each walked
// once however often it is asked for.
class SizeCache {
public:
    std::size_t of(const LensProfile& profile);

private:
    std::unordered_map<const LensProfile*, std::size_t> sizes_;
};

// Bytes left for derived profiles: a source's own share, then optionally a reserve that
// many sources share. A plain value; not shareable while it is charged.
class DerivedBudget {
public:
    // A source's own share is this many times its estimated size. The copies of a profile
    // with a hundred settings, or a table of a hundred focal lengths, stay below it.
    static constexpr std::size_t kPerSourceByte = 128;

    // `own` bytes and no reserve.
    explicit DerivedBudget(std::size_t own) : left_(own) {}
    // `own` bytes, then `reserve`, which must outlive the budget.
    DerivedBudget(std::size_t own, std::size_t& reserve) : left_(own), reserve_(&reserve) {}
    // The own share of `source`, and no reserve.
    static DerivedBudget for_source(const LensProfile& source);
    // The own share of `source`, then `reserve`.
    static DerivedBudget for_source(const LensProfile& source, std::size_t& reserve);

    // Takes `bytes` from the own share, the rest from the reserve, when both together
    // hold that many; otherwise takes nothing and returns false.
    [[nodiscard]] bool take(std::size_t bytes);
    // What is left of the own share.
    std::size_t left() const { return left_; }

private:
    std::size_t left_;
    std::size_t* reserve_ = nullptr;
};

}  // namespace tarvelon_core
