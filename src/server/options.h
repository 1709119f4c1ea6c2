// The command line of zumar-server.
#pragma once

#include "base/result.h"
#include "server/server.h"

#include <span>
#include <string>
#include <string_view>

namespace zumar {

struct CommandLine {
    ServerSettings settings;
    bool help = false;
};

// Parses the arguments after the program name. Every option takes its value as the next
// argument or after '='. Durations are seconds (fractions allowed). Errors are invalid_input
// with a one-line text naming the offending option. Pure; any thread.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args);

// The --help text, listing every option with its default.
std::string usage_text();

} // namespace zumar
