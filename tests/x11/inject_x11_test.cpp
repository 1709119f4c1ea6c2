// The XTest injector against a real X server: where the pointer lands, and what a client window
// receives from buttons, the wheel, special keys and typed text.
#include "session/inject.h"
#include "x11_util.h"

#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <sstream>

namespace zumar {
namespace {

using namespace std::chrono_literals;
using namespace zumar::testing_x11;

TEST(XTestInjector, IsNullWithoutADisplay) {
    ScopedDisplayEnv env(std::string(":65000"));
    EXPECT_EQ(create_input_injector(), nullptr);
}

TEST(XTestInjector, MotionLandsOnTheScaledPixel) {
    auto injector = create_input_injector();
    ASSERT_NE(injector, nullptr);
    DisplayPtr dpy = open_display();
    ASSERT_NE(dpy, nullptr);
    const int w = DisplayWidth(dpy.get(), 0);
    const int h = DisplayHeight(dpy.get(), 0);
    struct Case {
        float nx, ny;
        int x, y;
    };
    // 1.0 asks for one pixel past the edge; the server keeps the pointer on the last one.
    const Case cases[] = {
        {0.5f, 0.5f, w / 2, h / 2},
        {0.0f, 0.0f, 0, 0},
        {0.25f, 0.75f, w / 4, h * 3 / 4},
        {1.0f, 1.0f, w - 1, h - 1},
        {-3.0f, 0.1f, 0, h / 10},
        {0.999f, 1e-3f, int(0.999f * float(w)), int(1e-3f * float(h))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "," << c.ny);
        inject_event(*injector, MouseMove{c.nx, c.ny}, std::uint64_t(w), std::uint64_t(h));
        Window root_return = 0, child = 0;
        int x = -1, y = -1, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy.get(), DefaultRootWindow(dpy.get()), &root_return, &child, &x, &y, &wx,
                      &wy, &mask);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// What the test window saw, in order.
struct Seen {
    int type = 0;        // ButtonPress, ButtonRelease, KeyPress, KeyRelease
    unsigned button = 0; // buttons
    KeySym keysym = 0;   // key presses: looked up when the press arrived
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{type " << s.type << ", button " << s.button << ", keysym 0x" << std::hex << s.keysym
        << std::dec << "}";
}

// The keysyms of the key presses, in hex, for failure messages that show a long text whole.
std::string all_keysyms(const std::vector<Seen>& seen) {
    std::ostringstream out;
    for (const Seen& s : seen) {
        if (s.type == KeyPress) {
            out << std::hex << s.keysym << ' ';
        }
    }
    return out.str();
}

// A window at the top-left corner on a connection of its own, read by a thread of its own so
// that each key press is looked up while the mapping it was typed with is still in place.
class TestWindow {
public:
    TestWindow() : dpy_(open_display()) {
        if (!dpy_) {
            return;
        }
        Display* d = dpy_.get();
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                           ExposureMask | StructureNotifyMask;
        window_ =
            XCreateWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(d, window_);
        XSync(d, False);
        reader_ = std::thread([this] { read_events(); });
    }
    ~TestWindow() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (dpy_) {
            XDestroyWindow(dpy_.get(), window_);
            XSync(dpy_.get(), False);
        }
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    bool mapped() const { return mapped_; }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    void read_events() {
        Display* d = dpy_.get();
        while (!stop_) {
            if (XPending(d) == 0) {
                pollfd pfd{.fd = ConnectionNumber(d), .events = POLLIN, .revents = 0};
                poll(&pfd, 1, 10);
                continue;
            }
            XEvent ev;
            XNextEvent(d, &ev);
            Seen s{.type = ev.type};
            switch (ev.type) {
            case MapNotify:
                mapped_ = true;
                continue;
            case MappingNotify:
                XRefreshKeyboardMapping(&ev.xmapping);
                continue;
            case ButtonPress:
            case ButtonRelease:
                s.button = ev.xbutton.button;
                break;
            case KeyPress: {
                char buf[16];
                XLookupString(&ev.xkey, buf, sizeof buf, &s.keysym, nullptr);
                break;
            }
            case KeyRelease:
                break;
            default:
                continue;
            }
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
        }
    }

    DisplayPtr dpy_;
    Window window_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> mapped_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

Seen button_press(unsigned b) {
    return {.type = ButtonPress, .button = b};
}
Seen button_release(unsigned b) {
    return {.type = ButtonRelease, .button = b};
}

std::vector<Seen> key_tap(KeySym sym) {
    return {{.type = KeyPress, .keysym = sym}, {.type = KeyRelease}};
}

// Every keysym of every keycode, to see that typing leaves the keyboard as it found it.
std::vector<KeySym> keyboard_mapping(Display* dpy) {
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    KeySym* syms = XGetKeyboardMapping(dpy, KeyCode(min_code), max_code - min_code + 1, &per_code);
    std::vector<KeySym> out(syms, syms + (max_code - min_code + 1) * per_code);
    XFree(syms);
    return out;
}

TEST(XTestInjector, WindowReceivesButtonsWheelKeysAndText) {
    TestWindow window;
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(wait_until([&] { return window.mapped(); }));
    auto injector = create_input_injector();
    ASSERT_NE(injector, nullptr);
    DisplayPtr dpy = open_display();
    ASSERT_NE(dpy, nullptr);
    const std::vector<KeySym> mapping_before = keyboard_mapping(dpy.get());
    // No window manager: keyboard focus follows the pointer, so the pointer goes over the window.
    inject_event(*injector, MouseMove{0.05f, 0.05f}, 1920, 1080);

    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::vector<Seen> seen;
    };
    auto keys = [](std::initializer_list<KeySym> syms) {
        std::vector<Seen> out;
        for (KeySym s : syms) {
            auto tap = key_tap(s);
            out.insert(out.end(), tap.begin(), tap.end());
        }
        return out;
    };
    // What typing plain text shows: ASCII as its own keysym, the rest in the Unicode range.
    auto typed = [&](std::u32string_view text) {
        std::vector<Seen> out;
        for (char32_t ch : text) {
            const KeySym sym = ch < 0x80 ? KeySym(ch) : KeySym(0x1000000 | ch);
            auto tap = key_tap(sym);
            out.insert(out.end(), tap.begin(), tap.end());
        }
        return out;
    };
    const Case cases[] = {
        {"buttons",
         {MouseButton{0, true}, MouseButton{0, false}, MouseButton{1, true}, MouseButton{1, false},
          MouseButton{7, true}, MouseButton{7, false}},
         {button_press(1), button_release(1), button_press(3), button_release(3), button_press(2),
          button_release(2)}},
        {"wheel",
         {Scroll{2}, Scroll{-1}, Scroll{0}},
         {button_press(5), button_release(5), button_press(5), button_release(5), button_press(4),
          button_release(4)}},
        {"special keys",
         {Key{SpecialKey::Enter}, Key{SpecialKey::Backspace}, Key{SpecialKey::Tab},
          Key{SpecialKey::Escape}, Key{SpecialKey::Delete}, Key{SpecialKey::Up},
          Key{SpecialKey::Down}, Key{SpecialKey::Left}, Key{SpecialKey::Right},
          Key{SpecialKey::Home}, Key{SpecialKey::End}},
         keys({XK_Return, XK_BackSpace, XK_Tab, XK_Escape, XK_Delete, XK_Up, XK_Down, XK_Left,
               XK_Right, XK_Home, XK_End})},
        {"text: Latin, Latin-1, Cyrillic, emoji, tab, line feed",
         {Text{"aZé\tЖё😀\n"}},
         keys({XK_a, XK_Z, XK_eacute, XK_Tab, 0x1000416, 0x1000451, 0x101F600, XK_Return})},
        {"text holding NUL types nothing", {Text{std::string("x\0y", 3)}}, {}},
        // More different characters than the injector lends keys at once, with repeats inside
        // and across its batches.
        {"a long sentence",
         {Text{"Съешь же ещё этих мягких французских булок, да выпей чаю!"}},
         typed(U"Съешь же ещё этих мягких французских булок, да выпей чаю!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.clear();
        for (const InputEvent& e : c.events) {
            inject_event(*injector, e, 1920, 1080);
        }
        wait_until([&] { return window.seen().size() >= c.seen.size(); });
        std::this_thread::sleep_for(50ms); // anything extra would arrive by now
        const std::vector<Seen> got = window.seen();
        EXPECT_EQ(got, c.seen) << "all of it: " << testing::PrintToString(got.size()) << " events "
                               << all_keysyms(got) << " wanted " << all_keysyms(c.seen);
    }
    // Keys lent to text keep their characters while the injector lives; they go back at its end.
    injector.reset();
    EXPECT_EQ(keyboard_mapping(dpy.get()), mapping_before) << "a remapped key was not restored";
}

// A keyboard with no unused keycode: the injector borrows one that has keysyms and gives it
// back exactly.
TEST(XTestInjector, TypesThroughABorrowedKeyWhenNoKeyIsFree) {
    DisplayPtr dpy = open_display();
    ASSERT_NE(dpy, nullptr);
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(dpy.get(), &min_code, &max_code);
    const int count = max_code - min_code + 1;
    const std::vector<KeySym> original = keyboard_mapping(dpy.get());
    per_code = int(original.size()) / count;
    std::vector<KeySym> full = original;
    for (int i = 0; i < count; ++i) {
        KeySym* row = &full[std::size_t(i * per_code)];
        if (std::all_of(row, row + per_code, [](KeySym k) { return k == NoSymbol; })) {
            row[0] = XK_F35;
        }
    }
    XChangeKeyboardMapping(dpy.get(), min_code, per_code, full.data(), count);
    XSync(dpy.get(), False);
    const std::vector<KeySym> filled = keyboard_mapping(dpy.get());

    {
        TestWindow window;
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(wait_until([&] { return window.mapped(); }));
        auto injector = create_input_injector();
        ASSERT_NE(injector, nullptr);
        inject_event(*injector, MouseMove{0.05f, 0.05f}, 1920, 1080);
        inject_event(*injector, Text{"Жb"}, 1920, 1080);
        std::vector<Seen> want = key_tap(0x1000416);
        const std::vector<Seen> b = key_tap(XK_b);
        want.insert(want.end(), b.begin(), b.end());
        wait_until([&] { return window.seen().size() >= want.size(); });
        EXPECT_EQ(window.seen(), want);
        EXPECT_EQ(keyboard_mapping(dpy.get()), filled) << "the borrowed key was not given back";
    }
    XChangeKeyboardMapping(dpy.get(), min_code, per_code, const_cast<KeySym*>(original.data()),
                           count);
    XSync(dpy.get(), False);
}

} // namespace
} // namespace zumar
