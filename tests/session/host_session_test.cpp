// The host session against a test "viewer" on the other end of a loopback connection, with a
// synthetic host SharedFrame in place of the capture.
#include "loopback.h"
#include "base/shared_cell.h"
#include "codec/codec.h"
#include "net/net.h"
#include "session/host_session.h"
#include "session/inject.h"
#include "session/viewer_session.h"
#include "session/wire.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zumar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::loopback_pair;
using testing_support::SocketPair;

// R, G, B, A pixels that differ from tile to tile and inside each tile.
std::vector<std::uint8_t> pattern(std::uint64_t w, std::uint64_t h, std::uint8_t salt) {
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(y * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 7 + salt);
            p[1] = static_cast<std::uint8_t>(y * 3 + salt);
            p[2] = static_cast<std::uint8_t>((x ^ y) + salt);
            p[3] = 255;
        }
    }
    return px;
}

// Replaces the host frame's picture the way the capture does: new pixels, seq one higher.
void publish(SharedFrame& frame, std::vector<std::uint8_t> data, std::uint64_t w, std::uint64_t h) {
    std::lock_guard lock(frame.mutex);
    frame.data = std::move(data);
    frame.width = w;
    frame.height = h;
    ++frame.seq;
}

// Records what the session's injector was asked to do where the test can still read it after
// the input thread has released the injector.
class SharedRecordingInjector final : public InputInjector {
public:
    explicit SharedRecordingInjector(SharedCell<std::vector<InjectAction>> log) : log_(log) {}
    void move_to(std::int32_t x, std::int32_t y) override {
        record([&] { rec_.move_to(x, y); });
    }
    void button(int b, bool down) override {
        record([&] { rec_.button(b, down); });
    }
    void wheel_click(int b) override {
        record([&] { rec_.wheel_click(b); });
    }
    void key_tap(SpecialKey key) override {
        record([&] { rec_.key_tap(key); });
    }
    void type_char(char32_t ch) override {
        record([&] { rec_.type_char(ch); });
    }

private:
    void record(const std::function<void()>& act) {
        act();
        log_.set(rec_.actions);
    }
    SharedCell<std::vector<InjectAction>> log_;
    RecordingInjector rec_;
};

class HostSessionTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t W = 200; // not a multiple of 64: edge tiles are narrower
    static constexpr std::uint64_t H = 130;

    void SetUp() override {
        publish(*frame, pattern(W, H, 0), W, H);
        auto pair = loopback_pair();
        host_end = std::move(pair.host);
        viewer = std::move(pair.viewer);
        // A failing session must fail the test, not hang it.
        ASSERT_TRUE(set_read_timeout(viewer, 5000).ok());
    }

    void start(GuestRights rights = {}) {
        SharedCell<std::vector<InjectAction>> log = injected;
        auto factory = [log, made = factory_calls]() -> std::unique_ptr<InputInjector> {
            made->fetch_add(1);
            return std::make_unique<SharedRecordingInjector>(log);
        };
        session = std::async(std::launch::async, run_host_session, std::move(host_end), frame,
                             rights, InjectorFactory(factory));
    }

    ServerMsg read() {
        auto msg = read_message<ServerMsg>(viewer);
        EXPECT_TRUE(msg.ok()) << (msg.ok() ? "" : msg.error().text);
        return msg.ok() ? std::move(*msg) : ServerMsg{Hello{}};
    }

    Frame read_frame() {
        auto msg = read();
        EXPECT_TRUE(std::holds_alternative<Frame>(msg));
        return std::holds_alternative<Frame>(msg) ? std::get<Frame>(std::move(msg)) : Frame{};
    }

    // Reads Hello and the first Frame, checking the Frame rebuilds the whole screen.
    void read_first_picture() {
        ASSERT_TRUE(std::holds_alternative<Hello>(read()));
        Frame first = read_frame();
        std::vector<std::uint8_t> rebuilt(W * H * 4, 0);
        apply_tiles(rebuilt, W, first.tiles);
        ASSERT_EQ(rebuilt, pattern(W, H, 0));
    }

    // Waits for the session to return; fails the test if it runs past the limit.
    Status finish(std::chrono::milliseconds limit) {
        if (session.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "run_host_session still running after " << limit.count() << " ms";
            (void)shutdown_both(viewer);
        }
        return session.get();
    }

    SharedFramePtr frame = std::make_shared<SharedFrame>();
    Socket host_end;
    Socket viewer;
    SharedCell<std::vector<InjectAction>> injected;
    std::shared_ptr<std::atomic<int>> factory_calls = std::make_shared<std::atomic<int>>(0);
    std::future<Status> session;
};

