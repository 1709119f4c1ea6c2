// The tile codec: the screen image shared between threads, and the 64 x 64 LZ4 tile encoding of
// its changes. Pixels are R, G, B, A bytes, rows top to bottom, no padding between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace zumar {

inline constexpr std::uint32_t TILE_SIZE = 64;

// One rectangle of the screen; data is the size-prepended LZ4 block of its w*h*4 pixel bytes.
struct Tile {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const Tile&) const = default;
};

// One screen image. Every access, read or write, holds `mutex`; `seq` grows by one whenever the
// content is replaced or updated.
struct SharedFrame {
    std::mutex mutex;
    std::vector<std::uint8_t> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t seq = 0;
};

using SharedFramePtr = std::shared_ptr<SharedFrame>;

// The tiles of `current` that differ from `previous` in scan order (all of them when previous is
// absent or of another length). current must be width*height*4 bytes. Any thread; no locks.
std::vector<Tile> encode_tiles(std::optional<std::span<const std::uint8_t>> previous,
                               std::span<const std::uint8_t> current, std::uint64_t width,
                               std::uint64_t height);

// Writes each tile into target (a frame `width` pixels wide). Never writes outside target; a tile
// that does not decode is skipped, rows past the end of the target or of the decoded data are
// dropped. The decoder output is capped at the tile's own w*h*4 bytes and at one full tile
// (TILE_SIZE*TILE_SIZE*4), whatever length the tile announces: a block that decodes to more is
// skipped. Allocates nothing. The caller (any thread) holds the frame's lock; blocks on nothing.
void apply_tiles(std::span<std::uint8_t> target, std::uint64_t width, std::span<const Tile> tiles);

}  // namespace zumar
