// Hostile and broken clients: each is closed on its own and logged, while a pair keeps streaming
// through the same server.
#include "server_fixture.h"

#include <asio.hpp>
#include <future>

namespace zumar::test {
namespace {

std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pair that streams pattern bytes both ways until told to stop, then checks that every byte
// arrived intact and in order. Writers and readers move whole CHUNK-sized pieces.
class BackgroundPair {
public:
    static constexpr std::size_t CHUNK = 3001;

    BackgroundPair(const std::string& addr, const std::string& id) : pair_(join_pair(addr, id)) {
        for (int dir = 0; dir < 2; ++dir) {
            const Socket& from = dir == 0 ? pair_.host : pair_.viewer;
            const Socket& to = dir == 0 ? pair_.viewer : pair_.host;
            const auto seed = 100 + static_cast<std::uint64_t>(dir);
            writers_[dir] = std::async(std::launch::async, [this, &from, dir, seed] {
                Pattern p(seed);
                std::vector<std::uint8_t> chunk(CHUNK);
                while (!stop_) {
                    p.fill(chunk);
                    if (!write_all(from, chunk)) {
                        break;
                    }
                    sent_[dir] += CHUNK;
                }
            });
            readers_[dir] = std::async(std::launch::async, [this, &to, dir, seed] {
                Pattern p(seed);
                std::vector<std::uint8_t> got(CHUNK);
                std::vector<std::uint8_t> want(CHUNK);
                while (read_exact(to, got) && !stop_reading_) {
                    p.fill(want);
                    if (got != want) {
                        broken_ = true;
                        return;
                    }
                    matched_[dir] += CHUNK;
                }
            });
        }
    }

    ~BackgroundPair() { stop_ = true; }

    // Lets at least a MiB flow each way, stops the writers, waits for the readers to match all
    // that was sent, then wakes them with one last piece that is not checked.
    void finish_and_check() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((sent_[0] < (1u << 20) || sent_[1] < (1u << 20)) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        stop_ = true;
        writers_[0].get();
        writers_[1].get();
        while ((matched_[0] != sent_[0] || matched_[1] != sent_[1]) && !broken_ &&
               std::chrono::steady_clock::now() < until + 10s) {
            std::this_thread::sleep_for(10ms);
        }
        stop_reading_ = true;
        const std::vector<std::uint8_t> wake(CHUNK);
        (void)write_all(pair_.host, wake);
        (void)write_all(pair_.viewer, wake);
        readers_[0].get();
        readers_[1].get();
        EXPECT_FALSE(broken_) << "a relayed byte differed";
        for (int dir = 0; dir < 2; ++dir) {
            EXPECT_GE(sent_[dir].load(), 1u << 20) << "direction " << dir << " barely moved";
            EXPECT_EQ(matched_[dir].load(), sent_[dir].load()) << "direction " << dir;
        }
    }

private:
    JoinedPair pair_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stop_reading_{false};
    std::atomic<bool> broken_{false};
    std::atomic<std::uint64_t> sent_[2] = {0, 0};
    std::atomic<std::uint64_t> matched_[2] = {0, 0};
    std::future<void> writers_[2];
    std::future<void> readers_[2];
};

TEST(ServerMisbehaviour, EachBadClientIsClosedAloneWhileAPairStreams) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;      // sent at once on a fresh connection
        std::chrono::milliseconds dribble{0}; // when set, one byte at this pace instead
        bool then_close = false;
        const char* logged;
    };
    const auto register_frame =
        encode_frame(SignalRequest{Register{"400000001", "135790", "pc", "linux x86_64", "0.2.0"}});
    const auto connect_frame = encode_frame(SignalRequest{Connect{"400000009", "999999"}});
    const Case cases[] = {
        {"length above the cap", le32(4097), {}, false, "above the limit of 4096"},
        {"length above the wire's cap", le32(MAX_SIGNAL_BODY + 1), {}, false, "above the limit"},
        {"largest length", le32(0xffffffffu), {}, false, "above the limit"},
        {"variant index 2", cat(le32(8), cat(le32(2), le32(0))), {}, false, "does not decode"},
        {"empty body", le32(0), {}, false, "does not decode"},
        {"string longer than the body",
         cat(le32(12), cat(le32(1), {0xff, 0xff, 0, 0, 0, 0, 0, 0})),
         {},
         false,
         "does not decode"},
        {"text garbage",
         {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'},
         {},
         false,
         "above the limit"},
        {"silence", {}, {}, false, "handshake timeout"},
        {"half a request", le32(40), {}, false, "handshake timeout"},
        {"dribbled request", register_frame, 100ms, false, "handshake timeout"},
        {"request then gone",
         {connect_frame.begin(), connect_frame.begin() + 10},
         {},
         true,
         "ended before a complete request"},
    };
    auto settings = test_settings();
    settings.handshake_timeout = 600ms;
    RunningServer srv(settings);
    BackgroundPair streaming(srv.addr(), "400000000");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = srv.log_lines().size();
        auto bad = dial(srv.addr());
        if (c.dribble.count() > 0) {
            // Stops as soon as the server has ended the connection.
            for (std::uint8_t b : c.bytes) {
                if (!write_all(bad, std::span(&b, 1))) {
                    break;
                }
                std::this_thread::sleep_for(c.dribble);
                if (srv.log_lines().size() > before) {
                    break;
                }
            }
        } else if (!c.bytes.empty()) {
            ASSERT_TRUE(write_all(bad, c.bytes));
        }
        if (c.then_close) {
            bad.close();
        } else {
            EXPECT_TRUE(ended(bad));
        }
        EXPECT_TRUE(srv.wait_for_log(c.logged));
        EXPECT_TRUE(srv.wait_for_counts([](auto n) { return n.connections == 2; }))
            << srv.server().counts().connections << " connections";
    }
    EXPECT_EQ(srv.server().counts().pairs, 1u);
    streaming.finish_and_check();
}

