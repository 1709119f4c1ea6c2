// Password-guessing lockouts and connection limits, end to end.
#include "server_fixture.h"

namespace zumar::test {
namespace {

const std::string TRY_LATER = "Слишком много неверных попыток, попробуйте позже";
const std::string WRONG = "Неверный пароль";
const std::string OFFLINE = "Устройство с таким ID не в сети";

std::string try_connect(const std::string& addr, const std::string& id, const std::string& pw) {
    auto viewer = dial(addr);
    auto r = ask(viewer, Connect{id, pw});
    return is_success(r) ? "paired" : refusal(r);
}

// Two free failures per ID, then lockouts of 300 ms doubling to a 600 ms cap. The lock is per
// device ID whatever the source, survives the host registering again, refuses even the right
// password without looking at it, and expires.
TEST(ServerLockout, WrongPasswordsLockTheIdUntilTheLockoutExpires) {
    auto settings = test_settings();
    settings.id_limits = {.free_failures = 2,
                          .lockout_base = 300ms,
                          .lockout_cap = 600ms,
                          .memory = 60s,
                          .max_tracked = 100};
    RunningServer srv(settings);
    const std::string addr = srv.addr();
    auto host = register_host_ok(addr, "321000001", "246802");
    auto bystander = register_host_ok(addr, "321000002", "135791");

    // (password, expected) in order; a mistyping user's first two failures cost nothing.
    const std::pair<const char*, std::string> steps[] = {
        {"000000", WRONG},     {"000001", WRONG},     // free
        {"000002", WRONG},                            // starts a 300 ms lockout
        {"246802", TRY_LATER}, {"000003", TRY_LATER}, // refused without comparing
    };
    for (const auto& [pw, expected] : steps) {
        EXPECT_EQ(try_connect(addr, "321000001", pw), expected) << pw;
    }
    EXPECT_TRUE(srv.wait_for_log("device ID locked out for 300 ms"));
    // Another device is not affected by this ID's lockout.
    EXPECT_EQ(try_connect(addr, "321000002", "135791"), "paired");

    // The host goes away and registers again: the count is kept.
    host.close();
    ASSERT_TRUE(srv.wait_for_counts([](auto c) { return c.waiting_hosts == 0; }));
    host = register_host_ok(addr, "321000001", "246802");
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(try_connect(addr, "321000001", "000004"), WRONG); // the lockout doubles
    EXPECT_EQ(try_connect(addr, "321000001", "246802"), TRY_LATER);
    EXPECT_TRUE(srv.wait_for_log("device ID locked out for 600 ms"));
    std::this_thread::sleep_for(650ms);
    EXPECT_EQ(try_connect(addr, "321000001", "246802"), "paired");
    EXPECT_TRUE(is_success(read_message<SignalReply>(host)));
}

// A source that keeps failing (here: asking for devices that are not online) is locked out for
// every device, and recovers when the lockout ends.
TEST(ServerLockout, FailingSourceIsLockedForEveryId) {
    auto settings = test_settings();
    settings.source_limits = {.free_failures = 3,
                              .lockout_base = 300ms,
                              .lockout_cap = 300ms,
                              .memory = 60s,
                              .max_tracked = 100};
    RunningServer srv(settings);
    const std::string addr = srv.addr();
    auto host = register_host_ok(addr, "321000009", "112233");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(try_connect(addr, "32100000" + std::to_string(i), "112233"), OFFLINE);
    }
    EXPECT_EQ(try_connect(addr, "321000009", "112233"), TRY_LATER);
    EXPECT_TRUE(srv.wait_for_log("source 127.0.0.1 locked out"));
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(try_connect(addr, "321000009", "112233"), "paired");
}

// A failure table that is full of live entries admits no new key: the attempt is refused
// rather than let through unlimited.
TEST(ServerLockout, FullFailureTableRefusesNewIds) {
    auto settings = test_settings();
    settings.id_limits = {
        .free_failures = 5, .lockout_base = 1s, .lockout_cap = 1s, .memory = 60s, .max_tracked = 1};
    RunningServer srv(settings);
    const std::string addr = srv.addr();
    auto a = register_host_ok(addr, "321000011", "111111");
    auto b = register_host_ok(addr, "321000012", "222222");
    EXPECT_EQ(try_connect(addr, "321000011", "000000"), WRONG);
    EXPECT_EQ(try_connect(addr, "321000012", "222222"), TRY_LATER);
    EXPECT_TRUE(srv.wait_for_log("failure table for device IDs is full"));
    EXPECT_EQ(try_connect(addr, "321000011", "111111"), "paired");
}

} // namespace
} // namespace zumar::test
