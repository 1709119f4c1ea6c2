// Hostile and broken clients: each is closed on its own and logged, while a pair keeps streaming
// through the same server.
#include "server_fixture.h"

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

// A pair that streams pattern bytes both ways until told to stop, then reports whether every
// byte arrived intact. Writers and readers move whole CHUNK-sized pieces, so a reader knows it
// is done when it has matched what its writer reports sent.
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
                writers_done_[dir] = true;
            });
            readers_[dir] = std::async(std::launch::async, [this, &to, dir, seed] {
                Pattern p(seed);
                std::vector<std::uint8_t> got(CHUNK);
                std::vector<std::uint8_t> want(CHUNK);
                std::uint64_t matched = 0;
                while (!(writers_done_[dir] && matched == sent_[dir])) {
                    if (!read_exact(to, got)) {
                        break;
                    }
                    p.fill(want);
                    if (got != want) {
                        break;
                    }
                    matched += CHUNK;
                }
                return matched;
            });
        }
    }

    ~BackgroundPair() { stop_ = true; }

    // Lets at least a MiB flow each way, stops the writers and checks that each reader matched
    // exactly what its writer sent.
    void finish_and_check() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((sent_[0] < (1u << 20) || sent_[1] < (1u << 20)) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        stop_ = true;
        for (int dir = 0; dir < 2; ++dir) {
            writers_[dir].get();
            EXPECT_GE(sent_[dir].load(), 1u << 20) << "direction " << dir << " barely moved";
            EXPECT_EQ(readers_[dir].get(), sent_[dir].load()) << "direction " << dir;
        }
    }

private:
    JoinedPair pair_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_[2] = {0, 0};
    std::atomic<bool> writers_done_[2] = {false, false};
    std::future<void> writers_[2];
    std::future<std::uint64_t> readers_[2];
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
    ASSERT_TRUE(write_message(host, SignalRequest{Connect{"400000002", "246810"}}));
    EXPECT_TRUE(ended(host));
    EXPECT_TRUE(srv.wait_for_log("data from a host that is still waiting"));
    EXPECT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 1; }));
    auto again = register_host_ok(srv.addr(), "400000001", "135790");
    auto viewer = dial(srv.addr());
    EXPECT_TRUE(is_success(ask(viewer, Connect{"400000002", "246810"})));
    EXPECT_TRUE(is_success(read_message<SignalReply>(other)));
    streaming.finish_and_check();
}

} // namespace
} // namespace zumar::test
