// The capture's pixel loops, checked against a plain byte-by-byte reference.
#include "capture/pixels.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace zumar {
namespace {

// B, G, R, X bytes of a pixel that varies with its position and keeps red and blue apart.
void put_bgrx(std::uint8_t* p, std::size_t i) {
    // Each byte uses its own multiplier, so every channel gets a distinct value and any swapped or
    // dropped byte shows up; for example, i = 1 gives B 8, G 15, R 32, X 3.
    p[0] = std::uint8_t(i * 7 + 1);
    p[1] = std::uint8_t(i * 13 + 2);
    p[2] = std::uint8_t(i * 29 + 3);
    p[3] = std::uint8_t(i * 3); // whatever the server leaves there; must not leak into alpha
}

// Steps each row by `stride`, so padding past `width * 4` is skipped. Each pixel is emitted as
// bytes 2, 1, 0 and then 255, and the X byte is ignored, which gives a packed result of `width *
// height * 4` bytes.
std::vector<std::uint8_t> reference_rgba(const std::uint8_t* src, std::size_t stride,
                                         std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> out;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = src + y * stride + x * 4;
            out.insert(out.end(), {p[2], p[1], p[0], 255});
        }
    }
    return out;
}

// The X bytes 0xFF and 0x7F check that alpha comes out as 255 whatever the fourth input byte
// holds.
TEST(ConvertBgrxToRgba, SwapsRedAndBlueAndMakesAlphaOpaque) {
    struct Case {
        std::uint8_t in[4];
        std::uint8_t out[4];
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 255}},
        {{1, 2, 3, 0}, {3, 2, 1, 255}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 255}},
        {{0x10, 0x80, 0xF0, 0x7F}, {0xF0, 0x80, 0x10, 255}},
    };
    for (const Case& c : cases) {
        std::uint8_t out[4] = {};
        // The count is in pixels, not bytes, so 1 converts the four bytes of `c.in`.
        convert_bgrx_to_rgba(c.in, out, 1);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4),
                  std::vector<std::uint8_t>(c.out, c.out + 4));
    }
}

TEST(ConvertBgrxToRgba, EveryLengthMatchesTheReferenceAndWritesNoFurther) {
    // Lengths around the vector widths, so the loop's tail is exercised too.
    for (std::size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 33u, 1920u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> src(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            put_bgrx(&src[i * 4], i);
        }
        // Eight extra guard bytes of 0xAB follow the `n * 4` output bytes; any write past the end
        // changes them.
        std::vector<std::uint8_t> dst(n * 4 + 8, 0xAB);
        convert_bgrx_to_rgba(src.data(), dst.data(), n);
        // A stride of `n * 4` with height 1 treats the whole source as one unpadded row.
        std::vector<std::uint8_t> want = reference_rgba(src.data(), n * 4, n, 1);
        // The same guard bytes are appended to `want`, so the comparison also proves the guard is
        // untouched.
        want.resize(n * 4 + 8, 0xAB);
        EXPECT_EQ(dst, want);
    }
}

TEST(UpdateRgbaRows, WritesOnlyTheRowsAskedForAndReportsChange) {
    constexpr std::size_t W = 1100; // wider than one conversion chunk
    constexpr std::size_t H = 6;
    constexpr std::size_t STRIDE = W * 4 + 64; // padded rows, as some servers deliver them

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change; // applied to the source
        std::size_t first, end;
        bool changed;
        bool dst_follows_source; // else dst keeps the old picture
    };
    // Flips bit 0x40 of the red byte (offset 2) of pixel (x, y), a byte that reaches the RGBA
    // output; for example, poke(600, 3) changes `src[3 * STRIDE + 2402]`.
    auto poke = [](std::size_t x, std::size_t y) {
        return [x, y](std::vector<std::uint8_t>& src) { src[y * STRIDE + x * 4 + 2] ^= 0x40; };
    };
    // Rows are the half-open range [first, end). A change in row 3 with range 0..3 is unseen, so
    // the result is false and `dst` keeps the old picture; an end of H + 50 behaves as H.
    const Case cases[] = {
        {"nothing changed", [](auto&) {}, 0, H, false, true},
        {"padding and X byte only",
         [](auto& src) {
             // `STRIDE - 1` is the last padding byte of row 0 and `src[3]` is pixel 0's X byte;
             // neither appears in RGBA, so no change may be reported.
             src[STRIDE - 1] ^= 0xFF;
             src[3] ^= 0xFF;
         },
         0, H, false, true},
        {"first pixel", poke(0, 0), 0, H, true, true},
        {"last pixel, last chunk", poke(W - 1, H - 1), 0, H, true, true},
        {"inside the rows asked for", poke(600, 3), 3, 4, true, true},
        {"outside the rows asked for", poke(600, 3), 0, 3, false, false},
        {"end past the frame is clamped", poke(5, H - 1), 2, H + 50, true, true},
        {"empty range", poke(5, 2), 4, 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source is rebuilt for every case, so one case's change never carries into the next.
        std::vector<std::uint8_t> src(STRIDE * H);
        for (std::size_t y = 0; y < H; ++y) {
            for (std::size_t x = 0; x < W; ++x) {
                put_bgrx(&src[y * STRIDE + x * 4], y * W + x);
            }
        }
        // `dst` starts as the converted source: the previous picture that `update_rgba_rows`
        // compares against.
        std::vector<std::uint8_t> dst = reference_rgba(src.data(), STRIDE, W, H);
        const std::vector<std::uint8_t> old = dst;
        c.change(src);
        EXPECT_EQ(update_rgba_rows(src.data(), STRIDE, dst, W, c.first, c.end), c.changed);
        EXPECT_EQ(dst, c.dst_follows_source ? reference_rgba(src.data(), STRIDE, W, H) : old);
    }
}

// With width 0 and an empty `dst`, rows 0..1 hold no pixels, so nothing can differ and nothing is
// written.
TEST(UpdateRgbaRows, ZeroWidthChangesNothing) {
    std::uint8_t src[4] = {1, 2, 3, 4};
    std::vector<std::uint8_t> dst;
    EXPECT_FALSE(update_rgba_rows(src, 4, dst, 0, 0, 1));
}

} // namespace
} // namespace zumar
