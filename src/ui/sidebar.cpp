/*
 * Draws the main screen's sidebar from top to bottom: the logo row, one navigation item per entry
 * of NAV_ENTRIES, then a status row pinned to the panel's lower inner edge. A click on a
 * navigation item writes straight into the caller's Page, so the content drawn later in the same
 * frame already shows the new page. The status row reads the two shared flags, maps them through
 * status_indicator and labels the result. Each drawn part is followed by a debug_mark or
 * debug_value under a fixed name.
 */
#include "ui/sidebar.h"

#include <array>

#include "app/app_state.h"
#include "ui/debug_state.h"
#include "ui/widgets.h"

namespace zumar {
namespace {

constexpr float LOGO_SIZE = 18.0f;
constexpr float LOGO_GAP = 22.0f;
constexpr float STATUS_SIZE = 12.0f;

struct NavEntry {
    Page page;
    std::string_view text;
    std::string_view debug_name;
};

// The array order is the on-screen order from top to bottom, and each debug name is passed to
// debug_mark right after its item.
constexpr std::array<NavEntry, 3> NAV_ENTRIES = {{
    {Page::Home, "🏠  Главная", "nav.home"},
    {Page::Devices, "🖥  Устройства", "nav.devices"},
    {Page::Settings, "⚙  Настройки", "nav.settings"},
}};

}  // namespace

// Hosting is tested first, so hosting=true with online=true still yields the warning entry; online
// alone gives success, and neither gives idle.
StatusIndicator status_indicator(bool hosting, bool online) {
    if (hosting) {
        return {palette::warning, "идёт сессия"};
    }
    if (online) {
        return {palette::success, "на связи"};
    }
    return {palette::idle, "подключение…"};
}

void draw_sidebar(Page& page, const SharedCell<bool>& online, const SharedCell<bool>& hosting) {
    ImGui::BeginGroup();
    label("◆", FontFace::regular, LOGO_SIZE, palette::accent);
    ImGui::SameLine();
    label("Зумар", FontFace::bold, LOGO_SIZE, palette::text);
    ImGui::EndGroup();
    debug_mark("brand");
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LOGO_GAP);

    for (const NavEntry& entry : NAV_ENTRIES) {
        if (nav_item(page == entry.page, entry.text)) {
            page = entry.page;
        }
        debug_mark(entry.debug_name);
    }

    // Each flag is copied under its own lock; the two are never held together.
    const bool is_hosting = hosting.get();
    const bool is_online = online.get();
    const StatusIndicator status = status_indicator(is_hosting, is_online);

    // Bottom-up: the indicator row sits on the panel's lower inner edge.
    const float row_height = font(FontFace::regular, STATUS_SIZE)->FontSize;
    // Positions are window-relative: a 600-high window with vertical padding 8 puts the bottom at
    // 592, and a row 12 high then starts at 580.
    const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y;
    const float top = bottom - row_height;
    // When the navigation items already reach past the status row's top, the cursor stays where it
    // is, so the row follows them instead of overlapping them.
    if (top > ImGui::GetCursorPosY()) {
        ImGui::SetCursorPosY(top);
    }
    label("⏺", FontFace::regular, STATUS_SIZE, status.colour);
    debug_mark("status.dot");
    ImGui::SameLine();
    label(status.text, FontFace::regular, STATUS_SIZE, palette::muted);
    debug_value("status", status.text);
}

}  // namespace zumar
