/*
 * Log text helpers: printable_id cuts a name to 64 bytes plus an ellipsis and escapes control
 * bytes, and log_to_stderr prefixes a line with the current UTC time to the second.
 */
#include "server/log_text.h"

#include "server/server.h"

#include <chrono>
#include <cstdio>

namespace zumar {

std::string printable_id(std::string_view text) {
    constexpr std::size_t MAX_SHOWN = 64;
    const bool cut = text.size() > MAX_SHOWN;
    if (cut) {
        text = text.substr(0, MAX_SHOWN);
    }
    std::string out;
    out.reserve(text.size() + 3);
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Backslash is escaped as well, so input that already contains "\x.." cannot pass for an
        // escape; a newline becomes \x0a, which fits esc's five bytes with its terminator.
        if (b < 0x20 || b == 0x7f || b == '\\') {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        } else {
            out += ch;
        }
    }
    if (cut) {
        out += "...";
    }
    return out;
}

void log_to_stderr(std::string_view line) {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    // The time since midnight, split into hours, minutes and seconds for the ISO-style stamp
    // ending in Z.
    const hh_mm_ss time{now - day};
    std::fprintf(stderr, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ %.*s\n", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                 static_cast<long>(time.seconds().count()), static_cast<int>(line.size()),
                 line.data());
}

} // namespace zumar