TEST_F(HostSessionTest, HelloThenFirstFrameHoldsEveryTile) {
    start(GuestRights{true, false, true, false});
    auto msg = read();
    ASSERT_TRUE(std::holds_alternative<Hello>(msg));
    EXPECT_EQ(std::get<Hello>(msg), (Hello{W, H, GuestRights{true, false, true, false}}));

    Frame first = read_frame();
    // 200 x 130 is 4 x 3 tiles; every one of them comes in the first Frame.
    EXPECT_EQ(first.tiles.size(), 12u);
    std::vector<std::uint8_t> rebuilt(W * H * 4, 0);
    apply_tiles(rebuilt, W, first.tiles);
    EXPECT_EQ(rebuilt, pattern(W, H, 0));

    (void)shutdown_both(viewer);
    EXPECT_TRUE(finish(2s).ok());
}

TEST_F(HostSessionTest, StaticScreenGivesOnlyKeepAlivesAboutOneSecondApart) {
    start();
    read_first_picture();
    auto previous = Clock::now();
    for (int i = 0; i < 2; ++i) {
        Frame keep_alive = read_frame();
        const auto now = Clock::now();
        EXPECT_TRUE(keep_alive.tiles.empty());
        // Sent at the first pass that begins a second after the previous Frame; the reads here
        // add a little jitter on either side.
        EXPECT_GE(now - previous, 950ms);
        EXPECT_LE(now - previous, 1300ms);
        previous = now;
    }
    (void)shutdown_both(viewer);
    EXPECT_TRUE(finish(2s).ok());
}

TEST_F(HostSessionTest, OnlyChangedTilesAreSentAndAnIdenticalFrameSendsNothing) {
    start();
    read_first_picture();
    const auto after_first = Clock::now();

    // Same pixels, new seq: no tile differs, so no Frame of its own.
    publish(*frame, pattern(W, H, 0), W, H);
    std::this_thread::sleep_for(200ms);
    // One pixel of the tile at (128, 64) changes.
    auto changed = pattern(W, H, 0);
    changed[(70 * W + 130) * 4] ^= 0xff;
    publish(*frame, changed, W, H);

    Frame update = read_frame();
    EXPECT_LT(Clock::now() - after_first, 900ms) << "expected the change, got a keep-alive";
    ASSERT_EQ(update.tiles.size(), 1u);
    EXPECT_EQ(update.tiles[0].x, 128u);
    EXPECT_EQ(update.tiles[0].y, 64u);
    std::vector<std::uint8_t> rebuilt = pattern(W, H, 0);
    apply_tiles(rebuilt, W, update.tiles);
    EXPECT_EQ(rebuilt, changed);

    (void)shutdown_both(viewer);
    EXPECT_TRUE(finish(2s).ok());
}

TEST_F(HostSessionTest, FramesOfAnotherSizeAreNeverSent) {
    struct Case {
        const char* name;
        std::uint64_t w, h;
    };
    const Case cases[] = {
        {"wider screen", W * 2, H},
        // Same number of bytes: only the width and height tell the frames apart.
        {"screen turned on its side", H, W},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!viewer.valid()) {
            publish(*frame, pattern(W, H, 0), W, H);
            SetUp();
        }
        start();
        read_first_picture();
        const auto after_first = Clock::now();
        publish(*frame, pattern(c.w, c.h, 1), c.w, c.h);
        Frame next = read_frame();
        EXPECT_TRUE(next.tiles.empty()) << "a frame of another size went out";
        EXPECT_GE(Clock::now() - after_first, 900ms) << "expected only the keep-alive";
        viewer.close();
        EXPECT_TRUE(finish(2s).ok());
    }
}

