/*
 * Estimates how much memory a JSON value or a lens profile occupies, and charges such estimates
 * against a byte budget. Both estimates walk an explicit stack instead of recursing, so deep
 * nesting cannot exhaust the call stack. Sums saturate rather than wrap, so a huge input cannot
 * come out looking small.
 */
#include "src/core/lens/derived_budget.h"

#include "src/core/lens/lens_profile_fields_pvt.h"
#include "support/cast.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelon_core {

using support::json::Value;

namespace {

// Bytes a member owns beyond its place in the record; nested profiles are not counted
// here but pushed onto `nested`.
struct HeapBytes {
    // The caller's own work stack: measuring one profile queues the profiles nested in it.
    std::vector<const LensProfile*>& nested;

    std::size_t operator()(const std::string& s) const { return s.size(); }
    // The Value object itself already lies inside the record or list that holds it, so its own
    // size is taken off again.
    std::size_t operator()(const Value& v) const { return approximate_size(v) - sizeof(Value); }
    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    std::size_t operator()(const T&) const {
        return 0;
    }
    template <class T>
    std::size_t operator()(const std::optional<T>& o) const {
        return o ? (*this)(*o) : 0;
    }
    template <class T>
    std::size_t operator()(const std::vector<T>& items) const {
        // Elements live on the heap, so their full size counts, then whatever each one owns: three
        // strings of 10 characters cost 3 * sizeof(std::string) + 30.
        std::size_t total = items.size() * sizeof(T);
        if constexpr (!std::is_trivially_copyable_v<T>) {
            for (const T& item : items) total = support::saturating_add(total, (*this)(item));
        }
        return total;
    }
    // Shared members count whole: a copy is charged as if it held its own.
    template <class T>
    std::size_t operator()(const Shared<T>& s) const {
        return (*this)(s.get());
    }
    template <class T>
    std::size_t operator()(const SharedOptional<T>& o) const {
        return o ? (*this)(*o) : 0;
    }
    std::size_t operator()(const std::map<std::int64_t, LensProfile>& map) const {
        // A tree node holds the key, the profile and about four pointers.
        for (const auto& [key, p] : map) nested.push_back(&p);
        // Leaves out the profiles themselves, which are charged when they are popped from the
        // stack; adding them here would count them twice.
        return map.size() * (sizeof(std::int64_t) + 4 * sizeof(void*));
    }
    template <class R>
        requires detail::Record<R>
    std::size_t operator()(const R& record) const {
        std::size_t total = 0;
        detail::for_each_field(record, [&](std::string_view, const auto& member) {
            total = support::saturating_add(total, (*this)(member));
            return false;
        });
        return total;
    }
};

}  // namespace

std::size_t approximate_size(const Value& value) {
    std::size_t total = 0;
    std::vector<const Value*> stack{&value};
    while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        std::size_t bytes = sizeof(Value);
        if (v->is_object()) {
            bytes += sizeof(Value::object_t);
            for (const auto& [key, member] : v->get_ref<const Value::object_t&>()) {
                // Keys are charged with their member; the member's own size is added when it is
                // popped.
                bytes += sizeof(std::string) + key.size();
                stack.push_back(&member);
            }
        } else if (v->is_array()) {
            bytes += sizeof(Value::array_t);
            for (const Value& element : *v) stack.push_back(&element);
        } else if (v->is_string()) {
            bytes += sizeof(std::string) + v->get_ref<const std::string&>().size();
        } else if (v->is_binary()) {
            bytes += sizeof(Value::binary_t) + v->get_binary().size();
        }
        total = support::saturating_add(total, bytes);
    }
    return total;
}

std::size_t approximate_size(const LensProfile& profile) {
    std::size_t total = 0;
    std::vector<const LensProfile*> stack{&profile};
    const HeapBytes heap{stack};
    while (!stack.empty()) {
        const LensProfile* p = stack.back();
        stack.pop_back();
        // p is a copy of the pointer, so it stays valid when heap grows the stack during this
        // call.
        total = support::saturating_add(total, sizeof(LensProfile) + heap(*p));
    }
    return total;
}

// Keyed by address, so a profile must neither change nor be replaced by another at the same
// address while the cache is in use.
std::size_t SizeCache::of(const LensProfile& profile) {
    auto [it, added] = sizes_.try_emplace(&profile, 0);
    if (added) it->second = approximate_size(profile);
    return it->second;
}

DerivedBudget DerivedBudget::for_source(const LensProfile& source) {
    return DerivedBudget(support::saturating_mul(approximate_size(source), kPerSourceByte));
}

DerivedBudget DerivedBudget::for_source(const LensProfile& source, std::size_t& reserve) {
    return DerivedBudget(support::saturating_mul(approximate_size(source), kPerSourceByte), reserve);
}

bool DerivedBudget::take(std::size_t bytes) {
    if (bytes <= left_) {
        left_ -= bytes;
        return true;
    }
    // Here bytes exceeds left_, so the subtraction cannot wrap. With 100 left and a reserve of 50,
    // taking 120 leaves 0 and 30, while taking 160 fails and changes neither.
    if (!reserve_ || bytes - left_ > *reserve_) return false;
    *reserve_ -= bytes - left_;
    left_ = 0;
    return true;
}

}  // namespace tarvelon_core
