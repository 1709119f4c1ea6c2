#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace zumar {
namespace {

// Every face at every size the interface asks for, in the order the atlas holds them. The first
// entry is the default font.
struct FontEntry {
    FontFace face;
    float size;
};
constexpr std::array<FontEntry, 25> FONT_TABLE = {{
    {FontFace::regular, 12.5f}, {FontFace::regular, 9.0f},  {FontFace::regular, 11.0f},
    {FontFace::regular, 12.0f}, {FontFace::regular, 13.0f}, {FontFace::regular, 14.5f},
    {FontFace::regular, 15.0f}, {FontFace::regular, 17.0f}, {FontFace::regular, 18.0f},
    {FontFace::regular, 20.0f}, {FontFace::regular, 22.0f}, {FontFace::regular, 30.0f},
    {FontFace::bold, 12.5f},    {FontFace::bold, 13.0f},    {FontFace::bold, 15.0f},
    {FontFace::bold, 17.0f},    {FontFace::bold, 18.0f},    {FontFace::bold, 20.0f},
    {FontFace::bold, 22.0f},    {FontFace::bold, 30.0f},    {FontFace::mono, 12.0f},
    {FontFace::mono, 13.0f},    {FontFace::mono, 15.0f},    {FontFace::mono, 22.0f},
    {FontFace::mono, 30.0f},
}};

// Text in the base faces: Latin-1, Russian Cyrillic, dashes, quotes and the ellipsis, №, the
// four arrows and a few mathematical signs (− ≠ ≤ ≥). The atlas reads the array until it is
// built.
constexpr ImWchar TEXT_RANGES[] = {
    0x0020, 0x00FF, 0x0400, 0x045F, 0x2010, 0x2027, 0x2116, 0x2116,
    0x2190, 0x2193, 0x2212, 0x2212, 0x2260, 0x2265, 0xFFFD, 0xFFFD, 0,
};

// Symbols of the labels, taken from Symbola where the base face lacks them (◆ ⏺ ⚙ ⛶ ⧉ ✓ ✕ and
// the pictographs above U+FFFF: 🏠 🖥 🗑), plus a few neighbours pages may want (● ▾ ▸ ⚠ 🔒).
// Only these code points are rasterised: whole symbol blocks at every size would make the atlas
// take seconds to pack.
constexpr ImWchar SYMBOL_RANGES[] = {
    0x21BB, 0x21BB, 0x23FA, 0x23FA, 0x25B8, 0x25B8, 0x25BE, 0x25BE, 0x25C6, 0x25C6,
    0x25CF, 0x25CF, 0x2699, 0x2699, 0x26A0, 0x26A0, 0x26F6, 0x26F6, 0x2713, 0x2713,
    0x2715, 0x2715, 0x29C9, 0x29C9, 0,
};

// Symbola draws its pictographs small beside text of the same size: they are rasterised this
// much larger (on the same baseline) so that they read as icons next to a word.
constexpr ImWchar PICTOGRAPH_RANGES[] = {
    0x1F3E0, 0x1F3E0, 0x1F512, 0x1F512, 0x1F5A5, 0x1F5A5, 0x1F5D1, 0x1F5D1, 0,
};
constexpr float PICTOGRAPH_SCALE = 1.3f;

// The fontconfig pattern of each face.
const char* pattern_of(FontFace face) {
    switch (face) {
    case FontFace::regular:
        return "DejaVu Sans:style=Book:lang=ru";
    case FontFace::bold:
        return "DejaVu Sans:style=Bold:lang=ru";
    case FontFace::mono:
        return "DejaVu Sans Mono:style=Book:lang=ru";
    }
    return "DejaVu Sans";
}

// The whole content of a font file; empty when it cannot be read.
std::vector<char> read_file(const std::string& path) {
    std::vector<char> bytes;
    if (path.empty()) {
        return bytes;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        bytes.clear();
    }
    return bytes;
}

// Adds a font from bytes the caller keeps alive until the atlas is built. The atlas copies font
// data it does not own, once per font: with every size of every face that would be well over a
// hundred megabytes of copying at start-up. So the atlas is told it owns the shared bytes, and
// release_shared_data takes them back before it could free them.
ImFont* add_from_memory(ImFontAtlas* atlas, std::vector<char>& bytes, float size,
                        ImFontConfig config, const ImWchar* ranges) {
    config.FontDataOwnedByAtlas = true;
    return atlas->AddFontFromMemoryTTF(bytes.data(), static_cast<int>(bytes.size()), size, &config,
                                       ranges);
}

// Detaches `bytes` from the atlas's font configurations that use it, so that neither
// ClearInputData nor the atlas's destruction frees memory the caller owns.
void release_shared_data(ImFontAtlas* atlas, const std::vector<char>& bytes) {
    for (ImFontConfig& config : atlas->ConfigData) {
        if (!bytes.empty() && config.FontData == bytes.data()) {
            config.FontData = nullptr;
            config.FontDataSize = 0;
            config.FontDataOwnedByAtlas = false;
        }
    }
}

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

}  // namespace

