#include "ui/input_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace zumar {

namespace {

// Position of v between lo and hi as a fraction in [0, 1]. A degenerate extent (an image with no
// width or height) maps to 0 rather than dividing by zero.
float fraction(float v, float lo, float hi) {
    const float extent = hi - lo;
    if (!(extent > 0.0f)) {
        return 0.0f;
    }
    return std::clamp((v - lo) / extent, 0.0f, 1.0f);
}

bool inside(const ImageRect& r, Point p) {
    return r.min.x <= p.x && p.x <= r.max.x && r.min.y <= p.y && p.y <= r.max.y;
}

} // namespace

std::optional<SpecialKey> special_key_for(int glfw_key) {
    switch (glfw_key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        return SpecialKey::Enter;
    case GLFW_KEY_BACKSPACE:
        return SpecialKey::Backspace;
    case GLFW_KEY_TAB:
        return SpecialKey::Tab;
    case GLFW_KEY_ESCAPE:
        return SpecialKey::Escape;
    case GLFW_KEY_DELETE:
        return SpecialKey::Delete;
    case GLFW_KEY_UP:
        return SpecialKey::Up;
    case GLFW_KEY_DOWN:
        return SpecialKey::Down;
    case GLFW_KEY_LEFT:
        return SpecialKey::Left;
    case GLFW_KEY_RIGHT:
        return SpecialKey::Right;
    case GLFW_KEY_HOME:
        return SpecialKey::Home;
    case GLFW_KEY_END:
        return SpecialKey::End;
    default:
        return std::nullopt;
    }
}

std::optional<std::int32_t> wheel_steps(float wheel_lines) {
    const double points = static_cast<double>(wheel_lines) * WHEEL_POINTS_PER_LINE;
    if (!(std::fabs(points) > 0.5)) {
        return std::nullopt;
    }
    const double steps = std::round(points / WHEEL_POINTS_PER_LINE);
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(steps, lo, hi));
}

std::vector<InputEvent> collect_input(const ImageRect& rect, const InputFrame& frame,
                                      SentInputState& sent) {
    std::vector<InputEvent> out;
    if (frame.pointer && inside(rect, *frame.pointer)) {
        const Point p = *frame.pointer;
        const Point n{fraction(p.x, rect.min.x, rect.max.x), fraction(p.y, rect.min.y, rect.max.y)};
        if (!sent.last_pointer || *sent.last_pointer != n) {
            sent.last_pointer = n;
            out.emplace_back(MouseMove{n.x, n.y});
        }
        for (std::uint8_t i = 0; i < 3; ++i) {
            if (frame.buttons[i] != sent.buttons_down[i]) {
                sent.buttons_down[i] = frame.buttons[i];
                out.emplace_back(MouseButton{i, frame.buttons[i]});
            }
        }
        if (auto steps = wheel_steps(frame.wheel_lines)) {
            // The toolkit counts a turn away from the user as positive, but on the wire a
            // positive count turns toward the user (scrolls down), so the sign flips here;
            // otherwise turning the wheel up would scroll the host's window down.
            const std::int32_t s = *steps;
            out.emplace_back(Scroll{s == std::numeric_limits<std::int32_t>::min()
                                        ? std::numeric_limits<std::int32_t>::max()
                                        : -s});
        }
    }
    for (const KeyboardEvent& ev : frame.keyboard) {
        if (ev.kind == KeyboardEvent::Kind::text) {
            if (!ev.text.empty()) {
                out.emplace_back(Text{ev.text});
            }
        } else if (ev.pressed) {
            if (auto special = special_key_for(ev.key)) {
                out.emplace_back(Key{*special});
            }
        }
    }
    return out;
}

} // namespace zumar
