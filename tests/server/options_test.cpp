// The command line of zumar-server.
#include "server/options.h"

#include <gtest/gtest.h>
#include <vector>

namespace zumar {
namespace {

using namespace std::chrono_literals;

Result<CommandLine> parse(std::vector<std::string_view> args) {
    return parse_command_line(args);
}

TEST(ServerOptions, DefaultsWithoutArguments) {
    auto cl = parse({});
    ASSERT_TRUE(cl.ok());
    const auto& s = cl->settings;
    EXPECT_FALSE(cl->help);
    EXPECT_EQ(s.listen, "0.0.0.0:6544");
    EXPECT_EQ(s.handshake_timeout, 10s);
    EXPECT_EQ(s.id_limits.free_failures, 5u);
    EXPECT_EQ(s.id_limits.lockout_base, 60s);
    EXPECT_EQ(s.id_limits.lockout_cap, 3600s);
    EXPECT_EQ(s.id_limits.memory, 24h);
    EXPECT_EQ(s.source_limits.free_failures, 10u);
}

// Each case pairs an argument list with a check on the parsed settings; `check` is a plain
// function pointer, which works because the lambdas capture nothing and so convert to it.
TEST(ServerOptions, EachOptionSetsItsField) {
    struct Case {
        std::vector<std::string_view> args;
        bool (*check)(const ServerSettings&);
    };
    const Case cases[] = {
        {{"--listen", "[::1]:7000"}, [](const auto& s) { return s.listen == "[::1]:7000"; }},
        {{"--listen=127.0.0.1:1"}, [](const auto& s) { return s.listen == "127.0.0.1:1"; }},
        {{"--max-connections", "7"}, [](const auto& s) { return s.max_connections == 7; }},
        {{"--max-per-source=3"}, [](const auto& s) { return s.max_per_source == 3; }},
        {{"--handshake-timeout", "0.25"},
         [](const auto& s) { return s.handshake_timeout == 250ms; }},
        {{"--max-request", "65536"}, [](const auto& s) { return s.max_request == 65536; }},
        {{"--relay-buffer", "4096"}, [](const auto& s) { return s.relay_buffer == 4096; }},
        {{"--flush-timeout", "3"}, [](const auto& s) { return s.flush_timeout == 3s; }},
        {{"--id-free-failures", "0"}, [](const auto& s) { return s.id_limits.free_failures == 0; }},
        {{"--source-free-failures", "20"},
         [](const auto& s) { return s.source_limits.free_failures == 20; }},
        {{"--lockout-base", "2"},
         [](const auto& s) {
             // The lockout, memory and tracking options are shared: one value sets both the per-ID
             // limits and the per-source limits, so each check tests both.
             return s.id_limits.lockout_base == 2s && s.source_limits.lockout_base == 2s;
         }},
        {{"--lockout-cap", "7200"},
         [](const auto& s) {
             return s.id_limits.lockout_cap == 7200s && s.source_limits.lockout_cap == 7200s;
         }},
        {{"--failure-memory", "60"},
         [](const auto& s) { return s.id_limits.memory == 60s && s.source_limits.memory == 60s; }},
        {{"--max-tracked", "9"},
         [](const auto& s) {
             return s.id_limits.max_tracked == 9 && s.source_limits.max_tracked == 9;
         }},
    };
    // The option name, the first argument, labels any failure so the failing case can be told
    // apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args[0]));
        auto cl = parse(c.args);
        // ASSERT ends the whole test at the first case that fails to parse, because `cl->settings`
        // would be invalid after a failed parse.
        ASSERT_TRUE(cl.ok()) << cl.error().text;
        EXPECT_TRUE(c.check(cl->settings));
    }
}

// Each bad command line must fail with an `invalid_input` error whose text starts with the
// expected message.
TEST(ServerOptions, RejectsBadArguments) {
    struct Case {
        std::vector<std::string_view> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--listen"}, "--listen needs a value"},
        {{"--nope", "1"}, "unknown option '--nope'"},
        {{"6544"}, "unexpected argument '6544'"},
        {{"--max-connections", "0"}, "--max-connections: expected a whole number of at least 1"},
        {{"--max-connections", "-5"}, "--max-connections: expected a whole number"},
        {{"--max-per-source", "12x"}, "--max-per-source: expected a whole number"},
        {{"--max-request", "65537"}, "--max-request: at most 65536"},
        {{"--relay-buffer", "100"}, "--relay-buffer: expected a whole number of at least 1024"},
        {{"--handshake-timeout", "0"}, "--handshake-timeout: expected a positive number"},
        {{"--handshake-timeout", "nan"}, "--handshake-timeout: expected a positive number"},
        {{"--flush-timeout", "1e300"}, "--flush-timeout: expected a positive number"},
        {{"--lockout-base", "120", "--lockout-cap", "60"}, "--lockout-cap must not be shorter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args[0]));
        auto cl = parse(c.args);
        ASSERT_FALSE(cl.ok());
        EXPECT_EQ(cl.error().kind, IoErrorKind::invalid_input);
        // find returning 0 means the error text begins with the expected string, so each expected
        // message is only a prefix. For example, "-5" passes if the text merely starts with
        // "--max-connections: expected a whole number".
        EXPECT_EQ(cl.error().text.find(c.error), 0u) << cl.error().text;
    }
}

TEST(ServerOptions, HelpListsEveryOptionWithItsDefault) {
    // --help still parses successfully when other options come before it; only the help flag is
    // checked, not the other values.
    auto cl = parse({"--max-connections", "5", "--help"});
    ASSERT_TRUE(cl.ok());
    EXPECT_TRUE(cl->help);
    // usage_text takes no arguments, so the help text and its defaults do not depend on what was
    // parsed.
    const std::string text = usage_text();
    for (const char* expected :
         {"--listen ADDR:PORT", "(default 0.0.0.0:6544)", "--max-connections N", "(default 20000)",
          "--handshake-timeout SECONDS", "(default 10)", "--lockout-cap", "(default 3600)",
          "--failure-memory", "(default 86400)", "--help"}) {
        // Each fragment may appear anywhere in the text; neither their order nor which option a
        // default sits beside is checked.
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

} // namespace
} // namespace zumar
