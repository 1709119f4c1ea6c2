// apply_tiles on tiles a hostile peer could send: positions, sizes, announced lengths and block
// bytes all come from the input. AddressSanitizer catches any write outside the target; a plain
// model with 128-bit arithmetic catches a write that lands in the wrong place inside it.
//
// Input, read front to back (missing bytes read as 0):
//   u8 frame width % 81, u8 frame height % 81, u8 flags
//     flags & 1: u64 width passed to apply_tiles instead of the frame width
//     flags & 2: u16 target length % 25601 instead of width * height * 4
//   u8 tile count % 9, then per tile: u8 mode
//     mode & 1: x, y, w, h as u32 each, else as u8 each
//     mode & 2: u16 payload length, [mode & 4: u32 announced length], payload bytes; the payload
//               is compressed here into a valid size-prepended block
//     else:     u16 data length, data bytes taken as the tile's data unchanged
#include <lz4.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/codec.h"

namespace {

using zumar::Tile;

class Input {
public:
    explicit Input(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    std::uint64_t uint(std::size_t size) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size && !rest_.empty(); ++i) {
            v |= std::uint64_t{rest_[0]} << (8 * i);
            rest_ = rest_.subspan(1);
        }
        return v;
    }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, rest_.size());
        std::vector<std::uint8_t> out(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(n));
        rest_ = rest_.subspan(n);
        return out;
    }

private:
    std::span<const std::uint8_t> rest_;
};

std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& payload, std::uint32_t n) {
    std::vector<std::uint8_t> out(4 + LZ4_compressBound(static_cast<int>(payload.size())));
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(payload.data()),
                                          reinterpret_cast<char*>(out.data() + 4),
                                          static_cast<int>(payload.size()),
                                          static_cast<int>(out.size() - 4));
    out.resize(4 + static_cast<std::size_t>(std::max(size, 0)));
    return out;
}

Tile read_tile(Input& in) {
    Tile t;
    const auto mode = in.uint(1);
    const std::size_t coord = (mode & 1) ? 4 : 1;
    t.x = static_cast<std::uint32_t>(in.uint(coord));
    t.y = static_cast<std::uint32_t>(in.uint(coord));
    t.w = static_cast<std::uint32_t>(in.uint(coord));
    t.h = static_cast<std::uint32_t>(in.uint(coord));
    const auto length = static_cast<std::size_t>(in.uint(2));
    if (mode & 2) {
        const auto announced =
            (mode & 4) ? static_cast<std::uint32_t>(in.uint(4)) : static_cast<std::uint32_t>(length);
        std::vector<std::uint8_t> payload = in.bytes(length);
        payload.resize(length, static_cast<std::uint8_t>(mode));
        t.data = packed(payload, announced);
    } else {
        t.data = in.bytes(length);
    }
    return t;
}

// What the tiles must do, computed without any wrap-around: a row is written only when it lies
// wholly inside the target and wholly inside the decoded bytes.
void model_apply(std::vector<std::uint8_t>& target, std::uint64_t width,
                 const std::vector<Tile>& tiles) {
    using Wide = unsigned __int128;
    for (const Tile& t : tiles) {
        if (t.data.size() < 4 || t.w == 0 || t.h == 0) {
            continue;
        }
        const std::uint64_t n = t.data[0] | t.data[1] << 8 | t.data[2] << 16 |
                                std::uint64_t{t.data[3]} << 24;
        const Wide rect = Wide{t.w} * t.h * 4;
        const auto cap = static_cast<std::size_t>(std::min<Wide>({n, rect, 64 * 64 * 4}));
        std::vector<std::uint8_t> decoded(cap);
        const int d = LZ4_decompress_safe(reinterpret_cast<const char*>(t.data.data() + 4),
                                          reinterpret_cast<char*>(decoded.data()),
                                          static_cast<int>(t.data.size() - 4),
                                          static_cast<int>(cap));
        if (d < 0) {
            continue;
        }
        Wide o = (Wide{t.y} * width + t.x) * 4;
        const Wide b = Wide{t.w} * 4;
        Wide p = 0;
        for (std::uint32_t i = 0; i < t.h; ++i) {
            if (o + b > target.size() || p + b > static_cast<Wide>(d)) {
                break;
            }
            std::memcpy(target.data() + static_cast<std::size_t>(o),
                        decoded.data() + static_cast<std::size_t>(p), static_cast<std::size_t>(b));
            o += Wide{width} * 4;
            p += b;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in({data, size});
    const std::uint64_t frame_w = in.uint(1) % 81;
    const std::uint64_t frame_h = in.uint(1) % 81;
    const auto flags = in.uint(1);
    const std::uint64_t width = (flags & 1) ? in.uint(8) : frame_w;
    const std::size_t length =
        (flags & 2) ? static_cast<std::size_t>(in.uint(2) % 25601) : frame_w * frame_h * 4;
    const auto count = in.uint(1) % 9;
    std::vector<Tile> tiles;
    for (std::uint64_t i = 0; i < count; ++i) {
        tiles.push_back(read_tile(in));
    }

    // Exactly `length` bytes on the heap, so that a byte written past the end is caught.
    std::vector<std::uint8_t> target(length);
    for (std::size_t i = 0; i < length; ++i) {
        target[i] = static_cast<std::uint8_t>(i * 31);
    }
    std::vector<std::uint8_t> expected = target;

    zumar::apply_tiles(target, width, tiles);
    model_apply(expected, width, tiles);
    if (target != expected) {
        __builtin_trap();
    }
    return 0;
}
