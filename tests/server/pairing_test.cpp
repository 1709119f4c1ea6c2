// Registration, pairing, relaying and ending, against a server on loopback.
#include "server_fixture.h"
#include "session/signaling.h"

#include <future>

namespace zumar::test {
namespace {

// Several MiB each way at once, through relay buffers from the smallest allowed (the ring wraps
// inside nearly every piece) to the default.
TEST(ServerRelay, CarriesSeveralMiBEachWayUnchanged) {
    constexpr std::size_t TOTAL = 6 * 1024 * 1024 + 13;
    for (std::size_t buffer : {std::size_t{1024}, std::size_t{5000}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE("relay buffer " + std::to_string(buffer));
        auto settings = test_settings();
        settings.relay_buffer = buffer;
        RunningServer srv(settings);
        auto pair = join_pair(srv.addr(), "123456789");
        (void)set_read_timeout(pair.host, 20000);
        (void)set_read_timeout(pair.viewer, 20000);

        auto to_viewer =
            std::async(std::launch::async, [&] { return send_pattern(pair.host, 1, TOTAL).ok(); });
        auto to_host = std::async(std::launch::async,
                                  [&] { return send_pattern(pair.viewer, 2, TOTAL).ok(); });
        auto at_viewer =
            std::async(std::launch::async, [&] { return receive_pattern(pair.viewer, 1, TOTAL); });
        EXPECT_EQ(receive_pattern(pair.host, 2, TOTAL), TOTAL);
        EXPECT_EQ(at_viewer.get(), TOTAL);
        EXPECT_TRUE(to_viewer.get());
        EXPECT_TRUE(to_host.get());
    }
}

// The application's own client functions against the server: the host's register_host returns
// once a viewer is paired, and the session bytes follow on both sockets.
TEST(ServerPairing, WorksWithTheApplicationsSignalingClient) {
    RunningServer srv;
    auto host = dial(srv.addr());
    auto registered = std::async(std::launch::async, [&] {
        return register_host(host, "555000111", "904512", {"pc", "linux x86_64", "0.2.0"});
    });
    ASSERT_TRUE(srv.wait_for_log("registered 127.0.0.1:"));
    auto viewer = dial(srv.addr());
    auto st = request_connect(viewer, "555000111", "904512");
    ASSERT_TRUE(st.ok()) << st.error().text;
    auto host_st = registered.get();
    ASSERT_TRUE(host_st.ok()) << host_st.error().text;

    ASSERT_TRUE(write_message(host, ServerMsg{Hello{1920, 1080, {true, false, false, false}}}));
    auto hello = read_message<ServerMsg>(viewer);
    ASSERT_TRUE(hello.ok()) << hello.error().text;
    EXPECT_EQ(std::get<Hello>(*hello), (Hello{1920, 1080, {true, false, false, false}}));
    ASSERT_TRUE(write_message(viewer, ClientMsg{Input{Text{"привет"}}}));
    auto input = read_message<ClientMsg>(host);
    ASSERT_TRUE(input.ok()) << input.error().text;
    EXPECT_EQ(std::get<Text>(std::get<Input>(*input).event).text, "привет");
    EXPECT_TRUE(srv.wait_for_log("paired 127.0.0.1:"));
}

TEST(ServerPairing, RefusesWithAReasonAndEndsTheConnection) {
    struct Case {
        const char* name;
        const char* id;
        const char* password;
        const char* reason;
    };
    // The host below is registered as 700000001 with password "301927".
    const Case cases[] = {
        {"unknown id", "700000002", "301927", "Устройство с таким ID не в сети"},
        {"wrong password", "700000001", "301928", "Неверный пароль"},
        {"empty password", "700000001", "", "Неверный пароль"},
        {"password prefix", "700000001", "30192", "Неверный пароль"},
        {"password with more", "700000001", "3019270", "Неверный пароль"},
        {"id with a blank", "700000001 ", "301927", "Устройство с таким ID не в сети"},
    };
    RunningServer srv;
    auto host = register_host_ok(srv.addr(), "700000001", "301927");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = dial(srv.addr());
        auto r = ask(viewer, Connect{c.id, c.password});
        EXPECT_EQ(refusal(r), c.reason);
        EXPECT_TRUE(ended(viewer));
    }
    // The refused attempts neither used up nor disturbed the waiting host.
    auto viewer = dial(srv.addr());
    EXPECT_TRUE(is_success(ask(viewer, Connect{"700000001", "301927"})));
    EXPECT_TRUE(is_success(read_message<SignalReply>(host)));
    for (const auto& line : srv.log_lines()) {
        EXPECT_EQ(line.find("301927"), std::string::npos) << "password in the log: " << line;
        EXPECT_EQ(line.find("301928"), std::string::npos) << "password in the log: " << line;
    }
    EXPECT_TRUE(srv.wait_for_log("refused 127.0.0.1:"));
    EXPECT_TRUE(srv.wait_for_log("Неверный пароль"));
}

// The request cap is inclusive: a registration of exactly max_request bytes is accepted.
TEST(ServerPairing, RequestOfExactlyTheCapIsAccepted) {
    RunningServer srv;
    Register reg{"800000009", "111111", "", "linux x86_64", "0.2.0"};
    reg.name.assign(4096 - encoded_size(SignalRequest{reg}), 'n');
    ASSERT_EQ(encoded_size(SignalRequest{reg}), 4096u);
    auto host = dial(srv.addr());
    EXPECT_TRUE(is_success(ask(host, reg)));
}

TEST(ServerPairing, SecondRegistrationOfAWaitingIdIsRefusedAndTheFirstHolds) {
    RunningServer srv;
    auto first = register_host_ok(srv.addr(), "800000001", "111111");
    auto second = dial(srv.addr());
    auto r = ask(second, Register{"800000001", "222222", "other", "linux x86_64", "0.2.0"});
    EXPECT_EQ(refusal(r), "Устройство с таким ID уже в сети");
    EXPECT_TRUE(ended(second));

    // The intruder's password does not open the device; the first host's does, on its socket.
    auto viewer = dial(srv.addr());
    EXPECT_EQ(refusal(ask(viewer, Connect{"800000001", "222222"})), "Неверный пароль");
    viewer = dial(srv.addr());
    EXPECT_TRUE(is_success(ask(viewer, Connect{"800000001", "111111"})));
    EXPECT_TRUE(is_success(read_message<SignalReply>(first)));
}

TEST(ServerPairing, AHostIsJoinedAtMostOnce) {
    RunningServer srv;
    auto pair = join_pair(srv.addr(), "800000002", "424242");
    auto late = dial(srv.addr());
    EXPECT_EQ(refusal(ask(late, Connect{"800000002", "424242"})),
              "Устройство с таким ID не в сети");
    // The ID is free for the host's next registration while its session still runs.
    auto again = register_host_ok(srv.addr(), "800000002", "424242");
    EXPECT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 1 && c.pairs == 1; }));
}

