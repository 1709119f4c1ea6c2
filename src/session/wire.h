// Framing and body encoding of every message: a u32 little-endian body length, then the body.
// Bodies: little-endian integers, IEEE floats, bool as 0/1, strings and byte vectors with a u64
// length, unions as a u32 variant index followed by the variant's fields.
//
// Body caps. The length prefix comes from the peer, so a read fails before allocating anything
// when the announced length exceeds the cap of the type being read:
//   SignalRequest, SignalReply  MAX_SIGNAL_BODY (64 KiB): a Register of five short strings or a
//                               refusal reason; nothing legitimate comes near it.
//   ServerMsg                   MAX_SERVER_BODY: a Frame of every tile of the largest screen we
//                               accept (MAX_SCREEN_BYTES, 7680 x 4320) with each tile at LZ4's
//                               worst case (incompressible content), about 135 MB.
//   ClientMsg                   MAX_CLIENT_BODY (1 MiB): one input event; the largest is a Text
//                               holding pasted text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "net/net.h"
#include "session/messages.h"

namespace zumar {

inline constexpr std::uint32_t MAX_SIGNAL_BODY = 64 * 1024;
// The largest screen a session may announce in Hello (w * h * 4 bytes): 8K UHD.
inline constexpr std::uint64_t MAX_SCREEN_BYTES = 7680ull * 4320ull * 4ull;
// LZ4's worst case for one 16384-byte tile, plus the 4-byte length prefix and the 24 bytes of
// tile header on the wire.
inline constexpr std::uint64_t MAX_TILE_WIRE = 24 + 4 + (16384 + 16384 / 255 + 16);
inline constexpr std::uint32_t MAX_SERVER_BODY =
    static_cast<std::uint32_t>(12 + (7680 / 64) * (4320 / 64) * MAX_TILE_WIRE);
inline constexpr std::uint32_t MAX_CLIENT_BODY = 1024 * 1024;

template <typename T>
concept WireMessage = std::is_same_v<T, SignalRequest> || std::is_same_v<T, SignalReply> ||
                      std::is_same_v<T, ServerMsg> || std::is_same_v<T, ClientMsg>;

template <WireMessage T>
inline constexpr std::uint32_t max_body_of = std::is_same_v<T, ServerMsg>   ? MAX_SERVER_BODY
                                             : std::is_same_v<T, ClientMsg> ? MAX_CLIENT_BODY
                                                                            : MAX_SIGNAL_BODY;

// The encoded body's exact size in bytes.
template <WireMessage T>
std::size_t encoded_size(const T& msg);

// The body alone (no length prefix), allocated once at its exact size.
template <WireMessage T>
std::vector<std::uint8_t> encode_body(const T& msg);

// Length prefix and body in one buffer (for writers that queue whole frames, like the server).
// Empty when the body would not fit the 32-bit length (no message of the catalogue comes near).
template <WireMessage T>
std::vector<std::uint8_t> encode_frame(const T& msg);

// Decodes a body. Bytes after the message are ignored. Errors are of kind invalid_data with the
// decoder's description ("io error: unexpected end of file", "invalid value: integer `3`,
// expected variant index 0 <= i < 3", ...). Never throws.
template <WireMessage T>
Result<T> decode_body(std::span<const std::uint8_t> body);

// Writes the 4 length bytes, then the body (two write-all loops). Blocks.
template <WireMessage T>
Status write_message(const Socket& s, const T& msg);

// Reads one frame and decodes it as T. A length above max_body fails with kind invalid_data
// before anything is allocated for the body. Blocks.
template <WireMessage T>
Result<T> read_message(const Socket& s, std::uint32_t max_body = max_body_of<T>);

}  // namespace zumar
