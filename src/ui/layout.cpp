#include "ui/layout.h"

#include <cfloat>

#include "app/app_state.h"
#include "ui/debug_state.h"
#include "ui/sidebar.h"
#include "ui/style.h"

namespace zumar {
namespace {

constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

constexpr float CONTENT_MARGIN = 26.0f;
const ImVec2 SIDEBAR_PADDING{14.0f, 18.0f};
const ImVec2 TOOLBAR_PADDING{12.0f, 7.0f};
constexpr float TOOLBAR_MIN_HEIGHT = 20.0f;

// Opens an undecorated panel window at `pos` × `size` (width 0: fitted to its content) with
// `fill`, `padding` and a border of `border` points in the border colour.
void begin_panel(const char* name, ImVec2 pos, ImVec2 size, Rgb fill, ImVec2 padding,
                 ImGuiWindowFlags extra = 0, float border = 0.0f) {
    ImGui::SetNextWindowPos(pos);
    if (size.x > 0) {
        ImGui::SetNextWindowSize(size);
    }
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, palette::border.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, border);
    ImGui::Begin(name, nullptr, PANEL_FLAGS | extra);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

// A 1-point separator line along the pixel row or column starting at `a` (the draw list centres
// lines on pixel centres itself), over the current window and outside its clipping.
void separator_line(ImVec2 a, ImVec2 b) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRectFullScreen();
    draw->AddLine(a, b, palette::separator.u32(), 1.0f);
    draw->PopClipRect();
}

}  // namespace

void draw_main_layout(AppState& state) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();

    begin_panel("##sidebar", vp->WorkPos, ImVec2(SIDEBAR_WIDTH, vp->WorkSize.y),
                palette::sidebar_fill, SIDEBAR_PADDING, ImGuiWindowFlags_NoScrollbar);
    draw_sidebar(state.page, state.online, state.hosting);
    const float edge = vp->WorkPos.x + SIDEBAR_WIDTH - 1.0f;
    separator_line(ImVec2(edge, vp->WorkPos.y), ImVec2(edge, vp->WorkPos.y + vp->WorkSize.y));
    ImGui::End();

    begin_panel("##content", ImVec2(vp->WorkPos.x + SIDEBAR_WIDTH, vp->WorkPos.y),
                ImVec2(vp->WorkSize.x - SIDEBAR_WIDTH, vp->WorkSize.y), palette::page_fill,
                ImVec2(CONTENT_MARGIN, CONTENT_MARGIN), ImGuiWindowFlags_NoScrollbar);
    switch (state.page) {
    case Page::Home:
        debug_value("page", "home");
        draw_home_page(state);
        break;
    case Page::Devices:
        debug_value("page", "devices");
        draw_devices_page(state);
        break;
    case Page::Settings:
        debug_value("page", "settings");
        draw_settings_page(state);
        break;
    }
    ImGui::End();
}

SessionToolbarResult draw_toolbar_panel(AppState& state, bool connection_up, float* height) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The height follows the content: the window fits itself each frame, its width held to the
    // viewport's.
    ImGui::SetNextWindowSizeConstraints(ImVec2(vp->WorkSize.x, TOOLBAR_MIN_HEIGHT),
                                        ImVec2(vp->WorkSize.x, FLT_MAX));
    begin_panel("##toolbar", vp->WorkPos, ImVec2(0, 0), palette::surface, TOOLBAR_PADDING,
                ImGuiWindowFlags_AlwaysAutoResize, 1.0f);
    SessionToolbarResult result = draw_session_screen(state, connection_up);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float bottom = pos.y + size.y - 1.0f;
    separator_line(ImVec2(pos.x, bottom), ImVec2(pos.x + size.x, bottom));
    ImGui::End();
    *height = size.y;
    return result;
}

void begin_session_panel(float top) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    begin_panel("##session", ImVec2(vp->WorkPos.x, vp->WorkPos.y + top),
                ImVec2(vp->WorkSize.x, vp->WorkSize.y - top), palette::session_backdrop,
                ImVec2(0, 0), ImGuiWindowFlags_NoScrollbar);
}

void end_session_panel() { ImGui::End(); }

}  // namespace zumar
