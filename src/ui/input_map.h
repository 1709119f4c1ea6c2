// The rules that turn one frame of the user's input over the remote picture into InputEvents.
// Pure functions over a small record of the frame's input, so they can be checked without a
// window; remote_view.cpp fills the record from the toolkit each frame.
#pragma once

#include "session/messages.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zumar {

// One wheel line (a notch of a classic mouse wheel) counts as this many points.
inline constexpr float WHEEL_POINTS_PER_LINE = 40.0f;

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

// The laid-out image rectangle in window points, edges included.
struct ImageRect {
    Point min;
    Point max;
};

// One text or key event of the frame. A plain record rather than a variant: GCC 12 at -O2 warns
// falsely about moving a variant holding a string, and warnings are errors here.
struct KeyboardEvent {
    enum class Kind { text, key };
    Kind kind = Kind::key;
    std::string text;     // text: the entered text, UTF-8
    int key = 0;          // key: a GLFW key code
    bool pressed = false; // key: true for a first press and for each auto-repeat, false on release
};

// A text-input event.
inline KeyboardEvent text_typed(std::string text) {
    return {KeyboardEvent::Kind::text, std::move(text), 0, false};
}
// A key event.
inline KeyboardEvent key_changed(int key, bool pressed) {
    return {KeyboardEvent::Kind::key, {}, key, pressed};
}

// What the toolkit reported for one frame.
struct InputFrame {
    std::optional<Point> pointer;        // none when the pointer is outside the window
    std::array<bool, 3> buttons{};       // primary, secondary, middle: pressed now
    float wheel_lines = 0;               // vertical wheel, unsmoothed; positive = away from user
    std::vector<KeyboardEvent> keyboard; // text and key events of the frame, in order
};

// What was last sent, carried from frame to frame (the remote view's `last_pointer` and
// `buttons_down`).
struct SentInputState {
    std::optional<Point> last_pointer; // normalised, each component in [0, 1]
    std::array<bool, 3> buttons_down{};
};

// The SpecialKey sent for a GLFW key code, or none for keys that travel only as text (or not at
// all). Any thread.
std::optional<SpecialKey> special_key_for(int glfw_key);

// Wheel steps for a frame's vertical movement in lines: none when the movement is 0.5 points or
// less; otherwise the movement in points divided by 40, halves away from zero, saturated to the
// 32-bit range (0 is a valid result). Any thread.
std::optional<std::int32_t> wheel_steps(float wheel_lines);

// The frame's events in sending order: at most one MouseMove, then button changes (primary,
// secondary, middle), then one Scroll, all only while the pointer is over `rect`; then the
// keyboard part (Text for text events, Key for presses and auto-repeats of the eleven special
// keys). Updates `sent` for what it emits. UI thread; never blocks.
std::vector<InputEvent> collect_input(const ImageRect& rect, const InputFrame& frame,
                                      SentInputState& sent);

} // namespace zumar
