// Device identity and the small address rules of the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zumar {

inline constexpr std::uint16_t DEFAULT_SIGNALING_PORT = 6544;
inline constexpr std::string_view APP_VERSION = "0.2.0";

// The platform text sent at registration: the operating system and the processor this program
// was built for, joined by one space, e.g. "linux x86_64". It comes from the build.
extern const std::string_view PLATFORM_TEXT;

// The address unchanged when it contains ':', else the address followed by ":6544".
// Any thread; pure.
std::string with_default_port(std::string_view addr);

// Nine digits from a nanosecond count since 1970 (negative: before 1970 → 0):
// (ns mod 900000000) + 100000000. Any thread; pure.
std::string device_id_from_nanos(std::int64_t nanos_since_epoch);

// A new device ID from the wall clock now (its full nanosecond resolution). Any thread.
std::string new_device_id();

// Six decimal digits drawn uniformly from the OS's secure random source. Any thread; blocks only
// until the random source is seeded at boot.
std::string new_session_password();

// One step of the uniform draw behind new_session_password: a 32-bit random draw → the number
// 0..999999 it stands for, or nullopt when the draw falls in the top remainder of the 32-bit
// range and must be thrown away (taking it modulo a million would favour the low numbers).
// Pure.
std::optional<std::uint32_t> password_number_from_draw(std::uint32_t draw);

// A number 0..999999 written as six digits with leading zeros (larger numbers are taken modulo
// 1000000, so the result is always six digits). Pure.
std::string format_password(std::uint32_t n);

}  // namespace zumar
