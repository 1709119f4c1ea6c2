// The pure rules of the application core: device IDs, passwords, addresses, trimming, recent IDs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/connect_worker.h"
#include "app/core/identity.h"
#include "app/core/text.h"

namespace zumar {
namespace {

// Nine digits with a non-zero first digit, i.e. the range 100000000 to 999999999 that device IDs
// are drawn into.
bool is_device_id(const std::string& s) {
    return s.size() == 9 && s[0] >= '1' && s[0] <= '9' &&
           s.find_first_not_of("0123456789") == std::string::npos;
}

// The ID is 100000000 plus the nanosecond count modulo 900000000, with negative counts taken as
// zero; e.g. 900000001 leaves 1 and gives 100000001, and the int64 maximum leaves 54775807 and
// gives 154775807.
TEST(DeviceId, ComesFromTheClockModuloNineHundredMillion) {
    struct Case {
        std::int64_t nanos;
        const char* id;
    };
    const Case cases[] = {
        {0, "100000000"},
        {-1, "100000000"},  // a clock before 1970 counts as 1970
        {std::numeric_limits<std::int64_t>::min(), "100000000"},
        {899999999, "999999999"},
        {900000000, "100000000"},
        {900000001, "100000001"},
        {1765792472123456789, "723456789"},
        {std::numeric_limits<std::int64_t>::max(), "154775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_id_from_nanos(c.nanos), c.id) << c.nanos;
    }
}

TEST(DeviceId, FromTheWallClockIsNineDigitsAndMoves) {
    std::set<std::string> seen;
    // Five calls in quick succession must each be a valid ID.
    for (int i = 0; i < 5; ++i) {
        std::string id = new_device_id();
        EXPECT_TRUE(is_device_id(id)) << id;
        seen.insert(id);
    }
    // Nanosecond resolution: consecutive calls almost never land on the same count.
    EXPECT_GT(seen.size(), 1u);
}

// The number is taken modulo one million and zero-padded to six digits, so 1234567 becomes 234567
// and 1000000 becomes 000000.
TEST(Password, FormatPadsToSixDigits) {
    struct Case {
        std::uint32_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "000000"},   {7, "000007"},       {4200, "004200"},
        {99999, "099999"}, {123456, "123456"}, {999999, "999999"},
        {1000000, "000000"}, {1234567, "234567"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_password(c.n), c.text) << c.n;
    }
}

// 2^32 is not a multiple of a million, so draws from 4294000000 (4294 whole millions) up are
// rejected; otherwise the values 0 to 967295 would come one draw more often. Accepted draws map by
// modulo one million, so 4293999999 gives 999999.
TEST(Password, DrawsFromTheBiasedTopOfTheRangeAreRejected) {
    struct Case {
        std::uint32_t draw;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {0, 0u},
        {999999, 999999u},
        {1000000, 0u},
        {4293999999u, 999999u},  // the last accepted draw
        {4294000000u, std::nullopt},
        {std::numeric_limits<std::uint32_t>::max(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(password_number_from_draw(c.draw), c.number) << c.draw;
    }
}

TEST(Password, NewPasswordsAreSixDigitsAndVary) {
    std::set<std::string> seen;
    // Expected collisions among 200 uniform draws from a million are about 200 * 199 / 2 /
    // 1000000, roughly 0.02, so more than ten would point to a broken source.
    for (int i = 0; i < 200; ++i) {
        std::string p = new_session_password();
        ASSERT_EQ(p.size(), 6u) << p;
        EXPECT_EQ(p.find_first_not_of("0123456789"), std::string::npos) << p;
        seen.insert(p);
    }
    // 200 uniform draws from a million values collide rarely; a stuck source would give one.
    EXPECT_GT(seen.size(), 190u);
}

// The default port 6544 is appended only when the text has no colon anywhere, so "::1" and "host:"
// pass unchanged and an empty text becomes ":6544".
TEST(Address, DefaultPortOnlyWhenThereIsNoColon) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"203.0.113.5", "203.0.113.5:6544"},
        {"example.test", "example.test:6544"},
        {"127.0.0.1:7000", "127.0.0.1:7000"},
        {"host:", "host:"},
        {"::1", "::1"},
        {"", ":6544"},
        {" 10.0.0.1 ", " 10.0.0.1 :6544"},  // not trimmed: the resolver sees the spaces
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_default_port(c.in), c.out) << '"' << c.in << '"';
    }
}

