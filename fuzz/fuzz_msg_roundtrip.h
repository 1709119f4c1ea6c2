// The body of every message fuzzer: decode outside bytes as T; a success must re-encode to
// exactly the bytes it was read from and decode again to the same message.
#pragma once

#include "session/wire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace zumar::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

template <WireMessage T> int roundtrip(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto decoded = decode_body<T>(input);
    if (!decoded) {
        if (decoded.error().kind != IoErrorKind::invalid_data || decoded.error().text.empty()) {
            fail("a decoding error without kind invalid_data or text");
        }
        return 0;
    }
    const std::vector<std::uint8_t> body = encode_body(*decoded);
    if (body.size() != encoded_size(*decoded)) {
        fail("encoded_size differs from the encoding's length");
    }
    // The encoding is canonical, so the message came from exactly this prefix of the input;
    // the rest was trailing bytes the decoder ignores.
    if (body.size() > size || std::memcmp(body.data(), data, body.size()) != 0) {
        fail("re-encoding differs from the bytes decoded");
    }
    auto again = decode_body<T>(body);
    if (!again) {
        fail("re-encoding does not decode");
    }
    // Compared by encoding rather than ==, so that a NaN float counts as equal to itself.
    if (encode_body(*again) != body) {
        fail("decoding the re-encoding gives another message");
    }
    const std::vector<std::uint8_t> frame = encode_frame(*decoded);
    if (frame.size() != body.size() + 4 ||
        std::memcmp(frame.data() + 4, body.data(), body.size()) != 0) {
        fail("encode_frame differs from prefix and body");
    }
    return 0;
}

} // namespace zumar::fuzz
