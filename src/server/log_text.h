// Making peer-supplied text safe for a log line.
#pragma once

#include <string>
#include <string_view>

namespace zumar {

// The text as it may appear in a log line: control bytes and backslashes written as \xNN, so a
// peer cannot forge or split lines; longer than 64 bytes is cut and marked with "...". Pure;
// any thread.
std::string printable_id(std::string_view text);

} // namespace zumar
