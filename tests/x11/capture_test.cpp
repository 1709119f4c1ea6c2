// start_capture against a real X server: what it publishes, when, and at which size.
#include "capture/capture.h"
#include "x11_util.h"

#include <X11/extensions/Xrandr.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>

namespace zumar {
namespace {

using namespace std::chrono_literals;
using namespace zumar::testing_x11;

// Copy of a shared frame's fields taken under its lock; data_ptr keeps the address of the frame's
// pixel buffer, so a later snapshot can tell whether that buffer was reused or replaced.
struct Snapshot {
    std::uint64_t width = 0, height = 0, seq = 0;
    const std::uint8_t* data_ptr = nullptr;
    std::vector<std::uint8_t> data;
};

// Reads width, height, seq and the buffer address together under f.mutex, so they all belong to
// one published frame; with_pixels false skips the copy and leaves data empty while still
// recording data_ptr.
Snapshot snapshot(SharedFrame& f, bool with_pixels = true) {
    std::lock_guard lock(f.mutex);
    Snapshot s{f.width, f.height, f.seq, f.data.data(), {}};
    if (with_pixels) {
        s.data = f.data;
    }
    return s;
}

std::uint64_t seq_of(SharedFrame& f) {
    std::lock_guard lock(f.mutex);
    return f.seq;
}

// Index of the first pixel where a and b differ, or -1.
long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // A size mismatch, as while the frame still has the old screen size, is reported as pixel 0.
    if (a.size() != b.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // Four bytes per pixel, so a byte index of 10 reports pixel 2.
            return long(i / 4);
        }
    }
    return -1;
}

// One capture for the whole program: its thread never ends, so the tests share it.
class Capture : public ::testing::Test {
protected:
    // Runs once for the suite; if starting fails, frame_ stays null and every test then fails in
    // SetUp instead of dereferencing it.
    static void SetUpTestSuite() {
        auto started = start_capture();
        ASSERT_TRUE(started.ok()) << started.error().text;
        frame_ = std::move(started).value();
    }

    // Each test gets its own connection, and takes its expected frame size from screen 0 of that
    // display.
    void SetUp() override {
        dpy_ = open_display();
        ASSERT_NE(dpy_, nullptr);
        ASSERT_NE(frame_, nullptr) << "capture did not start";
        screen_w_ = unsigned(DisplayWidth(dpy_.get(), 0));
        screen_h_ = unsigned(DisplayHeight(dpy_.get(), 0));
    }

    SharedFrame& frame() { return *frame_; }

    // Waits until the published frame equals the screen read independently.
    ::testing::AssertionResult frame_matches_screen(unsigned width, unsigned height) {
        std::vector<std::uint8_t> screen;
        Snapshot s;
        // Both the screen and the frame are read again on each attempt, because capture publishes
        // some time after a drawing; a match needs the size and every byte to agree.
        const bool same = wait_until([&] {
            screen = read_screen_rgba(dpy_.get(), width, height);
            s = snapshot(frame());
            return s.width == width && s.height == height && s.data == screen;
        });
        if (same) {
            return ::testing::AssertionSuccess();
        }
        // On timeout the pair from the last attempt is described.
        const long at = first_difference(s.data, screen);
        return ::testing::AssertionFailure() << "frame " << s.width << "x" << s.height << " ("
                                             << s.data.size() << " bytes) differs from the "
                                             << width << "x" << height << " screen at pixel " << at;
    }

    // Waits until seq has not moved for `quiet`, then returns it.
    std::uint64_t settled_seq(std::chrono::milliseconds quiet = 300ms) {
        // The quiet timer restarts whenever seq moves, so with the default 300ms and 20ms polls
        // about 15 unchanged polls are needed; after 5s the latest seq is returned even if it is
        // still moving.
        std::uint64_t seq = seq_of(frame());
        auto since = std::chrono::steady_clock::now();
        const auto deadline = since + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            const std::uint64_t now_seq = seq_of(frame());
            if (now_seq != seq) {
                seq = now_seq;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                break;
            }
        }
        return seq;
    }

    static SharedFramePtr frame_;
    DisplayPtr dpy_;
    unsigned screen_w_ = 0, screen_h_ = 0;
};

SharedFramePtr Capture::frame_;

