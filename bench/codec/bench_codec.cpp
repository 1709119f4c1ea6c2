// The tile codec on recorded 1920 x 1080 screens (tests/data: a desktop with text, and a
// photograph-like picture), each figure beside the baseline it is judged against, in one run:
//   BM_EncodeAllTiles          vs BM_Lz4CompressTiles    (LZ4_compress_default over the same tiles)
//   BM_EncodeIdentical         vs BM_Memcmp              (one memcmp of the whole frame)
//   BM_EncodeOneChangedPixel      (the common case between two captures)
//   BM_ApplyAllTiles           vs BM_Lz4DecompressTiles  (LZ4_decompress_safe of the same tiles)
// The PNG screens are turned into RGBA pixels once at start by ImageMagick's convert.
// ZUMAR_SCREENS_DIR in the environment replaces the built-in folder of the screens.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace zumar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each screen is one decoded PNG: pixels holds width * height * 4 bytes of RGBA, row after row
// with no padding, and name is what the benchmark names end in.
struct Screen {
    std::string name;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Bytes pixels;
};

// Closes the popen stream on every return path of load_screen, including the early failures.
struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

// Reads a PNG through `convert ... pam:-`: a short text header with the size, then RGBA bytes.
bool load_screen(const std::string& dir, const std::string& name, Screen& out) {
    // The options -depth 8 -alpha on ask for 8-bit samples with an alpha channel, which is why the
    // header check below expects DEPTH 4 and MAXVAL 255; the error output of convert is dropped,
    // so a missing file shows up only as a header that fails to parse.
    const std::string command =
        "convert '" + dir + "/" + name + ".png' -depth 8 -alpha on pam:- 2>/dev/null";
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        return false;
    }
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned depth = 0;
    unsigned maxval = 0;
    char tupltype[32] = {};
    // Each space in the format matches any run of whitespace, including the newlines between
    // header lines. All five fields must parse, sizes are capped at 16384 (at most 16384 * 16384 *
    // 4 = 1 GiB of pixels), and the single newline after ENDHDR is consumed so the next read
    // starts at the first pixel byte.
    if (std::fscanf(pipe.get(), "P7 WIDTH %lu HEIGHT %lu DEPTH %u MAXVAL %u TUPLTYPE %31s ENDHDR",
                    &width, &height, &depth, &maxval, tupltype) != 5 ||
        depth != 4 || maxval != 255 || width == 0 || height == 0 || width > 16384 ||
        height > 16384 || std::fgetc(pipe.get()) != '\n') {
        return false;
    }
    out.name = name;
    out.width = width;
    out.height = height;
    out.pixels.resize(width * height * 4);
    // A short read, such as convert stopping partway through, makes the load fail instead of
    // leaving a partly filled frame.
    return std::fread(out.pixels.data(), 1, out.pixels.size(), pipe.get()) == out.pixels.size();
}

// The tiles of the grid gathered into their own contiguous buffers, as the encoder feeds LZ4.
std::vector<Bytes> gather_tiles(const Screen& s) {
    std::vector<Bytes> tiles;
    // Tiles go left to right within a band, bands top to bottom. At the right and bottom edges w
    // and h shrink to what remains, so edge tiles are smaller than TILE_SIZE squared.
    for (std::uint64_t y = 0; y < s.height; y += TILE_SIZE) {
        for (std::uint64_t x = 0; x < s.width; x += TILE_SIZE) {
            const std::uint64_t w = std::min<std::uint64_t>(TILE_SIZE, s.width - x);
            const std::uint64_t h = std::min<std::uint64_t>(TILE_SIZE, s.height - y);
            Bytes& t = tiles.emplace_back();
            for (std::uint64_t i = 0; i < h; ++i) {
                // Each tile row starts at byte ((y + i) * width + x) * 4 of the frame, and w * 4
                // bytes are appended, so a tile buffer is w * h * 4 bytes packed without the
                // frame's stride.
                const auto* row = s.pixels.data() + ((y + i) * s.width + x) * 4;
                t.insert(t.end(), row, row + w * 4);
            }
        }
    }
    return tiles;
}

// The whole frame's size counts as processed per iteration, even when few tiles change, so the
// rates of all benchmarks are comparable frame for frame.
void set_bytes(benchmark::State& state, const Screen& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.pixels.size()));
}

void encode_all(benchmark::State& state, const Screen& s) {
    std::size_t packed = 0;
    for (auto _ : state) {
        std::vector<Tile> tiles = encode_tiles(std::nullopt, s.pixels, s.width, s.height);
        packed = 0;
        for (const Tile& t : tiles) {
            packed += t.data.size();
        }
        benchmark::DoNotOptimize(tiles.data());
    }
    set_bytes(state, s);
    // Uses the tile sizes from the last iteration; for example, 2,073,600 packed bytes of a 1920 x
    // 1080 frame (8,294,400 bytes) give 0.25.
    state.counters["packed_ratio"] = static_cast<double>(packed) / s.pixels.size();
}

