// Helpers shared by the tests that run against their own X server.
#pragma once

// gtest declares a type named None, which Xlib defines as a macro: gtest comes first.
#include <gtest/gtest.h>
// Then the X headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zumar::testing_x11 {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

inline DisplayPtr open_display() {
    return DisplayPtr(XOpenDisplay(nullptr));
}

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
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, width, height, AllPlanes, ZPixmap);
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

// A second X server of our own, 640x480, with extra options (say, extensions turned off). It
// ends itself when its last client leaves (-terminate), so a capture thread still connected to it
// at the end of a test keeps it until the process ends, and nothing is left behind afterwards.
class ExtraXvfb {
public:
    explicit ExtraXvfb(const std::vector<std::string>& options) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                         "-screen",   "0",          "640x480x24",
                                         "-nolisten", "tcp",        "-terminate"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned == 0) {
            std::string number;
            pollfd pfd{.fd = fds[0], .events = POLLIN, .revents = 0};
            char c = 0;
            while (poll(&pfd, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
                number.push_back(c);
            }
            if (!number.empty()) {
                display_ = ":" + number;
            }
        }
        close(fds[0]);
    }

    // ":N", or nullopt when the server did not start.
    const std::optional<std::string>& display() const { return display_; }

private:
    std::optional<std::string> display_;
};

} // namespace zumar::testing_x11
