#pragma once
// The bounded caches of file facts (signatures, digests), keyed by a file version.
// Not synchronised: each owner guards its cache with its own mutex.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace vt {

// One version of a file: lower-cased path, size in bytes and last write time in the file
// system's full precision (100 ns units on NTFS).
struct fileKey {
    std::string path;
    std::int64_t size = 0;
    std::uint64_t mtime = 0;
    bool operator==(const fileKey&) const = default;
};

struct fileKeyHash {
    std::size_t operator()(const fileKey& k) const noexcept {
        std::size_t h = std::hash<std::string>{}(k.path);
        h ^= std::hash<std::int64_t>{}(k.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<std::uint64_t>{}(k.mtime) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

// A map that is emptied whole when a store finds more than `limit` entries in it, so it
// never holds more than limit + 1. There is no other eviction.
template <class V>
class boundedFileCache {
public:
    static constexpr std::size_t limit = 4096;

    [[nodiscard]] std::optional<V> find(const fileKey& k) const {
        auto it = m_.find(k);
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }
    void store(const fileKey& k, V v) {
        if (m_.size() > limit) m_.clear();
        m_.insert_or_assign(k, std::move(v));
    }
    [[nodiscard]] std::size_t size() const { return m_.size(); }
    void clear() { m_.clear(); }

private:
    std::unordered_map<fileKey, V, fileKeyHash> m_;
};

}  // namespace vt
