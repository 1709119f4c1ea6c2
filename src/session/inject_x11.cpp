// The X11 input injector: XTest fake events on this computer's display (DISPLAY).
// Our header first: Xlib's macros (Status, None, ...) would break the declarations it includes.
#include "session/inject.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace zumar {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

// X clients read a key event through their copy of the keyboard map, which they refresh when the
// server announces a mapping change. These pauses give them time to take the new mapping before
// the key arrives, and to read the key before the mapping is changed back.
constexpr auto REMAP_SETTLE = std::chrono::milliseconds(10);
constexpr auto PRESS_SETTLE = std::chrono::milliseconds(10);

KeySym keysym_of(SpecialKey key) {
    switch (key) {
    case SpecialKey::Enter:
        return XK_Return;
    case SpecialKey::Backspace:
        return XK_BackSpace;
    case SpecialKey::Tab:
        return XK_Tab;
    case SpecialKey::Escape:
        return XK_Escape;
    case SpecialKey::Delete:
        return XK_Delete;
    case SpecialKey::Up:
        return XK_Up;
    case SpecialKey::Down:
        return XK_Down;
    case SpecialKey::Left:
        return XK_Left;
    case SpecialKey::Right:
        return XK_Right;
    case SpecialKey::Home:
        return XK_Home;
    case SpecialKey::End:
        return XK_End;
    }
    return NoSymbol;
}

// The keysym that types one Unicode character: Latin-1 keysyms equal their code point, control
// characters with a key of their own use the keyboard-function keysyms, everything else the
// Unicode keysym range.
KeySym keysym_of(char32_t ch) {
    switch (ch) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0A:
        return XK_Linefeed;
    case 0x0D:
        return XK_Return;
    case 0x1B:
        return XK_Escape;
    case 0x7F:
        return XK_Delete;
    default:
        break;
    }
    if ((ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch <= 0xFF)) {
        return static_cast<KeySym>(ch);
    }
    return static_cast<KeySym>(0x01000000u | static_cast<std::uint32_t>(ch));
}

class XTestInjector final : public InputInjector {
public:
    XTestInjector(DisplayPtr display, KeyCode spare)
        : display_(std::move(display)), spare_(spare) {}

    void move_to(std::int32_t x, std::int32_t y) override {
        // The request carries 16-bit coordinates; the server confines the pointer to the screen,
        // so clamping keeps far-off values from wrapping around to the other side.
        XTestFakeMotionEvent(dpy(), 0, clamp16(x), clamp16(y), CurrentTime);
        XSync(dpy(), False);
    }

    void button(int x_button, bool down) override {
        XTestFakeButtonEvent(dpy(), static_cast<unsigned>(x_button), down ? True : False,
                             CurrentTime);
        XSync(dpy(), False);
    }

    void wheel_click(int x_button) override {
        XTestFakeButtonEvent(dpy(), static_cast<unsigned>(x_button), True, CurrentTime);
        XTestFakeButtonEvent(dpy(), static_cast<unsigned>(x_button), False, CurrentTime);
        XSync(dpy(), False);
    }

    // These keys sit at the same place in every layout group, so their own key serves.
    void key_tap(SpecialKey key) override {
        const KeySym sym = keysym_of(key);
        const KeyCode existing = XKeysymToKeycode(dpy(), sym);
        if (existing != 0 && unshifted_keysym(existing) == sym) {
            tap(existing);
        } else {
            tap_remapped(sym);
        }
    }

    // Always through the spare key: a letter's own key would type another letter whenever the
    // user has switched to another layout group.
    void type_char(char32_t ch) override { tap_remapped(keysym_of(ch)); }

private:
    Display* dpy() const { return display_.get(); }

    static int clamp16(std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); }

    void tap(KeyCode code) {
        XTestFakeKeyEvent(dpy(), code, True, CurrentTime);
        XSync(dpy(), False);
        XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
        XSync(dpy(), False);
    }

    // Taps the spare key remapped to the keysym for the duration of the tap, then restores it.
    void tap_remapped(KeySym sym) {
        if (sym == NoSymbol || spare_ == 0) {
            return;
        }
        // What the key carried before (nothing, unless the keyboard had no unused key left).
        int per_code = 0;
        std::unique_ptr<KeySym, XFreeDeleter> original(
            XGetKeyboardMapping(dpy(), spare_, 1, &per_code));
        if (!original || per_code < 1) {
            return;
        }
        // Both columns carry the keysym so that a held Shift or Caps Lock cannot change it.
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(dpy(), spare_, 2, syms, 1);
        XSync(dpy(), False);
        std::this_thread::sleep_for(REMAP_SETTLE);
        XTestFakeKeyEvent(dpy(), spare_, True, CurrentTime);
        XSync(dpy(), False);
        std::this_thread::sleep_for(PRESS_SETTLE);
        XTestFakeKeyEvent(dpy(), spare_, False, CurrentTime);
        XSync(dpy(), False);
        XChangeKeyboardMapping(dpy(), spare_, per_code, original.get(), 1);
        XSync(dpy(), False);
    }

    // The unshifted keysym of a key in the first group, read from the server's core mapping.
    KeySym unshifted_keysym(KeyCode code) const {
        int per_code = 0;
        std::unique_ptr<KeySym, XFreeDeleter> syms(XGetKeyboardMapping(dpy(), code, 1, &per_code));
        if (!syms || per_code < 1) {
            return NoSymbol;
        }
        return syms.get()[0];
    }

    DisplayPtr display_;
    KeyCode spare_;
};

// A keycode the server knows but that carries no keysym: remapping it disturbs no real key.
// Failing that, the highest keycode, which the tap lends out and gives back.
KeyCode find_spare_keycode(Display* dpy) {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    int per_code = 0;
    const int count = max_code - min_code + 1;
    std::unique_ptr<KeySym, XFreeDeleter> syms(
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), count, &per_code));
    if (!syms || per_code < 1) {
        return 0;
    }
    // From the top: low keycodes are the ones real keyboards use.
    for (int i = count - 1; i >= 0; --i) {
        const KeySym* row = syms.get() + static_cast<std::ptrdiff_t>(i) * per_code;
        if (std::all_of(row, row + per_code, [](KeySym s) { return s == NoSymbol; })) {
            return static_cast<KeyCode>(min_code + i);
        }
    }
    return static_cast<KeyCode>(max_code);
}

} // namespace

std::unique_ptr<InputInjector> create_input_injector() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return nullptr;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
        return nullptr;
    }
    const KeyCode spare = find_spare_keycode(display.get());
    return std::make_unique<XTestInjector>(std::move(display), spare);
}

} // namespace zumar
