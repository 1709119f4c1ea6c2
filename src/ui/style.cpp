#include "ui/style.h"

namespace zumar {

void apply_style() {
    ImGuiStyle style;
    ImGui::StyleColorsLight(&style);
    ImVec4* c = style.Colors;

    c[ImGuiCol_Text] = palette::text.vec4();
    c[ImGuiCol_WindowBg] = palette::page_fill.vec4();
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = palette::surface.vec4();
    c[ImGuiCol_Border] = palette::border.vec4();
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);

    // Frames: text inputs and check boxes. Idle inputs sit on the input fill; hover and press
    // follow the widget states.
    c[ImGuiCol_FrameBg] = palette::input_fill.vec4();
    c[ImGuiCol_FrameBgHovered] = palette::hover_fill.vec4();
    c[ImGuiCol_FrameBgActive] = palette::selection_fill.vec4();
    c[ImGuiCol_CheckMark] = palette::text.vec4();
    c[ImGuiCol_SliderGrab] = palette::accent.vec4();
    c[ImGuiCol_SliderGrabActive] = palette::accent_dark.vec4();

    // Buttons: white when idle, hover fill when hovered, accent while pressed.
    c[ImGuiCol_Button] = palette::surface.vec4();
    c[ImGuiCol_ButtonHovered] = palette::hover_fill.vec4();
    c[ImGuiCol_ButtonActive] = palette::accent.vec4();

    // Selectable items, menu entries, tree headers.
    c[ImGuiCol_Header] = palette::selection_fill.vec4();
    c[ImGuiCol_HeaderHovered] = palette::hover_fill.vec4();
    c[ImGuiCol_HeaderActive] = palette::selection_fill.vec4();

    c[ImGuiCol_Separator] = palette::separator.vec4();
    c[ImGuiCol_SeparatorHovered] = palette::border_hover.vec4();
    c[ImGuiCol_SeparatorActive] = palette::accent.vec4();

    c[ImGuiCol_Tab] = palette::surface.vec4();
    c[ImGuiCol_TabHovered] = palette::hover_fill.vec4();
    c[ImGuiCol_TabActive] = palette::selection_fill.vec4();
    c[ImGuiCol_TabUnfocused] = palette::surface.vec4();
    c[ImGuiCol_TabUnfocusedActive] = palette::selection_fill.vec4();

    c[ImGuiCol_TitleBg] = palette::surface.vec4();
    c[ImGuiCol_TitleBgActive] = palette::surface.vec4();
    c[ImGuiCol_TitleBgCollapsed] = palette::surface.vec4();
    c[ImGuiCol_MenuBarBg] = palette::surface.vec4();

    c[ImGuiCol_TextSelectedBg] = palette::selection_fill.vec4();
    c[ImGuiCol_NavHighlight] = palette::accent.vec4();
    c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);

    // Dialogs float over a dimmed window only when modal; ours are not, so no dimming colour.
    style.WindowRounding = 12.0f;
    style.WindowBorderSize = 1.0f;
    style.ChildRounding = 0.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupRounding = 6.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameRounding = 9.0f;
    style.FrameBorderSize = 1.0f;
    style.GrabRounding = 9.0f;
    style.TabRounding = 9.0f;
    style.ScrollbarRounding = 9.0f;

    style.ItemSpacing = ImVec2(ITEM_SPACING, ITEM_SPACING);
    style.FramePadding = ImVec2(BUTTON_PADDING_X, BUTTON_PADDING_Y);
    style.WindowTitleAlign = ImVec2(0.0f, 0.5f);

    ImGui::GetStyle() = style;
}

}  // namespace zumar
