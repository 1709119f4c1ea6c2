// Decoding failures, framing on a real loopback stream, and the cap on announced lengths.
#include "net/net.h"
#include "session/wire.h"
#include "wire_bytes.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// Records the largest single allocation made while `armed` is set, so a test can show that a
// read refused an announced length without allocating for it. Pass-through otherwise.
namespace {
// These are atomics because allocations made on any thread pass through counted_alloc.
std::atomic<bool> armed{false};
std::atomic<std::size_t> largest{0};

// Raises largest to n when n is bigger. compare_exchange_weak reloads seen whenever it fails, and
// the loop stops once n is no longer bigger or the store succeeds.
void* counted_alloc(std::size_t n) {
    if (armed.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        while (n > seen && !largest.compare_exchange_weak(seen, n)) {
        }
    }
    // malloc(0) may return null, so a zero-size request asks for 1 byte. That keeps new from
    // failing or returning null for size 0.
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    // Like the standard operator new, failure throws instead of returning null.
    throw std::bad_alloc();
}
} // namespace

// This replaces the global operator new for the whole test program, so every plain new is counted
// while armed is set.
void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
// Memory from counted_alloc comes from malloc, so each replaced delete, sized or not, frees it
// with free.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zumar {
namespace {

using namespace testing_bytes;
using namespace std::chrono_literals;

// Selects which top-level message type decode_error decodes the body as.
enum class As { request, reply, server, client };

// Decodes `body` as the given type; the error text, or "" on success.
std::string decode_error(As as, const Bytes& body) {
    // Success maps to "", so the table can also hold bodies that are expected to decode.
    auto text = [](const auto& r) { return r.ok() ? std::string() : r.error().text; };
    // Any failure must be invalid_data, whatever its text.
    auto kind_ok = [](const auto& r) {
        return r.ok() || r.error().kind == IoErrorKind::invalid_data;
    };
    switch (as) {
    case As::request: {
        auto r = decode_body<SignalRequest>(body);
        EXPECT_TRUE(kind_ok(r));
        return text(r);
    }
    case As::reply: {
        auto r = decode_body<SignalReply>(body);
        EXPECT_TRUE(kind_ok(r));
        return text(r);
    }
    case As::server: {
        auto r = decode_body<ServerMsg>(body);
        EXPECT_TRUE(kind_ok(r));
        return text(r);
    }
    case As::client: {
        auto r = decode_body<ClientMsg>(body);
        EXPECT_TRUE(kind_ok(r));
        return text(r);
    }
    }
    // Reached only for a value outside the four enumerators; the function still needs a return
    // here.
    return "unreachable";
}

// This is the text a decoder gives when it runs out of body bytes.
const std::string EOF_TEXT = "io error: unexpected end of file";

struct DecodeErrorCase {
    std::string name;
    As as;
    Bytes body;
    std::string text;
};

TEST(Decode, MalformedBodiesFailWithTheirDescription) {
    // In these rows, a variant index equal to the alternative count is the first out of range:
    // InputEvent has 5, SpecialKey 11. In "tile count above what is left", two tiles are
    // announced: the first is 24 zero bytes with empty data, and the second has only 20 of its 24
    // header bytes. In "tile data past the end", the data length is 0x64 (100) but 3 bytes follow.
    const std::vector<DecodeErrorCase> cases = {
        // An empty body: every message starts with a variant index.
        {"empty SignalRequest", As::request, {}, EOF_TEXT},
        {"empty SignalReply", As::reply, {}, EOF_TEXT},
        {"empty ServerMsg", As::server, {}, EOF_TEXT},
        {"empty ClientMsg", As::client, {}, EOF_TEXT},
        {"index cut short", As::reply, hex("00 00 00"), EOF_TEXT},
        // Variant indexes out of range, one per union.
        {"SignalRequest index 2", As::request, hex("02 00 00 00"),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"SignalReply index 3", As::reply, hex("03 00 00 00"),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"ServerMsg index 2", As::server, hex("02 00 00 00"),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"ClientMsg index 1", As::client, hex("01 00 00 00 00 00 00 00"),
         "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {"ClientMsg index 2^32-1", As::client, hex("ff ff ff ff"),
         "invalid value: integer `4294967295`, expected variant index 0 <= i < 1"},
        {"InputEvent index 5", As::client, hex("00 00 00 00 05 00 00 00"),
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {"SpecialKey index 11", As::client, hex("00 00 00 00 04 00 00 00 0b 00 00 00"),
         "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        // Booleans.
        {"Hello control 2", As::server, hex("00 00 00 00 80 07 00 00 38 04 00 00 02 01 00 00"),
         "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {"Hello sound 255", As::server, hex("00 00 00 00 80 07 00 00 38 04 00 00 01 01 00 ff"),
         "invalid u8 while decoding bool, expected 0 or 1, found 255"},
        {"MouseButton down 2", As::client, hex("00 00 00 00 01 00 00 00 00 02"),
         "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        // Fixed-size fields cut short.
        {"Hello without its rights", As::server, hex("00 00 00 00 80 07 00 00 38 04 00 00 01"),
         EOF_TEXT},
        {"MouseMove without ny", As::client, hex("00 00 00 00 00 00 00 00 00 00 00 3f 00 00"),
         EOF_TEXT},
        {"MouseButton without down", As::client, hex("00 00 00 00 01 00 00 00 01"), EOF_TEXT},
        {"Scroll cut short", As::client, hex("00 00 00 00 02 00 00 00 fd ff"), EOF_TEXT},
        {"Key without its index", As::client, hex("00 00 00 00 04 00 00 00"), EOF_TEXT},
        {"InputEvent missing", As::client, hex("00 00 00 00"), EOF_TEXT},
        // Strings.
        {"string length cut short", As::reply, hex("02 00 00 00 01 00 00"), EOF_TEXT},
        {"string length past the end", As::reply, hex("02 00 00 00 05 00 00 00 00 00 00 00 61 62"),
         "io error: "},
        {"string length 2^64-1", As::reply, hex("02 00 00 00 ff ff ff ff ff ff ff ff"),
         "io error: "},
        {"Register missing its version", As::request,
         hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
             " 00 00 00 00 00 00 00 00"),
         EOF_TEXT},
        {"Text not utf-8", As::client,
         cat({hex("00 00 00 00 03 00 00 00 03 00 00 00 00 00 00 00"), hex("61 62 ff")}),
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
        {"Connect id not utf-8", As::request,
         hex("01 00 00 00 02 00 00 00 00 00 00 00 c3 28 00 00 00 00 00 00 00 00"),
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        // Sequences and byte vectors.
        {"tile count cut short", As::server, hex("01 00 00 00 01 00 00"), EOF_TEXT},
        {"tile count 2^63", As::server, hex("01 00 00 00 00 00 00 00 00 00 00 80"), EOF_TEXT},
        {"tile count above what is left", As::server,
         cat({hex("01 00 00 00 02 00 00 00 00 00 00 00"), Bytes(24 + 20, 0)}), EOF_TEXT},
        {"tile data past the end", As::server,
         hex("01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 00 00 00 40 00 00 00"
             " 64 00 00 00 00 00 00 00 01 02 03"),
         EOF_TEXT},
        {"tile data length 2^64-1", As::server,
         hex("01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 00 00 00 40 00 00 00"
             " ff ff ff ff ff ff ff ff"),
         EOF_TEXT},
        {"tile cut inside its header", As::server,
         hex("01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 00 00 00 40 00"),
         EOF_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text must match exactly; "" means the body must decode.
        EXPECT_EQ(decode_error(c.as, c.body), c.text);
    }
}

TEST(Decode, Utf8IsCheckedStrictly) {
    struct Case {
        std::string name;
        Bytes text;
        std::string error; // "" when valid
    };
    const std::vector<Case> cases = {
        {"ascii", raw("hello"), ""},
        {"two, three and four byte forms", hex("d0 9f e2 82 ac f0 9f 8f a0"), ""},
        {"largest three-byte value U+FFFF", hex("ef bf bf"), ""},
        {"largest value U+10FFFF", hex("f4 8f bf bf"), ""},
        {"just below the surrogates", hex("ed 9f bf"), ""},
        {"lone continuation byte", hex("61 80"), "invalid utf-8 sequence of 1 bytes from index 1"},
        {"overlong two-byte NUL", hex("c0 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"overlong three-byte", hex("e0 80 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"overlong four-byte", hex("f0 80 80 80"),
         "invalid utf-8 sequence of 1 bytes from index 0"},
        {"surrogate U+D800", hex("ed a0 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"above U+10FFFF", hex("f4 90 80 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"lead byte f5", hex("f5 80 80 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"bad third byte", hex("41 e2 82 28"), "invalid utf-8 sequence of 2 bytes from index 1"},
        {"bad fourth byte", hex("f0 9f 8f 41"), "invalid utf-8 sequence of 3 bytes from index 0"},
        {"cut at the end", hex("41 42 e2 82"), "incomplete utf-8 byte sequence from index 2"},
        {"first of two errors", hex("ff fe"), "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the low byte of the 8-byte length is set, which is enough because every text here
        // is under 256 bytes.
        const Bytes len = {static_cast<std::uint8_t>(c.text.size()), 0, 0, 0, 0, 0, 0, 0};
        // The body is Input (0), then Text (3), the length, and the raw bytes.
        const Bytes body = cat({hex("00 00 00 00 03 00 00 00"), len, c.text});
        auto r = decode_body<ClientMsg>(body);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().text;
            const auto& t = std::get<Text>(std::get<Input>(*r).event).text;
            // A valid text must come back as the same bytes.
            EXPECT_EQ(Bytes(t.begin(), t.end()), c.text);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
            // Every UTF-8 failure is invalid_data, and its text starts with this fixed prefix.
            EXPECT_EQ(r.error().text, "string is not valid utf8: " + c.error);
        }
    }
}

TEST(Decode, BytesAfterTheMessageAreIgnored) {
    const Bytes hello = hex("00 00 00 00 80 07 00 00 38 04 00 00 01 01 00 00");
    // Four junk bytes follow a complete Hello; decoding stops after the message and ignores them.
    auto r = decode_body<ServerMsg>(cat({hello, hex("ff ff ff 02")}));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, ServerMsg(Hello{1920, 1080, {true, true, false, false}}));

    // The Accepted body is just index 0; "03 00 00 00" is extra and is ignored.
    auto accepted = decode_body<SignalReply>(hex("00 00 00 00 03 00 00 00"));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(*accepted, SignalReply(Accepted{}));
}

// ---- framing on a loopback connection ----

struct Link {
    Socket a;
    Socket b;
};

// Connects a to a listener on a free port, then accepts b. The connect has already completed, so
// accept does not wait. Only a has Nagle's algorithm turned off.
Link link() {
    auto l = Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(l.ok());
    auto a = connect_to("127.0.0.1:" + std::to_string(l->port()));
    EXPECT_TRUE(a.ok());
    auto b = l->accept();
    EXPECT_TRUE(b.ok());
    EXPECT_TRUE(set_nodelay(*a).ok());
    return {std::move(a).value(), std::move(b).value()};
}

// These are the same bytes as the golden Hello row, so HELLO_BODY encodes HELLO.
const Bytes HELLO_BODY = hex("00 00 00 00 80 07 00 00 38 04 00 00 01 01 00 00");
const ServerMsg HELLO = Hello{1920, 1080, {true, true, false, false}};

struct StreamCase {
    std::string name;
    std::vector<Bytes> segments; // written one by one with a pause between
    bool close_after;
    std::vector<std::string> outcomes; // per read_message<ServerMsg>: "Hello", "keep-alive" or
                                       // the error text
};

// Maps a read result to the words used in StreamCase.outcomes, or to the error text on failure.
std::string describe(const Result<ServerMsg>& r) {
    if (!r.ok()) {
        return r.error().text;
    }
    if (*r == HELLO) {
        return "Hello";
    }
    if (*r == ServerMsg(Frame{})) {
        return "keep-alive";
    }
    return "other message";
}

// A separate writer thread sends the segments with pauses, so reads see the data arrive in pieces.
// Each expected outcome is one read_message call. In the fifth row, the prefix 0x13 (19) covers
// the 16-byte Hello plus 3 junk bytes. Those bytes are dropped with the frame, and the next frame
// still parses. "N = 0" gives an empty body, which fails as a short read.
TEST(Framing, StreamsAreCutIntoMessages) {
    const std::vector<StreamCase> cases = {
        {"length 0x10 then a 16-byte body",
         {cat({hex("10 00 00 00"), HELLO_BODY})},
         false,
         {"Hello"}},
        {"prefix split over two segments",
         {hex("10 00"), cat({hex("00 00"), HELLO_BODY})},
         false,
         {"Hello"}},
        {"body in one-byte segments",
         [] {
             std::vector<Bytes> s = {hex("10 00 00 00")};
             for (auto b : HELLO_BODY) {
                 s.push_back({b});
             }
             return s;
         }(),
         false,
         {"Hello"}},
        {"two frames back to back",
         {cat({hex("10 00 00 00"), HELLO_BODY,
               hex("0c 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00")})},
         false,
         {"Hello", "keep-alive"}},
        {"extra bytes inside the body are dropped with it",
         {cat({hex("13 00 00 00"), HELLO_BODY, hex("aa bb cc"),
               hex("0c 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00")})},
         false,
         {"Hello", "keep-alive"}},
        {"N = 0", {hex("00 00 00 00")}, false, {EOF_TEXT}},
        {"end of stream after a complete frame",
         {cat({hex("10 00 00 00"), HELLO_BODY})},
         true,
         {"Hello", "failed to fill whole buffer"}},
        {"end of stream inside the prefix", {hex("10 00")}, true, {"failed to fill whole buffer"}},
        {"end of stream inside the body",
         {cat({hex("10 00 00 00"), hex("00 00 00 00 80")})},
         true,
         {"failed to fill whole buffer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [reader, writer] = link();
        // Turning off Nagle on the writer lets each small segment go out on its own instead of
        // being merged.
        ASSERT_TRUE(set_nodelay(writer).ok());
        std::thread t([&, &w = writer] {
            for (const auto& seg : c.segments) {
                EXPECT_TRUE(write_all(w, seg).ok());
                // The 2 ms pause gives the reader a chance to see each segment separately.
                std::this_thread::sleep_for(2ms);
            }
            if (c.close_after) {
                // Closing gives the reader an end of stream after the last segment.
                w.close();
            }
        });
        for (const auto& want : c.outcomes) {
            EXPECT_EQ(describe(read_message<ServerMsg>(reader)), want);
        }
        // The writer is joined before the link goes out of scope, because the thread uses both c
        // and writer.
        t.join();
    }
}

TEST(Framing, WriteMessageSendsPrefixThenBody) {
    auto [reader, writer] = link();
    const ClientMsg msg = Input{Text{"привет"}};
    ASSERT_TRUE(write_message(writer, msg).ok());
    const Bytes expected = encode_frame(msg);
    Bytes got(expected.size());
    ASSERT_TRUE(read_exact(reader, got).ok());
    EXPECT_EQ(to_hex(got), to_hex(expected));
    // The prefix's low byte is the body size: 16 bytes of fixed parts plus 12 bytes of UTF-8 for
    // the Cyrillic text, so 28.
    EXPECT_EQ(got[0], 16 + std::string("привет").size());
}

TEST(Framing, LargeFrameCrossesTheConnectionWhole) {
    auto [reader, writer] = link();
    Frame f;
    // The body is about 5.6 MB: 12 + 600 × 24 + (600 × 9000 + 179,700) = 5,594,112 bytes, with
    // every tile's length and fill different.
    for (std::uint32_t i = 0; i < 600; ++i) {
        f.tiles.push_back(Tile{i * 64, i, 64, 64, Bytes(9000 + i, static_cast<std::uint8_t>(i))});
    }
    const ServerMsg msg = f;
    // The write runs on another thread, because it can block once the socket buffers fill, until
    // this thread reads.
    auto sent = std::async(std::launch::async, [&, &w = writer] { return write_message(w, msg); });
    auto got = read_message<ServerMsg>(reader);
    ASSERT_TRUE(sent.get().ok());
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_TRUE(*got == msg);
}

// A prefix above the cap must fail straight away. The largest allocation during the read must stay
// small, which shows no buffer of the announced size was made.
TEST(Framing, LengthAboveTheCapFailsBeforeAllocating) {
    struct Case {
        Bytes prefix;
        std::uint32_t cap;
        std::string text;
    };
    // "01 00 01 00" is little-endian 0x00010001, which is 65537, one over a cap of 65536.
    const std::vector<Case> cases = {
        {hex("ff ff ff ff"), MAX_SERVER_BODY,
         "message of 4294967295 bytes exceeds the limit of " + std::to_string(MAX_SERVER_BODY)},
        {hex("01 00 01 00"), 65536, "message of 65537 bytes exceeds the limit of 65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto [reader, writer] = link();
        // Only the prefix is sent and the connection stays open: a reader that went on to read
        // the body would block here instead of failing.
        ASSERT_TRUE(write_all(writer, c.prefix).ok());
        ASSERT_TRUE(set_read_timeout(reader, 5000).ok());
        largest = 0;
        // Counting is armed only around the read, so allocations made during setup are not
        // counted.
        armed = true;
        auto r = read_message<ServerMsg>(reader, c.cap);
        armed = false;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
        EXPECT_EQ(r.error().text, c.text);
        // The largest allocation must stay below 4096 bytes, far under the announced length.
        EXPECT_LT(largest.load(), 4096u);
    }
    // At the cap itself the read goes on: the body is allocated and read.
    auto [reader, writer] = link();
    ASSERT_TRUE(write_all(writer, cat({hex("10 00 00 00"), HELLO_BODY})).ok());
    largest = 0;
    armed = true;
    // The cap is 16, which equals the Hello body's size, so a length equal to the cap is allowed.
    auto r = read_message<ServerMsg>(reader, 16);
    armed = false;
    ASSERT_TRUE(r.ok()) << r.error().text;
    // Here a buffer of at least the body's 16 bytes must have been allocated.
    EXPECT_GE(largest.load(), 16u);
}

} // namespace
} // namespace zumar
