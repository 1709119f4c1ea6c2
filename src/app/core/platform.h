// The few operating-system services the application core needs beyond the standard library.
// platform_posix.cpp implements them here; a Windows file will later. Internal to this library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zumar::platform {

// Fills `out` from the OS's cryptographically secure random source. Blocks only until that
// source is seeded at boot. Without any secure source the process ends: a guessable password
// would be worse than no program. Any thread.
void secure_random_fill(std::span<std::uint8_t> out);

// The system's host name, or nullopt when it cannot be read. Any thread.
std::optional<std::string> system_host_name();

// Replaces `path` with `content` so that a reader sees either the old file or the whole new one:
// writes a temporary file in the same folder, flushes it to the disk and renames it over
// `path`. On failure the temporary file is removed, `path` is untouched and false is returned.
// Blocks on the disk. Any thread.
bool write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace zumar::platform
