// The host listener and the connect worker against the real signaling server on loopback, with
// a synthetic screen and a recording injector.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/core/connect_worker.h"
#include "app/core/host_listener.h"
#include "server_process.h"

namespace zumar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef ZUMAR_SERVER_BINARY
// Filled in by the build when the server binary is available; otherwise it stays empty and SetUp
// skips every fixture test instead of failing.
constexpr const char* SERVER_BINARY = ZUMAR_SERVER_BINARY;
#else
constexpr const char* SERVER_BINARY = "";
#endif
constexpr const char* HOST_ID = "555000111";
constexpr const char* HOST_PASSWORD = "111111";
// These two texts are compared whole against the error string of a connect outcome, so they must
// match the server's wording byte for byte.
constexpr const char* OFFLINE_TEXT = "Устройство с таким ID не в сети";
constexpr const char* WRONG_PASSWORD_TEXT = "Неверный пароль";

// Polls every 5 ms and returns true as soon as done() holds, or false once the limit has passed;
// done() is checked before the deadline, so a condition already true succeeds even with a zero
// limit.
bool wait_until(const std::function<bool()>& done, Clock::duration limit = 10s) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        // The poll step means a true result may come up to about 5 ms after the condition became
        // true, which the timing checks below allow for.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Builds a frame of four bytes per pixel (200 x 130 gives 104000 bytes) whose content varies, so a
// viewer frame equal to it proves the real screen arrived; every fourth byte is 255, the rest
// follow (i * 7) % 251, e.g. bytes 0..4 are 0, 7, 14, 255, 28.
SharedFramePtr synthetic_screen(std::uint64_t w, std::uint64_t h) {
    auto f = std::make_shared<SharedFrame>();
    f->width = w;
    f->height = h;
    f->data.resize(w * h * 4);
    for (std::size_t i = 0; i < f->data.size(); ++i) {
        f->data[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 251);
    }
    f->seq = 1;
    return f;
}

// Turns a failed outcome into its error text and a session into a fixed marker, so a failed check
// prints why the connect ended as it did.
std::string outcome_text(const ConnectOutcome& o) {
    if (const auto* e = std::get_if<std::string>(&o)) {
        return *e;
    }
    return "(a session)";
}

// A server, and a host listener registered at it as HOST_ID with HOST_PASSWORD.
class HostListenerTest : public testing::Test {
protected:
    // Skips before anything is started when there is no server binary; otherwise starts the server
    // on a free port and fills in a host configuration with the known ID, password, rights, a 200
    // x 130 screen and a recording injector.
    void SetUp() override {
        if (*SERVER_BINARY == '\0') {
            GTEST_SKIP() << "zumar-server is not part of this build";
        }
        // start returns an empty text on success, so on failure this assertion prints the reason.
        ASSERT_EQ(server_.start(SERVER_BINARY), "");
        config_.device_id = HOST_ID;
        config_.server_addr = server_.addr();
        config_.info = {"test-host", "linux x86_64", "0.2.0"};
        config_.session_password.set(HOST_PASSWORD);
        config_.guest_rights.set(GuestRights{true, true, false, false});
        config_.capture = synthetic_screen(200, 130);
        config_.make_injector = [] { return std::make_unique<RecordingInjector>(); };
        // quit is a shared pointer, so the copy handed to the listener thread and the fixture's
        // own config_ see the same flag.
        config_.quit = std::make_shared<std::atomic<bool>>(false);
    }

