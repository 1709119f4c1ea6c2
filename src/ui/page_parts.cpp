#include "ui/page_parts.h"

#include "ui/style.h"

#include <string>

namespace zumar {
namespace {

// Grows the bound std::string when the text field needs more room, and points the field at it.
int resize_bound_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

} // namespace

void gap(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

bool text_field(const char* id, std::string_view hint, std::string* text, float width,
                ImGuiInputTextFlags flags) {
    const std::string hint_text(hint);
    ImGui::SetNextItemWidth(width);
    // The field writes its terminating zero at data()[size()], which std::string keeps valid.
    return ImGui::InputTextWithHint(id, hint_text.c_str(), text->data(), text->capacity() + 1,
                                    flags | ImGuiInputTextFlags_CallbackResize, resize_bound_string,
                                    text);
}

bool is_error_status(std::string_view text) {
    constexpr std::string_view prefix = "Не";
    static_assert(prefix.size() == 4);
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace zumar
