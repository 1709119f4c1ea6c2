/*
 * Builds JSON-lines output. Each line is assembled outside the lock, and only the write and flush
 * hold `mutex_`, so lines printed from several threads never interleave. The member helpers return
 * "name": value fragments that callers join with ", ".
 */
#include "output.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace zumar::probe {

JsonLines::JsonLines() : start_(std::chrono::steady_clock::now()) {}

double JsonLines::ms_since_start(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - start_).count();
}

void JsonLines::print(std::string_view event, const std::string& fields_json) {
    const double ms = ms_since_start(std::chrono::steady_clock::now());
    // "event" and "ms" always come first, ahead of the caller's members.
    std::string line = "{" + text_member("event", event) + ", " + number_member("ms", ms);
    if (!fields_json.empty()) {
        line += ", " + fields_json;
    }
    line += "}\n";
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::string text_member(std::string_view name, std::string_view text) {
    // With the replace handler, invalid UTF-8 in `text` is substituted instead of making dump
    // throw.
    return nlohmann::json(name).dump() + ": " +
           nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number_member(std::string_view name, double number) {
    char buf[64];
    // Fixed three decimals: milliseconds to the microsecond, such as 12.345.
    std::snprintf(buf, sizeof buf, "%.3f", number);
    return nlohmann::json(name).dump() + ": " + buf;
}

std::string int_member(std::string_view name, long long number) {
    return nlohmann::json(name).dump() + ": " + std::to_string(number);
}

std::string bool_member(std::string_view name, bool flag) {
    return nlohmann::json(name).dump() + ": " + (flag ? "true" : "false");
}

} // namespace zumar::probe
