// Frames and tiles made by hand for the codec tests, and a tile decoder that does not go through
// apply_tiles.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/codec.h"

namespace zumar::test {

using Bytes = std::vector<std::uint8_t>;

// A width*height RGBA frame mixing flat areas, gradients and noise, different for each seed.
Bytes make_frame(std::uint64_t width, std::uint64_t height, std::uint32_t seed);

// Sets every byte of the pixel at (px, py) to its value plus `delta`.
void touch_pixel(Bytes& frame, std::uint64_t width, std::uint64_t px, std::uint64_t py,
                 std::uint8_t delta = 1);

// The w*h*4 pixel bytes of the rectangle, rows gathered top to bottom.
Bytes crop(std::span<const std::uint8_t> frame, std::uint64_t width, const Tile& rect);

// The size-prepended LZ4 block of `payload`, announcing `announced` bytes.
Bytes pack(std::span<const std::uint8_t> payload, std::uint32_t announced);
inline Bytes pack(std::span<const std::uint8_t> payload) {
    return pack(payload, static_cast<std::uint32_t>(payload.size()));
}

// Decodes a tile's data with liblz4 alone into exactly its announced length; empty on failure.
Bytes unpack(std::span<const std::uint8_t> data);

// The bytes that operator new handed out on this thread while `run` ran.
std::size_t bytes_allocated_by(const std::function<void()>& run);

}  // namespace zumar::test
