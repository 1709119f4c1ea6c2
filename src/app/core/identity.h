// Device identity and the small address rules of the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zumar {

inline constexpr std::uint16_t DEFAULT_SIGNALING_PORT = 6544;
inline constexpr std::string_view APP_VERSION = "0.2.0";
inline constexpr std::string_view PLATFORM_TEXT = "windows x86_64";

// The address unchanged when it contains ':', else the address followed by ":6544".
std::string with_default_port(std::string_view addr);

// Nine digits from a nanosecond count since 1970 (negative: before 1970 → 0):
// (ns mod 900000000) + 100000000.
std::string device_id_from_nanos(std::int64_t nanos_since_epoch);

// A new device ID from the wall clock now.
std::string new_device_id();

// Six decimal digits drawn uniformly from the OS's secure random source.
std::string new_session_password();

// A number 0..999999 written as six digits with leading zeros.
std::string format_password(std::uint32_t n);

}  // namespace zumar
