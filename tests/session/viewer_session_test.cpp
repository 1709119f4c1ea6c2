// The viewer session against a scripted "host" on the other end of a loopback connection, and
// once against the real host session.
#include "loopback.h"
#include "base/shared_cell.h"
#include "codec/codec.h"
#include "net/net.h"
#include "session/host_session.h"
#include "session/inject.h"
#include "session/viewer_session.h"
#include "session/wire.h"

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

// Builds a w×h picture with 4 bytes per pixel, the last byte always 255. The other bytes come from
// the pixel index, row and column, wrapping mod 256. salt makes pictures from different calls
// differ.
std::vector<std::uint8_t> pattern(std::uint64_t w, std::uint64_t h, std::uint8_t salt) {
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::uint64_t i = 0; i < w * h; ++i) {
        px[i * 4] = static_cast<std::uint8_t>(i * 13 + salt);
        px[i * 4 + 1] = static_cast<std::uint8_t>(i / w + salt);
        px[i * 4 + 2] = static_cast<std::uint8_t>(i % w);
        px[i * 4 + 3] = 255;
    }
    return px;
}

// Polls `done` until it holds or the limit passes; true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    // This is a deadline on the steady clock, so changes to the wall clock cannot stretch or cut
    // the wait.
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        // The condition is polled every 2 ms instead of waiting on a signal.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// True once the peer has ended the connection (end of stream, not merely quiet).
bool reads_end_of_stream(const Socket& s) {
    // Incoming bytes are read one at a time and thrown away until a read fails.
    std::uint8_t byte = 0;
    while (true) {
        auto st = read_exact(s, std::span<std::uint8_t>(&byte, 1));
        if (!st) {
            // Only unexpected_eof counts as the end of the stream. A timeout or another error
            // returns false.
            return st.error().kind == IoErrorKind::unexpected_eof;
        }
    }
}

// Each test gets a fresh loopback pair. host is driven by the test, and viewer_end is handed to
// the session under test.
class ViewerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = loopback_pair();
        host = std::move(pair.host);
        viewer_end = std::move(pair.viewer);
        // The timeout turns a missing reply on host into a failed read instead of a hang.
        ASSERT_TRUE(set_read_timeout(host, 5000).ok());
    }

    // Starts the session on another thread: it blocks until Hello.
    std::future<Result<ViewerSession>> start(FrameObserver observer = {}) {
        // viewer_end is moved into the task, so after start() the fixture no longer holds a valid
        // viewer socket.
        return std::async(std::launch::async, [s = std::move(viewer_end), observer]() mutable {
            return start_viewer_session(std::move(s), observer);
        });
    }

    Socket host;
    Socket viewer_end;
};

// Each case must make start_viewer_session fail with the given kind and text, and must leave the
// viewer's side of the connection closed.
TEST_F(ViewerSessionTest, StartFailures) {
    struct Case {
        const char* name;
        std::function<void(Socket&)> host_does;
        IoErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"Frame first", [](Socket& s) { ASSERT_TRUE(write_message(s, ServerMsg{Frame{}}).ok()); },
         IoErrorKind::invalid_data, "ожидался Hello"},
        {"host closes before Hello", [](Socket& s) { s.close(); }, IoErrorKind::unexpected_eof,
         "failed to fill whole buffer"},
        {"screen larger than the cap",
         [](Socket& s) {
             // A 100000×100000 screen is rejected by size alone.
             ASSERT_TRUE(write_message(s, ServerMsg{Hello{100000, 100000, {}}}).ok());
         },
         IoErrorKind::invalid_data, "размер экрана 100000×100000 слишком велик"},
        {"one column over the cap",
         [](Socket& s) {
             // 7680×4320 is accepted (see LargestAllowedScreenIsAccepted), so adding one column
             // must already exceed the cap.
             ASSERT_TRUE(write_message(s, ServerMsg{Hello{7681, 4320, {}}}).ok());
         },
         IoErrorKind::invalid_data, "размер экрана 7681×4320 слишком велик"},
        {"Hello that does not decode",
         [](Socket& s) {
             // A 4-byte prefix, then body index 2. ServerMsg has only two alternatives.
             const std::uint8_t bad[] = {4, 0, 0, 0, 2, 0, 0, 0};
             ASSERT_TRUE(write_all(s, bad).ok());
         },
         IoErrorKind::invalid_data,
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // start() used up viewer_end in the previous case, so a new pair is made.
        if (!viewer_end.valid()) {
            SetUp();
        }
        auto started = start();
        c.host_does(host);
        // The wait is bounded, so a session that never returns fails the test instead of blocking
        // it.
        ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
        auto result = started.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().text, c.text);
        // In the "host closes" case, host is already closed and there is nothing left to read.
        if (host.valid()) {
            // Every handle of the viewer's side is closed.
            EXPECT_TRUE(reads_end_of_stream(host));
            host.close();
        }
    }
}

