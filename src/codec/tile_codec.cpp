// The tile grid, the change test, and the size-prepended LZ4 block form of one tile.
#include "codec/codec.h"

#include <lz4.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace zumar {

namespace {

constexpr std::size_t MAX_TILE_BYTES = std::size_t{TILE_SIZE} * TILE_SIZE * 4;
constexpr std::size_t LEN_PREFIX = 4;
constexpr std::size_t FULL_ROW = std::size_t{TILE_SIZE} * 4;

// Checked unsigned arithmetic: false when the exact result does not fit in 64 bits.
bool mul_ok(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
bool add_ok(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

void put_u32_le(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get_u32_le(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool tile_changed(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride,
                  std::size_t row_bytes, std::uint32_t rows) {
    for (std::uint32_t i = 0; i < rows; ++i) {
        if (std::memcmp(prev, cur, row_bytes) != 0) {
            return true;
        }
        prev += stride;
        cur += stride;
    }
    return false;
}

// Copies `rows` rows of row_bytes bytes, `stride` apart in the frame, into one contiguous buffer.
// (This file is built with the library memcpy: see CMakeLists.txt.)
void gather_rows(std::uint8_t* out, const std::uint8_t* src, std::size_t stride,
                 std::size_t row_bytes, std::uint32_t rows) {
    for (std::uint32_t i = 0; i < rows; ++i) {
        std::memcpy(out + i * row_bytes, src + i * stride, row_bytes);
    }
}

// Writes one decoded tile row into the frame. A frame is far larger than the caches, so a plain
// store would first read in every line it is about to overwrite; full rows at 16-byte aligned
// places go with streaming stores instead (measured: a third less time for the copies).
void put_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
#if defined(__SSE2__)
    if (n == FULL_ROW && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
        auto* out = reinterpret_cast<__m128i*>(dst);
        const auto* in = reinterpret_cast<const __m128i*>(src);
        for (std::size_t k = 0; k < FULL_ROW / 16; ++k) {
            _mm_stream_si128(out + k, _mm_loadu_si128(in + k));
        }
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

// Streaming stores are weakly ordered: fence them before the caller releases the frame's lock.
void finish_rows() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace

std::vector<Tile> encode_tiles(std::optional<std::span<const std::uint8_t>> previous,
                               std::span<const std::uint8_t> current, std::uint64_t width,
                               std::uint64_t height) {
    std::vector<Tile> out;
    std::uint64_t pixels = 0;
    std::uint64_t frame_bytes = 0;
    // A broken size precondition must not turn into reads past `current`; tile positions must
    // also fit the 32-bit fields of a Tile.
    if (width == 0 || height == 0 || !mul_ok(width, height, pixels) ||
        !mul_ok(pixels, 4, frame_bytes) || frame_bytes != current.size() ||
        width - 1 > UINT32_MAX || height - 1 > UINT32_MAX) {
        return out;
    }
    const bool send_all = !previous || previous->size() != current.size();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::uint64_t cols = (width + TILE_SIZE - 1) / TILE_SIZE;
    const std::uint64_t rows = (height + TILE_SIZE - 1) / TILE_SIZE;
    if (send_all) {
        out.reserve(static_cast<std::size_t>(cols * rows));
    }

    // Reused for every tile so that the only allocation per tile is its own data vector.
    std::array<std::uint8_t, MAX_TILE_BYTES> gathered;
    std::array<std::uint8_t, LEN_PREFIX + LZ4_COMPRESSBOUND(MAX_TILE_BYTES)> packed;

    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t y = r * TILE_SIZE;
        const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(TILE_SIZE, height - y));
        const std::size_t band_offset = static_cast<std::size_t>(y) * stride;
        // The rows of one tile row are contiguous in the frame: one comparison of the whole band
        // skips all its tiles when nothing in it changed, at the speed of a single memcmp.
        if (!send_all && std::memcmp(previous->data() + band_offset, current.data() + band_offset,
                                     stride * h) == 0) {
            continue;
        }
        for (std::uint64_t c = 0; c < cols; ++c) {
            const std::uint64_t x = c * TILE_SIZE;
            const auto w =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(TILE_SIZE, width - x));
            const std::size_t row_bytes = std::size_t{w} * 4;
            const std::size_t origin = band_offset + static_cast<std::size_t>(x) * 4;
            const std::uint8_t* src = current.data() + origin;
            if (!send_all && !tile_changed(previous->data() + origin, src, stride, row_bytes, h)) {
                continue;
            }
            const std::size_t raw_bytes = row_bytes * h;
            gather_rows(gathered.data(), src, stride, row_bytes, h);
            const int packed_bytes = LZ4_compress_default(
                reinterpret_cast<const char*>(gathered.data()),
                reinterpret_cast<char*>(packed.data() + LEN_PREFIX), static_cast<int>(raw_bytes),
                static_cast<int>(packed.size() - LEN_PREFIX));
            // The destination holds LZ4_compressBound of the input, for which LZ4 cannot fail.
            put_u32_le(packed.data(), static_cast<std::uint32_t>(raw_bytes));
            Tile& tile = out.emplace_back();
            tile.x = static_cast<std::uint32_t>(x);
            tile.y = static_cast<std::uint32_t>(y);
            tile.w = w;
            tile.h = h;
            tile.data.assign(packed.begin(), packed.begin() + LEN_PREFIX + packed_bytes);
        }
    }
    return out;
}

void apply_tiles(std::span<std::uint8_t> target, std::uint64_t width, std::span<const Tile> tiles) {
    // One decoder buffer for every tile: no tile, whatever length it announces, can make the
    // decoder allocate. The largest tile the encoder makes fits exactly.
    std::array<std::uint8_t, MAX_TILE_BYTES> decoded;
    const std::uint64_t target_bytes = target.size();

    for (const Tile& tile : tiles) {
        if (tile.data.size() < LEN_PREFIX || tile.w == 0 || tile.h == 0) {
            continue;
        }
        const std::size_t block_bytes = tile.data.size() - LEN_PREFIX;
        if (block_bytes > INT_MAX) {
            continue;
        }
        // Decode at most what the tile's rectangle can use. A block that decodes to less is
        // still applied for the complete rows it covers; one that decodes to more than this cap
        // (or than the announced length) fails to decode and the tile is skipped.
        const std::uint64_t announced = get_u32_le(tile.data.data());
        std::uint64_t rect_bytes = 0;
        if (!mul_ok(std::uint64_t{tile.w} * tile.h, 4, rect_bytes)) {
            rect_bytes = UINT64_MAX;
        }
        const std::uint64_t cap = std::min({announced, rect_bytes, std::uint64_t{MAX_TILE_BYTES}});
        const int got = LZ4_decompress_safe(
            reinterpret_cast<const char*>(tile.data.data() + LEN_PREFIX),
            reinterpret_cast<char*>(decoded.data()), static_cast<int>(block_bytes),
            static_cast<int>(cap));
        if (got < 0) {
            continue;
        }
        const auto decoded_bytes = static_cast<std::uint64_t>(got);

        // x, y and width come from outside: every step is checked so that a wrapped offset can
        // never land inside the target.
        std::uint64_t offset = 0;
        if (!mul_ok(tile.y, width, offset) || !add_ok(offset, tile.x, offset) ||
            !mul_ok(offset, 4, offset)) {
            continue;
        }
        // A row stride that does not fit 64 bits puts every row after the first out of reach.
        std::uint64_t row_stride = 0;
        const bool stride_ok = mul_ok(width, 4, row_stride);
        // Rows are not clipped at the frame's right edge: an overhang goes on into the next
        // frame row, as long as it stays inside the target.
        const std::uint64_t row_bytes = std::uint64_t{tile.w} * 4;
        std::uint64_t pos = 0;
        for (std::uint32_t i = 0; i < tile.h; ++i) {
            if (offset > target_bytes || row_bytes > target_bytes - offset ||
                row_bytes > decoded_bytes - pos) {
                break;
            }
            put_row(target.data() + offset, decoded.data() + pos, row_bytes);
            pos += row_bytes;
            if (!stride_ok || !add_ok(offset, row_stride, offset)) {
                break;
            }
        }
    }
    finish_rows();
}

}  // namespace zumar
