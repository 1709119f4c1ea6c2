// The session toolbar: whom this window views and whether the link is alive, the four menus, the
// full-screen toggle and the end button.
#include "app/app_state.h"
#include "ui/debug_state.h"
#include "ui/pages.h"
#include "ui/widgets.h"

#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace zumar {
namespace {

constexpr float TITLE_SIZE = 13.0f;
constexpr float VIEW_ONLY_SIZE = 12.0f;
constexpr float SEPARATOR_SPACING = 6.0f;

// Places the next item of height `h` centred on a row that starts at `top` and is `row` tall.
void centre_on_row(float top, float row, float h) {
    ImGui::SetCursorPosY(top + (row - h) * 0.5f);
}

float frame_height() {
    return ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f;
}

// The window's size and position before it went full screen, to return to them. Only the UI
// thread touches it; the window is one per process.
struct WindowedGeometry {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

WindowedGeometry& windowed_geometry() {
    static WindowedGeometry g;
    return g;
}

void toggle_full_screen() {
    GLFWwindow* window = glfwGetCurrentContext();
    if (window == nullptr) {
        return;
    }
    WindowedGeometry& g = windowed_geometry();
    if (glfwGetWindowMonitor(window) != nullptr) {
        glfwSetWindowMonitor(window, nullptr, g.x, g.y, g.w, g.h, GLFW_DONT_CARE);
        return;
    }
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    if (mode == nullptr) {
        return;
    }
    glfwGetWindowPos(window, &g.x, &g.y);
    glfwGetWindowSize(window, &g.w, &g.h);
    glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

// A menu button that opens its list below itself; drawn in the "open" look while the list is
// shown. Returns whether the list is open (then the caller draws it and calls EndPopup).
bool menu(const char* text, const char* popup_id, float row_top, float row_height) {
    const bool open = ImGui::IsPopupOpen(popup_id);
    if (open) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(220 / 255.0f, 220 / 255.0f, 220 / 255.0f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                              ImVec4(220 / 255.0f, 220 / 255.0f, 220 / 255.0f, 1));
        ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(160 / 255.0f, 160 / 255.0f, 160 / 255.0f, 1));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
    }
    centre_on_row(row_top, row_height, frame_height());
    const bool clicked = ImGui::Button(text);
    if (open) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
    }
    if (clicked) {
        ImGui::OpenPopup(popup_id);
    }
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 2.0f));
    return ImGui::BeginPopup(popup_id);
}

void disabled_entry(const char* text) {
    ImGui::BeginDisabled();
    ImGui::Button(text);
    ImGui::EndDisabled();
}

void screen_menu(bool& actual_size) {
    section_caption("Монитор");
    // Only the host's primary display is streamed: the one entry is always the chosen one.
    ImGui::Selectable("Монитор 1", true, ImGuiSelectableFlags_DontClosePopups);
    ImGui::Separator();
    section_caption("Масштаб");
    if (ImGui::Selectable("Вписать в окно", !actual_size)) {
        actual_size = false;
    }
    debug_mark("session.fit");
    if (ImGui::Selectable("Реальный размер", actual_size)) {
        actual_size = true;
    }
    debug_mark("session.actual_size");
    ImGui::Separator();
    section_caption("Качество");
    disabled_entry("Авто (в разработке)");
}

} // namespace

SessionToolbarResult draw_session_screen(AppState& state, bool connection_up) {
    SessionToolbarResult result;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row_top = ImGui::GetCursorPosY();
    // The tallest part of the row is a button.
    const float row_height = frame_height();

    centre_on_row(row_top, row_height, ImGui::GetFontSize());
    label("⏺", FontFace::regular, BODY_SIZE, connection_up ? palette::success : palette::danger);
    debug_value("session.connection", connection_up ? "up" : "down");

    const std::string title = "Сессия · " + state.session_partner_id;
    ImGui::SameLine();
    centre_on_row(row_top, row_height, font(FontFace::regular, TITLE_SIZE)->FontSize);
    label(title, FontFace::regular, TITLE_SIZE);
    debug_value("session.title", title);

    const bool control = state.viewer && state.viewer->perms.control;
    if (!control) {
        ImGui::SameLine();
        centre_on_row(row_top, row_height, font(FontFace::regular, VIEW_ONLY_SIZE)->FontSize);
        label("· только просмотр", FontFace::regular, VIEW_ONLY_SIZE, palette::warning);
    }

    // The separator: a vertical line in the non-interactive border colour.
    ImGui::SameLine(0.0f, SEPARATOR_SPACING);
    {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float top = p.y - ImGui::GetCursorPosY() + row_top;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, top), ImVec2(p.x, top + row_height),
                                            palette::separator.u32(), 1.0f);
        ImGui::Dummy(ImVec2(1.0f, 1.0f));
    }

    ImGui::SameLine(0.0f, SEPARATOR_SPACING);
    if (menu("Экран", "##menu_screen", row_top, row_height)) {
        screen_menu(state.remote_view.actual_size);
        ImGui::EndPopup();
    }
    debug_mark("session.menu.screen");
    ImGui::SameLine();
    if (menu("Действия", "##menu_actions", row_top, row_height)) {
        if (ImGui::Button("Esc")) {
            result.keys_to_send.push_back(SpecialKey::Escape);
            ImGui::CloseCurrentPopup();
        }
        debug_mark("session.esc");
        disabled_entry("Ctrl+Alt+Del (нужна служба)");
        disabled_entry("Заблокировать (в разработке)");
        ImGui::EndPopup();
    }
    debug_mark("session.menu.actions");
    ImGui::SameLine();
    if (menu("Передача", "##menu_transfer", row_top, row_height)) {
        disabled_entry("Передача файлов (в разработке)");
        disabled_entry("Буфер обмена (в разработке)");
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    if (menu("Связь", "##menu_chat", row_top, row_height)) {
        disabled_entry("Чат (в разработке)");
        ImGui::EndPopup();
    }

    // From the right edge leftwards: "Завершить", then "⛶".
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float end_w = ImGui::CalcTextSize("Завершить").x + style.FramePadding.x * 2.0f;
    const float full_w = ImGui::CalcTextSize("⛶").x + style.FramePadding.x * 2.0f;
    const float end_x = right - end_w;
    const float full_x = end_x - style.ItemSpacing.x - full_w;

    ImGui::SameLine(full_x);
    centre_on_row(row_top, row_height, frame_height());
    if (icon_button("⛶", "Во весь экран")) {
        toggle_full_screen();
    }
    debug_mark("session.full_screen");
    ImGui::SameLine(end_x);
    centre_on_row(row_top, row_height, frame_height());
    if (danger_button("Завершить")) {
        result.end_requested = true;
    }
    debug_mark("session.end");
    return result;
}

} // namespace zumar
