// The primitive layer of the body encoding: a writer into a buffer of known size and a reader
// that checks every length against what is left before using it. Private to the session module.
#pragma once

#include "base/result.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zumar::wire {

// Fixed encoded sizes.
inline constexpr std::size_t U8 = 1;
inline constexpr std::size_t U32 = 4;
inline constexpr std::size_t U64 = 8;
// A tile's fixed part: x, y, w, h and the data length.
inline constexpr std::size_t TILE_FIXED = 4 * U32 + U64;

inline std::size_t string_size(std::string_view s) {
    return U64 + s.size();
}
inline std::size_t bytes_size(std::span<const std::uint8_t> b) {
    return U64 + b.size();
}

// Writes into a caller-sized buffer; the caller computed the exact size beforehand, so there is
// no bounds check per value (the encoder asserts the final position instead).
class Writer {
public:
    explicit Writer(std::uint8_t* out) : p_(out) {}

    void u8(std::uint8_t v) { *p_++ = v; }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    void raw(const void* data, std::size_t n) {
        if (n != 0) {
            std::memcpy(p_, data, n);
            p_ += n;
        }
    }
    void string(std::string_view s) {
        u64(s.size());
        raw(s.data(), s.size());
    }
    void bytes(std::span<const std::uint8_t> b) {
        u64(b.size());
        raw(b.data(), b.size());
    }
    const std::uint8_t* position() const { return p_; }

private:
    std::uint8_t* p_;
};

// The decoder's descriptions (the error texts a malformed body produces).
std::string eof_text();
std::string variant_text(std::uint32_t index, std::uint32_t count);
std::string bool_text(std::uint8_t b);

// Returns the description of the first invalid UTF-8 sequence in s ("invalid utf-8 sequence of
// N bytes from index I" or "incomplete utf-8 byte sequence from index I"), or an empty string when
// s is valid. Strict: overlong forms, surrogates and values above U+10FFFF are invalid.
std::string utf8_error(std::span<const std::uint8_t> s);

// Reads values from a body. The first failure sticks: later reads fail at once and error()
// keeps the first description.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body) : data_(body) {}

    bool failed() const { return failed_; }
    const IoError& error() const { return error_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }

    bool fail(std::string text) {
        if (!failed_) {
            failed_ = true;
            error_ = IoError::invalid_data(std::move(text));
        }
        return false;
    }

    bool u8(std::uint8_t& v) {
        if (!need(1)) {
            return false;
        }
        v = data_[pos_++];
        return true;
    }
    bool boolean(bool& v) {
        std::uint8_t b = 0;
        if (!u8(b)) {
            return false;
        }
        if (b > 1) {
            return fail(bool_text(b));
        }
        v = b == 1;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!need(4)) {
            return false;
        }
        v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(data_[pos_++]) << (8 * i);
        }
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u = 0;
        if (!u32(u)) {
            return false;
        }
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool f32(float& v) {
        std::uint32_t u = 0;
        if (!u32(u)) {
            return false;
        }
        v = std::bit_cast<float>(u);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (!need(8)) {
            return false;
        }
        v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<std::uint64_t>(data_[pos_++]) << (8 * i);
        }
        return true;
    }
    // A union's variant index, which must be below `count`.
    bool variant(std::uint32_t& index, std::uint32_t count) {
        if (!u32(index)) {
            return false;
        }
        if (index >= count) {
            return fail(variant_text(index, count));
        }
        return true;
    }
    bool string(std::string& out);
    bool bytes(std::vector<std::uint8_t>& out);
    // A sequence's element count, checked against what is left given the smallest encoded size
    // of one element, so that the caller may reserve `count` elements safely.
    bool count(std::uint64_t& n, std::size_t min_element_size) {
        if (!u64(n)) {
            return false;
        }
        if (n > remaining() / min_element_size) {
            return fail(eof_text());
        }
        return true;
    }

private:
    bool need(std::size_t n) {
        if (failed_) {
            return false;
        }
        if (remaining() < n) {
            return fail(eof_text());
        }
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    IoError error_;
};

} // namespace zumar::wire
