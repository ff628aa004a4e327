#pragma once
// A least-recently-used cache. Not thread-safe: callers guard it with their own lock.

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace support {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t size() const noexcept { return order_.size(); }
    bool empty() const noexcept { return order_.empty(); }
    bool contains(const K& key) const { return index_.count(key) != 0; }

    // The value of `key`, now the most recently used; nullptr when absent.
    V* get(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    // The value of `key` without changing the order.
    const V* peek(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    // Inserts or replaces `key` as the most recently used entry. Returns the entry that
    // left the cache: the replaced value of the same key, or the least recently used one.
    std::optional<std::pair<K, V>> put(K key, V value) {
        if (auto it = index_.find(key); it != index_.end()) {
            std::pair<K, V> old(it->second->first, std::move(it->second->second));
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return old;
        }
        std::optional<std::pair<K, V>> evicted;
        if (order_.size() >= capacity_) {
            auto& last = order_.back();
            index_.erase(last.first);
            evicted.emplace(std::move(last.first), std::move(last.second));
            order_.pop_back();
        }
        order_.emplace_front(std::move(key), std::move(value));
        index_.emplace(order_.front().first, order_.begin());
        return evicted;
    }

    std::optional<V> pop(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        V v = std::move(it->second->second);
        order_.erase(it->second);
        index_.erase(it);
        return v;
    }

    // Least recently used first, so that values with costly destructors go in a
    // predictable order.
    void clear() {
        index_.clear();
        while (!order_.empty()) order_.pop_back();
    }

    // Entries from the most to the least recently used.
    auto begin() const { return order_.begin(); }
    auto end() const { return order_.end(); }

private:
    std::size_t capacity_;
    std::list<std::pair<K, V>> order_;
    std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator, Hash, Eq> index_;
};

}  // namespace support
