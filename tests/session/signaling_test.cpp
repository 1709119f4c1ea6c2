// register_host and request_connect against a scripted signaling server on loopback.
#include "net/net.h"
#include "session/signaling.h"
#include "session/wire.h"
#include "wire_bytes.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zumar {
namespace {

using namespace testing_bytes;

// ACCEPTED and PAIRED are complete frames (prefix plus body), exactly as the server writes them.
const Bytes ACCEPTED = encode_frame(SignalReply{Accepted{}});
const Bytes PAIRED = encode_frame(SignalReply{Paired{}});
Bytes refused(const std::string& reason) {
    return encode_frame(SignalReply{Refused{reason}});
}

// Accepts one connection, reads one request frame as raw bytes, then writes each scripted chunk
// (each chunk may hold several frames) and closes the connection.
class FakeServer {
public:
    // Binding port 0 lets the system pick a free port; connect() reads it back from the listener.
    explicit FakeServer(std::vector<Bytes> script) {
        auto l = Listener::bind("127.0.0.1:0");
        EXPECT_TRUE(l.ok());
        listener_ = std::move(l).value();
        // The thread captures this, so the FakeServer must stay in place until the thread is
        // joined.
        thread_ = std::thread([this, script = std::move(script)] {
            auto conn = listener_->accept();
            if (!conn) {
                return;
            }
            std::uint8_t prefix[4];
            if (!read_exact(*conn, prefix)) {
                return;
            }
            // The prefix is little-endian. prefix[3] is widened before the 24-bit shift because a
            // promoted int cannot hold 0x80 << 24.
            const std::uint32_t n = prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                                    static_cast<std::uint32_t>(prefix[3]) << 24;
            // The buffer is capped at MAX_SIGNAL_BODY, so a bad prefix cannot make the server
            // allocate a huge buffer.
            Bytes body(std::min<std::uint32_t>(n, MAX_SIGNAL_BODY));
            if (!read_exact(*conn, body)) {
                return;
            }
            // The thread writes received_ before it ends, and received() reads it only after join.
            // The join orders the two.
            received_ = body;
            // Chunks are written in order. When the lambda returns, conn is destroyed, which
            // closes the connection and gives the client its end of stream.
            for (const auto& chunk : script) {
                if (!write_all(*conn, chunk)) {
                    return;
                }
            }
        });
    }
    // The destructor joins only if received() has not already done so.
    ~FakeServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Connects to the listener's real port and turns off Nagle's algorithm, so small requests
    // leave at once.
    Socket connect() {
        auto s = connect_to("127.0.0.1:" + std::to_string(listener_->port()));
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(set_nodelay(*s).ok());
        return std::move(s).value();
    }
    // The request body as the server received it; call after the exchange returned.
    const Bytes& received() {
        // This blocks until the script has finished. Calling it a second time would join a thread
        // that is no longer joinable, which throws.
        thread_.join();
        return received_;
    }

private:
    std::optional<Listener> listener_;
    std::thread thread_;
    Bytes received_;
};

// kind and text are checked only for cases that expect failure.
struct ExchangeCase {
    std::string name;
    std::vector<Bytes> script;
    bool ok;
    IoErrorKind kind;
    std::string text;
};

// SignalReply has three alternatives, so index 3 is the first index out of range.
const std::string BAD_INDEX = "invalid value: integer `3`, expected variant index 0 <= i < 3";

// register_host must read two replies, both successes, in either order. Both may also arrive in
// one chunk. A refusal, a bad frame or an end of stream at either step fails.
TEST(RegisterHost, SucceedsOnlyAfterTwoSuccessReplies) {
    const std::vector<ExchangeCase> cases = {
        {"accepted then paired", {ACCEPTED, PAIRED}, true, IoErrorKind::other, ""},
        {"paired then accepted", {PAIRED, ACCEPTED}, true, IoErrorKind::other, ""},
        {"two success replies at once", {cat({ACCEPTED, ACCEPTED})}, true, IoErrorKind::other, ""},
        {"refused first", {refused("занято")}, false, IoErrorKind::other, "занято"},
        {"refused second",
         {ACCEPTED, refused("сервер перезапускается")},
         false,
         IoErrorKind::other,
         "сервер перезапускается"},
        {"refused with an empty reason", {ACCEPTED, refused("")}, false, IoErrorKind::other, ""},
        {"closed after the first answer",
         {ACCEPTED},
         false,
         IoErrorKind::unexpected_eof,
         "failed to fill whole buffer"},
        {"closed without an answer",
         {},
         false,
         IoErrorKind::unexpected_eof,
         "failed to fill whole buffer"},
        {"reply with variant index 3",
         {hex("04 00 00 00 03 00 00 00")},
         false,
         IoErrorKind::invalid_data,
         BAD_INDEX},
        {"second reply with variant index 3",
         {ACCEPTED, hex("04 00 00 00 03 00 00 00")},
         false,
         IoErrorKind::invalid_data,
         BAD_INDEX},
    };
    const HostInfo info{"ПК", "windows x86_64", "0.2.0"};
    // The request must carry the id and code given to register_host, followed by the HostInfo
    // fields in order.
    const SignalRequest expected = Register{"123456789", "004217", "ПК", "windows x86_64", "0.2.0"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.script);
        Socket s = server.connect();
        const auto st = register_host(s, "123456789", "004217", info);
        EXPECT_EQ(st.ok(), c.ok);
        // The error is checked only when both the case and the result are failures; a mismatch in
        // ok has already been reported above.
        if (!c.ok && !st.ok()) {
            EXPECT_EQ(st.error().kind, c.kind);
            EXPECT_EQ(st.error().text, c.text);
        }
        // The call leaves the socket open whether it succeeds or fails.
        EXPECT_TRUE(s.valid());
        // received() also joins the server thread, so each case ends before the next one binds.
        EXPECT_EQ(to_hex(server.received()), to_hex(encode_body(expected)));
    }
}