// A second Xvfb without MIT-SHM supplies the failure that a working display alone cannot; each
// case points DISPLAY elsewhere and requires the error text to name the cause.
TEST(CaptureStart, FailsWithADescriptionWithoutADisplayOrSharedMemory) {
    const ExtraXvfb no_shm({"-extension", "MIT-SHM"});
    ASSERT_TRUE(no_shm.display().has_value()) << "could not start a second Xvfb";
    struct Case {
        const char* what;
        std::optional<std::string> display;
        const char* mentions;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "DISPLAY"},
        {"empty", std::string(), "DISPLAY"},
        {"no server there", std::string(":65000"), ":65000"},
        {"no MIT-SHM", no_shm.display(), "MIT-SHM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDisplayEnv env(c.display);
        auto started = start_capture();
        ASSERT_FALSE(started.ok());
        EXPECT_NE(started.error().text.find(c.mentions), std::string::npos) << started.error().text;
    }
}

// Capture is started against a second Xvfb without DAMAGE, with DISPLAY changed only inside the
// block so the other tests keep the usual server.
TEST(CaptureStart, FollowsTheScreenWithoutTheDamageExtension) {
    const ExtraXvfb no_damage({"-extension", "DAMAGE"});
    ASSERT_TRUE(no_damage.display().has_value()) << "could not start a second Xvfb";
    SharedFramePtr frame;
    {
        ScopedDisplayEnv env(no_damage.display());
        auto started = start_capture();
        ASSERT_TRUE(started.ok()) << started.error().text;
        frame = std::move(started).value();
    }
    DisplayPtr dpy(XOpenDisplay(no_damage.display()->c_str()));
    ASSERT_NE(dpy, nullptr);
    fill_root(dpy.get(), 100, 100, 20, 20, {250, 5, 60});
    // Expected RGBA with opaque alpha, sampled at (110,110), the middle of the 20x20 box:
    // (110*640+110)*4 = byte 282040.
    const std::uint8_t want[4] = {250, 5, 60, 255};
    // With only 500ms allowed, a capture that merely compared the screen now and then would have
    // to do so more than twice a second to pass.
    EXPECT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(frame->mutex);
            const std::size_t at = (std::size_t(110) * frame->width + 110) * 4;
            return frame->width == 640 && frame->height == 480 && frame->data.size() > at &&
                   std::memcmp(&frame->data[at], want, 4) == 0;
        },
        500ms))
        << "without damage reports the screen must still be compared several times a second";
}

// Every box is drawn first, then the whole frame must equal an independent screen read, then each
// box pixel must hold its colour in RGBA order with alpha 255.
TEST_F(Capture, FrameEqualsWhatWasDrawnWithOpaqueAlpha) {
    struct Box {
        int x, y;
        unsigned w, h;
        Rgb colour;
    };
    // Colours whose red and blue differ, so a missed swap shows; odd positions and sizes, so a
    // row or column off by one shows.
    const Box boxes[] = {
        {0, 0, 37, 19, {255, 0, 0}},
        {101, 53, 64, 64, {0, 255, 0}},
        {300, 7, 129, 3, {0, 0, 255}},
        {int(screen_w_) - 50, int(screen_h_) - 30, 50, 30, {0x12, 0x34, 0x56}},
        {777, 500, 1, 1, {0xFE, 0x01, 0x80}},
    };
    for (const Box& b : boxes) {
        fill_root(dpy_.get(), b.x, b.y, b.w, b.h, b.colour);
    }
    ASSERT_TRUE(frame_matches_screen(screen_w_, screen_h_));

    const Snapshot s = snapshot(frame());
    for (const Box& b : boxes) {
        SCOPED_TRACE(testing::Message() << "box at " << b.x << "," << b.y);
        for (unsigned y = 0; y < b.h; ++y) {
            for (unsigned x = 0; x < b.w; ++x) {
                // Byte offset of pixel (x,y) of the box; for the box at 101,53 its first pixel is
                // at ((53*width)+101)*4.
                const std::size_t at = ((std::size_t(b.y) + y) * s.width + b.x + x) * 4;
                const std::uint8_t want[4] = {b.colour.r, b.colour.g, b.colour.b, 255};
                ASSERT_EQ(std::memcmp(&s.data[at], want, 4), 0)
                    << "pixel " << x << "," << y << " is " << int(s.data[at]) << ","
                    << int(s.data[at + 1]) << "," << int(s.data[at + 2]) << ","
                    << int(s.data[at + 3]);
            }
        }
    }
}

