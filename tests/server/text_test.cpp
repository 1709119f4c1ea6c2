// Password comparison and log-safe text.
#include "server/log_text.h"
#include "server/secret.h"

#include <gtest/gtest.h>

namespace zumar {
namespace {

// Each unequal pair differs in one byte, in length, or by a trailing zero byte, so a match must
// depend on every byte and on the exact length, in either argument order.
TEST(ConstantTimeEqual, MatchesOnlyIdenticalBytes) {
    using namespace std::string_literals;
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"482913", "482913", true},
        {"", "", true},
        {"482913", "482914", false},
        {"482913", "582913", false},
        {"482913", "48291", false}, // prefix
        {"48291", "482913", false},
        {"482913", "", false},
        {"", "482913", false},
        {"48291\0"s, "48291"s, false}, // a trailing zero byte is not "missing"
        {"пароль", "пароль", true},
        {"\xff\x80", "\xff\x81", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b;
    }
}

// Only the emptiness after wipe is checked here, not what became of the old bytes.
TEST(ConstantTimeEqual, WipeClearsTheString) {
    std::string secret = "135790";
    wipe(secret);
    EXPECT_TRUE(secret.empty());
}

// Bytes below space and 0x7f become \xNN, and a backslash becomes \x5c, so an escape in the input
// cannot pass as one made by printable_id. An embedded line feed stays on the same log line.
// Multibyte letters pass through unchanged. Input longer than 64 bytes keeps its first 64 and
// gains "...", as in the 70-byte case.
TEST(PrintableId, EscapesControlBytesAndCutsLongText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"123456789", "123456789"},
        {"", ""},
        {"12\n2026-01-01 registered", "12\\x0a2026-01-01 registered"},
        {"a\\x0a", "a\\x5cx0a"},
        {std::string("\x1b[31m\x7f", 6), "\\x1b[31m\\x7f"},
        {"устройство", "устройство"},
        {std::string(70, '7'), std::string(64, '7') + "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable_id(c.in), c.out);
    }
}

} // namespace
} // namespace zumar
