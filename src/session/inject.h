// Performing a viewer's input events on this computer. inject_x11.cpp (XTest) now; a SendInput
// implementation later behind the same functions.
#pragma once

#include "session/messages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zumar {

// The low-level actions an injector performs; the recording injector keeps them for tests.
struct InjectAction {
    enum class Kind { move, button, wheel, key, text_char } kind;
    std::int32_t x = 0, y = 0;          // move: absolute pixel
    int button = 0;                     // button: 1 left, 2 middle, 3 right; wheel: 4 up, 5 down
    bool down = false;                  // button
    SpecialKey key = SpecialKey::Enter; // key tap
    char32_t ch = 0;                    // text_char: one Unicode character typed
    bool operator==(const InjectAction&) const = default;
};

class InputInjector {
public:
    virtual ~InputInjector() = default;
    virtual void move_to(std::int32_t x, std::int32_t y) = 0;
    virtual void button(int x_button, bool down) = 0;
    virtual void wheel_click(int x_button) = 0; // 4 away from the user, 5 toward
    virtual void key_tap(SpecialKey key) = 0;
    virtual void type_char(char32_t ch) = 0;
    // A run of characters (no tab or line feed), in order. The platform injector types them in
    // batches; the default types one by one.
    virtual void type_chars(std::u32string_view chars) {
        for (char32_t ch : chars) {
            type_char(ch);
        }
    }
};

// Opens the platform injector on this computer's display; nullptr when it cannot be opened (the
// session then goes on without injection). Host input thread.
std::unique_ptr<InputInjector> create_input_injector();

// An injector that records every action; for tests.
class RecordingInjector final : public InputInjector {
public:
    std::vector<InjectAction> actions;
    void move_to(std::int32_t x, std::int32_t y) override;
    void button(int x_button, bool down) override;
    void wheel_click(int x_button) override;
    void key_tap(SpecialKey key) override;
    void type_char(char32_t ch) override;
};

// Wheel clicks performed for one Scroll event at most. Each click is a round trip to the window
// system, so a peer sending a count near 2^31 would otherwise keep the input thread busy for
// hours; no real wheel turns this far between two events.
inline constexpr std::int64_t MAX_WHEEL_CLICKS = 100;

// Performs one event for a session whose screen is w x h: pointer moves are clamped to 0..1,
// scaled in 32-bit float and truncated with saturation; buttons 0 left, 1 right, others middle;
// each wheel step one click (at most MAX_WHEEL_CLICKS, none for 0 steps); text typed character by
// character (tab and line feed as key taps, a string holding NUL or broken UTF-8 refused whole).
// Failures are ignored. Host input thread; blocks only on the injector.
void inject_event(InputInjector& injector, const InputEvent& event, std::uint64_t w,
                  std::uint64_t h);

} // namespace zumar
