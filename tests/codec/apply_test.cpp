// apply_tiles: what reaches the target from good, short, damaged and misplaced tiles.
#include <gtest/gtest.h>

#include <string>

#include "codec/codec.h"
#include "codec_test_util.h"

namespace zumar {
namespace {

using test::Bytes;

// The target is 8 x 6 pixels (192 bytes) followed by guard bytes that must never change.
constexpr std::uint64_t W = 8;
// 192 bytes, and exactly this many are handed to apply_tiles, so any write that strays past the
// frame lands in the guard bytes behind it and shows up as a mismatch.
constexpr std::size_t L = W * 6 * 4;
constexpr std::size_t GUARD = 64;
constexpr std::uint8_t FILL = 0xEE;
constexpr std::uint8_t GUARD_FILL = 0x5A;

// Byte offset of pixel (x, y) in the W-wide target, e.g. px(1, 2) = (2 * 8 + 1) * 4 = 68.
constexpr std::size_t px(std::size_t x, std::size_t y) { return (y * W + x) * 4; }

// Bytes differ between seeds and between neighbours (step 7), wrapping modulo 256, so a misplaced
// or shifted copy changes the result.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(seed * 16 + i * 7 + 1);
    }
    return out;
}

// Prefixes an arbitrary, uncompressed block with a little-endian 32-bit length, e.g. 16 gives 16,
// 0, 0, 0, so damaged data can announce one length and hold something else.
Bytes with_length(std::uint32_t announced, const Bytes& block) {
    Bytes out(4 + block.size());
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(announced >> (8 * i));
    }
    std::copy(block.begin(), block.end(), out.begin() + 4);
    return out;
}

// Expected effect: payload bytes [src, src + len) of tile `tile` land at target byte `dst`.
struct Write {
    std::size_t tile;
    std::size_t src;
    std::size_t dst;
    std::size_t len;
};

// width defaults to the target's real width; the wrap cases replace it with huge values while the
// target stays 192 bytes.
struct ApplyCase {
    const char* name;
    std::vector<Tile> tiles;
    std::vector<Bytes> payloads;  // what each tile's data decodes to (unused when skipped)
    std::vector<Write> writes;
    std::uint64_t width = W;
};

Tile tile(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Bytes data) {
    return Tile{x, y, w, h, std::move(data)};
}

std::vector<ApplyCase> apply_cases() {
    const Bytes p16 = pattern(16, 1);
    const Bytes p20 = pattern(20, 2);
    const Bytes p24 = pattern(24, 3);
    const Bytes p32 = pattern(32, 4);
    const Bytes p4 = pattern(4, 5);
    const Bytes p8 = pattern(8, 6);
    const Bytes p192 = pattern(192, 7);
    // 2^61, the base of the widths whose byte arithmetic overflows 64 bits.
    constexpr std::uint64_t big = std::uint64_t{1} << 61;
    // Writes are raw byte offsets with a row stride of W * 4, so for example a tile at x = 6 that
    // is 4 wide puts 16 bytes at px(6, 1), which spills into row 2. A 2 x 3 tile decoding to 20
    // bytes gets only two 8-byte rows, and its 4 leftover bytes are dropped. A tile starting at y
    // = 4 keeps only rows 4 and 5 of a 6-row frame.
    return {
        {"whole_tile", {tile(1, 1, 2, 2, test::pack(p16))}, {p16},
         {{0, 0, px(1, 1), 8}, {0, 8, px(1, 2), 8}}},
        {"empty_list", {}, {}, {}},
        {"three_byte_data_skipped_others_applied",
         {tile(0, 0, 2, 2, {16, 0, 0}), tile(7, 5, 1, 1, test::pack(p4))},
         {{}, p4},
         {{1, 0, px(7, 5), 4}}},
        {"truncated_block_skipped_others_applied",
         {tile(0, 0, 2, 2, with_length(16, {0xF0})), tile(7, 5, 1, 1, test::pack(p4))},
         {{}, p4},
         {{1, 0, px(7, 5), 4}}},
        {"match_before_start_skipped",
         {tile(0, 0, 2, 2, with_length(16, {0x1F, 0x41, 0x09, 0x00, 0x00})),
          tile(7, 5, 1, 1, test::pack(p4))},
         {{}, p4},
         {{1, 0, px(7, 5), 4}}},
        {"length_only_skipped", {tile(0, 0, 2, 2, with_length(16, {}))}, {{}}, {}},
        {"short_data_writes_complete_rows_only", {tile(0, 0, 2, 3, test::pack(p20))}, {p20},
         {{0, 0, px(0, 0), 8}, {0, 8, px(0, 1), 8}}},
        {"block_longer_than_announced_skipped", {tile(0, 0, 2, 3, test::pack(p24, 16))}, {p24},
         {}},
        {"block_longer_than_rectangle_skipped", {tile(0, 0, 2, 2, test::pack(p32))}, {p32}, {}},
        {"huge_announced_length_still_applies", {tile(3, 0, 2, 2, test::pack(p16, 0xFFFFFFFF))},
         {p16},
         {{0, 0, px(3, 0), 8}, {0, 8, px(3, 1), 8}}},
        {"rows_past_frame_end_dropped", {tile(2, 4, 3, 4, test::pack(pattern(48, 8)))},
         {pattern(48, 8)},
         {{0, 0, px(2, 4), 12}, {0, 12, px(2, 5), 12}}},
        {"right_overhang_runs_into_next_row", {tile(6, 1, 4, 2, test::pack(p32))}, {p32},
         {{0, 0, px(6, 1), 16}, {0, 16, px(6, 2), 16}}},
        {"overhang_past_frame_end_dropped", {tile(6, 5, 4, 1, test::pack(p16))}, {p16}, {}},
        {"x_far_outside_skipped", {tile(0xFFFFFFFF, 0, 1, 1, test::pack(p4))}, {p4}, {}},
        {"y_far_outside_skipped", {tile(0, 0xFFFFFFFF, 1, 1, test::pack(p4))}, {p4}, {}},
        // (2 * 2^61 + 1) * 4 is 2^64 + 4: unchecked, it would land on byte 4.
        {"offset_that_wraps_skipped", {tile(1, 2, 1, 1, test::pack(p4))}, {p4}, {}, big},
        // 2 * 2^63 is 2^64: unchecked, y * width would be 0.
        {"row_times_width_that_wraps_skipped", {tile(1, 2, 1, 1, test::pack(p4))}, {p4}, {},
         big << 2},
        {"stride_that_wraps_stops_after_first_row", {tile(1, 0, 1, 2, test::pack(p8))}, {p8},
         {{0, 0, px(1, 0), 4}}, (big << 1) + 1},
        {"zero_height_changes_nothing", {tile(0, 0, 2, 0, test::pack(p16))}, {p16}, {}},
        {"zero_width_changes_nothing", {tile(0, 0, 0, 2, test::pack(p16))}, {p16}, {}},
        {"later_tile_overwrites_earlier",
         {tile(0, 0, 2, 1, test::pack(p8)), tile(1, 0, 1, 1, test::pack(p4))},
         {p8, p4},
         {{0, 0, px(0, 0), 8}, {1, 0, px(1, 0), 4}}},
        {"rectangle_taller_than_a_tile_fills_to_frame_end",
         {tile(0, 0, 8, 100, test::pack(p192))},
         {p192},
         {{0, 0, 0, L}}},
    };
}

