// The input file of `zumar-probe view --input FILE`: one step per line.
//   move NX NY          pointer to fractions of the remote picture (0..1)
//   button N down|up    button N (0 primary, 1 secondary, 2 middle) goes down or up
//   scroll N            N wheel steps, positive toward the user
//   text ANYTHING       the rest of the line after one blank, typed as it is (UTF-8)
//   key NAME            one of Enter Backspace Tab Escape Delete Up Down Left Right Home End
//   sleep MS            wait MS milliseconds before the next step
// Blank lines and lines starting with # are skipped.
#pragma once

#include "base/result.h"
#include "session/messages.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zumar::probe {

using InputStep = std::variant<InputEvent, std::chrono::milliseconds>;

// All steps of a script, or an invalid_input error "line N: <what is wrong>". Pure.
Result<std::vector<InputStep>> parse_input_script(std::string_view script);

} // namespace zumar::probe