void lz4_compress_tiles(benchmark::State& state, const Screen& s) {
    const std::vector<Bytes> tiles = gather_tiles(s);
    // Sized for a full tile, the largest input, so the same buffer also fits every smaller edge
    // tile.
    std::vector<char> out(LZ4_compressBound(TILE_SIZE * TILE_SIZE * 4));
    for (auto _ : state) {
        for (const Bytes& t : tiles) {
            const int n = LZ4_compress_default(reinterpret_cast<const char*>(t.data()),
                                               out.data(), static_cast<int>(t.size()),
                                               static_cast<int>(out.size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    set_bytes(state, s);
}

void encode_one_changed_pixel(benchmark::State& state, const Screen& s) {
    const Bytes previous = s.pixels;
    Bytes current = s.pixels;
    // Flips every bit of the first byte of the centre pixel, so it differs whatever its value; for
    // 1920 x 1080 that is pixel (960, 540), byte (540 * 1920 + 960) * 4 = 4,151,040.
    current[((s.height / 2) * s.width + s.width / 2) * 4] ^= 0xFF;
    std::size_t count = 0;
    for (auto _ : state) {
        std::vector<Tile> tiles = encode_tiles(std::span(previous), current, s.width, s.height);
        count = tiles.size();
        benchmark::DoNotOptimize(tiles.data());
    }
    set_bytes(state, s);
    state.counters["tiles"] = static_cast<double>(count);
}

void encode_identical(benchmark::State& state, const Screen& s) {
    // A separate buffer with the same bytes, so the encoder reads two distinct memories, as
    // memcmp_frame does.
    const Bytes previous = s.pixels;
    std::size_t count = 0;
    for (auto _ : state) {
        std::vector<Tile> tiles = encode_tiles(std::span(previous), s.pixels, s.width, s.height);
        count = tiles.size();
        benchmark::DoNotOptimize(tiles.data());
    }
    set_bytes(state, s);
    state.counters["tiles"] = static_cast<double>(count);
}

void memcmp_frame(benchmark::State& state, const Screen& s) {
    const Bytes previous = s.pixels;
    for (auto _ : state) {
        // The frames are equal, so memcmp cannot stop early and reads the full length of both
        // buffers.
        int r = std::memcmp(previous.data(), s.pixels.data(), s.pixels.size());
        benchmark::DoNotOptimize(r);
    }
    set_bytes(state, s);
}

void apply_all(benchmark::State& state, const Screen& s) {
    // Encoding happens once, before the timed loop, so only apply_tiles is measured; target starts
    // zeroed.
    const std::vector<Tile> tiles = encode_tiles(std::nullopt, s.pixels, s.width, s.height);
    Bytes target(s.pixels.size());
    for (auto _ : state) {
        apply_tiles(target, s.width, tiles);
        benchmark::ClobberMemory();
    }
    set_bytes(state, s);
    // Checked after timing: if the rebuilt frame differs from the source, the benchmark is marked
    // as failed.
    if (target != s.pixels) {
        state.SkipWithError("apply_tiles did not rebuild the frame");
    }
}

void lz4_decompress_tiles(benchmark::State& state, const Screen& s) {
    const std::vector<Tile> tiles = encode_tiles(std::nullopt, s.pixels, s.width, s.height);
    std::vector<char> out(TILE_SIZE * TILE_SIZE * 4);
    for (auto _ : state) {
        for (const Tile& t : tiles) {
            // The first 4 bytes of each tile's data are skipped, and the rest is passed to LZ4 as
            // one compressed block; out is sized for a full tile.
            const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(t.data.data() + 4),
                                              out.data(), static_cast<int>(t.data.size() - 4),
                                              static_cast<int>(out.size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    set_bytes(state, s);
}

}  // namespace
}  // namespace zumar

int main(int argc, char** argv) {
    using namespace zumar;
    const char* env_dir = std::getenv("ZUMAR_SCREENS_DIR");
    // An empty ZUMAR_SCREENS_DIR counts as unset and falls back to the built-in ZUMAR_SCREENS_DIR
    // path.
    const std::string dir = env_dir != nullptr && *env_dir != '\0' ? env_dir : ZUMAR_SCREENS_DIR;
    // Kept alive for the whole run: the benchmarks hold references to them.
    static std::vector<Screen> screens;
    // If either screen fails to load, the program exits with 1 before registering any benchmark.
    for (const char* name : {"desktop", "photo"}) {
        Screen s;
        if (!load_screen(dir, name, s)) {
            std::fprintf(stderr, "bench_codec: cannot read %s/%s.png (needs ImageMagick)\n",
                         dir.c_str(), name);
            return 1;
        }
        screens.push_back(std::move(s));
    }
    struct Entry {
        const char* name;
        void (*run)(benchmark::State&, const Screen&);
    };
    const Entry entries[] = {
        {"BM_EncodeAllTiles", encode_all},
        {"BM_Lz4CompressTiles", lz4_compress_tiles},
        {"BM_EncodeIdentical", encode_identical},
        {"BM_Memcmp", memcmp_frame},
        {"BM_EncodeOneChangedPixel", encode_one_changed_pixel},
        {"BM_ApplyAllTiles", apply_all},
        {"BM_Lz4DecompressTiles", lz4_decompress_tiles},
    };
    // 2 screens by 7 entries give 14 benchmarks, named like BM_Memcmp/photo. For each screen they
    // are registered in table order, so each figure sits next to its baseline.
    for (const Screen& s : screens) {
        for (const Entry& e : entries) {
            benchmark::RegisterBenchmark((std::string(e.name) + "/" + s.name).c_str(), e.run, s)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // Registration happens before Initialize. Any command-line flag the library did not consume is
    // reported, and the program exits with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
