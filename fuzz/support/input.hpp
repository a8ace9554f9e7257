#pragma once
// Takes typed values off the front of a fuzz input; past its end every value is zero.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace vt::fuzzing {

class input {
public:
    input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    template <class T>
    T take() {
        T v{};
        std::size_t k = n_ < sizeof v ? n_ : sizeof v;
        if (k) std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    // Up to `most` bytes, ended early by the byte `end` (taken, not returned).
    std::string text(std::size_t most, char end) {
        std::size_t k = 0;
        while (k < n_ && k < most && p_[k] != static_cast<std::uint8_t>(end)) k++;
        std::string s(reinterpret_cast<const char*>(p_), k);
        if (k < n_ && p_[k] == static_cast<std::uint8_t>(end)) k++;
        p_ += k;
        n_ -= k;
        return s;
    }
    std::string_view rest() const { return {reinterpret_cast<const char*>(p_), n_}; }
    bool empty() const { return n_ == 0; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// Valid UTF-8: what survives a round trip through UTF-16 unchanged.
inline bool validUTF8(std::string_view s) { return utf16To8(utf8To16(s)) == s; }

}  // namespace vt::fuzzing

// A property of the decoder that does not hold: a fault, reported like a crash.
#define VT_FUZZ_REQUIRE(cond)                                                                       \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)
