// The portable half of input injection: turning one InputEvent into injector actions, and the
// recording injector the tests use. The platform injector lives in inject_<platform>.cpp.
#include "session/inject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <type_traits>

namespace zumar {

void RecordingInjector::move_to(std::int32_t x, std::int32_t y) {
    actions.push_back({.kind = InjectAction::Kind::move, .x = x, .y = y});
}

void RecordingInjector::button(int x_button, bool down) {
    actions.push_back({.kind = InjectAction::Kind::button, .button = x_button, .down = down});
}

void RecordingInjector::wheel_click(int x_button) {
    actions.push_back({.kind = InjectAction::Kind::wheel, .button = x_button});
}

void RecordingInjector::key_tap(SpecialKey key) {
    actions.push_back({.kind = InjectAction::Kind::key, .key = key});
}

void RecordingInjector::type_char(char32_t ch) {
    actions.push_back({.kind = InjectAction::Kind::text_char, .ch = ch});
}

namespace {

// The largest float below 2^31; anything above it does not fit an int32.
constexpr float LARGEST_INT32_FLOAT = 2147483520.0f;

// One axis of a pointer move: clamp to 0..1 (NaN passes through), scale by the screen size taken
// as a signed 32-bit value, all in float, then truncate toward zero with saturation.
std::int32_t scale_axis(float n, std::uint64_t size) {
    if (n < 0.0f) {
        n = 0.0f;
    } else if (n > 1.0f) {
        n = 1.0f;
    }
    const auto size32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
    const float v = n * static_cast<float>(size32);
    if (std::isnan(v)) {
        return 0;
    }
    if (v > LARGEST_INT32_FLOAT) {
        return INT32_MAX;
    }
    if (v < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(v);
}

int x_button_of(std::uint8_t button) {
    switch (button) {
    case 0:
        return 1; // left
    case 1:
        return 3; // right
    default:
        return 2; // middle
    }
}

// Decodes UTF-8 into code points; nothing when the text is not valid UTF-8 (overlong forms,
// surrogates, values past U+10FFFF and cut-off sequences included) or holds a NUL.
std::optional<std::u32string> decode_typable(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            len = 1;
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (len > text.size() - i) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
            return std::nullopt;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void inject_text(InputInjector& injector, const std::string& text) {
    // Refused as a whole: a string holding NUL (or, defensively, broken UTF-8) types nothing.
    const auto chars = decode_typable(text);
    if (!chars) {
        return;
    }
    const std::u32string_view all(*chars);
    std::size_t run = 0; // start of the run of ordinary characters not yet typed
    for (std::size_t i = 0; i <= all.size(); ++i) {
        const bool end = i == all.size();
        if (!end && all[i] != U'\t' && all[i] != U'\n') {
            continue;
        }
        if (i > run) {
            injector.type_chars(all.substr(run, i - run));
        }
        if (!end) {
            injector.key_tap(all[i] == U'\t' ? SpecialKey::Tab : SpecialKey::Enter);
        }
        run = i + 1;
    }
}

} // namespace

void inject_event(InputInjector& injector, const InputEvent& event, std::uint64_t w,
                  std::uint64_t h) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, MouseMove>) {
                injector.move_to(scale_axis(e.nx, w), scale_axis(e.ny, h));
            } else if constexpr (std::is_same_v<E, MouseButton>) {
                injector.button(x_button_of(e.button), e.down);
            } else if constexpr (std::is_same_v<E, Scroll>) {
                // Button 5 turns the wheel toward the user. A count of 0 has no X equivalent
                // (there is no zero-length wheel click), so it performs nothing.
                const int x_button = e.steps > 0 ? 5 : 4;
                const std::int64_t clicks =
                    std::min<std::int64_t>(std::llabs(e.steps), MAX_WHEEL_CLICKS);
                for (std::int64_t i = 0; i < clicks; ++i) {
                    injector.wheel_click(x_button);
                }
            } else if constexpr (std::is_same_v<E, Text>) {
                inject_text(injector, e.text);
            } else if constexpr (std::is_same_v<E, Key>) {
                injector.key_tap(e.key);
            }
        },
        event);
}

} // namespace zumar