    // The order matters: quit is raised first, then the server is stopped so the listener's
    // blocking network call returns, and only then is the thread joined; joining before stopping
    // the server could hang. quit is checked because a skipped SetUp never set it.
    void TearDown() override {
        if (config_.quit) {
            config_.quit->store(true);
        }
        server_.stop();  // ends whatever the listener is blocked on
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Starts the listener and waits until it has registered.
    void start_listener() {
        // std::thread copies config_, so the test observes the listener only through state the
        // copy shares with config_.
        thread_ = std::thread(host_listener, config_);
        ASSERT_TRUE(wait_until([&] { return config_.online.get(); }));
        // `online` is raised just before the registration goes out; give the server a moment
        // (an early request would be refused as offline, and such refusals count towards the
        // server's limits).
        std::this_thread::sleep_for(300ms);
    }

    ConnectOutcome connect(const std::string& password, ConnectLimits limits = {}) {
        return connect_viewer(server_.addr(), HOST_ID, password, limits);
    }

    // Waits until the listener has finished a session and registered again.
    void wait_registered_again() {
        // First waits for the session to end, then for the next registration; the extra pause of
        // ROUND_PAUSE plus 400 ms lets that registration reach the server before the next connect,
        // and online must still hold afterwards.
        ASSERT_TRUE(wait_until([&] { return !config_.hosting.get(); }));
        ASSERT_TRUE(wait_until([&] { return config_.online.get() && !config_.hosting.get(); }));
        std::this_thread::sleep_for(ROUND_PAUSE + 400ms);
        ASSERT_TRUE(config_.online.get());
    }

    testing_support::ServerProcess server_;
    HostListenerConfig config_;
    std::thread thread_;
};

TEST_F(HostListenerTest, UnattendedSessionStartsAtOnceWithTheCurrentRights) {
    const GuestRights rights{false, true, true, false};
    // Unattended is set and the rights changed before the listener starts, so the session must
    // carry these rights without any approval request.
    config_.unattended.set(true);
    config_.guest_rights.set(rights);
    start_listener();

    // Watches for any approval request while the session starts.
    std::atomic<bool> asked{false}, watching{true};
    // Samples the pending flag every 2 ms for the whole start of the session; asked stays true
    // once any pending request was seen.
    std::thread watcher([&] {
        while (watching) {
            asked = asked || config_.incoming.get().pending;
            std::this_thread::sleep_for(2ms);
        }
    });
    // The second limit, 300 ms, is the greeting's time limit that the session must outlive; the
    // first gives the server ample time.
    ConnectOutcome outcome = connect(HOST_PASSWORD, {15s, 300ms});
    ASSERT_TRUE(std::holds_alternative<ViewerSession>(outcome)) << outcome_text(outcome);
    ViewerSession& s = std::get<ViewerSession>(outcome);
    EXPECT_EQ(s.width, 200u);
    EXPECT_EQ(s.height, 130u);
    EXPECT_EQ(s.perms, rights);
    EXPECT_TRUE(wait_until([&] { return config_.hosting.get(); }));
    EXPECT_TRUE(config_.online.get());

    // The screen arrives, and the session outlives the greeting's time limit (300 ms here, with
    // the host's keep-alives a second apart): the limit was lifted.
    EXPECT_TRUE(wait_until([&] {
        // The frame is locked while compared because the viewer side writes it concurrently.
        std::lock_guard lock(s.frame->mutex);
        return s.frame->data == config_.capture->data;
    }));
    // 1500 ms is five times the greeting limit and spans at least one of the host's keep-alives a
    // second apart, so a limit still in force would have ended the session.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(s.alive.get());
    watching = false;
    watcher.join();
    EXPECT_FALSE(asked);

    // Assigning an empty string destroys the ViewerSession held in the variant, which is how the
    // viewer leaves.
    outcome = std::string();  // the viewer leaves
    wait_registered_again();
}

TEST_F(HostListenerTest, ApprovalAnswersDecideTheSession) {
    enum class Answer { allow, decline, none };
    struct Case {
        const char* name;
        Answer answer;
        bool session;
    };
    const Case cases[] = {
        {"allow", Answer::allow, true},
        {"decline", Answer::decline, false},
        {"no answer", Answer::none, false},
    };
    // A one-second approval timeout keeps the unanswered case short and gives the shown-time check
    // a known bound.
    config_.approval_timeout = 1000ms;
    start_listener();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset every round because the allow case unticks control and the rights persist across
        // rounds.
        config_.guest_rights.set(GuestRights{true, true, false, false});

        // The local user: sees the request, unticks control, answers.
        Clock::time_point raised{}, withdrawn{};
        // A fatal assertion inside this lambda only returns from the lambda, so a timeout here
        // shows as a failure but does not stop the test body.
        std::thread user([&] {
            ASSERT_TRUE(wait_until([&] { return config_.incoming.get().pending; }));
            raised = Clock::now();
            if (c.answer != Answer::none) {
                // Rights are changed before the decision is written so the session, which reads
                // them when it starts, sees the unticked control.
                config_.guest_rights.with([](GuestRights& r) { r.control = false; });
                config_.incoming.with([&](IncomingRequest& r) {
                    r.decision = c.answer == Answer::allow ? Decision::allow : Decision::decline;
                });
            }
            // The request must disappear on its own after an answer or after the approval timeout;
            // 30 s only bounds a hang.
            ASSERT_TRUE(wait_until([&] { return !config_.incoming.get().pending; }, 30s));
            withdrawn = Clock::now();
        });
        ConnectOutcome outcome = connect(HOST_PASSWORD);
        user.join();
        // After each attempt the request slot must be back to its default, decision included.
        EXPECT_EQ(config_.incoming.get(), IncomingRequest{});

        if (c.session) {
            ASSERT_TRUE(std::holds_alternative<ViewerSession>(outcome)) << outcome_text(outcome);
            // The rights are read when the session starts, after the dialog changed them.
            EXPECT_EQ(std::get<ViewerSession>(outcome).perms,
                      (GuestRights{false, true, false, false}));
            EXPECT_TRUE(wait_until([&] { return config_.hosting.get(); }));
        } else {
            // A declined or unanswered viewer sees only the connection cut mid-read, hence this
            // low-level text.
            EXPECT_EQ(outcome_text(outcome), "failed to fill whole buffer");
            EXPECT_FALSE(config_.hosting.get());
        }
        // How long the request was shown: at least the approval timeout, and less than the timeout
        // plus one APPROVAL_POLL plus 500 ms of slack, e.g. under 1500 ms plus APPROVAL_POLL with
        // the 1000 ms set above.
        if (c.answer == Answer::none) {
            auto shown = withdrawn - raised;
            EXPECT_GE(shown, config_.approval_timeout);
            EXPECT_LT(shown, config_.approval_timeout + APPROVAL_POLL + 500ms);
        }
        outcome = std::string();
        wait_registered_again();
    }
}