std::string match_font_file(const std::string& pattern) {
    if (!FcInit()) {
        return {};
    }
    FcPatternPtr pat(FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str())));
    if (!pat) {
        return {};
    }
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    FcPatternPtr match(FcFontMatch(nullptr, pat.get(), &result));
    if (!match) {
        return {};
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return {};
    }
    std::string path(reinterpret_cast<const char*>(file));
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? path : std::string{};
}

std::string load_fonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    std::string missing;

    // Each file is read once and shared by all its sizes; the atlas neither copies nor keeps the
    // bytes (see add_from_memory).
    std::vector<char> symbols = read_file(match_font_file("Symbola"));
    if (symbols.empty()) {
        missing += "Symbola; ";
    }
    std::array<std::vector<char>, 3> faces;
    for (FontFace face : {FontFace::regular, FontFace::bold, FontFace::mono}) {
        auto& bytes = faces[static_cast<std::size_t>(face)];
        bytes = read_file(match_font_file(pattern_of(face)));
        if (bytes.empty()) {
            missing += std::string(pattern_of(face)) + "; ";
        }
    }

    for (const FontEntry& entry : FONT_TABLE) {
        auto& bytes = faces[static_cast<std::size_t>(entry.face)];
        if (!bytes.empty()) {
            add_from_memory(atlas, bytes, entry.size, ImFontConfig(), TEXT_RANGES);
        } else {
            ImFontConfig config;
            config.SizePixels = entry.size;
            atlas->AddFontDefault(&config);
        }
        // The monospace text (IDs, passwords) carries no symbols.
        if (!symbols.empty() && entry.face != FontFace::mono) {
            ImFontConfig merge;
            merge.MergeMode = true;
            add_from_memory(atlas, symbols, entry.size, merge, SYMBOL_RANGES);
            add_from_memory(atlas, symbols, entry.size * PICTOGRAPH_SCALE, merge,
                            PICTOGRAPH_RANGES);
        }
    }
    atlas->Build();
    release_shared_data(atlas, symbols);
    for (const auto& bytes : faces) {
        release_shared_data(atlas, bytes);
    }
    atlas->ClearInputData();
    return missing;
}

ImFont* font(FontFace face, float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    std::size_t best = FONT_TABLE.size();
    float best_diff = 0;
    for (std::size_t i = 0; i < FONT_TABLE.size(); ++i) {
        if (FONT_TABLE[i].face != face) {
            continue;
        }
        const float diff = std::fabs(FONT_TABLE[i].size - size);
        if (best == FONT_TABLE.size() || diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    if (best >= static_cast<std::size_t>(atlas->Fonts.Size)) {
        return ImGui::GetFont();
    }
    return atlas->Fonts[static_cast<int>(best)];
}

}  // namespace zumar
