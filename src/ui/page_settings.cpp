// The settings page: four tabs (this device, access, network, about), each a card under the tab
// row. Every control edits the application state in memory.
#include "app/app_state.h"
#include "app/core/storage.h"
#include "ui/debug_state.h"
#include "ui/open_url.h"
#include "ui/page_parts.h"
#include "ui/pages.h"
#include "ui/widgets.h"

#include <string>

#ifndef ZUMAR_WEBSITE
#error "ZUMAR_WEBSITE must name the project's web site (a build setting)"
#endif

namespace zumar {
namespace {

constexpr float NOTE_SIZE = 12.0f;
constexpr float ABOUT_TEXT_SIZE = 13.0f;
constexpr float ABOUT_TITLE_SIZE = 20.0f;
constexpr float SERVER_FIELD_WIDTH = 280.0f;

// The connection carries the screen and the input in the clear: say so instead of promising
// encryption.
constexpr std::string_view ABOUT_TEXT =
    "Удалённый доступ к компьютеру по ID и паролю. Соединение не шифруется.";

// The host name of a web address: what lies between "//" and the next '/', or the whole text
// without a scheme.
std::string_view host_of(std::string_view url) {
    if (const auto scheme = url.find("//"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 2);
    }
    // Cuts at the first '/', giving "example.org"; with no '/' find returns npos and substr keeps
    // the whole rest.
    return url.substr(0, url.find('/'));
}

void general_tab(const AppState& state) {
    section_caption("ЭТО УСТРОЙСТВО");
    gap(6.0f);
    label("Имя: " + display_name());
    label("ID: " + state.device_id, FontFace::mono, MONO_SIZE);
}

void security_tab(AppState& state) {
    section_caption("ДОСТУП");
    gap(6.0f);
    // The checkbox writes straight into the cell's value inside `with`, so the note below it
    // already matches a click made this frame.
    state.unattended.with([](bool& unattended) {
        check_box("Неконтролируемый доступ (по паролю, без запроса)", &unattended);
        debug_mark("settings.unattended");
        if (unattended) {
            label("Внимание: любой с ID и паролем подключится без подтверждения.",
                  FontFace::regular, NOTE_SIZE, palette::warning);
        } else {
            label("Каждое входящее подключение требует подтверждения.", FontFace::regular,
                  NOTE_SIZE, palette::muted);
        }
    });
    gap(12.0f);
    section_caption("ПРАВА ГОСТЯ ПО УМОЛЧАНИЮ");
    gap(4.0f);
    // All four rights are edited in one `with` call, so the cell is updated once per frame rather
    // than once per checkbox.
    state.guest_rights.with([](GuestRights& rights) {
        check_box("Управление мышью и клавиатурой", &rights.control);
        check_box("Общий буфер обмена", &rights.clipboard);
        check_box("Передача файлов", &rights.files);
        check_box("Звук этого ПК", &rights.sound);
        gap(4.0f);
        label("Буфер, файлы и звук — в разработке (флаги уже передаются).", FontFace::regular,
              NOTE_SIZE, palette::muted);
    });
}

void network_tab(AppState& state) {
    section_caption("СЕРВЕР СИГНАЛИНГА");
    gap(6.0f);
    text_field("##server_addr", "адрес:порт", &state.server_addr, SERVER_FIELD_WIDTH);
    debug_mark("settings.server_addr");
    label("Применяется к следующим подключениям.", FontFace::regular, NOTE_SIZE, palette::muted);
}

void about_tab() {
    label("Зумар", FontFace::bold, ABOUT_TITLE_SIZE);
    label("Версия 0.2.0");
    gap(4.0f);
    wrapped_label(ABOUT_TEXT, FontFace::regular, ABOUT_TEXT_SIZE, palette::muted);

    // The build setting supplies the full address: the label shows only its host, while a click
    // opens the whole address.
    constexpr std::string_view url = ZUMAR_WEBSITE;
    const std::string_view host = host_of(url);
    label(host, FontFace::regular, BODY_SIZE, palette::accent_dark);
    // A hyperlink: underlined while hovered, opens the site on a click.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Moves the cursor back to the label's top-left corner so the invisible button covers exactly
    // the label's rectangle and can take its hover and click.
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton("##website", ImVec2(max.x - min.x, max.y - min.y));
    debug_mark("settings.website");
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The underline runs along the bottom edge of the label's rectangle, from its left to its
        // right corner.
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, palette::accent_dark.u32(),
                                            1.0f);
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        // open_url takes a std::string, so the compile-time view is copied into one.
        open_url(std::string(url));
    }
}

} // namespace

void draw_settings_page(AppState& state) {
    page_heading("Настройки");
    gap(14.0f);

    struct Tab {
        SettingsTab tab;
        const char* text;
        const char* mark;
    };
    // The table's order is the tabs' order from left to right; `mark` names each tab button for
    // debug_mark.
    static constexpr Tab tabs[] = {
        {SettingsTab::General, "Общие", "settings.tab.general"},
        {SettingsTab::Security, "Безопасность", "settings.tab.security"},
        {SettingsTab::Network, "Сеть", "settings.tab.network"},
        {SettingsTab::About, "О программе", "settings.tab.about"},
    };
    // Each tab gets the button padding around its text, with the text centred in it.
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Centres each tab's text inside the fixed size given to Selectable; popped once after the
    // loop.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    bool first = true;
    for (const Tab& t : tabs) {
        if (!first) {
            ImGui::SameLine();
        }
        first = false;
        const ImVec2 text = ImGui::CalcTextSize(t.text);
        // With a frame padding of (8, 4), for example, a text 40 × 16 points gives a tab 56 × 24
        // points.
        const ImVec2 size(text.x + padding.x * 2.0f, text.y + padding.y * 2.0f);
        const bool selected = state.settings_tab == t.tab;
        // The selected tab keeps the selection fill while hovered or pressed.
        if (selected) {
            // These pushes and the pop below both depend on the local `selected`, not on
            // settings_tab, so a click this frame cannot unbalance them.
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, palette::selection_fill.vec4());
            ImGui::PushStyleColor(ImGuiCol_HeaderActive, palette::selection_fill.vec4());
        }
        if (ImGui::Selectable(t.text, selected, 0, size)) {
            state.settings_tab = t.tab;
        }
        if (selected) {
            ImGui::PopStyleColor(2);
        }
        debug_mark(t.mark);
    }
    ImGui::PopStyleVar();
    gap(14.0f);

    // Opened after the tab row, so the card holds only the chosen tab's content.
    CardFrame card;
    // settings_tab is read after the tab loop, so a tab clicked this frame shows its content in
    // the same frame.
    switch (state.settings_tab) {
    case SettingsTab::General:
        general_tab(state);
        break;
    case SettingsTab::Security:
        security_tab(state);
        break;
    case SettingsTab::Network:
        network_tab(state);
        break;
    case SettingsTab::About:
        about_tab();
        break;
    }
}

} // namespace zumar
