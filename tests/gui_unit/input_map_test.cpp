/*
 * Checks how one frame of window input becomes the events sent to the remote side. special_key_for
 * maps GLFW key codes to special keys, and wheel_steps turns wheel lines into a signed step count.
 * collect_input takes the image rectangle, an InputFrame and a SentInputState that it updates, and
 * returns pointer events first, then keyboard events in the order typed. The sent state carries
 * the last normalised position and the buttons already reported down, so repeated calls send only
 * changes, and pointer events are sent only while the pointer is over the image.
 */
#include "ui/input_map.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace zumar {

// Readable failure messages for event lists.
void PrintTo(const InputEvent& ev, std::ostream* os) {
    // Declared in namespace zumar beside the event types so googletest finds it by
    // argument-dependent lookup.
    std::visit(
        [os](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // if constexpr picks one branch per alternative at compile time, so each branch names
            // only its own type's fields; anything not matched earlier is printed through e.key.
            if constexpr (std::is_same_v<E, MouseMove>) {
                *os << "MouseMove{" << e.nx << ", " << e.ny << "}";
            } else if constexpr (std::is_same_v<E, MouseButton>) {
                *os << "MouseButton{" << int(e.button) << ", " << e.down << "}";
            } else if constexpr (std::is_same_v<E, Scroll>) {
                *os << "Scroll{" << e.steps << "}";
            } else if constexpr (std::is_same_v<E, Text>) {
                *os << "Text{\"" << e.text << "\"}";
            } else {
                *os << "Key{" << static_cast<int>(e.key) << "}";
            }
        },
        ev);
}

namespace {

using Events = std::vector<InputEvent>;

// press, release and text wrap key_changed and text_typed so the keyboard tables below read as the
// keys a user hits.
KeyboardEvent press(int key) {
    return key_changed(key, true);
}
KeyboardEvent release(int key) {
    return key_changed(key, false);
}
KeyboardEvent text(std::string t) {
    return text_typed(std::move(t));
}

// Enter and keypad Enter map to the same value; the nullopt rows include Space and Insert, which
// collect_input then sends as text or drops.
TEST(SpecialKeys, EveryKeyOfTheTableMapsToItsValueAndNothingElseDoes) {
    struct Row {
        int glfw;
        std::optional<SpecialKey> want;
    };
    const Row rows[] = {
        {GLFW_KEY_ENTER, SpecialKey::Enter},
        {GLFW_KEY_KP_ENTER, SpecialKey::Enter},
        {GLFW_KEY_BACKSPACE, SpecialKey::Backspace},
        {GLFW_KEY_TAB, SpecialKey::Tab},
        {GLFW_KEY_ESCAPE, SpecialKey::Escape},
        {GLFW_KEY_DELETE, SpecialKey::Delete},
        {GLFW_KEY_UP, SpecialKey::Up},
        {GLFW_KEY_DOWN, SpecialKey::Down},
        {GLFW_KEY_LEFT, SpecialKey::Left},
        {GLFW_KEY_RIGHT, SpecialKey::Right},
        {GLFW_KEY_HOME, SpecialKey::Home},
        {GLFW_KEY_END, SpecialKey::End},
        {GLFW_KEY_SPACE, std::nullopt},
        {GLFW_KEY_INSERT, std::nullopt},
        {GLFW_KEY_A, std::nullopt},
        {GLFW_KEY_C, std::nullopt},
        {GLFW_KEY_LEFT_CONTROL, std::nullopt},
        {GLFW_KEY_F1, std::nullopt},
        {GLFW_KEY_PAGE_UP, std::nullopt},
        {GLFW_KEY_UNKNOWN, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(special_key_for(r.glfw), r.want) << "glfw key " << r.glfw;
    }
}

TEST(WheelSteps, FortyPointsPerLineRoundedHalfAwayFromZeroAndSaturated) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    struct Row {
        float lines;
        std::optional<std::int32_t> want;
    };
    // A nullopt result means nothing is sent, while 0 is a scroll sent as zero steps; the 0.4 and
    // 0.6 point rows bracket the threshold. Example: 0.5 lines is 20 points and rounds to 1, -2.5
    // rounds to -3, 1e12 and infinity saturate to the int32 maximum, and NaN sends nothing.
    const Row rows[] = {
        {0.0f, std::nullopt},
        {0.4f / 40, std::nullopt}, // 0.4 points: below the threshold
        {-0.4f / 40, std::nullopt},
        {0.6f / 40, 0},  // just above the threshold still sends, as 0
        {10.0f / 40, 0}, // a small touchpad movement
        {1.0f, 1},
        {3.0f, 3},
        {-1.0f, -1},
        {0.5f, 1}, // 20 points: a half rounds away from zero
        {-0.5f, -1},
        {1.5f, 2},
        {-2.5f, -3},
        {0.49f, 0},
        {1e12f, max},
        {-1e12f, min},
        {std::numeric_limits<float>::infinity(), max},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wheel_steps(r.lines), r.want) << "lines " << r.lines;
    }
}

