/*
 * Exercises the socket layer over real loopback TCP connections: connecting with and without a
 * time limit, exact reads, full writes of one or two buffers, read timeouts, shutdown through a
 * duplicated descriptor, and socket ownership. Failures come back as a result carrying an
 * IoErrorKind and a text, and the tests check both. connected_pair and closed_port bind to port 0
 * so the system picks the port and no test depends on a fixed one.
 */
#include "common/full_listener.h"
#include "net/net.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace zumar {
namespace {

using namespace std::chrono_literals;

// Two ends of one loopback TCP connection.
struct Pair {
    Socket client;
    Socket server;
};

// The client connects before accept is called; the handshake completes against the listener's
// queue, so accept then returns the server end. EXPECT is used instead of ASSERT because
// googletest's ASSERT macros need a void function.
Pair connected_pair() {
    auto listener = Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(listener.ok());
    auto client = connect_to("127.0.0.1:" + std::to_string(listener->port()));
    EXPECT_TRUE(client.ok()) << (client ? "" : client.error().text);
    auto server = listener->accept();
    EXPECT_TRUE(server.ok());
    return {std::move(client).value(), std::move(server).value()};
}

// A port on which nothing listens: bind one, then let it go.
std::uint16_t closed_port() {
    auto listener = Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(listener.ok());
    return listener->port();
}

// prefix_only serves resolver failures, whose text after the fixed start comes from the system and
// varies.
struct ConnectErrorCase {
    std::string name;
    std::string addr;
    IoErrorKind kind;
    std::string text; // exact text, or the start of it when prefix_only
    bool prefix_only = false;
};

TEST(Connect, FailuresCarryTheirKindAndText) {
    // Parsing errors are invalid_input, resolver errors other: a space only before the address
    // leaves 6544 as a valid port and sends the spaced host to the resolver, while a trailing
    // space makes the port itself invalid.
    const std::vector<ConnectErrorCase> cases = {
        {"refused", "127.0.0.1:" + std::to_string(closed_port()), IoErrorKind::os,
         "Connection refused (os error 111)"},
        {"port above 65535", "127.0.0.1:65536", IoErrorKind::invalid_input, "invalid port value"},
        {"empty port", "127.0.0.1:", IoErrorKind::invalid_input, "invalid port value"},
        {"letters in port", "127.0.0.1:65a", IoErrorKind::invalid_input, "invalid port value"},
        {"signed port", "127.0.0.1:-1", IoErrorKind::invalid_input, "invalid port value"},
        {"spaces around the address", " 127.0.0.1:6544 ", IoErrorKind::invalid_input,
         "invalid port value"},
        {"no port at all", "127.0.0.1", IoErrorKind::invalid_input, "invalid socket address"},
        {"unresolvable name", "no-such-host.invalid:6544", IoErrorKind::other,
         "failed to look up address information: ", true},
        {"leading space in host", " 127.0.0.1:6544", IoErrorKind::other,
         "failed to look up address information: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = connect_to(c.addr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        if (c.prefix_only) {
            // rfind with start position 0 can only match at the beginning, so a result of 0 means
            // the text starts with the prefix; the next check requires something after it.
            EXPECT_EQ(r.error().text.rfind(c.text, 0), 0u) << r.error().text;
            EXPECT_GT(r.error().text.size(), c.text.size());
        } else {
            EXPECT_EQ(r.error().text, c.text);
        }
    }
}

// Only the limit ends a connect that nobody answers.
TEST(Connect, LimitEndsAConnectNobodyAnswers) {
    test::FullListener full;
    // The listener's queue must be full, or the connect below would be answered and the time limit
    // never reached.
    ASSERT_TRUE(full.filled()) << "the listener kept answering";
    const auto start = std::chrono::steady_clock::now();
    auto r = connect_to(full.addr(), 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoErrorKind::timed_out);
    EXPECT_EQ(r.error().text, "Connection timed out (os error 110)");
    // A 300 ms limit is checked against 250 ms to 5 s, leaving room for timer slack and a slow
    // machine.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
    // Once the queue has room again, a connect under a limit is an ordinary blocking socket.
    full.accept_one();
    auto ok = connect_to(full.addr(), 2s);
    ASSERT_TRUE(ok.ok()) << ok.error().text;
    // A read with nothing to read waits for its timeout rather than failing at once.
    ASSERT_TRUE(set_read_timeout(*ok, 100).ok());
    std::uint8_t byte = 0;
    const auto read_start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_exact(*ok, std::span(&byte, 1)).error().kind, IoErrorKind::timed_out);
    // The timeout was given as 100; accepting 90 ms allows for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - read_start, 90ms);
}

TEST(Connect, ReachesALoopbackListenerAndSetsNoDelay) {
    auto [client, server] = connected_pair();
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(server.valid());
    EXPECT_TRUE(set_nodelay(client).ok());
    const std::vector<std::uint8_t> hello = {'h', 'i'};
    ASSERT_TRUE(write_all(client, hello).ok());
    std::vector<std::uint8_t> got(2);
    ASSERT_TRUE(read_exact(server, got).ok());
    EXPECT_EQ(got, hello);
}

