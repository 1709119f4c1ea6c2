// Body encoding and framing of the four top-level messages.
#include "session/wire.h"

#include "session/wire_codec.h"

#include <array>
#include <cassert>
#include <limits>
#include <type_traits>

namespace zumar {

namespace wire {

// Error text for input that ends before a length-prefixed field does; Reader::bytes reports it
// when the claimed length exceeds what is left.
std::string eof_text() {
    return "io error: unexpected end of file";
}

// Text for a variant index outside 0 <= i < count; for index 5 and count 2 it reads "invalid
// value: integer `5`, expected variant index 0 <= i < 2".
std::string variant_text(std::uint32_t index, std::uint32_t count) {
    return "invalid value: integer `" + std::to_string(index) +
           "`, expected variant index 0 <= i < " + std::to_string(count);
}

// Text for a boolean byte other than 0 or 1, e.g. "... expected 0 or 1, found 7".
std::string bool_text(std::uint8_t b) {
    return "invalid u8 while decoding bool, expected 0 or 1, found " + std::to_string(b);
}

namespace {

// True for a byte of the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, so it is a continuation byte, while
// 0xC3 & 0xC0 is 0xC0, so it is not.
bool continuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

} // namespace

// Returns an empty string for valid UTF-8, otherwise a description naming the index where the bad
// sequence starts. It walks lead bytes and skips whole sequences. Example: 41 E0 80 passes the
// ASCII byte, takes E0 as a 3-byte lead with lo = 0xA0, finds 0x80 below it and returns "invalid
// utf-8 sequence of 1 bytes from index 1".
std::string utf8_error(std::span<const std::uint8_t> s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Sequence length and the allowed range of the second byte, which is where overlong
        // forms, surrogates and values above U+10FFFF are excluded.
        std::size_t len = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        // C0 and C1 are not accepted as leads, since they could only start overlong two-byte
        // forms; they, stray continuation bytes 80 to BF, and F5 to FF all take the final else
        // branch.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // E0 needs a second byte from A0 (lower is overlong), ED one up to 9F (higher is a
            // surrogate); F0 below needs 90 and F4 caps at 8F for the same reasons in four-byte
            // form.
            if (b == 0xE0) {
                lo = 0xA0;
            } else if (b == 0xED) {
                hi = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) {
                lo = 0x90;
            } else if (b == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        // The bad sequence is the longest valid-looking prefix, at least the lead byte.
        std::size_t good = 1;
        while (good < len) {
            // Running out of input is checked before the byte itself, so a sequence cut off by the
            // end is reported as incomplete rather than invalid.
            if (i + good >= n) {
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            }
            const std::uint8_t c = s[i + good];
            // Only the second byte is held to the narrowed lo..hi range; the third and fourth only
            // need to be continuation bytes.
            const bool ok = good == 1 ? (c >= lo && c <= hi) : continuation(c);
            if (!ok) {
                return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " +
                       std::to_string(i);
            }
            ++good;
        }
        i += len;
    }
    return {};
}

// Reads a u64 length, checks it against the bytes left before allocating anything, validates the
// UTF-8 in place, and only then copies into `out` and advances pos_, so a failure leaves `out`
// unchanged. A claim of 10 bytes with 4 left fails with "io error: ".
bool Reader::string(std::string& out) {
    std::uint64_t len = 0;
    if (!u64(len)) {
        return false;
    }
    if (len > remaining()) {
        // A string that claims more than is left fails with a bare "io error: ", unlike a byte
        // vector; both happen before anything is allocated.
        return fail("io error: ");
    }
    // len is at most remaining() here, so the narrowing cast cannot lose bits.
    const auto bytes = data_.subspan(pos_, static_cast<std::size_t>(len));
    if (auto err = utf8_error(bytes); !err.empty()) {
        return fail("string is not valid utf8: " + err);
    }
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    pos_ += bytes.size();
    return true;
}

// Same shape as string() but with no UTF-8 check and with eof_text() as the shortfall error.
bool Reader::bytes(std::vector<std::uint8_t>& out) {
    std::uint64_t len = 0;
    if (!u64(len)) {
        return false;
    }
    if (len > remaining()) {
        return fail(eof_text());
    }
    const auto bytes = data_.subspan(pos_, static_cast<std::size_t>(len));
    out.assign(bytes.begin(), bytes.end());
    pos_ += bytes.size();
    return true;
}

} // namespace wire

namespace {

using wire::Reader;
using wire::Writer;

// ---- sizes ----

std::size_t size_of(const SignalRequest& m) {
    // Each size is the u32 variant tag plus the fields that put() writes for that alternative;
    // anything not Register is Connect.
    if (const auto* r = std::get_if<Register>(&m)) {
        return wire::U32 + wire::string_size(r->id) + wire::string_size(r->password) +
               wire::string_size(r->name) + wire::string_size(r->os) +
               wire::string_size(r->version);
    }
    const auto& c = std::get<Connect>(m);
    return wire::U32 + wire::string_size(c.id) + wire::string_size(c.password);
}

std::size_t size_of(const SignalReply& m) {
    if (const auto* r = std::get_if<Refused>(&m)) {
        return wire::U32 + wire::string_size(r->reason);
    }
    return wire::U32;
}

std::size_t size_of(const ServerMsg& m) {
    if (std::holds_alternative<Hello>(m)) {
        // Tag, width and height, plus the four rights, each boolean counted as one U8.
        return wire::U32 + 2 * wire::U32 + 4 * wire::U8;
    }
    // Tag and the U64 tile count, then per tile the fixed part and its data length. TILE_FIXED
    // must cover what put() writes besides t.data, or encode_body's assertion fails.
    std::size_t n = wire::U32 + wire::U64;
    for (const Tile& t : std::get<Frame>(m).tiles) {
        n += wire::TILE_FIXED + t.data.size();
    }
    return n;
}

std::size_t size_of(const InputEvent& e) {
    struct Visitor {
        // Each float is counted at U32 width.
        std::size_t operator()(const MouseMove&) const { return 2 * wire::U32; }
        std::size_t operator()(const MouseButton&) const { return 2 * wire::U8; }
        std::size_t operator()(const Scroll&) const { return wire::U32; }
        std::size_t operator()(const Text& t) const { return wire::string_size(t.text); }
        std::size_t operator()(const Key&) const { return wire::U32; }
    };
    // The leading U32 is the InputEvent's own tag; ClientMsg adds its own tag on top, so an input
    // message carries two.
    return wire::U32 + std::visit(Visitor{}, e);
}

std::size_t size_of(const ClientMsg& m) {
    return wire::U32 + size_of(std::get<Input>(m).event);
}

// ---- writers ----

void put(Writer& w, const SignalRequest& m) {
    // The tag is std::variant::index(), which is why the variant order in messages.h is the wire
    // format.
    w.u32(static_cast<std::uint32_t>(m.index()));
    if (const auto* r = std::get_if<Register>(&m)) {
        w.string(r->id);
        w.string(r->password);
        w.string(r->name);
        w.string(r->os);
        w.string(r->version);
    } else {
        const auto& c = std::get<Connect>(m);
        w.string(c.id);
        w.string(c.password);
    }
}

void put(Writer& w, const SignalReply& m) {
    w.u32(static_cast<std::uint32_t>(m.index()));
    if (const auto* r = std::get_if<Refused>(&m)) {
        w.string(r->reason);
    }
}

// Hello returns early; a Frame writes its tile count as u64 and then each tile's rectangle and
// data.
void put(Writer& w, const ServerMsg& m) {
    w.u32(static_cast<std::uint32_t>(m.index()));
    if (const auto* h = std::get_if<Hello>(&m)) {
        w.u32(h->w);
        w.u32(h->h);
        w.boolean(h->perms.control);
        w.boolean(h->perms.clipboard);
        w.boolean(h->perms.files);
        w.boolean(h->perms.sound);
        return;
    }
    const auto& tiles = std::get<Frame>(m).tiles;
    w.u64(tiles.size());
    for (const Tile& t : tiles) {
        w.u32(t.x);
        w.u32(t.y);
        w.u32(t.w);
        w.u32(t.h);
        w.bytes(t.data);
    }
}

void put(Writer& w, const InputEvent& e) {
    w.u32(static_cast<std::uint32_t>(e.index()));
    struct Visitor {
        Writer& w;
        void operator()(const MouseMove& m) const {
            w.f32(m.nx);
            w.f32(m.ny);
        }
        void operator()(const MouseButton& b) const {
            w.u8(b.button);
            w.boolean(b.down);
        }
        void operator()(const Scroll& s) const { w.i32(s.steps); }
        void operator()(const Text& t) const { w.string(t.text); }
        // The key is sent as its enum value; get() reads it back through the same bounds check as
        // a variant index.
        void operator()(const Key& k) const { w.u32(static_cast<std::uint32_t>(k.key)); }
    };
    std::visit(Visitor{w}, e);
}

void put(Writer& w, const ClientMsg& m) {
    w.u32(static_cast<std::uint32_t>(m.index()));
    put(w, std::get<Input>(m).event);
}

// ---- readers: each returns false with the reader's error set, or true with `out` filled ----

bool get(Reader& r, SignalRequest& out) {
    std::uint32_t index = 0;
    // r.variant limits the index to the alternative count, so any index other than 0 here is
    // Connect. `out` is assigned only after every field has been read.
    if (!r.variant(index, std::variant_size_v<SignalRequest>)) {
        return false;
    }
    if (index == 0) {
        Register reg;
        if (!r.string(reg.id) || !r.string(reg.password) || !r.string(reg.name) ||
            !r.string(reg.os) || !r.string(reg.version)) {
            return false;
        }
        out = std::move(reg);
    } else {
        Connect c;
        if (!r.string(c.id) || !r.string(c.password)) {
            return false;
        }
        out = std::move(c);
    }
    return true;
}

bool get(Reader& r, SignalReply& out) {
    std::uint32_t index = 0;
    if (!r.variant(index, std::variant_size_v<SignalReply>)) {
        return false;
    }
    switch (index) {
    case 0:
        out = Accepted{};
        return true;
    case 1:
        out = Paired{};
        return true;
    // Only index 2 reaches this branch, given the bound of three alternatives.
    default: {
        Refused ref;
        if (!r.string(ref.reason)) {
            return false;
        }
        out = std::move(ref);
        return true;
    }
    }
}

bool get(Reader& r, ServerMsg& out) {
    std::uint32_t index = 0;
    if (!r.variant(index, std::variant_size_v<ServerMsg>)) {
        return false;
    }
    if (index == 0) {
        Hello h;
        if (!r.u32(h.w) || !r.u32(h.h) || !r.boolean(h.perms.control) ||
            !r.boolean(h.perms.clipboard) || !r.boolean(h.perms.files) ||
            !r.boolean(h.perms.sound)) {
            return false;
        }
        out = h;
        return true;
    }
    std::uint64_t count = 0;
    // The count is read with TILE_FIXED as the per-tile size before resize() allocates that many
    // tiles.
    if (!r.count(count, wire::TILE_FIXED)) {
        return false;
    }
    Frame f;
    // Tiles are filled in place; a failure part way returns false and leaves `out` as it was.
    f.tiles.resize(static_cast<std::size_t>(count));
    for (Tile& t : f.tiles) {
        if (!r.u32(t.x) || !r.u32(t.y) || !r.u32(t.w) || !r.u32(t.h) || !r.bytes(t.data)) {
            return false;
        }
    }
    out = std::move(f);
    return true;
}

bool get(Reader& r, InputEvent& out) {
    std::uint32_t index = 0;
    if (!r.variant(index, std::variant_size_v<InputEvent>)) {
        return false;
    }
    switch (index) {
    case 0: {
        MouseMove m;
        if (!r.f32(m.nx) || !r.f32(m.ny)) {
            return false;
        }
        out = m;
        return true;
    }
    case 1: {
        MouseButton b;
        if (!r.u8(b.button) || !r.boolean(b.down)) {
            return false;
        }
        out = b;
        return true;
    }
    case 2: {
        Scroll s;
        if (!r.i32(s.steps)) {
            return false;
        }
        out = s;
        return true;
    }
    case 3: {
        Text t;
        if (!r.string(t.text)) {
            return false;
        }
        out = std::move(t);
        return true;
    }
    default: {
        std::uint32_t key = 0;
        // The key goes through variant() with SPECIAL_KEY_COUNT, so a value of 11 or more fails
        // like a bad tag and the cast only ever sees 0 to 10.
        if (!r.variant(key, SPECIAL_KEY_COUNT)) {
            return false;
        }
        out = Key{static_cast<SpecialKey>(key)};
        return true;
    }
    }
}

bool get(Reader& r, ClientMsg& out) {
    std::uint32_t index = 0;
    if (!r.variant(index, std::variant_size_v<ClientMsg>)) {
        return false;
    }
    Input in;
    // ClientMsg has a single alternative, so after the tag check the rest of the body is the
    // nested InputEvent.
    if (!get(r, in.event)) {
        return false;
    }
    out = std::move(in);
    return true;
}

// The largest body the 4-byte length prefix can express.
constexpr std::size_t MAX_FRAME_BODY = std::numeric_limits<std::uint32_t>::max();

// Little-endian: 0x00000102 becomes {0x02, 0x01, 0x00, 0x00}; read_message reassembles the bytes
// in the same order.
std::array<std::uint8_t, 4> length_prefix(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

} // namespace

// Body length only; a framed message is 4 bytes longer, as the viewer's wire_bytes adds.
template <WireMessage T> std::size_t encoded_size(const T& msg) {
    return size_of(msg);
}

// The buffer is sized up front from size_of() and put() writes through a raw pointer, so the two
// must agree byte for byte; the assertion checks this only when asserts are enabled.
template <WireMessage T> std::vector<std::uint8_t> encode_body(const T& msg) {
    std::vector<std::uint8_t> out(size_of(msg));
    Writer w(out.data());
    put(w, msg);
    assert(w.position() == out.data() + out.size());
    return out;
}

// An oversized message yields an empty vector; a real frame is never empty, since it holds at
// least the 4-byte prefix.
template <WireMessage T> std::vector<std::uint8_t> encode_frame(const T& msg) {
    const std::size_t n = size_of(msg);
    if (n > MAX_FRAME_BODY) {
        return {};
    }
    std::vector<std::uint8_t> out(4 + n);
    Writer w(out.data());
    w.u32(static_cast<std::uint32_t>(n));
    put(w, msg);
    assert(w.position() == out.data() + out.size());
    return out;
}

// On failure the error is whatever the reader recorded at the first field that failed.
template <WireMessage T> Result<T> decode_body(std::span<const std::uint8_t> body) {
    Reader r(body);
    T out;
    if (!get(r, out)) {
        return r.error();
    }
    return out;
}

// The size is checked before encode_body runs, so a message too long for the prefix is rejected
// without being built.
template <WireMessage T> Status write_message(const Socket& s, const T& msg) {
    const std::size_t n = size_of(msg);
    if (n > MAX_FRAME_BODY) {
        return IoError::invalid_data("message of " + std::to_string(n) +
                                     " bytes does not fit a frame");
    }
    const auto body = encode_body(msg);
    const auto prefix = length_prefix(static_cast<std::uint32_t>(body.size()));
    return write_all(s, prefix, body);
}

// Reads the 4-byte prefix, rejects a length above max_body before allocating the body, reads
// exactly that many bytes and decodes them. Prefix bytes 10 00 00 00 give n = 16.
template <WireMessage T> Result<T> read_message(const Socket& s, std::uint32_t max_body) {
    std::array<std::uint8_t, 4> prefix{};
    if (auto st = read_exact(s, prefix); !st) {
        return std::move(st).error();
    }
    const std::uint32_t n =
        static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
        static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
    if (n > max_body) {
        return IoError::invalid_data("message of " + std::to_string(n) +
                                     " bytes exceeds the limit of " + std::to_string(max_body));
    }
    std::vector<std::uint8_t> body(n);
    if (auto st = read_exact(s, body); !st) {
        return std::move(st).error();
    }
    return decode_body<T>(body);
}

// The templates are defined only in this file, so these explicit instantiations for the four
// top-level types are what other files link against; any other message type would fail to link.
#define ZUMAR_WIRE_INSTANTIATE(T)                                                                  \
    template std::size_t encoded_size<T>(const T&);                                                \
    template std::vector<std::uint8_t> encode_body<T>(const T&);                                   \
    template std::vector<std::uint8_t> encode_frame<T>(const T&);                                  \
    template Result<T> decode_body<T>(std::span<const std::uint8_t>);                              \
    template Status write_message<T>(const Socket&, const T&);                                     \
    template Result<T> read_message<T>(const Socket&, std::uint32_t);

ZUMAR_WIRE_INSTANTIATE(SignalRequest)
ZUMAR_WIRE_INSTANTIATE(SignalReply)
ZUMAR_WIRE_INSTANTIATE(ServerMsg)
ZUMAR_WIRE_INSTANTIATE(ClientMsg)

#undef ZUMAR_WIRE_INSTANTIATE

} // namespace zumar