TEST_F(HostListenerTest, KeepsRetryingUntilTheServerIsThere) {
    // The port is kept so the server can come back at the address the listener keeps trying.
    const std::uint16_t port = server_.port();
    server_.stop();
    config_.unattended.set(true);
    thread_ = std::thread(host_listener, config_);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(config_.online.get());

    // Restarting on the same port; the listener is then within its failure pause and must pick the
    // server up on its own.
    ASSERT_EQ(server_.start(SERVER_BINARY, port), "");
    // The next try comes after the 3 s pause and the 400 ms one.
    auto back = Clock::now();
    ASSERT_TRUE(wait_until([&] { return config_.online.get(); }));
    // Bound on the comeback: CONNECT_FAILURE_PAUSE plus ROUND_PAUSE plus one second of slack.
    EXPECT_LT(Clock::now() - back, CONNECT_FAILURE_PAUSE + ROUND_PAUSE + 1s);
    // Same settling pause as start_listener, so the registration has reached the server before
    // connecting.
    std::this_thread::sleep_for(300ms);
    ConnectOutcome outcome = connect(HOST_PASSWORD);
    EXPECT_TRUE(std::holds_alternative<ViewerSession>(outcome)) << outcome_text(outcome);
}

TEST_F(HostListenerTest, NewPasswordAppliesFromTheNextRegistration) {
    config_.unattended.set(true);
    start_listener();
    // Changed after registration: the server still holds the old password until the listener
    // registers again.
    config_.session_password.set("222222");

    // The new password is refused and the old one accepted until a session has ended and the
    // listener re-registered.
    EXPECT_EQ(outcome_text(connect("222222")), WRONG_PASSWORD_TEXT);
    ConnectOutcome first = connect(HOST_PASSWORD);
    ASSERT_TRUE(std::holds_alternative<ViewerSession>(first)) << outcome_text(first);
    first = std::string();
    wait_registered_again();

    ConnectOutcome second = connect("222222");
    EXPECT_TRUE(std::holds_alternative<ViewerSession>(second)) << outcome_text(second);
}

TEST_F(HostListenerTest, ConnectFailuresGiveTheirTexts) {
    // A long approval timeout keeps the request pending, so in the silent-host case the viewer's
    // 300 ms limit runs out first.
    config_.approval_timeout = 20s;
    start_listener();
    struct Case {
        const char* name;
        const char* id;
        const char* password;
        ConnectLimits limits;
        std::string text;
    };
    const Case cases[] = {
        {"unknown ID", "999999999", HOST_PASSWORD, {}, OFFLINE_TEXT},
        {"wrong password", HOST_ID, "000000", {}, WRONG_PASSWORD_TEXT},
        {"empty password", HOST_ID, "", {}, WRONG_PASSWORD_TEXT},
        // Nobody answers the approval; the viewer gives up first.
        {"host silent", HOST_ID, HOST_PASSWORD, {15s, 300ms}, std::string(HOST_SILENT_TEXT)},
    };
    for (const Case& c : cases) {
        ConnectOutcome outcome = connect_viewer(server_.addr(), c.id, c.password, c.limits);
        EXPECT_EQ(outcome_text(outcome), c.text) << c.name;
    }
}

TEST_F(HostListenerTest, WorkerThreadHandsTheOutcomeOver) {
    config_.unattended.set(true);
    start_listener();
    // Both workers run at once against the same listener; each hands over exactly one outcome, and
    // recv_for gives nothing if none arrives within 10 s.
    Receiver<ConnectOutcome> failed = start_connect_worker(server_.addr(), "999999999", HOST_PASSWORD);
    Receiver<ConnectOutcome> started = start_connect_worker(server_.addr(), HOST_ID, HOST_PASSWORD);
    std::optional<ConnectOutcome> a = failed.recv_for(10s);
    std::optional<ConnectOutcome> b = started.recv_for(10s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(outcome_text(*a), OFFLINE_TEXT);
    EXPECT_TRUE(std::holds_alternative<ViewerSession>(*b)) << outcome_text(*b);
    // One outcome per attempt, then the worker's end closes.
    EXPECT_TRUE(wait_until([&] { return failed.closed() && started.closed(); }));
}

}  // namespace
}  // namespace zumar