// The image occupies (100, 50)-(300, 150): 200 x 100 points.
constexpr ImageRect RECT{{100, 50}, {300, 150}};

TEST(CollectInput, PointerPositionIsNormalisedOnlyOverTheImageEdgesIncluded) {
    struct Row {
        const char* name;
        std::optional<Point> pointer;
        Events want;
    };
    // RECT is 200 x 100, so (200, 75) gives (100/200, 25/100) = (0.5, 0.25); the far edges x = 300
    // and y = 150 still count and give 1.0, while one point past them gives no event.
    const Row rows[] = {
        {"top-left corner", Point{100, 50}, {MouseMove{0.0f, 0.0f}}},
        {"bottom-right corner", Point{300, 150}, {MouseMove{1.0f, 1.0f}}},
        {"middle", Point{200, 75}, {MouseMove{0.5f, 0.25f}}},
        {"one point right of the edge", Point{301, 100}, {}},
        {"one point below the edge", Point{200, 151}, {}},
        {"left of the image", Point{99, 100}, {}},
        {"outside the window", std::nullopt, {}},
    };
    for (const Row& r : rows) {
        SentInputState sent;
        InputFrame frame;
        frame.pointer = r.pointer;
        EXPECT_EQ(collect_input(RECT, frame, sent), r.want) << r.name;
        // last_pointer is set exactly when a move was sent, so a pointer off the image or outside
        // the window leaves it empty.
        EXPECT_EQ(sent.last_pointer.has_value(), !r.want.empty()) << r.name;
    }
}

TEST(CollectInput, MovesAreSentOnlyWhenThePositionChanges) {
    SentInputState sent;
    InputFrame frame;
    frame.pointer = Point{200, 100};
    EXPECT_EQ(collect_input(RECT, frame, sent), (Events{MouseMove{0.5f, 0.5f}}));
    EXPECT_EQ(collect_input(RECT, frame, sent), Events{});
    // Half a point further: in an enlarged picture this is inside one remote pixel, and is
    // still a new position because positions travel as fractions.
    frame.pointer = Point{200.5f, 100};
    // 200.5 is 100.5 points past the left edge of a 200-point width.
    EXPECT_EQ(collect_input(RECT, frame, sent), (Events{MouseMove{100.5f / 200, 0.5f}}));
}

TEST(CollectInput, ADegenerateImageGivesZeroInsteadOfDividingByZero) {
    SentInputState sent;
    InputFrame frame;
    frame.pointer = Point{100, 50};
    const ImageRect line{{100, 50}, {100, 50}};
    // A rectangle of zero width and height that the pointer sits on yields 0 on both axes rather
    // than a NaN from 0/0.
    EXPECT_EQ(collect_input(line, frame, sent), (Events{MouseMove{0.0f, 0.0f}}));
}

TEST(CollectInput, ButtonChangesAreSentOnlyOverTheImage) {
    struct Step {
        Point pointer;
        std::array<bool, 3> buttons;
        Events want;
    };
    const Point in{200, 100};
    const Point out{400, 100};
    // Press the primary button over the image, leave, release, come back; then two buttons
    // change in one frame.
    const Step steps[] = {
        {in, {true, false, false}, {MouseMove{0.5f, 0.5f}, MouseButton{0, true}}},
        {in, {true, false, false}, {}},
        {out, {true, false, false}, {}},
        {out, {false, false, false}, {}},
        {in, {false, false, false}, {MouseButton{0, false}}},
        {in, {false, true, true}, {MouseButton{1, true}, MouseButton{2, true}}},
        {in, {false, false, true}, {MouseButton{1, false}}},
    };
    // State carries over between steps. At step 3 the release happens off the image, so
    // buttons_down still holds button 0 down; at step 4 the pointer returns to the same normalised
    // (0.5, 0.5), so no move is sent, only the delayed release. Step 5 reports the two new buttons
    // in index order.
    SentInputState sent;
    int i = 0;
    for (const Step& s : steps) {
        InputFrame frame;
        frame.pointer = s.pointer;
        frame.buttons = s.buttons;
        EXPECT_EQ(collect_input(RECT, frame, sent), s.want) << "step " << i;
        ++i;
    }
    EXPECT_EQ(sent.buttons_down, (std::array<bool, 3>{false, false, true}));
}