TEST(ReadExact, ReassemblesManySmallSegments) {
    auto [client, server] = connected_pair();
    ASSERT_TRUE(set_nodelay(server).ok());
    std::vector<std::uint8_t> sent(1000);
    std::iota(sent.begin(), sent.end(), std::uint8_t{0});
    // The server end sends the 1000 bytes in 7-byte writes with pauses, 142 of 7 and a last of 6,
    // and no-delay lets each leave as its own segment, so read_exact has to gather many partial
    // reads. The uint8_t iota wraps after 255.
    std::thread writer([&, &srv = server] {
        for (std::size_t at = 0; at < sent.size(); at += 7) {
            const std::size_t n = std::min<std::size_t>(7, sent.size() - at);
            ASSERT_TRUE(write_all(srv, std::span(sent).subspan(at, n)).ok());
            std::this_thread::sleep_for(200us);
        }
    });
    std::vector<std::uint8_t> got(sent.size());
    const auto st = read_exact(client, got);
    writer.join();
    ASSERT_TRUE(st.ok()) << st.error().text;
    EXPECT_EQ(got, sent);
}

TEST(ReadExact, EndOfStreamBeforeTheCountIsAnError) {
    struct Case {
        std::size_t sent;
        std::size_t asked;
        bool ok;
    };
    const Case cases[] = {
        {0, 4, false}, // the stream ends between frames
        {3, 8, false}, // it ends inside one
        {8, 8, true},  // everything asked for arrived before the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent << " of " << c.asked);
        auto [client, server] = connected_pair();
        const std::vector<std::uint8_t> data(c.sent, 0xAB);
        ASSERT_TRUE(write_all(server, data).ok());
        // Closing after the write makes the client see end of stream once the c.sent bytes are
        // read; asking for more must fail, asking for exactly that many must succeed.
        server.close();
        std::vector<std::uint8_t> got(c.asked);
        const auto st = read_exact(client, got);
        EXPECT_EQ(st.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(st.error().kind, IoErrorKind::unexpected_eof);
            EXPECT_EQ(st.error().text, "failed to fill whole buffer");
        }
    }
}

TEST(ReadExact, TimesOutWithItsOwnKind) {
    auto [client, server] = connected_pair();
    ASSERT_TRUE(set_read_timeout(client, 50).ok());
    std::uint8_t b[1];
    // The server never writes, so the read can only end by the 50 ms timeout.
    const auto st = read_exact(client, b);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, IoErrorKind::timed_out);
}

TEST(Shutdown, OnADuplicateEndsAReadPendingOnTheOriginal) {
    auto [client, server] = connected_pair();
    auto dup = duplicate(client);
    ASSERT_TRUE(dup.ok());
    // The duplicate is a separate descriptor for the same connection, so shutting it down reaches
    // the read blocked on the original.
    ASSERT_NE(dup->native(), client.native());
    auto pending = std::async(std::launch::async, [&c = client] {
        std::uint8_t b[4];
        return read_exact(c, b);
    });
    // The reader must really be blocked before the shutdown for the test to mean anything.
    ASSERT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(shutdown_both(*dup).ok());
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const auto st = pending.get();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text, "failed to fill whole buffer");
    // The peer sees the end as well.
    std::uint8_t b[1];
    EXPECT_EQ(read_exact(server, b).error().kind, IoErrorKind::unexpected_eof);
}

TEST(WriteAll, ToAClosedPeerIsAnErrorNotASignal) {
    auto [client, server] = connected_pair();
    server.close();
    const std::vector<std::uint8_t> chunk(64 * 1024, 1);
    Status st;
    // The first writes may still be accepted by the kernel; the reset arrives shortly after.
    for (int i = 0; i < 1000 && st.ok(); ++i) {
        st = write_all(client, chunk);
    }
    // Up to 1000 writes of 64 KiB; reaching this point at all shows the broken connection was
    // reported as a status rather than ending the process with SIGPIPE, and either of two OS
    // errors is accepted.
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, IoErrorKind::os);
    EXPECT_TRUE(st.error().text.find("(os error 32)") != std::string::npos ||
                st.error().text.find("(os error 104)") != std::string::npos)
        << st.error().text;
}

TEST(WriteAll, HeadAndBodyArriveAsOneStream) {
    struct Case {
        std::size_t head;
        std::size_t body;
    };
    const Case cases[] = {
        {4, 0},               // a message with an empty body
        {4, 9},               // a small message, taken whole by one send
        {4, 3 * 1024 * 1024}, // far more than the socket buffers: the send is cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.head << " + " << c.body);
        auto [client, server] = connected_pair();
        std::vector<std::uint8_t> sent(c.head + c.body);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // i * 131 + i / 251 gives a pattern without a short period, so a misplaced or repeated
            // chunk shows up as a mismatch.
            sent[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
        }
        const std::span<const std::uint8_t> all(sent);
        // 3 MiB cannot fit in the socket buffers, so the writer runs asynchronously while this
        // thread reads; otherwise write_all would block with no reader.
        auto writer = std::async(std::launch::async, [&, &srv = server] {
            return write_all(srv, all.first(c.head), all.subspan(c.head));
        });
        std::vector<std::uint8_t> got(sent.size());
        ASSERT_TRUE(read_exact(client, got).ok());
        ASSERT_TRUE(writer.get().ok());
        // EXPECT_TRUE on == avoids printing megabyte vectors when the contents differ.
        EXPECT_TRUE(got == sent);
    }
}

TEST(Socket, MoveTransfersOwnershipAndCloseReleases) {
    auto [client, server] = connected_pair();
    const auto fd = client.native();
    Socket moved = std::move(client);
    // The moved-from socket no longer owns the descriptor; only moved holds it.
    EXPECT_FALSE(client.valid());
    EXPECT_EQ(moved.native(), fd);
    moved.close();
    EXPECT_FALSE(moved.valid());
    // Closing the only descriptor ends the connection for the peer.
    std::uint8_t b[1];
    EXPECT_EQ(read_exact(server, b).error().kind, IoErrorKind::unexpected_eof);
}

} // namespace
} // namespace zumar