// A registered host may send nothing while it waits: a second request closes it and frees its
// ID, and the other connections carry on.
TEST(ServerMisbehaviour, SecondRequestOnARegisteredConnectionClosesIt) {
    RunningServer srv;
    BackgroundPair streaming(srv.addr(), "400000000");
    auto other = register_host_ok(srv.addr(), "400000002", "246810");
    auto host = register_host_ok(srv.addr(), "400000001", "135790");
    ASSERT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 2; }));
    // The server closes on the first byte it sees, so the rest of this write may meet a reset;
    // what counts is that the connection ends.
    (void)write_message(host, SignalRequest{Connect{"400000002", "246810"}});
    EXPECT_TRUE(ended(host));
    EXPECT_TRUE(srv.wait_for_log("data from a host that is still waiting"));
    EXPECT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 1; }));
    auto again = register_host_ok(srv.addr(), "400000001", "135790");
    auto viewer = dial(srv.addr());
    EXPECT_TRUE(is_success(ask(viewer, Connect{"400000002", "246810"})));
    EXPECT_TRUE(is_success(read_message<SignalReply>(other)));
    streaming.finish_and_check();
}

// Connects from a chosen loopback address (all of 127.0.0.0/8 reaches the server).
struct RawClient {
    asio::io_context io;
    asio::ip::tcp::socket sock{io};
    RawClient(const std::string& from, std::uint16_t port) {
        sock.open(asio::ip::tcp::v4());
        sock.bind({asio::ip::make_address(from), 0});
        sock.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    // True when the server closed the connection within a short wait; false while it stays open.
    bool closed_by_server() {
        sock.non_blocking(true);
        for (int i = 0; i < 50; ++i) {
            std::uint8_t b = 0;
            std::error_code ec;
            sock.read_some(asio::buffer(&b, 1), ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// The streaming pair holds two connections from 127.0.0.1.
TEST(ServerMisbehaviour, ConnectionsAboveTheTotalOrPerSourceLimitAreClosed) {
    auto settings = test_settings();
    settings.max_connections = 5;
    settings.max_per_source = 2;
    settings.handshake_timeout = 60s; // the kept connections stay silent throughout
    RunningServer srv(settings);
    BackgroundPair streaming(srv.addr(), "400000000");
    const auto port = srv.server().port();
    // (source address, closed at once?) in connection order.
    const std::pair<const char*, bool> steps[] = {
        {"127.0.0.1", true},                                             // per source
        {"127.0.0.2", false}, {"127.0.0.2", false}, {"127.0.0.2", true}, // per source
        {"127.0.0.3", false}, {"127.0.0.4", true},                       // in total
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& [from, refused] : steps) {
        SCOPED_TRACE(std::string(from) + (refused ? " refused" : " kept"));
        clients.push_back(std::make_unique<RawClient>(from, port));
        EXPECT_EQ(clients.back()->closed_by_server(), refused);
    }
    EXPECT_TRUE(srv.wait_for_log("2 connections from 127.0.0.1"));
    EXPECT_TRUE(srv.wait_for_log("2 connections from 127.0.0.2"));
    EXPECT_TRUE(srv.wait_for_log("5 connections open"));
    // A slot freed by a closed connection is available again.
    clients.erase(clients.begin() + 1);
    ASSERT_TRUE(srv.wait_for_counts([](auto c) { return c.connections == 4; }));
    RawClient again("127.0.0.4", port);
    EXPECT_FALSE(again.closed_by_server());
    streaming.finish_and_check();
}

} // namespace
} // namespace zumar::test
