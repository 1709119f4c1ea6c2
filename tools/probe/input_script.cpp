/*
 * Turns a probe input script into steps. `parse_input_script` splits the text on '\n', drops a
 * trailing '\r', skips blank and '#' lines, and passes each remaining line to `parse_line`.
 * `parse_line` reads a verb and its words with `next_word` and numbers with `number<T>`. Parsing
 * stops at the first bad line, and its message is prefixed with the 1-based line number.
 */
#include "input_script.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace zumar::probe {

namespace {

// Index i is cast straight to SpecialKey, so each name's position here is its key value.
constexpr std::array<std::string_view, SPECIAL_KEY_COUNT> KEY_NAMES = {
    "Enter", "Backspace", "Tab", "Escape", "Delete", "Up", "Down", "Left", "Right", "Home", "End"};

// Splits off the first blank-separated word of `rest`.
std::string_view next_word(std::string_view& rest) {
    // Only spaces separate words; a tab stays inside a word. If nothing but blanks is left, `rest`
    // is emptied and an empty word comes back, which callers read as "no word".
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    // With no blank left, the whole remainder is the word. For example, "  move 1 2" yields "move"
    // and leaves " 1 2".
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// The whole word must parse. "12x", "" and "-1" for unsigned all give nullopt.
template <typename T> std::optional<T> number(std::string_view word) {
    T value{};
    const auto* end = word.data() + word.size();
    auto [p, ec] = std::from_chars(word.data(), end, value);
    if (word.empty() || ec != std::errc{} || p != end) {
        return std::nullopt;
    }
    return value;
}

// One line's step, or the text of what is wrong with it.
std::variant<InputStep, std::string> parse_line(std::string_view line) {
    std::string_view rest = line;
    const std::string_view verb = next_word(rest);
    // `rest` still begins with the blank after the verb: "text  hi" leaves "  hi", and substr(1)
    // types " hi".
    if (verb == "text") {
        // Only the one separating blank is dropped: leading blanks of the text are typed.
        return InputStep{InputEvent{Text{std::string(rest.empty() ? rest : rest.substr(1))}}};
    }
    if (verb != "move" && verb != "button" && verb != "scroll" && verb != "key" &&
        verb != "sleep") {
        return "unknown step \"" + std::string(verb) + "\"";
    }
    // Both argument words are read for every verb, so a third word is rejected whatever the verb.
    const std::string_view a = next_word(rest);
    const std::string_view b = next_word(rest);
    if (!next_word(rest).empty()) {
        return std::string("too many words");
    }
    if (verb == "move") {
        auto nx = number<float>(a);
        auto ny = number<float>(b);
        // For floats, from_chars accepts "inf" and "nan", which the isfinite checks reject.
        if (!nx || !ny || !std::isfinite(*nx) || !std::isfinite(*ny)) {
            return std::string("move needs two numbers");
        }
        return InputStep{InputEvent{MouseMove{*nx, *ny}}};
    }
    if (verb == "button") {
        auto n = number<unsigned>(a);
        // The bound keeps the uint8_t cast from wrapping; 256 would otherwise become button 0.
        if (!n || *n > 255 || (b != "down" && b != "up")) {
            return std::string("button needs a number 0..255 and down or up");
        }
        return InputStep{InputEvent{MouseButton{static_cast<std::uint8_t>(*n), b == "down"}}};
    }
    // From here on the verbs are scroll, key and sleep, which take one word each.
    if (!b.empty()) {
        return std::string("too many words");
    }
    if (verb == "scroll") {
        auto n = number<std::int32_t>(a);
        if (!n) {
            return std::string("scroll needs a whole number");
        }
        return InputStep{InputEvent{Scroll{*n}}};
    }
    if (verb == "key") {
        for (std::uint32_t i = 0; i < KEY_NAMES.size(); ++i) {
            if (a == KEY_NAMES[i]) {
                return InputStep{InputEvent{Key{static_cast<SpecialKey>(i)}}};
            }
        }
        return "unknown key \"" + std::string(a) + "\"";
    }
    // Only sleep reaches this point, since every other verb has returned above.
    auto ms = number<std::uint32_t>(a);
    if (!ms) {
        return std::string("sleep needs milliseconds");
    }
    return InputStep{std::chrono::milliseconds(*ms)};
}

} // namespace

Result<std::vector<InputStep>> parse_input_script(std::string_view script) {
    std::vector<InputStep> steps;
    // Skipped lines are counted too, so reported numbers match the file's lines.
    int line_no = 0;
    while (!script.empty()) {
        const auto nl = script.find('\n');
        std::string_view line = script.substr(0, nl);
        // A trailing '\n' leaves an empty script and ends the loop, adding no extra empty line.
        script.remove_prefix(nl == std::string_view::npos ? script.size() : nl + 1);
        ++line_no;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // `front()` is reached only for a line that has a non-blank character. A '#' after leading
        // blanks is not a comment and fails as unknown step "#".
        if (line.find_first_not_of(' ') == std::string_view::npos || line.front() == '#') {
            continue;
        }
        auto parsed = parse_line(line);
        // No partial result: one bad line discards the steps parsed so far.
        if (auto* error = std::get_if<std::string>(&parsed)) {
            return IoError{IoErrorKind::invalid_input,
                           "line " + std::to_string(line_no) + ": " + *error};
        }
        steps.push_back(std::get<InputStep>(std::move(parsed)));
    }
    return steps;
}

} // namespace zumar::probe