// Hello alone sets the size and rights and creates a picture of zeros with seq 0.
TEST_F(ViewerSessionTest, HelloSizesAZeroFilledPicture) {
    auto started = start();
    ASSERT_TRUE(write_message(host, ServerMsg{Hello{1920, 1080, {true, false, false, true}}}).ok());
    auto session = started.get();
    ASSERT_TRUE(session.ok()) << session.error().text;
    EXPECT_EQ(session->width, 1920u);
    EXPECT_EQ(session->height, 1080u);
    EXPECT_EQ(session->perms, (GuestRights{true, false, false, true}));
    EXPECT_TRUE(session->alive.get());
    // The frame is shared with the receiver thread, so it is read only while its mutex is held.
    std::lock_guard lock(session->frame->mutex);
    // 8294400 = 1920 × 1080 × 4 bytes per pixel.
    EXPECT_EQ(session->frame->data, std::vector<std::uint8_t>(8294400, 0));
    EXPECT_EQ(session->frame->width, 1920u);
    EXPECT_EQ(session->frame->height, 1080u);
    EXPECT_EQ(session->frame->seq, 0u);
}

TEST_F(ViewerSessionTest, LargestAllowedScreenIsAccepted) {
    auto started = start();
    ASSERT_TRUE(write_message(host, ServerMsg{Hello{7680, 4320, {}}}).ok());
    auto session = started.get();
    ASSERT_TRUE(session.ok()) << session.error().text;
    std::lock_guard lock(session->frame->mutex);
    // At 4 bytes per pixel, 7680 × 4320 × 4 = 132,710,400 bytes; this must equal MAX_SCREEN_BYTES
    // exactly.
    EXPECT_EQ(session->frame->data.size(), MAX_SCREEN_BYTES);
}

TEST_F(ViewerSessionTest, FramesAreAppliedAndCounted) {
    constexpr std::uint64_t W = 130;
    constexpr std::uint64_t H = 70;
    // The observer gets a copy of reports, and the test reads its own copy, so both copies must
    // share one value.
    SharedCell<std::vector<FrameReport>> reports;
    auto started =
        start([reports](const FrameReport& r) { reports.with([&](auto& v) { v.push_back(r); }); });
    ASSERT_TRUE(write_message(host, ServerMsg{Hello{W, H, {}}}).ok());
    auto session = started.get();
    ASSERT_TRUE(session.ok()) << session.error().text;
    auto seq = [&] {
        std::lock_guard lock(session->frame->mutex);
        return session->frame->seq;
    };
    auto picture = [&] {
        std::lock_guard lock(session->frame->mutex);
        return session->frame->data;
    };

    const auto image = pattern(W, H, 3);
    // The first argument is std::nullopt, so the tiles are encoded against no earlier picture, and
    // applying them must rebuild the whole image.
    Frame full{encode_tiles(std::nullopt, image, W, H)};
    ASSERT_TRUE(write_message(host, ServerMsg{full}).ok());
    // seq counts the Frames applied, so the first full picture brings it to 1.
    ASSERT_TRUE(wait_until([&] { return seq() == 1; }));
    EXPECT_EQ(picture(), image);

    // A second Hello is ignored: neither the size nor the picture nor seq changes.
    ASSERT_TRUE(write_message(host, ServerMsg{Hello{10, 10, {true, true, true, true}}}).ok());
    // A keep-alive changes no pixel but still counts.
    ASSERT_TRUE(write_message(host, ServerMsg{Frame{}}).ok());
    // Reaching 2 shows that only the keep-alive was counted, not the second Hello.
    ASSERT_TRUE(wait_until([&] { return seq() == 2; }));
    EXPECT_EQ(picture(), image);
    EXPECT_EQ(session->width, W);
    {
        std::lock_guard lock(session->frame->mutex);
        EXPECT_EQ(session->frame->width, W);
        EXPECT_EQ(session->frame->data.size(), W * H * 4);
    }

    // The observer saw both Frames, after they were applied.
    ASSERT_TRUE(wait_until([&] { return reports.get().size() == 2; }));
    const auto seen = reports.get();
    EXPECT_EQ(seen[0].tiles, full.tiles.size());
    // wire_bytes includes the 4-byte length prefix as well as the body.
    EXPECT_EQ(seen[0].wire_bytes, 4 + encoded_size(ServerMsg{full}));
    EXPECT_EQ(seen[0].seq, 1u);
    EXPECT_EQ(seen[1].tiles, 0u);
    // 16 bytes: the 4-byte prefix plus the 12-byte body of an empty Frame.
    EXPECT_EQ(seen[1].wire_bytes, 16u);
    EXPECT_EQ(seen[1].seq, 2u);
    EXPECT_TRUE(session->alive.get());
}

TEST_F(ViewerSessionTest, HostClosingEndsTheSession) {
    auto started = start();
    ASSERT_TRUE(write_message(host, ServerMsg{Hello{64, 64, {}}}).ok());
    auto session = started.get();
    ASSERT_TRUE(session.ok());
    // Closing host gives the receiver an end of stream, which must clear alive.
    host.close();
    EXPECT_TRUE(wait_until([&] { return !session->alive.get(); }));
    // Pushing after the end is refused quietly or dropped; either way nothing blocks.
    session->input_tx.send(Key{SpecialKey::Enter});
}

