// Every tile encode_tiles makes must decode with a standard LZ4 block decoder that shares no
// code with ours: the python lz4 module, run as a separate process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/codec.h"
#include "codec_test_util.h"

namespace zumar {
namespace {

using test::Bytes;

// Little-endian, the same byte order as the length prefix in pack.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::uint32_t get_u32(const Bytes& in, std::size_t pos) {
    return in[pos] | in[pos + 1] << 8 | in[pos + 2] << 16 |
           static_cast<std::uint32_t>(in[pos + 3]) << 24;
}

struct Sample {
    std::uint64_t width;
    std::uint64_t height;
    Bytes frame;
};

// Each tile goes to the script as five u32 values (x, y, w, h, data size) followed by its data.
// Each answer is read back as a u32 length followed by that many decoded bytes, with 0xFFFFFFFF
// marking a tile that failed to decode.
TEST(IndependentDecoder, EveryEncodedTileDecodesToItsPixels) {
    std::vector<Sample> samples;
    samples.push_back({200, 130, test::make_frame(200, 130, 11)});  // noise, gradient, flat
    samples.push_back({100, 70, Bytes(100 * 70 * 4, 0)});           // one long match per tile
    samples.push_back({3, 2, test::make_frame(3, 2, 5)});           // shorter than LZ4's tail

    Bytes request;
    std::vector<Bytes> expected;
    for (const Sample& s : samples) {
        for (const Tile& t : encode_tiles(std::nullopt, s.frame, s.width, s.height)) {
            for (std::uint32_t v : {t.x, t.y, t.w, t.h, static_cast<std::uint32_t>(t.data.size())}) {
                put_u32(request, v);
            }
            request.insert(request.end(), t.data.begin(), t.data.end());
            expected.push_back(test::crop(s.frame, s.width, t));
        }
    }
    // 200 x 130 gives 4 x 3 = 12 tiles, 100 x 70 gives 2 x 2 = 4, and 3 x 2 gives 1.
    ASSERT_EQ(expected.size(), 12u + 4u + 1u);

    const std::string dir = testing::TempDir();
    // The process id in the file name keeps test processes that run at the same time apart.
    const std::string in_path = dir + "codec_tiles_" + std::to_string(::getpid()) + ".bin";
    const std::string out_path = in_path + ".decoded";
    {
        std::ofstream f(in_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(request.data()),
                static_cast<std::streamsize>(request.size()));
        ASSERT_TRUE(f.good());
    }
    const std::string command = std::string("'") + ZUMAR_LZ4_PYTHON + "' '" +
                                ZUMAR_LZ4_DECODE_SCRIPT + "' '" + in_path + "' '" + out_path + "'";
    const int status = std::system(command.c_str());
    // The input file is removed before the status is checked, so a failed run does not leave it
    // behind.
    std::remove(in_path.c_str());
    ASSERT_EQ(status, 0) << command << " (needs python3 with the lz4 module)";

    std::ifstream f(out_path, std::ios::binary);
    const Bytes reply{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::remove(out_path.c_str());

    std::size_t pos = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // Each read is bounded by the reply's size first, so a short reply fails the test rather
        // than reading past it.
        ASSERT_LE(pos + 4, reply.size()) << "no answer for tile " << k;
        const std::uint32_t n = get_u32(reply, pos);
        pos += 4;
        ASSERT_NE(n, 0xFFFFFFFFu) << "tile " << k << " does not decode";
        ASSERT_EQ(n, expected[k].size()) << "tile " << k;
        ASSERT_LE(pos + n, reply.size());
        EXPECT_TRUE(std::equal(expected[k].begin(), expected[k].end(), reply.begin() + pos))
            << "tile " << k;
        pos += n;
    }
    // The reply must end right after the last tile, with no extra answers.
    EXPECT_EQ(pos, reply.size());
}

}  // namespace
}  // namespace zumar
