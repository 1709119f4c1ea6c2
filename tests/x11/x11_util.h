// Helpers shared by the tests that run against their own X server.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zumar::testing_x11 {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

inline DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr)); }

// Sets (or with nullopt unsets) DISPLAY for the lifetime of the object.
class ScopedDisplayEnv {
public:
    explicit ScopedDisplayEnv(std::optional<std::string> value) {
        if (const char* old = std::getenv("DISPLAY")) {
            old_ = old;
        }
        if (value) {
            setenv("DISPLAY", value->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ~ScopedDisplayEnv() {
        if (old_) {
            setenv("DISPLAY", old_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ScopedDisplayEnv(const ScopedDisplayEnv&) = delete;
    ScopedDisplayEnv& operator=(const ScopedDisplayEnv&) = delete;

private:
    std::optional<std::string> old_;
};

// Polls pred every 5 ms until it holds or the timeout passes; returns its last answer.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// Fills a rectangle of the root window with a colour and waits until the server has drawn it.
inline void fill_root(Display* dpy, int x, int y, unsigned w, unsigned h, Rgb c) {
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetForeground(dpy, gc, (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b);
    XSetSubwindowMode(dpy, gc, IncludeInferiors);
    XFillRectangle(dpy, root, gc, x, y, w, h);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

inline int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The screen's width x height pixels as R, G, B, 255 bytes, read with plain XGetImage and
// XGetPixel: a path independent of the capture's shared memory and pixel loop.
inline std::vector<std::uint8_t> read_screen_rgba(Display* dpy, unsigned width, unsigned height) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, width, height, AllPlanes,
                              ZPixmap);
    std::vector<std::uint8_t> out;
    if (image == nullptr) {
        return out;
    }
    const int rs = mask_shift(image->red_mask);
    const int gs = mask_shift(image->green_mask);
    const int bs = mask_shift(image->blue_mask);
    out.reserve(std::size_t(width) * height * 4);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, int(x), int(y));
            out.push_back(std::uint8_t((p & image->red_mask) >> rs));
            out.push_back(std::uint8_t((p & image->green_mask) >> gs));
            out.push_back(std::uint8_t((p & image->blue_mask) >> bs));
            out.push_back(255);
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace zumar::testing_x11
