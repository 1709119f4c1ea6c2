/*
 * Derives the nine-digit device ID from the clock, adds the default port to bare server addresses,
 * and draws six-digit session passwords. Passwords use rejection sampling, so each of the million
 * values is equally likely.
 */
#include "app/core/identity.h"

#include <array>
#include <chrono>
#include <cstring>

#include "app/core/platform.h"

namespace zumar {

const std::string_view PLATFORM_TEXT = ZUMAR_PLATFORM_TEXT;

namespace {

// 2^32 / 10^6 truncates to 4294, so the limit is 4294000000 and 967296 draws are rejected.
constexpr std::uint32_t PASSWORD_RANGE = 1000000;
// The largest multiple of a million that fits in 32 bits: draws at or above it are rejected.
constexpr std::uint64_t PASSWORD_DRAW_LIMIT =
    (std::uint64_t{1} << 32) / PASSWORD_RANGE * PASSWORD_RANGE;

}  // namespace

std::string with_default_port(std::string_view addr) {
    std::string out(addr);
    // Any colon counts as a port already: "host" becomes "host:6544", and "host:7000" is returned
    // unchanged.
    if (addr.find(':') == std::string_view::npos) {
        out += ':';
        out += std::to_string(DEFAULT_SIGNALING_PORT);
    }
    return out;
}

std::string device_id_from_nanos(std::int64_t nanos_since_epoch) {
    std::int64_t ns = nanos_since_epoch < 0 ? 0 : nanos_since_epoch;
    // The result always lies in 100000000..999999999; for example, 1234567890 ns gives 334567890 +
    // 100000000 = 434567890.
    return std::to_string(ns % 900000000 + 100000000);
}

std::string new_device_id() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return device_id_from_nanos(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

std::optional<std::uint32_t> password_number_from_draw(std::uint32_t draw) {
    if (draw >= PASSWORD_DRAW_LIMIT) {
        return std::nullopt;
    }
    return draw % PASSWORD_RANGE;
}

std::string format_password(std::uint32_t n) {
    std::string digits = std::to_string(n % PASSWORD_RANGE);
    // Pads on the left to six characters: 42 becomes "000042".
    return std::string(6 - digits.size(), '0') + digits;
}

std::string new_session_password() {
    // Retries until a draw is accepted; each draw is rejected with a chance of about 0.02%.
    for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        platform::secure_random_fill(bytes);
        std::uint32_t draw = 0;
        // The byte order of the copy does not matter, because every order of uniform bytes gives a
        // uniform draw.
        std::memcpy(&draw, bytes.data(), bytes.size());
        if (auto n = password_number_from_draw(draw)) {
            return format_password(*n);
        }
    }
}

}  // namespace zumar
