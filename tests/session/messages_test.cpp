// Every message of the catalogue: its exact bytes, its size, and its way back.
#include "session/messages.h"
#include "session/wire.h"
#include "wire_bytes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace zumar {
namespace {

using namespace testing_bytes;

using AnyMessage = std::variant<SignalRequest, SignalReply, ServerMsg, ClientMsg>;

// One catalogue entry: a message held as any of the four top-level types, with the body bytes it
// must encode to. The 4-byte length prefix is left out because the test builds it from the body's
// size.
struct GoldenCase {
    std::string name;
    AnyMessage msg;
    Bytes body;
};

// Wraps an input event in the Input alternative, so each table row can name just the event.
ClientMsg input(InputEvent e) {
    return Input{std::move(e)};
}

// The layout these rows fix: each variant index is a 4-byte little-endian integer, and each string
// is an 8-byte little-endian length followed by its UTF-8 bytes. Plain integers and floats are
// 4-byte little-endian, and each bool is one byte. For example, "ПК" is 4 bytes of UTF-8, so its
// length reads 04; 1920 is 0x0780, so it reads "80 07 00 00". A client input carries two indexes:
// Input (0), then the event's own index.
std::vector<GoldenCase> golden_cases() {
    return {
        {"Register",
         SignalRequest{Register{"123456789", "000042", "ПК", "windows x86_64", "0.2.0"}},
         cat({hex("00 00 00 00"), hex("09 00 00 00 00 00 00 00"), raw("123456789"),
              hex("06 00 00 00 00 00 00 00"), raw("000042"),
              hex("04 00 00 00 00 00 00 00 d0 9f d0 9a"), hex("0e 00 00 00 00 00 00 00"),
              raw("windows x86_64"), hex("05 00 00 00 00 00 00 00"), raw("0.2.0")})},
        {"Connect with an empty password", SignalRequest{Connect{"100000700", ""}},
         cat({hex("01 00 00 00 09 00 00 00 00 00 00 00"), raw("100000700"),
              hex("00 00 00 00 00 00 00 00")})},
        {"Connect", SignalRequest{Connect{"7", "secret"}},
         cat({hex("01 00 00 00 01 00 00 00 00 00 00 00 37 06 00 00 00 00 00 00 00"),
              raw("secret")})},
        {"Accepted", SignalReply{Accepted{}}, hex("00 00 00 00")},
        {"Paired", SignalReply{Paired{}}, hex("01 00 00 00")},
        {"Refused x", SignalReply{Refused{"x"}}, hex("02 00 00 00 01 00 00 00 00 00 00 00 78")},
        {"Refused with an empty reason", SignalReply{Refused{""}},
         hex("02 00 00 00 00 00 00 00 00 00 00 00")},
        {"Hello 1920x1080 control and clipboard",
         ServerMsg{Hello{1920, 1080, GuestRights{true, true, false, false}}},
         hex("00 00 00 00 80 07 00 00 38 04 00 00 01 01 00 00")},
        {"Hello with only the last right",
         ServerMsg{Hello{1, 0x01020304, {false, false, false, true}}},
         hex("00 00 00 00 01 00 00 00 04 03 02 01 00 00 00 01")},
        {"keep-alive Frame", ServerMsg{Frame{}}, hex("01 00 00 00 00 00 00 00 00 00 00 00")},
        {"Frame of two tiles",
         ServerMsg{Frame{{Tile{64, 128, 64, 8, {1, 2, 3}}, Tile{0, 0, 1, 1, {}}}}},
         hex("01 00 00 00 02 00 00 00 00 00 00 00"
             " 40 00 00 00 80 00 00 00 40 00 00 00 08 00 00 00 03 00 00 00 00 00 00 00 01 02 03"
             " 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00")},
        {"MouseMove 0.5 0.25", input(MouseMove{0.5f, 0.25f}),
         hex("00 00 00 00 00 00 00 00 00 00 00 3f 00 00 80 3e")},
        {"MouseMove -1 and 1", input(MouseMove{-1.0f, 1.0f}),
         hex("00 00 00 00 00 00 00 00 00 00 80 bf 00 00 80 3f")},
        {"MouseButton 1 down", input(MouseButton{1, true}), hex("00 00 00 00 01 00 00 00 01 01")},
        {"MouseButton 255 up", input(MouseButton{255, false}),
         hex("00 00 00 00 01 00 00 00 ff 00")},
        {"Scroll -3", input(Scroll{-3}), hex("00 00 00 00 02 00 00 00 fd ff ff ff")},
        {"Scroll 0", input(Scroll{0}), hex("00 00 00 00 02 00 00 00 00 00 00 00")},
        {"Text", input(Text{"é!"}),
         hex("00 00 00 00 03 00 00 00 03 00 00 00 00 00 00 00 c3 a9 21")},
        {"empty Text", input(Text{""}), hex("00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00")},
        {"Key Escape", input(Key{SpecialKey::Escape}), hex("00 00 00 00 04 00 00 00 03 00 00 00")},
        {"Key End", input(Key{SpecialKey::End}), hex("00 00 00 00 04 00 00 00 0a 00 00 00")},
    };
}

// For each row, the test visits the variant to reach the concrete type. It then checks the body
// bytes, encoded_size, the framed bytes, and that decoding gives back an equal message.
TEST(MessageCatalogue, EveryMessageHasItsExactBytesAndDecodesBack) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        std::visit(
            [&](const auto& msg) {
                using T = std::decay_t<decltype(msg)>;
                const Bytes body = encode_body(msg);
                // The bytes are compared as hex text, so a failure prints a readable difference.
                EXPECT_EQ(to_hex(body), to_hex(c.body));
                // encoded_size must agree with the real encoding, not just be close to it.
                EXPECT_EQ(encoded_size(msg), c.body.size());

                // The expected prefix is built by hand as a little-endian u32. A 12-byte body
                // gives "0c 00 00 00".
                const std::uint32_t n = static_cast<std::uint32_t>(c.body.size());
                const Bytes prefix = {
                    static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
                EXPECT_EQ(to_hex(encode_frame(msg)), to_hex(cat({prefix, c.body})));

                // T is the alternative held in AnyMessage, so each row is decoded as its own
                // top-level type.
                auto back = decode_body<T>(c.body);
                // This is an assertion, so a failed decode stops this row before *back is
                // dereferenced.
                ASSERT_TRUE(back.ok()) << back.error().text;
                EXPECT_TRUE(*back == msg);
            },
            c.msg);
    }
}

