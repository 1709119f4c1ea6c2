// The application's fonts: DejaVu Sans (regular and bold) and DejaVu Sans Mono, found through
// fontconfig, each merged with Symbola for the symbols of the labels (◆ ⏺ 🏠 🖥 ⚙ 🗑 ⛶ ⧉ ↻ ...).
// Every font is rasterised at each size the interface uses; font() picks one by face and size.
#pragma once

#include <string>

#include "imgui.h"

namespace zumar {

enum class FontFace { regular, bold, mono };

// Text sizes in points.
inline constexpr float BODY_SIZE = 12.5f;     // body and button text (the default font)
inline constexpr float MONO_SIZE = 12.0f;     // monospace text
inline constexpr float SMALL_SIZE = 9.0f;     // small text
inline constexpr float HEADING_SIZE = 18.0f;  // headings, the logo

// Adds every face at every size to the current context's font atlas and builds it; the first one
// added, regular at BODY_SIZE, becomes the default font. A face that fontconfig cannot find falls
// back to the toolkit's built-in font (no Cyrillic). Returns an empty text, or a short
// description of what was missing. UI thread, once, before the first frame; reads font files.
std::string load_fonts();

// The loaded font of `face` nearest to `size` (the sizes the interface uses are loaded exactly).
// Never null once load_fonts has run. UI thread; never blocks.
ImFont* font(FontFace face, float size);

// Pushes font(face, size) for the lifetime of the scope. UI thread, inside a frame.
class FontScope {
public:
    FontScope(FontFace face, float size) { ImGui::PushFont(font(face, size)); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// The file fontconfig matches for `pattern` (for example "DejaVu Sans:lang=ru"), or an empty text
// when it finds none that exists. Any thread; reads the fontconfig cache.
std::string match_font_file(const std::string& pattern);

}  // namespace zumar
