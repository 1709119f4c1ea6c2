// inject_event turning viewer events into injector actions, checked with the recording injector.
#include "session/inject.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace zumar {

// Readable failure messages: gtest finds this through the argument's namespace.
void PrintTo(const InjectAction& a, std::ostream* os) {
    // Each kind prints only the fields it uses: keys as their numeric value, typed characters as a
    // hex code point.
    switch (a.kind) {
    case InjectAction::Kind::move:
        *os << "move(" << a.x << ", " << a.y << ")";
        break;
    case InjectAction::Kind::button:
        *os << "button(" << a.button << (a.down ? ", down)" : ", up)");
        break;
    case InjectAction::Kind::wheel:
        *os << "wheel(" << a.button << ")";
        break;
    case InjectAction::Kind::key:
        *os << "key(" << static_cast<std::uint32_t>(a.key) << ")";
        break;
    case InjectAction::Kind::text_char:
        *os << "char(U+" << std::hex << static_cast<std::uint32_t>(a.ch) << std::dec << ")";
        break;
    }
}

namespace {

using Kind = InjectAction::Kind;

// A fresh RecordingInjector per call, so the returned list holds only this event's actions; the
// default size is 1920 x 1080.
std::vector<InjectAction> run(const InputEvent& event, std::uint64_t w = 1920,
                              std::uint64_t h = 1080) {
    RecordingInjector injector;
    inject_event(injector, event, w, h);
    return injector.actions;
}

// Builders for expected actions; any field left unnamed keeps its default value.
InjectAction move(std::int32_t x, std::int32_t y) {
    return {.kind = Kind::move, .x = x, .y = y};
}
InjectAction press(int b, bool down) {
    return {.kind = Kind::button, .button = b, .down = down};
}
InjectAction wheel(int b) {
    return {.kind = Kind::wheel, .button = b};
}
InjectAction tap(SpecialKey k) {
    return {.kind = Kind::key, .key = k};
}
InjectAction typed(char32_t c) {
    return {.kind = Kind::text_char, .ch = c};
}

// Constants for the non-finite inputs that the clamping cases feed in.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Each coordinate is clamped to [0, 1] and multiplied by the size as a 32-bit float, then
// truncated. For example, 0.999 * 1920 = 1918.08 gives 1918, and 0.0013 * 1080 = 1.404 gives 1.
// NaN gives 0, and 1.0 gives the size itself, not the last pixel. The size is read as its low 32
// bits, signed: 0x100000780 gives 1920, and 0x80000000 gives -2^31, so 0.5 of it is -1073741824. A
// product too large for int32 saturates.
TEST(InjectEvent, MouseMoveClampsScalesInFloatAndSaturates) {
    struct Case {
        const char* what;
        float nx, ny;
        std::uint64_t w, h;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {"centre", 0.5f, 0.5f, 1920, 1080, 960, 540},
        {"clamped below and above", -0.2f, 1.7f, 1920, 1080, 0, 1080},
        {"one past the last pixel at 1.0", 1.0f, 1.0f, 1920, 1080, 1920, 1080},
        {"truncated toward zero", 0.999f, 0.0013f, 1920, 1080, 1918, 1},
        {"NaN x gives 0", NaN, 0.5f, 1920, 1080, 0, 540},
        {"NaN y gives 0", 0.25f, NaN, 1920, 1080, 480, 0},
        {"infinities clamp", INF, -INF, 1920, 1080, 1920, 0},
        {"empty screen", 0.7f, 0.7f, 0, 0, 0, 0},
        // 2^24 + 1 has no float of its own: the product is made in 32-bit float.
        {"size rounded to float", 1.0f, 1.0f, 16777217, 16777217, 16777216, 16777216},
        // Only the low 32 bits count, as a signed value.
        {"high bits ignored", 0.5f, 0.5f, 0x100000780ull, 0x200000438ull, 960, 540},
        {"size past int32 is negative", 0.5f, 1.0f, 0x80000000ull, 0x80000000ull, -1073741824,
         std::numeric_limits<std::int32_t>::min()},
        // 2147483647 becomes 2^31 in float, which no int32 holds.
        {"saturates at int32 max", 1.0f, 0.5f, 0x7FFFFFFFull, 0x7FFFFFFFull,
         std::numeric_limits<std::int32_t>::max(), 1073741824},
    };
    // SCOPED_TRACE puts the case's name into any failure from the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(MouseMove{c.nx, c.ny}, c.w, c.h), std::vector<InjectAction>{move(c.x, c.y)});
    }
}