TEST(MessageCatalogue, BodySizesFollowTheStringAndTileLengths) {
    // Sizes the catalogue states as formulas, checked with lengths that differ per field so a
    // field counted twice or forgotten shows up.
    const SignalRequest reg = Register{"a", "bb", "ccc", "dddd", "eeeee"};
    // 44 is the 4-byte index plus five 8-byte string lengths; 1 to 5 are the string contents.
    EXPECT_EQ(encoded_size(reg), 44u + 1 + 2 + 3 + 4 + 5);
    const SignalRequest con = Connect{"abc", "de"};
    // 20 is the index plus two 8-byte string lengths.
    EXPECT_EQ(encoded_size(con), 20u + 3 + 2);
    const SignalReply ref = Refused{"причина"};
    // 12 is the index plus one length. size() counts UTF-8 bytes, not letters, so the 7 Cyrillic
    // letters add 14.
    EXPECT_EQ(encoded_size(ref), 12u + std::string("причина").size());
    const ServerMsg frame = Frame{{Tile{0, 0, 64, 64, Bytes(100)}, Tile{64, 0, 64, 64, Bytes(7)}}};
    // 12 is the index plus the 8-byte tile count. Each tile costs 24 bytes (four u32 fields plus
    // an 8-byte data length) plus its data.
    EXPECT_EQ(encoded_size(frame), 12u + (24 + 100) + (24 + 7));
    const ClientMsg text = Input{Text{"привет"}};
    // 16 is two variant indexes plus the 8-byte length; the Cyrillic text adds its UTF-8 byte
    // count.
    EXPECT_EQ(encoded_size(text), 16u + std::string("привет").size());
}

// Each key must be sent as Input (index 0), then Key (event index 4), then its own index as a u32.
TEST(MessageCatalogue, SpecialKeysTravelAsTheirIndex) {
    const std::vector<std::pair<SpecialKey, std::uint8_t>> keys = {
        {SpecialKey::Enter, 0},  {SpecialKey::Backspace, 1}, {SpecialKey::Tab, 2},
        {SpecialKey::Escape, 3}, {SpecialKey::Delete, 4},    {SpecialKey::Up, 5},
        {SpecialKey::Down, 6},   {SpecialKey::Left, 7},      {SpecialKey::Right, 8},
        {SpecialKey::Home, 9},   {SpecialKey::End, 10},
    };
    // The table must cover every key. A key added to the enum but not here fails this check.
    ASSERT_EQ(keys.size(), SPECIAL_KEY_COUNT);
    for (const auto& [key, index] : keys) {
        SCOPED_TRACE(static_cast<int>(index));
        const ClientMsg msg = Input{Key{key}};
        const Bytes body = encode_body(msg);
        EXPECT_EQ(to_hex(body),
                  to_hex(cat({hex("00 00 00 00 04 00 00 00"), Bytes{index, 0, 0, 0}})));
        auto back = decode_body<ClientMsg>(body);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, msg);
    }
}

TEST(MessageCatalogue, FloatsKeepEveryBitPattern) {
    // Values that arithmetic or a text round trip would change: negative zero, a subnormal,
    // infinity and a NaN with a payload.
    const std::vector<std::uint32_t> patterns = {0x80000000u, 0x00000001u, 0x7f800000u, 0x7fc01234u,
                                                 0x3f7fffffu};
    // Each bit pattern goes in as nx, and its bytes must appear unchanged on the wire and after
    // decoding.
    for (std::uint32_t bits : patterns) {
        SCOPED_TRACE(bits);
        // bit_cast builds a float with exactly these bits; arithmetic could not produce a NaN
        // payload this way.
        const ClientMsg msg = Input{MouseMove{std::bit_cast<float>(bits), 0.0f}};
        const Bytes body = encode_body(msg);
        // 16 bytes: two 4-byte indexes, then nx and ny.
        ASSERT_EQ(body.size(), 16u);
        // nx sits at bytes 8 to 11, after the two indexes, in little-endian order.
        EXPECT_EQ(
            to_hex(Bytes(body.begin() + 8, body.begin() + 12)),
            to_hex(Bytes{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                         static_cast<std::uint8_t>(bits >> 16),
                         static_cast<std::uint8_t>(bits >> 24)}));
        auto back = decode_body<ClientMsg>(body);
        ASSERT_TRUE(back.ok());
        const auto& mm = std::get<MouseMove>(std::get<Input>(*back).event);
        // Bits are compared instead of floats, because NaN never equals itself and -0 equals +0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(mm.nx), bits);
    }
}

} // namespace
} // namespace zumar
