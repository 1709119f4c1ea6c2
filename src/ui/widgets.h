// The widget recipes every page, dialog and toolbar uses. All of them draw into the current
// window of the current frame: UI thread only, inside a frame; none blocks or keeps state.
#pragma once

#include <string_view>

#include "imgui.h"
#include "ui/fonts.h"
#include "ui/style.h"

namespace zumar {

// Size of the page heading, the section caption and the navigation items.
inline constexpr float PAGE_HEADING_SIZE = 22.0f;
inline constexpr float SECTION_CAPTION_SIZE = 11.0f;
inline constexpr float NAV_ITEM_SIZE = 14.5f;
inline constexpr float NAV_ITEM_HEIGHT = 38.0f;
inline constexpr float PRIMARY_BUTTON_HEIGHT = 40.0f;
inline constexpr float CARD_PADDING = 20.0f;

// A label in `face` at `size` in `colour`. The text is drawn as given, with no format
// expansion (a '%' is just a character).
void label(std::string_view text, FontFace face = FontFace::regular, float size = BODY_SIZE,
           Rgb colour = palette::text);

// A label wrapped at the right edge of the available width, otherwise like label().
void wrapped_label(std::string_view text, FontFace face = FontFace::regular,
                   float size = BODY_SIZE, Rgb colour = palette::text);

// The page's title: size 22, emphasised (bold face), text colour.
void page_heading(std::string_view text);

// A section caption: size 11, muted colour. No case conversion: callers pass capitals.
void section_caption(std::string_view text);

// A button with accent fill, emphasised on-accent text, corner radius 11 and at least 40 points
// high; width follows the text plus the button padding (or `width` when positive). Greyed inside
// a disabled scope (ImGui::BeginDisabled). Returns whether it was clicked this frame.
bool primary_button(std::string_view text, float width = 0.0f);

// A button with white text on the danger fill, corner radius 9. Returns whether it was clicked.
bool danger_button(std::string_view text);

// A plain button showing one symbol; hovering it shows `tooltip`. The tooltip also serves as the
// widget's identity, so two icon buttons with the same symbol may share a window. Returns
// whether it was clicked.
bool icon_button(std::string_view symbol, std::string_view tooltip);

// A selectable label across the whole available width, 38 points high, text at 14.5 centred in
// it; selection fill when selected, hover fill when hovered. Returns whether it was clicked.
bool nav_item(bool selected, std::string_view text);

// A check box with a compact square (the button padding would make it 27 points wide) bound to
// *value; a click flips *value at once. Returns whether it changed this frame.
bool check_box(std::string_view text, bool* value);

// A card: surface fill, 1-point border in the border colour, corner radius 14, inner margin 20 on
// all sides; content is laid out top-down inside it between construction and destruction.
// `width` is the card's outer width, 0 for the whole available width. Inside, the available
// width (GetContentRegionAvail, full-width items, wrapping) ends at the card's inner right edge.
class CardFrame {
public:
    explicit CardFrame(float width = 0.0f);
    ~CardFrame();
    CardFrame(const CardFrame&) = delete;
    CardFrame& operator=(const CardFrame&) = delete;

private:
    ImDrawListSplitter splitter_;
    ImVec2 start_;
    float width_ = 0;
    float saved_work_max_x_ = 0;
    float saved_content_max_x_ = 0;
};

// The recipe under its shared name: `card_frame([&] { ...content... })`.
template <typename Body>
void card_frame(Body&& body, float width = 0.0f) {
    CardFrame card(width);
    body();
}

}  // namespace zumar
