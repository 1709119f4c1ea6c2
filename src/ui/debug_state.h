// A test aid: when the environment variable ZUMAR_DEBUG_STATE_FILE names a file, the window
// writes into it what the last complete frame showed, so tests driving the window from outside
// (xdotool, screenshots) can find widgets and read texts without OCR. Without the variable every
// call here returns at once.
//
// The file holds one line per entry, "name<TAB>value": rectangles of marked widgets as
// "x0 y0 x1 y1" in window points, and plain values (line breaks written as "\n"). It is
// replaced atomically and only when its content changed.
#pragma once

#include <string_view>

namespace zumar {

// Records the rectangle of the item just drawn under `name`. UI thread, inside a frame.
void debug_mark(std::string_view name);

// Records a value under `name` for this frame. UI thread, inside a frame.
void debug_value(std::string_view name, std::string_view value);

} // namespace zumar
