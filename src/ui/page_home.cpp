// The home page: this device's ID and password on the left, the connect box on the right, the
// partners connected to recently below.
#include "app/app_state.h"
#include "app/core/identity.h"
#include "ui/debug_state.h"
#include "ui/page_parts.h"
#include "ui/pages.h"
#include "ui/widgets.h"

#include <string>
#include <vector>

namespace zumar {
namespace {

constexpr float CARD_MIN_CONTENT_HEIGHT = 210.0f;
constexpr float DEVICE_ID_SIZE = 30.0f;
constexpr float PASSWORD_SIZE = 22.0f;
constexpr float STATUS_SIZE = 13.0f;

// Lowers the cursor so that an item `item_height` tall sitting beside a label `label_height`
// tall on the same row is centred on it.
void centre_beside(float label_top, float label_height, float item_height) {
    ImGui::SetCursorPosY(label_top + (label_height - item_height) * 0.5f);
}

float icon_button_height() {
    return ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f;
}

// Keeps the card's content at least CARD_MIN_CONTENT_HEIGHT tall, measured from `top`.
void hold_min_height(float top) {
    const float bottom = ImGui::GetItemRectMax().y;
    if (bottom - top < CARD_MIN_CONTENT_HEIGHT) {
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(cursor.x, top));
        ImGui::Dummy(ImVec2(1.0f, CARD_MIN_CONTENT_HEIGHT));
    }
}

void this_device_card(AppState& state, float width) {
    CardFrame card(width);
    const float top = ImGui::GetCursorScreenPos().y;

    section_caption("ВАШ ID");
    {
        ImGui::PushID("id");
        const float row_top = ImGui::GetCursorPosY();
        label(state.device_id, FontFace::mono, DEVICE_ID_SIZE, palette::accent_dark);
        const float label_height = ImGui::GetItemRectSize().y;
        const float after = ImGui::GetCursorPosY();
        ImGui::SameLine();
        centre_beside(row_top, label_height, icon_button_height());
        if (icon_button("⧉", "Копировать")) {
            ImGui::SetClipboardText(state.device_id.c_str());
        }
        debug_mark("home.copy_id");
        ImGui::SetCursorPosY(after);
        ImGui::PopID();
    }

    gap(14.0f);
    section_caption("ПАРОЛЬ СЕССИИ");
    // One copy per frame: the label and the copy button show the same password even if "↻"
    // replaces it below.
    const std::string password = state.session_password.get();
    {
        ImGui::PushID("password");
        const float row_top = ImGui::GetCursorPosY();
        label(password, FontFace::mono, PASSWORD_SIZE);
        debug_mark("home.password");
        const float label_height = ImGui::GetItemRectSize().y;
        const float after = ImGui::GetCursorPosY();
        ImGui::SameLine();
        centre_beside(row_top, label_height, icon_button_height());
        if (icon_button("⧉", "Копировать")) {
            ImGui::SetClipboardText(password.c_str());
        }
        debug_mark("home.copy_password");
        ImGui::SameLine();
        centre_beside(row_top, label_height, icon_button_height());
        if (icon_button("↻", "Сменить пароль")) {
            state.session_password.set(new_session_password());
        }
        debug_mark("home.new_password");
        ImGui::SetCursorPosY(after);
        ImGui::PopID();
    }

    gap(12.0f);
    wrapped_label("Передайте ID и пароль тому, кто подключается.", FontFace::regular, BODY_SIZE,
                  palette::muted);
    hold_min_height(top);
}

void connect_card(AppState& state, float width) {
    CardFrame card(width);
    const float top = ImGui::GetCursorScreenPos().y;

    section_caption("ПОДКЛЮЧИТЬСЯ К КОМПЬЮТЕРУ");
    gap(6.0f);
    text_field("##partner_id", "ID партнёра", &state.partner_id_input, -1.0f);
    debug_mark("home.partner_id");
    gap(8.0f);
    text_field("##partner_password", "Пароль", &state.partner_password_input, -1.0f,
               ImGuiInputTextFlags_Password);
    debug_mark("home.partner_password");
    gap(12.0f);

    const bool connecting = state.connect_rx.has_value();
    ImGui::BeginDisabled(connecting);
    // A fixed identity, so the button stays the same widget while its text changes.
    const char* text = connecting ? "Подключение…###connect" : "Подключиться###connect";
    const bool clicked = primary_button(text);
    debug_mark("home.connect");
    ImGui::EndDisabled();
    if (clicked) {
        // Copies: start_connect may change the state the references point into.
        const std::string id = state.partner_id_input;
        const std::string password = state.partner_password_input;
        start_connect(state, id, password);
    }

    if (!state.status_text.empty()) {
        gap(8.0f);
        const bool error = is_error_status(state.status_text);
        wrapped_label(state.status_text, FontFace::regular, STATUS_SIZE,
                      error ? palette::danger : palette::muted);
        debug_mark("home.status");
    }
    hold_min_height(top);
}

void recent_partners(AppState& state) {
    if (state.recent_ids.empty()) {
        return;
    }
    section_caption("НЕДАВНИЕ");
    gap(6.0f);
    // A copy: a click changes the text field, never the list being drawn.
    const std::vector<std::string> ids = state.recent_ids;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    FontScope mono(FontFace::mono, MONO_SIZE);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const float w = ImGui::CalcTextSize(ids[i].c_str()).x + style.FramePadding.x * 2.0f;
        if (i > 0) {
            const float next_x = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
            if (next_x + w <= right) {
                ImGui::SameLine();
            }
        }
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Button(ids[i].c_str())) {
            state.partner_id_input = ids[i];
        }
        debug_mark("home.recent." + std::to_string(i));
        ImGui::PopID();
    }
}

} // namespace

void draw_home_page(AppState& state) {
    page_heading("Главная");
    gap(18.0f);

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float column = (ImGui::GetContentRegionAvail().x - spacing) * 0.5f;
    this_device_card(state, column);
    ImGui::SameLine(0.0f, spacing);
    connect_card(state, column);

    gap(18.0f);
    recent_partners(state);
}

} // namespace zumar
