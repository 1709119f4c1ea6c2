#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace zumar {
namespace {

// Every size any page, dialog or toolbar asks for.
constexpr std::array<float, 13> SIZES = {9.0f,  11.0f, 12.0f, 12.5f, 13.0f, 14.5f, 15.0f,
                                         17.0f, 18.0f, 20.0f, 22.0f, 26.0f, 30.0f};

// Text in the base faces: Latin-1, Cyrillic, general punctuation (— – …), arrows (→ ↻) and the
// mathematical operators (− ≤ ≠). The array is read by the atlas until it is built.
constexpr ImWchar TEXT_RANGES[] = {
    0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0xFFFD, 0xFFFD, 0,
};

// Symbols of the labels, taken from Symbola where the base face lacks them: geometric shapes
// (◆ ● ▾), miscellaneous technical (⏺), miscellaneous symbols and dingbats (⚙ ⛶ ✓ ✕),
// mathematical operators B (⧉) and the pictographs above U+FFFF (🏠 🖥 🗑).
constexpr ImWchar SYMBOL_RANGES[] = {
    0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2600, 0x27BF,
    0x2980, 0x29FF, 0x1F300, 0x1F5FF, 0,
};

struct FaceSpec {
    FontFace face;
    const char* tag;
    const char* pattern;
};

constexpr std::array<FaceSpec, 3> FACES = {{
    {FontFace::regular, "regular", "DejaVu Sans:style=Book:lang=ru"},
    {FontFace::bold, "bold", "DejaVu Sans:style=Bold:lang=ru"},
    {FontFace::mono, "mono", "DejaVu Sans Mono:style=Book:lang=ru"},
}};

const char* tag_of(FontFace face) {
    for (const FaceSpec& spec : FACES) {
        if (spec.face == face) {
            return spec.tag;
        }
    }
    return FACES[0].tag;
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
    const std::string symbols = match_font_file("Symbola");
    if (symbols.empty()) {
        missing += "Symbola; ";
    }

    // The default font is the first one added: regular at the body size comes first.
    std::array<float, SIZES.size()> order = SIZES;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == BODY_SIZE) {
            std::swap(order[i], order[0]);
        }
    }

    for (const FaceSpec& spec : FACES) {
        const std::string file = match_font_file(spec.pattern);
        if (file.empty()) {
            missing += std::string(spec.pattern) + "; ";
        }
        for (float size : order) {
            ImFontConfig config;
            std::snprintf(config.Name, sizeof config.Name, "%s@%.1f", spec.tag, size);
            ImFont* added = nullptr;
            if (!file.empty()) {
                added = atlas->AddFontFromFileTTF(file.c_str(), size, &config, TEXT_RANGES);
            }
            if (added == nullptr) {
                config.SizePixels = size;
                added = atlas->AddFontDefault(&config);
            }
            if (!symbols.empty()) {
                ImFontConfig merge;
                merge.MergeMode = true;
                merge.PixelSnapH = true;
                std::snprintf(merge.Name, sizeof merge.Name, "symbols@%.1f", size);
                atlas->AddFontFromFileTTF(symbols.c_str(), size, &merge, SYMBOL_RANGES);
            }
        }
    }
    return missing;
}

ImFont* font(FontFace face, float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const char* tag = tag_of(face);
    const std::size_t tag_len = std::strlen(tag);
    ImFont* best = nullptr;
    float best_diff = 0;
    for (ImFont* f : atlas->Fonts) {
        if (f->ConfigData == nullptr || std::strncmp(f->ConfigData->Name, tag, tag_len) != 0 ||
            f->ConfigData->Name[tag_len] != '@') {
            continue;
        }
        const float diff = std::fabs(f->FontSize - size);
        if (best == nullptr || diff < best_diff) {
            best = f;
            best_diff = diff;
        }
    }
    return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace zumar