TEST(ServerPairing, WaitingHostThatLeavesFreesItsId) {
    RunningServer srv;
    {
        auto host = register_host_ok(srv.addr(), "900000001", "123123");
        ASSERT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 1; }));
    }
    EXPECT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 0; }));
    EXPECT_TRUE(srv.wait_for_log("waiting host left"));
    auto viewer = dial(srv.addr());
    EXPECT_EQ(refusal(ask(viewer, Connect{"900000001", "123123"})),
              "Устройство с таким ID не в сети");
    auto host = register_host_ok(srv.addr(), "900000001", "777777");
    viewer = dial(srv.addr());
    EXPECT_TRUE(is_success(ask(viewer, Connect{"900000001", "777777"})));
}

// Whichever side ends, the other receives everything that was sent before, then the end.
TEST(ServerRelay, EndOfEitherSideEndsTheOtherAfterDeliveringItsBytes) {
    constexpr std::size_t TOTAL = 3 * 1024 * 1024;
    for (bool host_ends : {true, false}) {
        SCOPED_TRACE(host_ends ? "host ends" : "viewer ends");
        auto settings = test_settings();
        settings.relay_buffer = 4096;
        RunningServer srv(settings);
        auto pair = join_pair(srv.addr(), "600000001");
        Socket& leaving = host_ends ? pair.host : pair.viewer;
        Socket& staying = host_ends ? pair.viewer : pair.host;
        auto sender = std::async(std::launch::async, [&] {
            auto st = send_pattern(leaving, 9, TOTAL);
            leaving.close();
            return st.ok();
        });
        EXPECT_EQ(receive_pattern(staying, 9, TOTAL), TOTAL);
        EXPECT_TRUE(ended(staying));
        EXPECT_TRUE(sender.get());
        staying.close(); // as the application does when its stream ends
        EXPECT_TRUE(srv.wait_for_counts([](auto c) { return c.connections == 0 && c.pairs == 0; }));
        EXPECT_TRUE(srv.wait_for_log(host_ends ? "host ended" : "viewer ended"));
    }
}

// A receiver that reads nothing: the server stops reading from the sender once its buffer for
// the receiver is full, so the sender soon blocks, and the server holds no more than its bound.
TEST(ServerRelay, SlowReceiverStopsTheSender) {
    auto settings = test_settings();
    settings.relay_buffer = 4096;
    RunningServer srv(settings);
    auto pair = join_pair(srv.addr(), "600000002");
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> give_up{false};
    auto sender = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> chunk(4096, 0x5a);
        while (!give_up && sent < 256u * 1024 * 1024) {
            if (!write_all(pair.host, chunk)) {
                return;
            }
            sent += chunk.size();
        }
    });
    std::this_thread::sleep_for(700ms);
    const std::size_t stalled_at = sent;
    std::this_thread::sleep_for(300ms);
    // Stalled: nothing more got through (kernel buffers on both hops absorb a few MiB at most).
    EXPECT_EQ(sent.load(), stalled_at);
    EXPECT_LT(stalled_at, 64u * 1024 * 1024);
    // Reading unblocks it: the viewer receives every byte the host managed to send.
    give_up = true;
    // The sender writes whole 4096-byte chunks, so reading chunk by chunk until the stream goes
    // quiet counts exactly what arrived.
    std::vector<std::uint8_t> got(4096);
    std::size_t received = 0;
    bool intact = true;
    (void)set_read_timeout(pair.viewer, 1000);
    while (read_exact(pair.viewer, got)) {
        received += got.size();
        intact = intact && std::all_of(got.begin(), got.end(), [](auto b) { return b == 0x5a; });
    }
    EXPECT_TRUE(intact);
    sender.get();
    EXPECT_EQ(received, sent.load());
}

// Stopping the server ends every connection, waiting or paired, and run() returns.
TEST(ServerLifecycle, StopEndsEveryConnection) {
    RunningServer srv;
    auto waiting = register_host_ok(srv.addr(), "100000001", "000001");
    auto pair = join_pair(srv.addr(), "100000002");
    auto idle = dial(srv.addr());
    ASSERT_TRUE(srv.wait_for_counts([](auto c) { return c.connections == 4; }));
    srv.stop();
    EXPECT_TRUE(ended(waiting));
    EXPECT_TRUE(ended(pair.host));
    EXPECT_TRUE(ended(pair.viewer));
    EXPECT_TRUE(ended(idle));
    EXPECT_TRUE(srv.wait_for_log("stopped"));
}

} // namespace
} // namespace zumar::test