// The whole screen is made one grey first, so the later drawings are the only changes.
TEST_F(Capture, StillScreenPublishesNothingAndAChangeIsPublishedInPlace) {
    fill_root(dpy_.get(), 0, 0, screen_w_, screen_h_, {40, 40, 40});
    ASSERT_TRUE(frame_matches_screen(screen_w_, screen_h_));
    const std::uint64_t before = settled_seq();
    // No pixels are copied; only the buffer address is kept for the reuse check at the end.
    const Snapshot still = snapshot(frame(), false);

    // Longer than the periodic full comparison, which must find nothing new.
    std::this_thread::sleep_for(2200ms);
    // The sleep just before lasts 2.2s, so if any periodic full comparison fires within that time
    // it must publish nothing.
    EXPECT_EQ(seq_of(frame()), before) << "frames were published for an unchanged screen";

    // Each drawing must show well within the periodic comparison's interval, so that only the
    // damage-driven grab can have published it.
    struct Drawing {
        int x, y;
        Rgb colour;
    };
    const Drawing drawings[] = {
        {640, 480, {200, 100, 0}}, {3, 900, {0, 90, 250}}, {1800, 17, {7, 250, 7}}};
    std::uint64_t seq = before;
    for (const Drawing& d : drawings) {
        SCOPED_TRACE(testing::Message() << "drawing at " << d.x << "," << d.y);
        // Waiting for seq to settle before each drawing keeps frames from the previous drawing out
        // of this drawing's count.
        settled_seq(100ms);
        seq = seq_of(frame());
        fill_root(dpy_.get(), d.x, d.y, 10, 10, d.colour);
        const std::uint8_t want[4] = {d.colour.r, d.colour.g, d.colour.b, 255};
        EXPECT_TRUE(wait_until(
            [&] {
                std::lock_guard lock(frame().mutex);
                // Samples the middle of the 10x10 drawing, at (x+5,y+5).
                const std::size_t at = (std::size_t(d.y + 5) * frame().width + d.x + 5) * 4;
                return frame().data.size() > at && std::memcmp(&frame().data[at], want, 4) == 0;
            },
            300ms))
            << "a drawing was not published promptly";
        // One drawing may publish at most two frames, measured once seq has settled again.
        EXPECT_LE(settled_seq() - seq, 2u) << "one small drawing published many frames";
    }
    ASSERT_TRUE(frame_matches_screen(screen_w_, screen_h_));
    // Several frames were published since `still`, so an equal address means each was written into
    // the same buffer.
    EXPECT_EQ(snapshot(frame(), false).data_ptr, still.data_ptr)
        << "a frame of the same size must reuse data";
}

// Draws for one second with 1ms pauses, then requires between 20 and 66 published frames, a cap a
// little above sixty per second.
TEST_F(Capture, BusyScreenIsPublishedAtMostAboutSixtyTimesASecond) {
    const std::uint64_t before = settled_seq(100ms);
    const auto start = std::chrono::steady_clock::now();
    int drawings = 0;
    while (std::chrono::steady_clock::now() - start < 1s) {
        // The uint8_t cast wraps, as drawing 40 gives 280 mod 256 = 24; since 7 and 256 share no
        // factor, consecutive drawings always differ in colour.
        const auto shade = std::uint8_t(drawings * 7);
        fill_root(dpy_.get(), 0, 0, 200, 200, {shade, std::uint8_t(255 - shade), 9});
        ++drawings;
        std::this_thread::sleep_for(1ms);
    }
    const std::uint64_t published = seq_of(frame()) - before;
    EXPECT_GT(drawings, 200) << "the test did not draw fast enough to mean anything";
    EXPECT_LE(published, 66u);
    EXPECT_GE(published, 20u) << "a busy screen should still be followed closely";
}

// RandR on the test server: a mode of another size made on our own connection (it lives as long
// as the connection) and the screen resized to it.
class ScreenResizer {
public:
    // Uses the first output, its CRTC, and that CRTC's current mode and size; if any step finds
    // nothing, crtc_ or original_mode_ stays 0 and resize returns false.
    explicit ScreenResizer(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
        res_ = XRRGetScreenResourcesCurrent(dpy_, root_);
        if (res_ != nullptr && res_->noutput > 0) {
            output_ = res_->outputs[0];
            XRROutputInfo* info = XRRGetOutputInfo(dpy_, res_, output_);
            if (info != nullptr) {
                crtc_ = info->crtc;
                XRRFreeOutputInfo(info);
            }
            XRRCrtcInfo* crtc = crtc_ ? XRRGetCrtcInfo(dpy_, res_, crtc_) : nullptr;
            if (crtc != nullptr) {
                original_mode_ = crtc->mode;
                original_w_ = crtc->width;
                original_h_ = crtc->height;
                XRRFreeCrtcInfo(crtc);
            }
        }
    }
    // Restores the original mode only when resize got as far as changing it, and frees res_
    // afterwards because set still reads it.
    ~ScreenResizer() {
        if (changed_) {
            set(original_mode_, original_w_, original_h_);
        }
        if (res_ != nullptr) {
            XRRFreeScreenResources(res_);
        }
    }
    ScreenResizer(const ScreenResizer&) = delete;
    ScreenResizer& operator=(const ScreenResizer&) = delete;

