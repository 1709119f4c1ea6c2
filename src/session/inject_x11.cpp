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
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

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
// server announces a mapping change; some fetch the new map at once, some at the next key they
// look up. So a key lent to a character is pressed only after REMAP_SETTLE, and is given another
// character only once LENT_KEY_HOLD has passed since its last press: a client that is a little
// behind still finds the mapping the key was pressed with.
constexpr auto REMAP_SETTLE = std::chrono::milliseconds(10);
constexpr auto LENT_KEY_HOLD = std::chrono::milliseconds(200);
// Unused keycodes lent to typed text. A character already on one of them types with no mapping
// change at all, so a text rarely waits once its letters are in place.
constexpr std::size_t MAX_SPARE_KEYS = 16;

using Clock = std::chrono::steady_clock;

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

// One keycode lent to typed text.
struct SpareKey {
    KeyCode code = 0;
    KeySym sym = NoSymbol; // what it types now; NoSymbol while it carries its own mapping
    Clock::time_point last_press{};
    // Its own mapping, read when it is first lent and put back when the injector ends.
    std::vector<KeySym> original;
    int per_code = 0;
};

class XTestInjector final : public InputInjector {
public:
    // `borrowed`: the only spare is a key with keysyms of its own (the keyboard had no unused
    // key), so it is given back after every text instead of at the end.
    XTestInjector(DisplayPtr display, std::vector<KeyCode> spares, bool borrowed)
        : display_(std::move(display)), borrowed_(borrowed) {
        for (KeyCode code : spares) {
            SpareKey key;
            key.code = code;
            spares_.push_back(std::move(key));
        }
    }

    ~XTestInjector() override { give_back_all(); }

    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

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
            XTestFakeKeyEvent(dpy(), existing, True, CurrentTime);
            XTestFakeKeyEvent(dpy(), existing, False, CurrentTime);
            XSync(dpy(), False);
        } else {
            type_keysyms(std::span(&sym, 1));
        }
    }

    // Always through spare keys: a letter's own key would type another letter whenever the user
    // has switched to another layout group.
    void type_char(char32_t ch) override {
        const KeySym sym = keysym_of(ch);
        type_keysyms(std::span(&sym, 1));
    }

    void type_chars(std::u32string_view chars) override {
        std::vector<KeySym> syms(chars.size());
        std::transform(chars.begin(), chars.end(), syms.begin(),
                       [](char32_t ch) { return keysym_of(ch); });
        type_keysyms(syms);
    }

