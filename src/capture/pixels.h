// Pixel conversion for screen capture: the 32-bit B, G, R, X pixels X servers (and most capture
// facilities) deliver, into the frame format of the codec (R, G, B, A with A = 255). Plain loops
// with no window-system calls, so the tests and benchmarks use them without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zumar {

// Converts `pixels` pixels from src (B, G, R, X bytes each) into dst (R, G, B, 255). src and dst
// hold at least pixels * 4 bytes and do not overlap. Any thread; no locks.
void convert_bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// Brings rows first_row..end_row-1 of the RGBA frame dst (width * 4 bytes per row, rows packed)
// up to date with the same rows of the B, G, R, X image src (src_stride bytes per row, at least
// width * 4): only rows whose converted pixels differ are written. Returns whether any row
// differed. Rows past the end of dst are ignored. The caller holds dst's lock; no other locks.
bool update_rgba_rows(const std::uint8_t* src, std::size_t src_stride, std::span<std::uint8_t> dst,
                      std::size_t width, std::size_t first_row, std::size_t end_row);

} // namespace zumar
