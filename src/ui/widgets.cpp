/*
 * Implements the shared widget recipes on top of ImGui, each drawing into the current window at
 * once. Temporary style changes go through ColourScope and VarScope, which count their pushes and
 * pop the same number in their destructors, so the style stack is restored on every path out of a
 * function. CardFrame works in two phases: its constructor splits the draw list so that content
 * goes to a front channel and narrows the window's work area. Its destructor then draws the card's
 * background into the back channel behind that content, merges the channels, restores the work
 * area and reserves the card's box in the layout.
 */
#include "ui/widgets.h"

#include <string>

#include "imgui_internal.h"

namespace zumar {
namespace {

// Pushes n colours and pops them at the end of the scope.
class ColourScope {
public:
    ColourScope() = default;
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;
    // Pops exactly as many colours as push() added, so a scope with no pushes pops none.
    ~ColourScope() { ImGui::PopStyleColor(count_); }
    void push(ImGuiCol idx, Rgb colour) {
        ImGui::PushStyleColor(idx, colour.vec4());
        ++count_;
    }

private:
    int count_ = 0;
};

class VarScope {
public:
    VarScope() = default;
    VarScope(const VarScope&) = delete;
    VarScope& operator=(const VarScope&) = delete;
    ~VarScope() { ImGui::PopStyleVar(count_); }
    void push(ImGuiStyleVar idx, float v) {
        ImGui::PushStyleVar(idx, v);
        ++count_;
    }
    void push(ImGuiStyleVar idx, ImVec2 v) {
        ImGui::PushStyleVar(idx, v);
        ++count_;
    }

private:
    int count_ = 0;
};

}  // namespace

void label(std::string_view text, FontFace face, float size, Rgb colour) {
    FontScope f(face, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text, FontFace face, float size, Rgb colour) {
    // A wrap position of 0 makes ImGui wrap at the end of the content region, which a CardFrame
    // narrows to the card's inner edge.
    ImGui::PushTextWrapPos(0.0f);
    label(text, face, size, colour);
    ImGui::PopTextWrapPos();
}

void page_heading(std::string_view text) {
    label(text, FontFace::bold, PAGE_HEADING_SIZE, palette::text);
}

void section_caption(std::string_view text) {
    label(text, FontFace::regular, SECTION_CAPTION_SIZE, palette::muted);
}

// The font, colour and variable scopes are destroyed only after ImGui::Button returns, so their
// settings apply to this button alone; the hovered colour equals the idle one, so hovering does
// not change the fill.
bool primary_button(std::string_view text, float width) {
    FontScope f(FontFace::bold, BODY_SIZE);
    ColourScope colours;
    colours.push(ImGuiCol_Button, palette::accent);
    colours.push(ImGuiCol_ButtonHovered, palette::accent);
    colours.push(ImGuiCol_ButtonActive, palette::accent_dark);
    colours.push(ImGuiCol_Border, palette::accent);
    colours.push(ImGuiCol_Text, palette::on_accent_text);
    VarScope vars;
    vars.push(ImGuiStyleVar_FrameRounding, 11.0f);
    // A non-positive width becomes 0, for which ImGui sizes the button to its label.
    return ImGui::Button(std::string(text).c_str(),
                         ImVec2(width > 0 ? width : 0.0f, PRIMARY_BUTTON_HEIGHT));
}

bool danger_button(std::string_view text) {
    ColourScope colours;
    colours.push(ImGuiCol_Button, palette::danger);
    colours.push(ImGuiCol_ButtonHovered, palette::danger);
    colours.push(ImGuiCol_ButtonActive, palette::danger);
    colours.push(ImGuiCol_Border, palette::danger);
    colours.push(ImGuiCol_Text, palette::surface);
    VarScope vars;
    vars.push(ImGuiStyleVar_FrameRounding, 9.0f);
    // The label is copied into a std::string because ImGui takes a terminated C string, and a
    // string_view need not end in one.
    return ImGui::Button(std::string(text).c_str());
}

bool icon_button(std::string_view symbol, std::string_view tooltip) {
    // The part after '##' is part of the ID but is not shown, e.g. symbol X with tooltip A becomes
    // "X##A" and displays only X.
    std::string id(symbol);
    id += "##";
    id += tooltip;
    const bool clicked = ImGui::Button(id.c_str());
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::EndTooltip();
    }
    return clicked;
}

bool nav_item(bool selected, std::string_view text) {
    FontScope f(FontFace::regular, NAV_ITEM_SIZE);
    // The item spans the whole available width, so inside a CardFrame it stops at the card's inner
    // edge.
    const ImVec2 size(ImGui::GetContentRegionAvail().x, NAV_ITEM_HEIGHT);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The invisible button only provides layout and hit-testing; its text also serves as its ID,
    // and the fill and label are drawn by hand afterwards.
    const bool clicked = ImGui::InvisibleButton(std::string(text).c_str(), size);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 max(pos.x + size.x, pos.y + size.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float rounding = ImGui::GetStyle().FrameRounding;
    // Selection takes precedence over hover, so a hovered selected item keeps the selection fill.
    if (selected) {
        draw->AddRectFilled(pos, max, palette::selection_fill.u32(), rounding);
    } else if (hovered) {
        draw->AddRectFilled(pos, max, palette::hover_fill.u32(), rounding);
    }
    const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // Centring example: an item 160 wide with text 60 wide puts the text 50 from the item's left
    // edge.
    const ImVec2 text_pos(pos.x + (size.x - text_size.x) * 0.5f,
                          pos.y + (size.y - text_size.y) * 0.5f);
    draw->AddText(text_pos, palette::text.u32(), text.data(), text.data() + text.size());
    return clicked;
}

bool check_box(std::string_view text, bool* value) {
    VarScope vars;
    // With a padding of 3, the square is the font height plus 6 instead of the font height plus
    // twice the button padding.
    vars.push(ImGuiStyleVar_FramePadding, ImVec2(3.0f, 3.0f));
    vars.push(ImGuiStyleVar_FrameRounding, 4.0f);
    ColourScope colours;
    colours.push(ImGuiCol_FrameBg, palette::surface);
    return ImGui::Checkbox(std::string(text).c_str(), value);
}

CardFrame::CardFrame(float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    start_ = ImGui::GetCursorScreenPos();
    width_ = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    // Channel 1 receives everything drawn while the card is open; channel 0, which lies behind it,
    // is kept for the background that the destructor draws once the height is known.
    splitter_.Split(window->DrawList, 2);
    splitter_.SetCurrentChannel(window->DrawList, 1);

    // Narrow the window's work area to the card's inner width so that full-width items, the
    // available-width queries and wrapping stop at the card's inner edge.
    saved_work_max_x_ = window->WorkRect.Max.x;
    // Both saved right edges are restored in the destructor, which reads them back from the
    // current window, so the card must end in the window where it began.
    saved_content_max_x_ = window->ContentRegionRect.Max.x;
    const float inner_right = start_.x + width_ - CARD_PADDING;
    window->WorkRect.Max.x = inner_right;
    window->ContentRegionRect.Max.x = inner_right;

    ImGui::SetCursorScreenPos(ImVec2(start_.x + CARD_PADDING, start_.y + CARD_PADDING));
    ImGui::BeginGroup();
    // ImGui's text wrap position is relative to the window, hence the subtraction of
    // window->Pos.x.
    ImGui::PushTextWrapPos(inner_right - window->Pos.x);
}

CardFrame::~CardFrame() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The card's height comes from the group just ended: the bottom of its content plus the lower
    // padding.
    const float bottom = ImGui::GetItemRectMax().y + CARD_PADDING;
    window->WorkRect.Max.x = saved_work_max_x_;
    window->ContentRegionRect.Max.x = saved_content_max_x_;

    splitter_.SetCurrentChannel(window->DrawList, 0);
    const ImVec2 max(start_.x + width_, bottom);
    window->DrawList->AddRectFilled(start_, max, palette::surface.u32(), 14.0f);
    window->DrawList->AddRect(start_, max, palette::border.u32(), 14.0f, 0, 1.0f);
    splitter_.Merge(window->DrawList);

    // Reserve the card's whole box in the layout, so the next widget starts below it.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, bottom - start_.y));
}

}  // namespace zumar
