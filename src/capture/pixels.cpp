// Built at -O3 (see CMakeLists.txt) so the compiler vectorises the pixel loop.
#include "capture/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zumar {

static_assert(std::endian::native == std::endian::little,
              "the pixel loop reads B, G, R, X bytes as one little-endian word");

// With 256-bit vectors the loop keeps pace with memcpy; without them it takes about 1.6 times
// as long. The processor is asked once, at load time, which version to use.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZUMAR_PIXEL_LOOP_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef ZUMAR_PIXEL_LOOP_CLONES
#define ZUMAR_PIXEL_LOOP_CLONES
#endif

ZUMAR_PIXEL_LOOP_CLONES
void convert_bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t w;
        std::memcpy(&w, src + i * 4, 4);
        // Word 0xXXRRGGBB becomes 0xFFBBGGRR: swap the red and blue bytes, force alpha.
        w = ((w & 0xFFu) << 16) | (w & 0xFF00u) | ((w >> 16) & 0xFFu) | 0xFF000000u;
        std::memcpy(dst + i * 4, &w, 4);
    }
}

bool update_rgba_rows(const std::uint8_t* src, std::size_t src_stride, std::span<std::uint8_t> dst,
                      std::size_t width, std::size_t first_row, std::size_t end_row) {
    const std::size_t row_bytes = width * 4;
    if (row_bytes == 0) {
        return false;
    }
    end_row = std::min(end_row, dst.size() / row_bytes);
    // Converted a chunk at a time into a buffer that stays in the first-level cache, compared,
    // and written only where it differs: an unchanged row costs reads only.
    constexpr std::size_t CHUNK_PIXELS = 512;
    alignas(64) std::uint8_t chunk[CHUNK_PIXELS * 4];
    bool changed = false;
    for (std::size_t y = first_row; y < end_row; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst.data() + y * row_bytes;
        for (std::size_t x = 0; x < width; x += CHUNK_PIXELS) {
            const std::size_t n = std::min(CHUNK_PIXELS, width - x);
            convert_bgrx_to_rgba(s + x * 4, chunk, n);
            if (std::memcmp(chunk, d + x * 4, n * 4) != 0) {
                std::memcpy(d + x * 4, chunk, n * 4);
                changed = true;
            }
        }
    }
    return changed;
}

} // namespace zumar
