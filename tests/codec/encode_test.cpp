// encode_tiles: the grid, the choice between all tiles and changed tiles, and tile contents.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "codec/codec.h"
#include "codec_test_util.h"

namespace zumar {
namespace {

using test::Bytes;

// Every tile must be at the right place and decode, on its own, to the pixels under it.
void expect_tiles_hold_frame(const std::vector<Tile>& tiles, const Bytes& frame,
                             std::uint64_t width, std::uint64_t height) {
    // Checks that every tile origin is aligned to TILE_SIZE, lies inside the frame, and is clipped
    // at the right and bottom edges. It also checks that the tile decodes, with liblz4 alone, to
    // the frame's pixels under it.
    for (const Tile& t : tiles) {
        SCOPED_TRACE("tile at " + std::to_string(t.x) + "," + std::to_string(t.y));
        ASSERT_EQ(t.x % TILE_SIZE, 0u);
        ASSERT_EQ(t.y % TILE_SIZE, 0u);
        ASSERT_LT(t.x, width);
        ASSERT_LT(t.y, height);
        // width - t.x cannot underflow because of the ASSERT_LT above, e.g. width 200 and x 192
        // give w = min(64, 8) = 8.
        EXPECT_EQ(t.w, std::min<std::uint64_t>(TILE_SIZE, width - t.x));
        EXPECT_EQ(t.h, std::min<std::uint64_t>(TILE_SIZE, height - t.y));
        EXPECT_EQ(test::unpack(t.data), test::crop(frame, width, t));
    }
}

// cols and rows are the tile counts across and down, rounded up; last_w and last_h are the sizes
// of the right column and bottom row, e.g. 1080 = 16 * 64 + 56 gives 17 rows with last_h 56.
struct GridCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t cols;
    std::uint64_t rows;
    std::uint32_t last_w;
    std::uint32_t last_h;
};

class TileGrid : public testing::TestWithParam<GridCase> {};

// Tile k must sit at column k % cols and row k / cols, i.e. in row-major scan order.
TEST_P(TileGrid, FirstFrameYieldsEveryTileInScanOrder) {
    const GridCase& c = GetParam();
    const Bytes frame = test::make_frame(c.width, c.height, 7);
    const std::vector<Tile> tiles = encode_tiles(std::nullopt, frame, c.width, c.height);

    ASSERT_EQ(tiles.size(), c.cols * c.rows);
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const std::uint64_t col = k % c.cols;
        const std::uint64_t row = k / c.cols;
        EXPECT_EQ(tiles[k].x, col * 64) << "tile " << k;
        EXPECT_EQ(tiles[k].y, row * 64) << "tile " << k;
        EXPECT_EQ(tiles[k].w, col + 1 == c.cols ? c.last_w : 64u) << "tile " << k;
        EXPECT_EQ(tiles[k].h, row + 1 == c.rows ? c.last_h : 64u) << "tile " << k;
    }
    expect_tiles_hold_frame(tiles, frame, c.width, c.height);
}

// A zero width or height yields no tiles at all, and width 65 yields a second column one pixel
// wide.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TileGrid,
    testing::Values(GridCase{"full_hd", 1920, 1080, 30, 17, 64, 56},
                    GridCase{"ragged_right_and_bottom", 200, 130, 4, 3, 8, 2},
                    GridCase{"exact_multiple", 128, 64, 2, 1, 64, 64},
                    GridCase{"smaller_than_a_tile", 10, 7, 1, 1, 10, 7},
                    GridCase{"one_pixel", 1, 1, 1, 1, 1, 1},
                    GridCase{"one_column_past_a_tile", 65, 3, 2, 1, 1, 3},
                    GridCase{"zero_width", 0, 100, 0, 0, 0, 0},
                    GridCase{"zero_height", 100, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<GridCase>& p) { return std::string(p.param.name); });

// other_length makes the previous frame one row longer than the current one, a size that cannot be
// compared pixel for pixel.
enum class Previous { absent, other_length, same_length };

struct ChangeCase {
    const char* name;
    Previous previous;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> touched;  // pixels changed in current
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;  // tile origins, in order
};

class ChangedTiles : public testing::TestWithParam<ChangeCase> {};

// A 200 x 130 frame: a 4 x 3 grid whose last column is 8 pixels wide and last row 2 tall.
TEST_P(ChangedTiles, OnlyTilesThatDifferAreSent) {
    constexpr std::uint64_t width = 200;
    constexpr std::uint64_t height = 130;
    const ChangeCase& c = GetParam();
    Bytes before = test::make_frame(width, height, 3);
    Bytes current = before;
    // touch_pixel adds 1 to each of the pixel's four bytes, so every byte differs from the
    // previous frame.
    for (auto [px, py] : c.touched) {
        test::touch_pixel(current, width, px, py);
    }
    std::optional<std::span<const std::uint8_t>> previous;
    if (c.previous == Previous::other_length) {
        // The resize happens after current was copied, so only the previous frame has the wrong
        // length, and every tile is expected back.
        before.resize(before.size() + 4 * width);
    }
    if (c.previous != Previous::absent) {
        // The span refers to `before`, which must stay alive and unresized until encode_tiles
        // returns.
        previous = before;
    }

    const std::vector<Tile> tiles = encode_tiles(previous, current, width, height);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> origins;
    for (const Tile& t : tiles) {
        origins.emplace_back(t.x, t.y);
    }
    EXPECT_EQ(origins, c.expected);
    expect_tiles_hold_frame(tiles, current, width, height);
}

