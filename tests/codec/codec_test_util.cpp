/*
 * Builds synthetic RGBA frames, edits and crops them, and wraps or unwraps LZ4 blocks behind a
 * 4-byte little-endian length, calling liblz4 directly. pack followed by unpack returns the
 * payload when the announced length is true. unpack decodes into exactly the announced size and
 * returns empty on any shortfall or error. crop and touch_pixel do no bounds checks: the rectangle
 * or pixel must lie inside a frame of the given width.
 */
#include "codec_test_util.h"

#include <lz4.h>

#include <cstring>

namespace zumar::test {

Bytes make_frame(std::uint64_t width, std::uint64_t height, std::uint32_t seed) {
    Bytes frame(width * height * 4);
    // 32-bit xorshift state, seeded per frame and carried across pixels in scan order, so each
    // noise pixel depends on all earlier noise pixels.
    std::uint32_t noise = 2463534242u ^ seed;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t* px = frame.data() + (y * width + x) * 4;
            // Three vertical bands: flat colour, a gradient, and noise, so both matches and
            // literals show up in every compressed tile that crosses them.
            const std::uint64_t band = x * 3 / (width == 0 ? 1 : width);
            if (band == 0) {
                px[0] = static_cast<std::uint8_t>(40 + seed);
                px[1] = 90;
                px[2] = 160;
            } else if (band == 1) {
                px[0] = static_cast<std::uint8_t>(x + seed);
                px[1] = static_cast<std::uint8_t>(y * 2);
                px[2] = static_cast<std::uint8_t>(x + y);
            } else {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // Copies the first three bytes of the state as stored in memory; alpha is set to
                // 255 afterwards.
                std::memcpy(px, &noise, 3);
            }
            px[3] = 255;
        }
    }
    return frame;
}

void touch_pixel(Bytes& frame, std::uint64_t width, std::uint64_t px, std::uint64_t py,
                 std::uint8_t delta) {
    std::uint8_t* p = frame.data() + (py * width + px) * 4;
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(p[i] + delta);
    }
}

Bytes crop(std::span<const std::uint8_t> frame, std::uint64_t width, const Tile& rect) {
    Bytes out;
    // Widening to size_t before multiplying keeps w * h * 4 out of 32-bit arithmetic.
    out.reserve(std::size_t{rect.w} * rect.h * 4);
    for (std::uint32_t i = 0; i < rect.h; ++i) {
        const std::uint8_t* row = frame.data() + ((rect.y + i) * width + rect.x) * 4;
        out.insert(out.end(), row, row + std::size_t{rect.w} * 4);
    }
    return out;
}

Bytes pack(std::span<const std::uint8_t> payload, std::uint32_t announced) {
    // compressBound is the worst-case output size, so the compressor always has room.
    const int bound = LZ4_compressBound(static_cast<int>(payload.size()));
    Bytes out(4 + static_cast<std::size_t>(bound));
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(announced >> (8 * i));
    }
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(payload.data()),
                                       reinterpret_cast<char*>(out.data() + 4),
                                       static_cast<int>(payload.size()), bound);
    // A result of zero or less means compression failed, and the block is then only its prefix.
    out.resize(4 + static_cast<std::size_t>(n > 0 ? n : 0));
    return out;
}

Bytes unpack(std::span<const std::uint8_t> data) {
    if (data.size() < 4) {
        return {};
    }
    const std::uint32_t n = data[0] | data[1] << 8 | data[2] << 16 |
                            static_cast<std::uint32_t>(data[3]) << 24;
    // The output buffer has exactly the announced size.
    Bytes out(n);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(data.data() + 4),
                                        reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(data.size() - 4), static_cast<int>(n));
    // Anything other than exactly n decoded bytes, including a negative error, counts as failure.
    if (got != static_cast<int>(n)) {
        return {};
    }
    return out;
}

}  // namespace zumar::test