private:
    Display* dpy() const { return display_.get(); }

    static int clamp16(std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); }

    void type_keysyms(std::span<const KeySym> syms) {
        if (spares_.empty()) {
            return;
        }
        while (!syms.empty()) {
            syms = syms.subspan(type_segment(syms));
        }
        if (borrowed_) {
            give_back_all();
        }
    }

    // Types the longest prefix of `syms` that needs each spare key for one keysym at most: lends
    // the keys the prefix still lacks (one pause for all of them), then presses the prefix in
    // order. Returns its length.
    std::size_t type_segment(std::span<const KeySym> syms) {
        std::vector<std::size_t> used;                       // spares this segment presses
        std::vector<std::pair<std::size_t, KeySym>> to_lend; // spare, its new keysym
        std::vector<std::size_t> presses;
        std::size_t n = 0;
        for (; n < syms.size(); ++n) {
            const KeySym sym = syms[n];
            if (sym == NoSymbol) {
                continue;
            }
            std::optional<std::size_t> key = find_key(sym, to_lend);
            if (!key) {
                key = pick_key(used);
                if (!key) {
                    break; // every spare is taken by this segment
                }
                to_lend.emplace_back(*key, sym);
            }
            if (std::find(used.begin(), used.end(), *key) == used.end()) {
                used.push_back(*key);
            }
            presses.push_back(*key);
        }
        if (!to_lend.empty()) {
            Clock::time_point free_at{};
            for (const auto& [key, sym] : to_lend) {
                if (spares_[key].sym != NoSymbol) {
                    free_at = std::max(free_at, spares_[key].last_press + LENT_KEY_HOLD);
                }
            }
            std::this_thread::sleep_until(free_at);
            for (const auto& [key, sym] : to_lend) {
                if (!lend(spares_[key], sym)) {
                    return syms.size(); // the key's mapping cannot be read back: type nothing
                }
            }
            XSync(dpy(), False);
            std::this_thread::sleep_for(REMAP_SETTLE);
        }
        for (std::size_t key : presses) {
            XTestFakeKeyEvent(dpy(), spares_[key].code, True, CurrentTime);
            XTestFakeKeyEvent(dpy(), spares_[key].code, False, CurrentTime);
        }
        XSync(dpy(), False);
        const auto now = Clock::now();
        for (std::size_t key : used) {
            spares_[key].last_press = now;
        }
        return n;
    }

    // The spare that types `sym` now, or will once `to_lend` is applied.
    std::optional<std::size_t>
    find_key(KeySym sym, const std::vector<std::pair<std::size_t, KeySym>>& to_lend) const {
        for (const auto& [key, lent] : to_lend) {
            if (lent == sym) {
                return key;
            }
        }
        for (std::size_t i = 0; i < spares_.size(); ++i) {
            const bool relent = std::any_of(to_lend.begin(), to_lend.end(),
                                            [&](const auto& l) { return l.first == i; });
            if (spares_[i].sym == sym && !relent) {
                return i;
            }
        }
        return std::nullopt;
    }

    // A spare this segment does not press yet: one carrying nothing first, else the one pressed
    // longest ago.
    std::optional<std::size_t> pick_key(const std::vector<std::size_t>& used) const {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < spares_.size(); ++i) {
            if (std::find(used.begin(), used.end(), i) != used.end()) {
                continue;
            }
            if (spares_[i].sym == NoSymbol) {
                return i;
            }
            if (!best || spares_[i].last_press < spares_[*best].last_press) {
                best = i;
            }
        }
        return best;
    }

    // Maps the key to `sym` in both columns, so that a held Shift or Caps Lock cannot change it.
    bool lend(SpareKey& key, KeySym sym) {
        if (key.per_code == 0) {
            int per_code = 0;
            std::unique_ptr<KeySym, XFreeDeleter> original(
                XGetKeyboardMapping(dpy(), key.code, 1, &per_code));
            if (!original || per_code < 1) {
                return false;
            }
            key.original.assign(original.get(), original.get() + per_code);
            key.per_code = per_code;
        }
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(dpy(), key.code, 2, both, 1);
        key.sym = sym;
        return true;
    }

    // Puts every lent key's own mapping back, once the last press has had its time.
    void give_back_all() {
        Clock::time_point free_at{};
        bool any = false;
        for (const SpareKey& key : spares_) {
            if (key.sym != NoSymbol) {
                free_at = std::max(free_at, key.last_press + LENT_KEY_HOLD);
                any = true;
            }
        }
        if (!any) {
            return;
        }
        std::this_thread::sleep_until(free_at);
        for (SpareKey& key : spares_) {
            if (key.sym != NoSymbol) {
                XChangeKeyboardMapping(dpy(), key.code, key.per_code, key.original.data(), 1);
                key.sym = NoSymbol;
            }
        }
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
    std::vector<SpareKey> spares_;
    bool borrowed_;
};

// Keycodes the server knows but that carry no keysym (up to MAX_SPARE_KEYS): remapping them
// disturbs no real key. Failing that, the highest keycode, borrowed for each text and given back
// after it (`borrowed` set).
std::vector<KeyCode> find_spare_keycodes(Display* dpy, bool& borrowed) {
    borrowed = false;
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    int per_code = 0;
    const int count = max_code - min_code + 1;
    std::unique_ptr<KeySym, XFreeDeleter> syms(
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), count, &per_code));
    if (!syms || per_code < 1) {
        return {};
    }
    std::vector<KeyCode> spares;
    // From the top: low keycodes are the ones real keyboards use.
    for (int i = count - 1; i >= 0 && spares.size() < MAX_SPARE_KEYS; --i) {
        const KeySym* row = syms.get() + static_cast<std::ptrdiff_t>(i) * per_code;
        if (std::all_of(row, row + per_code, [](KeySym s) { return s == NoSymbol; })) {
            spares.push_back(static_cast<KeyCode>(min_code + i));
        }
    }
    if (spares.empty()) {
        spares.push_back(static_cast<KeyCode>(max_code));
        borrowed = true;
    }
    return spares;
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
    bool borrowed = false;
    std::vector<KeyCode> spares = find_spare_keycodes(display.get(), borrowed);
    return std::make_unique<XTestInjector>(std::move(display), std::move(spares), borrowed);
}

} // namespace zumar
