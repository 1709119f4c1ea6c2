// The look of the application: the palette roles every colour comes from, and the style applied
// to the GUI context once at start-up.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace zumar {

// An opaque colour.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    constexpr bool operator==(const Rgb&) const = default;

    // As the toolkit's float colour, alpha 1.
    ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
    // As the toolkit's packed colour, alpha 255.
    constexpr ImU32 u32() const { return IM_COL32(r, g, b, 255); }
};

// The palette. Every colour the program sets explicitly is one of these roles.
namespace palette {
inline constexpr Rgb text{21, 23, 28};               // all text without its own colour
inline constexpr Rgb muted{114, 122, 134};           // captions, subtitles, hints
inline constexpr Rgb accent{232, 146, 12};           // logo mark, primary buttons, pressed
inline constexpr Rgb accent_dark{201, 119, 10};      // device IDs, hyperlinks
inline constexpr Rgb on_accent_text{35, 20, 0};      // text on primary buttons
inline constexpr Rgb border{226, 222, 212};          // card, toolbar, window, idle widget edge
inline constexpr Rgb border_hover{207, 201, 186};    // edge of a hovered widget
inline constexpr Rgb hover_fill{243, 241, 234};      // background of a hovered widget
inline constexpr Rgb selection_fill{251, 235, 205};  // selected nav item, tab, menu entry
inline constexpr Rgb input_fill{252, 251, 249};      // text input background
inline constexpr Rgb sidebar_fill{244, 242, 237};    // sidebar panel
inline constexpr Rgb page_fill{250, 249, 246};       // content area, default panel
inline constexpr Rgb session_backdrop{232, 230, 224};  // behind the remote screen
inline constexpr Rgb surface{255, 255, 255};         // cards, toolbar, dialogs, menus
inline constexpr Rgb success{15, 169, 104};          // on-line dot, live-session dot
inline constexpr Rgb danger{229, 72, 77};            // error lines, ended session, end button
inline constexpr Rgb warning{217, 119, 6};           // hosting dot, view-only mark
inline constexpr Rgb idle{154, 161, 173};            // not-yet-registered dot
// The separator line colour (the non-interactive border).
inline constexpr Rgb separator{190, 190, 190};
}  // namespace palette

// Spacing between consecutive widgets, both directions.
inline constexpr float ITEM_SPACING = 10.0f;
// Padding inside buttons.
inline constexpr float BUTTON_PADDING_X = 13.0f;
inline constexpr float BUTTON_PADDING_Y = 7.0f;

// Replaces the current context's style by the light theme with the application's colours,
// radii, borders and spacing. Takes the style of ImGui::GetCurrentContext(); UI thread, once,
// before the first frame; never blocks.
void apply_style();

}  // namespace zumar