    // Returns true only when the CRTC accepted the new mode.
    bool resize(unsigned w, unsigned h) {
        if (crtc_ == 0 || original_mode_ == 0) {
            return false;
        }
        // A mode of this size may exist already (made by an earlier run on this server).
        for (int i = 0; i < res_->nmode; ++i) {
            // res_ was read in the constructor, so only modes that existed then are found here.
            if (res_->modes[i].width == w && res_->modes[i].height == h) {
                // Marked changed before set runs, so the destructor restores even a half-applied
                // change.
                changed_ = true;
                return set(res_->modes[i].id, w, h);
            }
        }
        // For 1280x720 the name is "1280x720_test".
        std::string name = std::to_string(w) + "x" + std::to_string(h) + "_test";
        XRRModeInfo mode{};
        mode.width = w;
        mode.height = h;
        // A dot clock of 60 times hTotal times vTotal gives 60 refreshes a second; for 1280x720
        // that is 60*1380*750 = 62,100,000.
        mode.dotClock = 60ul * (w + 100) * (h + 30);
        mode.hTotal = w + 100;
        mode.vTotal = h + 30;
        mode.name = name.data();
        mode.nameLength = unsigned(name.size());
        const RRMode id = XRRCreateMode(dpy_, root_, &mode);
        XRRAddOutputMode(dpy_, output_, id);
        changed_ = true;
        return set(id, w, h);
    }

private:
    // Shrinking needs the output switched first; growing needs the screen grown first.
    bool set(RRMode mode, unsigned w, unsigned h) {
        XWindowAttributes now{};
        // The current root size decides which order set needs, as the comment above says.
        XGetWindowAttributes(dpy_, root_, &now);
        const bool grow = unsigned(now.width) < w || unsigned(now.height) < h;
        if (grow) {
            // The physical size is pixels*254/960 millimetres, i.e. 96 dots per inch; 1280 gives
            // 338 after integer division.
            XRRSetScreenSize(dpy_, root_, int(w), int(h), int(w * 254 / 960), int(h * 254 / 960));
        }
        const auto status =
            XRRSetCrtcConfig(dpy_, res_, crtc_, CurrentTime, 0, 0, mode, RR_Rotate_0, &output_, 1);
        if (!grow) {
            XRRSetScreenSize(dpy_, root_, int(w), int(h), int(w * 254 / 960), int(h * 254 / 960));
        }
        // Waits until the server has handled every request; the result reflects only the CRTC
        // change.
        XSync(dpy_, False);
        return status == RRSetConfigSuccess;
    }

    Display* dpy_;
    Window root_;
    XRRScreenResources* res_ = nullptr;
    RROutput output_ = 0;
    RRCrtc crtc_ = 0;
    RRMode original_mode_ = 0;
    unsigned original_w_ = 0, original_h_ = 0;
    bool changed_ = false;
};

// The screen is resized to 1280x720 and a box is drawn near the new bottom-right corner, which
// lies outside the old size only if the screen was smaller than that, then the frame must match
// the new size.
TEST_F(Capture, ScreenSizeChangeGivesFramesOfTheNewSize) {
    ASSERT_TRUE(frame_matches_screen(screen_w_, screen_h_));
    const Snapshot before = snapshot(frame(), false);
    {
        ScreenResizer resizer(dpy_.get());
        if (!resizer.resize(1280, 720)) {
            // GTEST_SKIP leaves the test, and the resizer's destructor still runs and restores the
            // screen.
            GTEST_SKIP() << "this X server cannot change the screen size through RandR";
        }
        fill_root(dpy_.get(), 1200, 700, 80, 20, {1, 2, 3});
        ASSERT_TRUE(frame_matches_screen(1280, 720));
        EXPECT_GT(snapshot(frame(), false).seq, before.seq);
    }
    // Back to the original size: frames of that size again.
    ASSERT_TRUE(frame_matches_screen(screen_w_, screen_h_));
    const Snapshot after = snapshot(frame());
    // Four bytes per pixel, so a 640x480 screen would need 1,228,800 bytes.
    EXPECT_EQ(after.data.size(), std::size_t(screen_w_) * screen_h_ * 4);
}

} // namespace
} // namespace zumar
