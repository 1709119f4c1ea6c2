// Connect attempts that fail before any signaling server is involved.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/core/connect_worker.h"
#include "net/net.h"

namespace zumar {
namespace {

using namespace std::chrono_literals;

std::string outcome_text(const ConnectOutcome& o) {
    if (const auto* e = std::get_if<std::string>(&o)) {
        return *e;
    }
    return "(a session)";
}

// A loopback port nobody listens on (bound, then released).
std::string closed_port_addr() {
    auto l = Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(l.ok());
    return l ? "127.0.0.1:" + std::to_string(l->port()) : "127.0.0.1:1";
}

TEST(ConnectWorker, TransportFailuresGiveTheirTexts) {
    struct Case {
        std::string addr;
        std::string text;
    };
    const Case cases[] = {
        {closed_port_addr(), "Connection refused (os error 111)"},
        {"127.0.0.1:port", "invalid port value"},
        {"127.0.0.1:65536", "invalid port value"},
        {"127.0.0.1:", "invalid port value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome_text(connect_viewer(c.addr, "123456789", "000000")), c.text) << c.addr;
    }
}

TEST(ConnectWorker, ServerThatNeverAnswersRunsIntoTheLimit) {
    auto listener = Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(listener.ok());
    // Accepts the connection and then says nothing until the test is over.
    std::optional<Result<Socket>> held;
    std::thread server([&] { held.emplace(listener->accept()); });
    auto started = std::chrono::steady_clock::now();
    ConnectOutcome outcome = connect_viewer("127.0.0.1:" + std::to_string(listener->port()),
                                            "123456789", "000000", {300ms, 60s});
    auto waited = std::chrono::steady_clock::now() - started;
    server.join();
    EXPECT_EQ(outcome_text(outcome), SERVER_SILENT_TEXT);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
}

TEST(ConnectWorker, NameThatResolvesToNoAddress) {
    GTEST_SKIP() << "the system resolver never reports success with an empty list, and a "
                    "failed lookup is a different error; no offline name produces this case";
}

}  // namespace
}  // namespace zumar
