// Connect attempts that fail before any signaling server is involved.
#include "app/core/connect_worker.h"
#include "common/full_listener.h"
#include "net/net.h"

#include <asio.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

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

// A server that accepts the connection and then says nothing, and one whose accept queue is
// full so that the TCP handshake itself goes unanswered: both run into the server's limit.
TEST(ConnectWorker, ServerThatNeverAnswersRunsIntoTheLimit) {
    {
        SCOPED_TRACE("accepts, then silent");
        auto listener = Listener::bind("127.0.0.1:0");
        ASSERT_TRUE(listener.ok());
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
    {
        SCOPED_TRACE("never accepts");
        test::FullListener full;
        ASSERT_TRUE(full.filled()) << "the listener kept answering";
        const std::string& addr = full.addr();
        auto started = std::chrono::steady_clock::now();
        ConnectOutcome outcome = connect_viewer(addr, "123456789", "000000", {300ms, 60s});
        auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(outcome_text(outcome), SERVER_SILENT_TEXT);
        EXPECT_GE(waited, 250ms);
        EXPECT_LT(waited, 5s);
    }
}

// Not covered: a name that resolves to an empty address list. The system resolver never reports
// success with an empty list, so no offline name produces "could not resolve to any addresses".

} // namespace
} // namespace zumar