// A single reply decides the result: Accepted or Paired succeed, and Refused fails with its reason
// kept byte for byte.
TEST(RequestConnect, OneReplyDecidesTheOutcome) {
    const std::vector<ExchangeCase> cases = {
        {"accepted", {ACCEPTED}, true, IoErrorKind::other, ""},
        {"paired", {PAIRED}, true, IoErrorKind::other, ""},
        {"refused",
         {refused("устройство не в сети")},
         false,
         IoErrorKind::other,
         "устройство не в сети"},
        {"refused with an empty reason", {refused("")}, false, IoErrorKind::other, ""},
        {"refused with spaces kept",
         {refused("  неверный пароль \n")},
         false,
         IoErrorKind::other,
         "  неверный пароль \n"},
        {"closed without an answer",
         {},
         false,
         IoErrorKind::unexpected_eof,
         "failed to fill whole buffer"},
        {"reply with variant index 3",
         {hex("04 00 00 00 03 00 00 00")},
         false,
         IoErrorKind::invalid_data,
         BAD_INDEX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.script);
        Socket s = server.connect();
        const auto st = request_connect(s, "100000700", "123456");
        EXPECT_EQ(st.ok(), c.ok);
        if (!c.ok && !st.ok()) {
            EXPECT_EQ(st.error().kind, c.kind);
            EXPECT_EQ(st.error().text, c.text);
        }
        // The request sent must be the Connect with exactly the given id and password.
        EXPECT_EQ(to_hex(server.received()),
                  to_hex(encode_body(SignalRequest{Connect{"100000700", "123456"}})));
    }
}

// An empty password still sends its 8-byte length, all zeros.
TEST(RequestConnect, EmptyPasswordIsSentWithLengthZero) {
    FakeServer server({ACCEPTED});
    Socket s = server.connect();
    ASSERT_TRUE(request_connect(s, "100000700", "").ok());
    const Bytes expected = cat({hex("01 00 00 00 09 00 00 00 00 00 00 00"), raw("100000700"),
                                hex("00 00 00 00 00 00 00 00")});
    EXPECT_EQ(to_hex(server.received()), to_hex(expected));
}

TEST(RequestConnect, LeavesTheSessionStreamUnread) {
    // The host's Hello follows the reply in the same chunk; it must still be there afterwards.
    const ServerMsg hello = Hello{800, 600, {true, false, false, false}};
    // Both frames go out in one write, so request_connect must take only its own frame from the
    // stream.
    FakeServer server({cat({PAIRED, encode_frame(hello)})});
    Socket s = server.connect();
    ASSERT_TRUE(request_connect(s, "1", "2").ok());
    // The Hello must come out whole, as the next message on the same socket.
    auto next = read_message<ServerMsg>(s);
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ(*next, hello);
}

} // namespace
} // namespace zumar