// Viewer button 0 becomes button 1, and viewer button 1 becomes button 3. Every other value, up to
// 255, becomes button 2.
TEST(InjectEvent, ButtonsMapToLeftRightAndMiddle) {
    struct Case {
        std::uint8_t button;
        bool down;
        int x_button;
    };
    const Case cases[] = {{0, true, 1}, {0, false, 1}, {1, true, 3},   {1, false, 3},
                          {2, true, 2}, {7, true, 2},  {255, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << int(c.button) << " down " << c.down);
        EXPECT_EQ(run(MouseButton{c.button, c.down}),
                  std::vector<InjectAction>{press(c.x_button, c.down)});
    }
}

// Positive steps click button 5 and negative steps click button 4, once per step. Zero makes no
// click, so its button value is never compared. Both int32 extremes stop at MAX_WHEEL_CLICKS,
// including the minimum, whose magnitude has no positive int32.
TEST(InjectEvent, ScrollClicksOncePerStepUpToTheCap) {
    struct Case {
        std::int32_t steps;
        int x_button;
        std::size_t clicks;
    };
    const auto cap = static_cast<std::size_t>(MAX_WHEEL_CLICKS);
    const Case cases[] = {
        {2, 5, 2},
        {-3, 4, 3},
        {1, 5, 1},
        {0, 0, 0},
        {std::numeric_limits<std::int32_t>::max(), 5, cap},
        {std::numeric_limits<std::int32_t>::min(), 4, cap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "steps " << c.steps);
        EXPECT_EQ(run(Scroll{c.steps}), std::vector<InjectAction>(c.clicks, wheel(c.x_button)));
    }
}

// The text is read as UTF-8, and tab and line feed are tapped as keys while carriage return is
// typed. One NUL or malformed sequence anywhere (cut off, stray continuation, overlong, surrogate,
// past U+10FFFF) yields no actions at all. Even the valid characters before it are dropped:
// "ok\xD0" types nothing.
TEST(InjectEvent, TextIsTypedPerCharacterWithTabAndLineFeedAsKeys) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<InjectAction> actions;
    };
    const std::vector<Case> cases = {
        {"tab", "a\tb", {typed(U'a'), tap(SpecialKey::Tab), typed(U'b')}},
        {"line feed",
         "x\ny\n",
         {typed(U'x'), tap(SpecialKey::Enter), typed(U'y'), tap(SpecialKey::Enter)}},
        {"keys first, back to back, between runs",
         "\tab\n\ncd",
         {tap(SpecialKey::Tab), typed(U'a'), typed(U'b'), tap(SpecialKey::Enter),
          tap(SpecialKey::Enter), typed(U'c'), typed(U'd')}},
        {"carriage return is a character", "\r", {typed(U'\r')}},
        {"Cyrillic, two-byte", "Жё", {typed(U'Ж'), typed(U'ё')}},
        {"three-byte", "€", {typed(U'€')}},
        {"emoji, four-byte", "😀!", {typed(U'😀'), typed(U'!')}},
        {"empty", "", {}},
        {"NUL refuses everything", std::string("ab\0cd", 5), {}},
        {"NUL alone", std::string(1, '\0'), {}},
        {"cut-off sequence", "ok\xD0", {}},
        {"stray continuation byte", "\x80z", {}},
        {"overlong slash", "\xC0\xAF", {}},
        {"surrogate", "\xED\xA0\x80", {}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(Text{c.text}), c.actions);
    }
}

TEST(InjectEvent, EachSpecialKeyIsTappedAsItself) {
    const SpecialKey keys[] = {SpecialKey::Enter,  SpecialKey::Backspace, SpecialKey::Tab,
                               SpecialKey::Escape, SpecialKey::Delete,    SpecialKey::Up,
                               SpecialKey::Down,   SpecialKey::Left,      SpecialKey::Right,
                               SpecialKey::Home,   SpecialKey::End};
    // The list must name every key: adding a SpecialKey stops this from compiling until it is
    // listed.
    static_assert(std::size(keys) == SPECIAL_KEY_COUNT);
    for (SpecialKey k : keys) {
        SCOPED_TRACE(static_cast<std::uint32_t>(k));
        EXPECT_EQ(run(Key{k}), std::vector<InjectAction>{tap(k)});
    }
}

} // namespace
} // namespace zumar