// The 4 x 3 grid of the 200 x 130 frame, in row-major order.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> every_tile = {
    {0, 0},  {64, 0},  {128, 0},  {192, 0},  {0, 64},  {64, 64},
    {128, 64}, {192, 64}, {0, 128}, {64, 128}, {128, 128}, {192, 128}};

// Each touched pixel maps to the tile at (x / 64 * 64, y / 64 * 64), e.g. (70, 63) to (64, 0) and
// (127, 64) to (64, 64). In the scan-order case the pixels are given in the order (128, 64), (0,
// 64), (0, 0), yet the tiles must come back sorted by scan order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedTiles,
    testing::Values(
        ChangeCase{"no_previous", Previous::absent, {}, every_tile},
        ChangeCase{"no_previous_and_changes", Previous::absent, {{5, 5}}, every_tile},
        ChangeCase{"previous_of_other_length", Previous::other_length, {}, every_tile},
        ChangeCase{"identical", Previous::same_length, {}, {}},
        ChangeCase{"first_pixel", Previous::same_length, {{0, 0}}, {{0, 0}}},
        ChangeCase{"last_row_of_a_tile", Previous::same_length, {{70, 63}}, {{64, 0}}},
        ChangeCase{"last_column_of_a_tile", Previous::same_length, {{127, 64}}, {{64, 64}}},
        ChangeCase{"last_pixel_of_frame", Previous::same_length, {{199, 129}}, {{192, 128}}},
        ChangeCase{"narrow_last_column", Previous::same_length, {{195, 10}}, {{192, 0}}},
        ChangeCase{"two_tiles_come_in_scan_order",
                   Previous::same_length,
                   {{150, 100}, {5, 120}, {3, 3}},
                   {{0, 0}, {0, 64}, {128, 64}}},
        ChangeCase{"same_tile_twice", Previous::same_length, {{1, 1}, {62, 62}}, {{0, 0}}}),
    [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// One 64 x 64 frame is a single tile, so a change in any one byte must return that tile holding
// the whole current frame.
TEST(EncodeTiles, ChangeInAnyOneByteOfAPixelIsFound) {
    constexpr std::uint64_t width = 64;
    constexpr std::uint64_t height = 64;
    const Bytes before = test::make_frame(width, height, 1);
    for (std::size_t byte = 0; byte < 4; ++byte) {
        Bytes current = before;
        // (63 * 64 + 63) * 4 = 16380, the last pixel, with one bit flipped in byte 0, 1, 2 or 3.
        current[(63 * width + 63) * 4 + byte] ^= 0x01;
        const std::vector<Tile> tiles = encode_tiles(std::span(before), current, width, height);
        ASSERT_EQ(tiles.size(), 1u) << "byte " << byte;
        EXPECT_EQ(test::unpack(tiles[0].data), current) << "byte " << byte;
    }
}

// The size precondition is the caller's; breaking it must not read past the frame.
TEST(EncodeTiles, FrameOfWrongSizeYieldsNothing) {
    const Bytes frame = test::make_frame(10, 10, 1);
    EXPECT_TRUE(encode_tiles(std::nullopt, frame, 10, 11).empty());
    EXPECT_TRUE(encode_tiles(std::nullopt, frame, 11, 10).empty());
    // The product wraps to 4 bytes rather than the frame's 400, and the call must still return
    // nothing.
    EXPECT_TRUE(encode_tiles(std::nullopt, frame, UINT64_MAX, UINT64_MAX).empty());
    // width * height * 4 wraps around to exactly the frame's 400 bytes.
    EXPECT_TRUE(encode_tiles(std::nullopt, frame, (std::uint64_t{1} << 62) + 25, 4).empty());
}

// The viewer's copy, built from a first frame and then only from changed tiles, follows the host.
TEST(EncodeTiles, RoundTripThroughApplyRebuildsEveryFrame) {
    // Neither side is a multiple of 64: the last column is 333 - 320 = 13 pixels wide and the last
    // row 150 - 128 = 22 pixels tall.
    constexpr std::uint64_t width = 333;
    constexpr std::uint64_t height = 150;
    // The viewer starts all zero; step 0 has no previous frame, so every tile is sent and must
    // overwrite all of it.
    Bytes viewer(width * height * 4, 0);
    Bytes previous;
    Bytes current = test::make_frame(width, height, 1);
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step > 0) {
            // Starting from the previous frame means only the touched pixels differ, unless step 3
            // replaces the frame.
            current = previous;
            // A different scatter of changes each step, plus a whole new frame on step 3.
            for (std::uint64_t k = 0; k < 5; ++k) {
                // Positions shift with the step and the delta is the step number, which is never
                // zero here.
                test::touch_pixel(current, width, (k * 97 + step * 41) % width,
                                  (k * 53 + step * 29) % height, static_cast<std::uint8_t>(step));
            }
            if (step == 3) {
                current = test::make_frame(width, height, 9);
            }
        }
        std::optional<std::span<const std::uint8_t>> prev;
        if (step > 0) {
            prev = previous;
        }
        const std::vector<Tile> tiles = encode_tiles(prev, current, width, height);
        apply_tiles(viewer, width, tiles);
        // ASSERT stops at the first wrong step, because every later step builds on the viewer's
        // copy.
        ASSERT_EQ(viewer, current);
        previous = current;
    }
}

}  // namespace
}  // namespace zumar
