// The devices page: the form that saves a computer by ID and label, and the saved computers, each
// with a connect and a delete button.
#include "app/app_state.h"
#include "app/core/storage.h"
#include "app/core/text.h"
#include "ui/debug_state.h"
#include "ui/page_parts.h"
#include "ui/pages.h"
#include "ui/widgets.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zumar {
namespace {

constexpr float LABEL_FIELD_WIDTH = 220.0f;
constexpr float ID_FIELD_WIDTH = 140.0f;
constexpr float DEVICE_LABEL_SIZE = 15.0f;
constexpr float SUBTITLE_SIZE = 13.0f;

void add_form(AppState& state) {
    CardFrame card;
    section_caption("ДОБАВИТЬ УСТРОЙСТВО");
    gap(6.0f);
    text_field("##new_label", "Метка (напр. «ПК мамы»)", &state.new_device_label,
               LABEL_FIELD_WIDTH);
    debug_mark("devices.new_label");
    ImGui::SameLine();
    text_field("##new_id", "ID", &state.new_device_id, ID_FIELD_WIDTH);
    debug_mark("devices.new_id");
    ImGui::SameLine();
    const bool add = ImGui::Button("Добавить");
    debug_mark("devices.add");
    if (!add) {
        return;
    }
    const std::string_view id = trim_white_space(state.new_device_id);
    if (id.empty()) {
        return;
    }
    state.saved_devices.push_back(
        SavedDevice{std::string(id), std::string(trim_white_space(state.new_device_label))});
    save_saved_devices(state.saved_devices);
    state.new_device_id.clear();
    state.new_device_label.clear();
}

struct ListRequests {
    std::optional<std::size_t> remove;
    std::optional<std::string> connect;
};

// Height of a saved computer's label over its ID.
float device_text_height() {
    return font(FontFace::bold, DEVICE_LABEL_SIZE)->FontSize + ImGui::GetStyle().ItemSpacing.y +
           font(FontFace::mono, MONO_SIZE)->FontSize;
}

// Height of a saved computer's row: the text, or the 40-point button when taller.
float device_row_height() {
    return std::max(device_text_height(), PRIMARY_BUTTON_HEIGHT);
}

// One saved computer: label and ID on the left; "Подключиться" and "🗑" at the right
// edge.
void device_card(const SavedDevice& device, std::size_t index, ListRequests& requests) {
    ImGui::PushID(static_cast<int>(index));
    CardFrame card;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row_height = device_row_height();
    const ImVec2 row = ImGui::GetCursorPos();
    const float right = row.x + ImGui::GetContentRegionAvail().x;

    ImGui::SetCursorPos(ImVec2(row.x, row.y + (row_height - device_text_height()) * 0.5f));
    ImGui::BeginGroup();
    label(device.label.empty() ? std::string_view("(без метки)") : std::string_view(device.label),
          FontFace::bold, DEVICE_LABEL_SIZE);
    label(device.id, FontFace::mono, MONO_SIZE, palette::accent_dark);
    ImGui::EndGroup();

    // Laid out from the right edge leftwards, each centred on the row.
    const float icon_w = ImGui::CalcTextSize("🗑").x + style.FramePadding.x * 2.0f;
    const float icon_h = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
    const float connect_w = [&] {
        FontScope f(FontFace::bold, BODY_SIZE);
        return ImGui::CalcTextSize("Подключиться").x + style.FramePadding.x * 2.0f;
    }();
    const float icon_x = right - icon_w;
    const float connect_x = icon_x - style.ItemSpacing.x - connect_w;

    ImGui::SetCursorPos(ImVec2(connect_x, row.y + (row_height - PRIMARY_BUTTON_HEIGHT) * 0.5f));
    if (primary_button("Подключиться")) {
        requests.connect = device.id;
    }
    debug_mark("devices.connect." + std::to_string(index));
    ImGui::SetCursorPos(ImVec2(icon_x, row.y + (row_height - icon_h) * 0.5f));
    if (icon_button("🗑", "Удалить")) {
        requests.remove = index;
    }
    debug_mark("devices.delete." + std::to_string(index));
    // Reserve the whole row so the card closes below its tallest part.
    ImGui::SetCursorPos(row);
    ImGui::Dummy(ImVec2(1.0f, row_height));
    ImGui::PopID();
}

} // namespace

void draw_devices_page(AppState& state) {
    page_heading("Устройства");
    label("Сохранённые компьютеры", FontFace::regular, SUBTITLE_SIZE, palette::muted);
    gap(16.0f);
    add_form(state);
    gap(14.0f);

    ListRequests requests;
    if (state.saved_devices.empty()) {
        gap(30.0f);
        const std::string_view empty = "Пока нет сохранённых устройств.";
        const float w = ImGui::CalcTextSize(empty.data(), empty.data() + empty.size()).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                             std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) * 0.5f));
        label(empty, FontFace::regular, BODY_SIZE, palette::muted);
    } else {
        // A copy: the buttons only record requests, which change the list after it is drawn.
        const std::vector<SavedDevice> devices = state.saved_devices;
        const ImGuiStyle& style = ImGui::GetStyle();
        // As tall as the cards need, up to the rest of the panel; scrolls beyond that.
        const float per_card =
            device_row_height() + CARD_PADDING * 2.0f + style.ItemSpacing.y + 8.0f;
        const float needed = per_card * static_cast<float>(devices.size());
        const float height = std::min(needed, ImGui::GetContentRegionAvail().y);
        ImGui::BeginChild("##saved_devices", ImVec2(0.0f, height), false);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            device_card(devices[i], i, requests);
            gap(8.0f);
        }
        ImGui::EndChild();
    }

    if (requests.remove && *requests.remove < state.saved_devices.size()) {
        state.saved_devices.erase(state.saved_devices.begin() +
                                  static_cast<std::ptrdiff_t>(*requests.remove));
        save_saved_devices(state.saved_devices);
    }
    if (requests.connect) {
        start_connect(state, *requests.connect, "");
    }
}

} // namespace zumar