TEST_F(HostSessionTest, EmptyScreenAnnouncesZeroByZeroAndSendsNoTile) {
    {
        std::lock_guard lock(frame->mutex);
        frame->data.clear();
        frame->width = 0;
        frame->height = 0;
        frame->seq = 5;
    }
    start();
    auto msg = read();
    ASSERT_TRUE(std::holds_alternative<Hello>(msg));
    EXPECT_EQ(std::get<Hello>(msg).w, 0u);
    EXPECT_EQ(std::get<Hello>(msg).h, 0u);
    // The capture starting later publishes a real screen; the session stays at 0 x 0.
    publish(*frame, pattern(W, H, 0), W, H);
    EXPECT_TRUE(read_frame().tiles.empty());
    (void)shutdown_both(viewer);
    EXPECT_TRUE(finish(2s).ok());
}

TEST_F(HostSessionTest, SessionEndsWithinOnePassWhenTheViewerLeaves) {
    struct Case {
        const char* name;
        std::function<void(Socket&)> leave;
    };
    const Case cases[] = {
        {"viewer closes its connection", [](Socket& s) { s.close(); }},
        // A ClientMsg whose variant index is 1 does not decode: the input thread ends.
        {"viewer sends a ClientMsg with index 1",
         [](Socket& s) {
             const std::uint8_t bad[] = {4, 0, 0, 0, 1, 0, 0, 0};
             ASSERT_TRUE(write_all(s, bad).ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!viewer.valid()) {
            SetUp();
        }
        start();
        read_first_picture();
        const auto left = Clock::now();
        c.leave(viewer);
        EXPECT_TRUE(finish(1s).ok());
        // One pass is 33 ms; allow for a loaded machine but not for a second keep-alive round.
        EXPECT_LT(Clock::now() - left, 300ms);
        if (viewer.valid()) {
            // The host closed its end: the viewer reads the end of the stream.
            auto rest = read_message<ServerMsg>(viewer);
            while (rest.ok()) {
                rest = read_message<ServerMsg>(viewer);
            }
            EXPECT_EQ(rest.error().kind, IoErrorKind::unexpected_eof);
            viewer.close();
        }
    }
}

TEST_F(HostSessionTest, InputIsInjectedOnlyWithControl) {
    const std::vector<InputEvent> events = {MouseMove{0.5f, 0.25f}, MouseButton{1, true},
                                            Scroll{-2}, Key{SpecialKey::Escape}, Text{"я"}};
    for (bool control : {false, true}) {
        SCOPED_TRACE(control ? "control set" : "control clear");
        if (!viewer.valid()) {
            SetUp();
        }
        injected.set({});
        factory_calls->store(0);
        start(GuestRights{control, true, true, true});
        read_first_picture();
        for (const auto& e : events) {
            ASSERT_TRUE(write_message(viewer, ClientMsg{Input{e}}).ok());
        }
        // Closing after the events: the input thread reads them all before the end of stream.
        viewer.close();
        EXPECT_TRUE(finish(2s).ok());

        std::vector<InjectAction> expected;
        if (control) {
            RecordingInjector reference;
            for (const auto& e : events) {
                inject_event(reference, e, W, H);
            }
            expected = reference.actions;
            ASSERT_FALSE(expected.empty());
        }
        EXPECT_EQ(injected.get(), expected);
        // The injector is made once per session whatever the rights.
        EXPECT_EQ(factory_calls->load(), 1);
    }
}

TEST_F(HostSessionTest, SessionGoesOnWithoutAnInjector) {
    session = std::async(std::launch::async, run_host_session, std::move(host_end), frame,
                         GuestRights{true, false, false, false},
                         InjectorFactory([] { return std::unique_ptr<InputInjector>(); }));
    read_first_picture();
    ASSERT_TRUE(write_message(viewer, ClientMsg{Input{MouseButton{0, true}}}).ok());
    // Still streaming after the event: a keep-alive follows.
    EXPECT_TRUE(read_frame().tiles.empty());
    viewer.close();
    EXPECT_TRUE(finish(2s).ok());
}

TEST_F(HostSessionTest, ScreenAboveTheCapIsRefusedBeforeHello) {
    {
        std::lock_guard lock(frame->mutex);
        frame->data.clear();
        frame->width = 100000;
        frame->height = 100000;
    }
    start();
    Status result = finish(2s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(result.error().text, "размер экрана 100000×100000 слишком велик");
    auto msg = read_message<ServerMsg>(viewer);
    ASSERT_FALSE(msg.ok());
    EXPECT_EQ(msg.error().kind, IoErrorKind::unexpected_eof);
}

} // namespace
} // namespace zumar