// The text must be exactly two non-empty words joined by a single space.
TEST(PlatformText, NamesSystemAndProcessorOfTheBuild) {
    std::string_view text = PLATFORM_TEXT;
    auto space = text.find(' ');
    ASSERT_NE(space, std::string_view::npos);
    EXPECT_GT(space, 0u);
    EXPECT_LT(space + 1, text.size());
    EXPECT_EQ(text.find(' ', space + 1), std::string_view::npos);
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(text, "linux x86_64");
#endif
}

// Strict validation: overlong forms, surrogates, code points above U+10FFFF, truncated sequences,
// stray continuation bytes and 0xFF are all rejected, while an empty text is valid.
TEST(Text, Utf8Validity) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"123456789", true},
        {"ПК мамы", true},
        {"\xF0\x9F\x8F\xA0", true},          // U+1F3E0, four bytes
        {"\xC0\xAF", false},                  // overlong '/'
        {"\xE0\x80\xAF", false},              // overlong, three bytes
        {"\xED\xA0\x80", false},              // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\xE2\x82", false},                  // cut short
        {"a\x80", false},                     // a lone continuation byte
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
    }
}

// Unicode white space, including no-break, ideographic and thin spaces, is cut from both ends
// while inner spaces stay; a text that is blank after trimming gives nullopt, and invalid bytes
// are kept rather than dropped.
TEST(PartnerId, TrimmedOrRefusedWhenBlank) {
    struct Case {
        std::string_view typed;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"123456789", "123456789"},
        {"  123 456 \n", "123 456"},
        {"\t\r\n 42", "42"},
        {"\u00A0\u3000123\u2009", "123"},  // no-break, ideographic and thin spaces
        {"\u200B1", "\u200B1"},           // a zero-width space is not white space
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u00A0\n", std::nullopt},
        {"\xFF ", "\xFF"},  // a broken byte is kept, the space after it goes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimmed_partner_id(c.typed), c.id)
            << testing::PrintToString(std::string(c.typed));
    }
    EXPECT_EQ(EMPTY_PARTNER_ID_TEXT, "Введите ID удалённого ПК");
    // connect_failure_text puts a fixed prefix in front of the reason it is given.
    EXPECT_EQ(connect_failure_text("Неверный пароль"), "Не удалось подключиться: Неверный пароль");
}

// Adding moves or inserts the ID at the front, removes any earlier copy, and keeps at most six;
// adding a known ID to a full list drops nothing because its old copy is what goes.
TEST(RecentIds, NewestFirstWithoutDuplicatesAtMostSix) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        Ids before;
        std::string added;
        Ids after;
    };
    const Case cases[] = {
        {"first", {}, "1", {"1"}},
        {"new goes in front", {"1", "2"}, "3", {"3", "1", "2"}},
        {"known moves to front", {"1", "2", "3"}, "3", {"3", "1", "2"}},
        {"front stays", {"1", "2"}, "1", {"1", "2"}},
        {"seventh drops the oldest", {"6", "5", "4", "3", "2", "1"}, "7",
         {"7", "6", "5", "4", "3", "2"}},
        {"known when full drops nothing", {"6", "5", "4", "3", "2", "1"}, "1",
         {"1", "6", "5", "4", "3", "2"}},
    };
    for (const Case& c : cases) {
        Ids ids = c.before;
        remember_recent_id(ids, c.added);
        EXPECT_EQ(ids, c.after) << c.name;
    }
}

}  // namespace
}  // namespace zumar
