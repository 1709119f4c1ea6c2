// JSON lines on stdout for zumar-probe: one object per line, flushed at once, whole lines only
// even when several threads print.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace zumar::probe {

class JsonLines {
public:
    // Milliseconds are counted from this object's construction.
    JsonLines();

    // Prints {"event": event, "ms": <since start>, ...fields}. `fields_json` is the members of
    // a JSON object without braces ("" for none), as built with the helpers below. Any thread.
    void print(std::string_view event, const std::string& fields_json = {});

    double ms_since_start(std::chrono::steady_clock::time_point t) const;

private:
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
};

// One "name": value member of a JSON object; text is quoted and escaped.
std::string text_member(std::string_view name, std::string_view text);
std::string number_member(std::string_view name, double number);
std::string int_member(std::string_view name, long long number);
std::string bool_member(std::string_view name, bool flag);

} // namespace zumar::probe
