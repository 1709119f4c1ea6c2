// The style the window applies: the toolkit slots that put the palette's roles on screen.
#include <gtest/gtest.h>

#include "imgui.h"
#include "ui/style.h"

namespace zumar {
namespace {

// Each test gets a fresh toolkit context with apply_style already run, and the context is
// destroyed afterwards, so no test sees style changes left by another.
class AppliedStyle : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        // Runs only after CreateContext, because the style lives in the current context that
        // GetStyle later reads.
        apply_style();
    }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(AppliedStyle, WidgetStatesUseTheirPaletteRoles) {
    struct Case {
        const char* what;
        ImGuiCol slot;
        Rgb role;
    };
    const Case cases[] = {
        {"text", ImGuiCol_Text, palette::text},
        {"panel background", ImGuiCol_WindowBg, palette::page_fill},
        {"dialogs and menus", ImGuiCol_PopupBg, palette::surface},
        {"window and idle widget border", ImGuiCol_Border, palette::border},
        {"idle button", ImGuiCol_Button, palette::surface},
        {"hovered button", ImGuiCol_ButtonHovered, palette::hover_fill},
        {"pressed button", ImGuiCol_ButtonActive, palette::accent},
        {"selected item", ImGuiCol_Header, palette::selection_fill},
        {"hovered item", ImGuiCol_HeaderHovered, palette::hover_fill},
        {"text input", ImGuiCol_FrameBg, palette::input_fill},
        {"selected tab", ImGuiCol_TabActive, palette::selection_fill},
        {"text selection", ImGuiCol_TextSelectedBg, palette::selection_fill},
        {"separator", ImGuiCol_Separator, palette::separator},
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are compared as packed 32-bit colours, so the check is on the bytes each
        // palette role gives, not on exact float channels.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[c.slot]), c.role.u32());
    }
}

// Exact float equality is fine here because every expected value is a small whole number, which a
// float holds exactly.
TEST_F(AppliedStyle, SpacingPaddingAndRadii) {
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_EQ(style.ItemSpacing.x, 10.0f);
    EXPECT_EQ(style.ItemSpacing.y, 10.0f);
    EXPECT_EQ(style.FramePadding.x, 13.0f);
    EXPECT_EQ(style.FramePadding.y, 7.0f);
    EXPECT_EQ(style.WindowRounding, 12.0f);
    EXPECT_EQ(style.WindowBorderSize, 1.0f);
    EXPECT_EQ(style.PopupRounding, 6.0f);
    EXPECT_EQ(style.FrameRounding, 9.0f);
    EXPECT_EQ(style.FrameBorderSize, 1.0f);
    // Everything not listed keeps the light theme's value.
    ImGuiStyle light;
    // StyleColorsLight only fills colours, so light.ScrollbarSize is the default-constructed
    // ImGuiStyle value while the grab colour comes from the light theme.
    ImGui::StyleColorsLight(&light);
    EXPECT_EQ(style.ScrollbarSize, light.ScrollbarSize);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ScrollbarGrab]),
              ImGui::ColorConvertFloat4ToU32(light.Colors[ImGuiCol_ScrollbarGrab]));
}

}  // namespace
}  // namespace zumar