TEST(CollectInput, WheelIsSentOnlyOverTheImageWithTheWireSign) {
    // Three lines away from the user (scrolling up) travel as -3: on the wire a positive count
    // turns toward the user.
    SentInputState sent;
    InputFrame frame;
    frame.wheel_lines = 3;
    frame.pointer = Point{400, 100};
    EXPECT_EQ(collect_input(RECT, frame, sent), Events{});
    frame.pointer = Point{200, 100};
    // Off the image the wheel was dropped; on it the move comes first, then the count with its
    // sign flipped.
    EXPECT_EQ(collect_input(RECT, frame, sent), (Events{MouseMove{0.5f, 0.5f}, Scroll{-3}}));
    frame.wheel_lines = -1e12f;
    // -1e12 saturates to the int32 minimum, whose negation does not fit, so the flipped count
    // stops at 2147483647; +1e12 flips to -2147483647.
    EXPECT_EQ(collect_input(RECT, frame, sent), (Events{Scroll{2147483647}}));
    frame.wheel_lines = 1e12f;
    EXPECT_EQ(collect_input(RECT, frame, sent), (Events{Scroll{-2147483647}}));
}

TEST(CollectInput, KeyboardFollowsThePointerPartInTheOrderTyped) {
    struct Row {
        const char* name;
        std::vector<KeyboardEvent> keyboard;
        Events want;
    };
    const Row rows[] = {
        {"a letter is text only", {press(GLFW_KEY_A), text("a"), release(GLFW_KEY_A)}, {Text{"a"}}},
        {"space is text", {press(GLFW_KEY_SPACE), text(" "), release(GLFW_KEY_SPACE)}, {Text{" "}}},
        {"held backspace repeats",
         {press(GLFW_KEY_BACKSPACE), press(GLFW_KEY_BACKSPACE), press(GLFW_KEY_BACKSPACE),
          release(GLFW_KEY_BACKSPACE)},
         {Key{SpecialKey::Backspace}, Key{SpecialKey::Backspace}, Key{SpecialKey::Backspace}}},
        {"ctrl+c sends nothing",
         {press(GLFW_KEY_LEFT_CONTROL), press(GLFW_KEY_C), release(GLFW_KEY_C),
          release(GLFW_KEY_LEFT_CONTROL)},
         {}},
        {"order is kept",
         {text("я"), press(GLFW_KEY_ENTER), text("b"), press(GLFW_KEY_ESCAPE)},
         {Text{"я"}, Key{SpecialKey::Enter}, Text{"b"}, Key{SpecialKey::Escape}}},
        {"insert is not a special key", {press(GLFW_KEY_INSERT)}, {}},
    };
    // Each row runs with the pointer both on and off the image, showing keyboard events do not
    // depend on where it is; in these rows releases send nothing, every repeated press is sent,
    // and Control with C gives nothing since neither maps and no text arrives.
    for (const Row& r : rows) {
        for (bool over_image : {false, true}) {
            SentInputState sent;
            // Preset to (0.5, 0.5), the normalised position of (200, 100), so the run over the
            // image sends no move and both runs expect the same keyboard-only list.
            sent.last_pointer = Point{0.5f, 0.5f};
            InputFrame frame;
            frame.pointer = over_image ? Point{200, 100} : Point{10, 10};
            frame.keyboard = r.keyboard;
            EXPECT_EQ(collect_input(RECT, frame, sent), r.want)
                << r.name << (over_image ? " (over the image)" : " (elsewhere)");
        }
    }
}

TEST(CollectInput, PointerEventsComeBeforeKeyboardEvents) {
    SentInputState sent;
    InputFrame frame;
    frame.pointer = Point{300, 150};
    frame.buttons = {false, false, true};
    frame.wheel_lines = -1;
    frame.keyboard = {text("x"), press(GLFW_KEY_TAB)};
    // The corner (300, 150) normalises to (1, 1) and wheel -1 flips to Scroll{1}; the order is
    // move, buttons, wheel, then keyboard.
    EXPECT_EQ(collect_input(RECT, frame, sent),
              (Events{MouseMove{1.0f, 1.0f}, MouseButton{2, true}, Scroll{1}, Text{"x"},
                      Key{SpecialKey::Tab}}));
}

} // namespace
} // namespace zumar
