// Small text rules shared by storage and the connect worker.
#pragma once

#include <string_view>

namespace zumar {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Any thread.
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space (ASCII blanks and line ends, no-break
// spaces, the U+2000 block spaces, ideographic space, ...). Invalid UTF-8 counts as non-space.
// The result views into `text`. Any thread.
std::string_view trim_white_space(std::string_view text);

}  // namespace zumar
