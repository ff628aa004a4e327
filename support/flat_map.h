#pragma once
// An ordered map kept as one sorted vector: the subset of std::map's interface the
// project uses, for large maps that are built in key order and then read (orientation
// tracks of millions of samples). Appending in key order is amortised O(1); inserting
// elsewhere moves the tail. Any insertion or erasure invalidates iterators.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace support {

#pragma GCC diagnostic push
// Moving a default-made element whose type leaves its storage uninitialised (Eigen's
// vectors) is harmless here: operator[] callers assign it right after.
#if !defined(__clang__)  // g++'s warning only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <class K, class V, class Compare = std::less<K>>
class FlatMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using size_type = std::size_t;
    using key_compare = Compare;
    using container_type = std::vector<value_type>;
    using iterator = typename container_type::iterator;
    using const_iterator = typename container_type::const_iterator;
    using reverse_iterator = typename container_type::reverse_iterator;
    using const_reverse_iterator = typename container_type::const_reverse_iterator;

    FlatMap() = default;
    FlatMap(std::initializer_list<value_type> init) {
        for (auto& v : init) try_emplace(v.first, v.second);
    }
    template <class It>
    FlatMap(It first, It last) {
        for (; first != last; ++first) try_emplace(first->first, first->second);
    }

    // Adopts `entries` without copying them, for maps filled elsewhere (in parallel, or
    // into memory laid out for size). They must be in strictly increasing key order,
    // as a map's own entries are; debug builds check it.
    static FlatMap from_sorted_unique(container_type&& entries) {
        FlatMap m;
        m.data_ = std::move(entries);
        assert(std::adjacent_find(m.data_.begin(), m.data_.end(), [&m](const value_type& a, const value_type& b) {
                   return !m.comp_(a.first, b.first);
               }) == m.data_.end());
        return m;
    }

    iterator begin() noexcept { return data_.begin(); }
    iterator end() noexcept { return data_.end(); }
    const_iterator begin() const noexcept { return data_.begin(); }
    const_iterator end() const noexcept { return data_.end(); }
    const_iterator cbegin() const noexcept { return data_.cbegin(); }
    const_iterator cend() const noexcept { return data_.cend(); }
    reverse_iterator rbegin() noexcept { return data_.rbegin(); }
    reverse_iterator rend() noexcept { return data_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return data_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return data_.rend(); }

    bool empty() const noexcept { return data_.empty(); }
    size_type size() const noexcept { return data_.size(); }
    void clear() noexcept { data_.clear(); }
    void reserve(size_type n) { data_.reserve(n); }
    void shrink_to_fit() { data_.shrink_to_fit(); }
    // The entries in key order, for loops that want plain indexing.
    const container_type& entries() const noexcept { return data_; }

    iterator lower_bound(const K& k) { return std::lower_bound(begin(), end(), k, key_less()); }
    const_iterator lower_bound(const K& k) const { return std::lower_bound(begin(), end(), k, key_less()); }
    iterator upper_bound(const K& k) { return std::upper_bound(begin(), end(), k, less_key()); }
    const_iterator upper_bound(const K& k) const { return std::upper_bound(begin(), end(), k, less_key()); }
    std::pair<iterator, iterator> equal_range(const K& k) { return {lower_bound(k), upper_bound(k)}; }
    std::pair<const_iterator, const_iterator> equal_range(const K& k) const {
        return {lower_bound(k), upper_bound(k)};
    }

    iterator find(const K& k) {
        auto it = lower_bound(k);
        return it != end() && !comp_(k, it->first) ? it : end();
    }
    const_iterator find(const K& k) const {
        auto it = lower_bound(k);
        return it != end() && !comp_(k, it->first) ? it : end();
    }
    bool contains(const K& k) const { return find(k) != end(); }
    size_type count(const K& k) const { return contains(k) ? 1 : 0; }

    V& at(const K& k) {
        auto it = find(k);
        if (it == end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    const V& at(const K& k) const {
        auto it = find(k);
        if (it == end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    V& operator[](const K& k) { return try_emplace(k).first->second; }

    template <class... A>
    std::pair<iterator, bool> try_emplace(const K& k, A&&... args) {
        auto it = position(k);
        if (it != end() && !comp_(k, it->first)) return {it, false};
        if (it == end()) {  // in place: a default-made value may be uninitialised (Eigen)
            data_.emplace_back(std::piecewise_construct, std::forward_as_tuple(k),
                               std::forward_as_tuple(std::forward<A>(args)...));
            return {std::prev(end()), true};
        }
        return {place(it, value_type(std::piecewise_construct, std::forward_as_tuple(k),
                                     std::forward_as_tuple(std::forward<A>(args)...))),
                true};
    }
    template <class... A>
    std::pair<iterator, bool> emplace(const K& k, A&&... args) {
        return try_emplace(k, std::forward<A>(args)...);
    }
    // The hint is ignored beyond the fast append check: positions come from the key.
    template <class... A>
    iterator emplace_hint(const_iterator, const K& k, A&&... args) {
        return try_emplace(k, std::forward<A>(args)...).first;
    }
    std::pair<iterator, bool> insert(const value_type& v) { return try_emplace(v.first, v.second); }
    std::pair<iterator, bool> insert(value_type&& v) { return try_emplace(v.first, std::move(v.second)); }
    iterator insert(const_iterator, const value_type& v) { return insert(v).first; }
    template <class M>
    std::pair<iterator, bool> insert_or_assign(const K& k, M&& m) {
        auto it = position(k);
        if (it != end() && !comp_(k, it->first)) {
            it->second = std::forward<M>(m);
            return {it, false};
        }
        return {place(it, value_type(k, std::forward<M>(m))), true};
    }
    template <class M>
    iterator insert_or_assign(const_iterator, const K& k, M&& m) {
        return insert_or_assign(k, std::forward<M>(m)).first;
    }

    iterator erase(const_iterator it) { return data_.erase(it); }
    iterator erase(iterator it) { return data_.erase(it); }
    iterator erase(const_iterator first, const_iterator last) { return data_.erase(first, last); }
    size_type erase(const K& k) {
        auto it = find(k);
        if (it == end()) return 0;
        data_.erase(it);
        return 1;
    }

    void swap(FlatMap& other) noexcept { data_.swap(other.data_); }
    bool operator==(const FlatMap& other) const { return data_ == other.data_; }

private:
    auto key_less() const {
        return [this](const value_type& e, const K& k) { return comp_(e.first, k); };
    }
    auto less_key() const {
        return [this](const K& k, const value_type& e) { return comp_(k, e.first); };
    }
    // Where k belongs: the end in O(1) when it is past the last key (the common case).
    iterator position(const K& k) {
        if (data_.empty() || comp_(data_.back().first, k)) return end();
        return lower_bound(k);
    }

    iterator place(iterator it, value_type&& v) {
        const auto at = it - begin();
        data_.push_back(std::move(v));
        std::rotate(begin() + at, std::prev(end()), end());
        return begin() + at;
    }

    container_type data_;
    [[no_unique_address]] Compare comp_{};
};

#pragma GCC diagnostic pop

}  // namespace support
