// Small layout pieces the pages share: vertical gaps, text fields bound to std::string, and the
// rule that colours a status line.
#pragma once

#include "imgui.h"

#include <string>
#include <string_view>

namespace zumar {

// Moves the cursor down by `points` beyond the usual item spacing. UI thread, inside a frame.
void gap(float points);

// A single-line text field bound to *text, `width` points wide (negative: up to the right edge
// of the available width, less that many points), showing `hint` greyed while empty. `id` must
// be unique within the window. Returns whether the text changed this frame. UI thread.
bool text_field(const char* id, std::string_view hint, std::string* text, float width,
                ImGuiInputTextFlags flags = 0);

// True when `text` begins with the two letters "Не" (its first four bytes): the status line is
// then an error. Any thread; pure.
bool is_error_status(std::string_view text);

} // namespace zumar