class ApplyTiles : public testing::TestWithParam<ApplyCase> {};

// The buffer is L bytes of FILL followed by GUARD bytes of GUARD_FILL, and the expected image
// applies each Write to a copy of it, so unlisted bytes, guard included, must stay as they were.
TEST_P(ApplyTiles, WritesExactlyTheRowsThatFit) {
    const ApplyCase& c = GetParam();
    Bytes buffer(L + GUARD, GUARD_FILL);
    std::fill(buffer.begin(), buffer.begin() + L, FILL);
    Bytes expected = buffer;
    for (const Write& w : c.writes) {
        // at() throws if a Write names a tile without a payload, which surfaces a broken case
        // instead of reading out of range.
        const Bytes& payload = c.payloads.at(w.tile);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(w.src), w.len,
                    expected.begin() + static_cast<std::ptrdiff_t>(w.dst));
    }

    // first(L) hides the guard bytes from apply_tiles, so only the frame's 192 bytes are a legal
    // destination.
    apply_tiles(std::span(buffer).first(L), c.width, c.tiles);

    EXPECT_EQ(buffer, expected);
}

// Test names come from each case's name, so the names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTiles, testing::ValuesIn(apply_cases()),
    [](const testing::TestParamInfo<ApplyCase>& p) { return std::string(p.param.name); });

// All three tiles announce 0xFFFFFFFF bytes, and the third also has a huge rectangle. A nonzero
// count would mean that apply_tiles sized a buffer from those values on this thread.
TEST(ApplyTiles, AnnouncedLengthNeverBecomesAnAllocation) {
    Bytes target(L, FILL);
    const std::vector<Tile> tiles = {
        tile(0, 0, 2, 2, test::pack(pattern(16, 1), 0xFFFFFFFF)),
        tile(0, 0, 64, 64, with_length(0xFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF})),
        tile(0, 0, 0xFFFFFFFF, 0xFFFFFFFF, test::pack(pattern(64, 2), 0xFFFFFFFF)),
    };
    const std::size_t allocated = test::bytes_allocated_by([&] { apply_tiles(target, W, tiles); });
    // Zero bytes from operator new on this thread while apply_tiles ran.
    EXPECT_EQ(allocated, 0u);
    // The first tile was applied, so the call did run past its decoding.
    EXPECT_NE(target[px(0, 0)], FILL);
}

}  // namespace
}  // namespace zumar