// 202 events are queued before the session is dropped. The host must still read all of them, in
// order, and then find the stream closed.
TEST_F(ViewerSessionTest, InputIsSentInOrderAndReleasingTheSessionEndsTheConnection) {
    auto started = start();
    ASSERT_TRUE(write_message(host, ServerMsg{Hello{64, 64, {true, false, false, false}}}).ok());
    auto session = started.get();
    ASSERT_TRUE(session.ok());

    // emplace_back: GCC 12 at -O2 warns falsely (maybe-uninitialized) on push_back of a variant
    // converted from a temporary.
    std::vector<InputEvent> events;
    for (int i = 0; i < 200; ++i) {
        events.emplace_back(std::in_place_type<MouseMove>,
                            MouseMove{static_cast<float>(i) / 200.0f, 0.5f});
    }
    // The text includes a 4-byte UTF-8 character as well as Cyrillic letters.
    events.emplace_back(std::in_place_type<Text>, Text{"привет 👋"});
    events.emplace_back(std::in_place_type<Key>, Key{SpecialKey::End});
    for (const auto& e : events) {
        // send must accept every event while the session is alive.
        ASSERT_TRUE(session->input_tx.send(e));
    }
    // alive is copied first so it can still be checked after the session is gone.
    SharedCell<bool> alive = session->alive;
    // Assigning an error destroys the ViewerSession held by the Result. The input already queued
    // must still reach the host before the connection closes.
    session = IoError::other("released"); // drops the only ViewerSession

    for (const auto& e : events) {
        auto msg = read_message<ClientMsg>(host);
        ASSERT_TRUE(msg.ok()) << msg.error().text;
        // The events must arrive in the order they were sent.
        EXPECT_EQ(std::get<Input>(*msg).event, e);
    }
    EXPECT_TRUE(reads_end_of_stream(host));
    // The frame receiver's read failed too once the connection ended.
    EXPECT_TRUE(wait_until([&] { return !alive.get(); }));
}

// Both halves together: the viewer rebuilds the host's screen and its release ends the host
// session.
TEST(ViewerAndHostSession, ViewerRebuildsTheScreenAndItsReleaseEndsTheHostSession) {
    // The host side runs the real run_host_session on a picture with seq 1, so it has something to
    // send at once.
    constexpr std::uint64_t W = 320;
    constexpr std::uint64_t H = 200;
    auto host_frame = std::make_shared<SharedFrame>();
    host_frame->data = pattern(W, H, 9);
    host_frame->width = W;
    host_frame->height = H;
    host_frame->seq = 1;
    auto pair = loopback_pair();
    SharedCell<std::vector<InjectAction>> injected;
    // Each Forward injector records its actions in a RecordingInjector and copies the whole list
    // into the shared cell after every call. The host thread writes the cell, and this thread
    // reads it through its own copy.
    auto factory = [injected]() -> std::unique_ptr<InputInjector> {
        struct Forward final : InputInjector {
            SharedCell<std::vector<InjectAction>> log;
            RecordingInjector rec;
            void keep() { log.set(rec.actions); }
            void move_to(std::int32_t x, std::int32_t y) override { rec.move_to(x, y), keep(); }
            void button(int b, bool d) override { rec.button(b, d), keep(); }
            void wheel_click(int b) override { rec.wheel_click(b), keep(); }
            void key_tap(SpecialKey k) override { rec.key_tap(k), keep(); }
            void type_char(char32_t c) override { rec.type_char(c), keep(); }
        };
        auto f = std::make_unique<Forward>();
        f->log = injected;
        return f;
    };
    // The host session runs on its own thread until the viewer goes away.
    auto hosting =
        std::async(std::launch::async, run_host_session, std::move(pair.host), host_frame,
                   GuestRights{true, false, false, false}, InjectorFactory(factory));
    // This blocks until the host's Hello arrives.
    auto session = start_viewer_session(std::move(pair.viewer));
    ASSERT_TRUE(session.ok()) << session.error().text;
    // control is the first right given to the host session above.
    ASSERT_TRUE(session->perms.control);
    // seq reaches 1 once the host's first Frame has been applied.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(session->frame->mutex);
        return session->frame->seq >= 1;
    }));
    {
        std::lock_guard lock(session->frame->mutex);
        EXPECT_EQ(session->frame->data, pattern(W, H, 9));
    }

    ASSERT_TRUE(session->input_tx.send(MouseMove{0.5f, 0.5f}));
    ASSERT_TRUE(wait_until([&] { return !injected.get().empty(); }));
    RecordingInjector reference;
    // The reference runs the same event at the same screen size, so the test need not spell out
    // the pixel mapping.
    inject_event(reference, MouseMove{0.5f, 0.5f}, W, H);
    EXPECT_EQ(injected.get(), reference.actions);

    const auto released = Clock::now();
    // Dropping the viewer session closes its connection, which must end the host session.
    session = IoError::other("released");
    ASSERT_EQ(hosting.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(hosting.get().ok());
    // The host must notice quickly, well before the 2 s limit above.
    EXPECT_LT(Clock::now() - released, 500ms);
}

} // namespace
} // namespace zumar
