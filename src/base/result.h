// Errors as values: the I/O error every module returns, and Result<T>.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace zumar {

enum class IoErrorKind {
    other,
    invalid_data,     // bytes from outside that do not decode, or break a cap
    unexpected_eof,   // "failed to fill whole buffer"
    write_zero,       // "failed to write whole buffer"
    os,               // an operating-system error: text ends with " (os error N)"
    not_found,        // name resolution found no address
    invalid_input,    // a bad argument such as an unparsable port
    timed_out,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::other;
    std::string text;

    static IoError invalid_data(std::string text) {
        return {IoErrorKind::invalid_data, std::move(text)};
    }
    static IoError other(std::string text) { return {IoErrorKind::other, std::move(text)}; }
};

// A value or an IoError. A small stand-in for std::expected, which not every compiler we build
// with (clang 14 for the fuzzers) offers.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(IoError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const IoError& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    IoError&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, IoError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(IoError error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const IoError& error() const& {
        assert(!ok_);
        return error_;
    }
    IoError&& error() && {
        assert(!ok_);
        return std::move(error_);
    }

private:
    IoError error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace zumar
