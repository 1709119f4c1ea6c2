#include "app/approval_dialog.h"

#include "imgui_internal.h"
#include "ui/debug_state.h"
#include "ui/widgets.h"

namespace zumar {
namespace {

constexpr float TITLE_SIZE = 17.0f;
constexpr float CONTENT_WIDTH = 360.0f;

void decide(const SharedCell<IncomingRequest>& incoming, Decision decision) {
    incoming.with([decision](IncomingRequest& request) { request.decision = decision; });
}

}  // namespace

void draw_approval_dialog(const SharedCell<GuestRights>& guest_rights,
                          const SharedCell<IncomingRequest>& incoming) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowContentSize(ImVec2(CONTENT_WIDTH, 0.0f));
    // The title takes the font current at Begin: bold at 17 for the title bar only.
    ImGui::PushFont(font(FontFace::bold, TITLE_SIZE));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::surface.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, palette::border.vec4());
    ImGui::Begin("Входящее подключение", nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor(2);
    // PopFont pops a texture from the current window's draw list, which is now the dialog's,
    // while PushFont pushed it onto the window before it: give the dialog the entry it will pop.
    ImGui::GetWindowDrawList()->PushTextureID(ImGui::GetIO().Fonts->TexID);
    ImGui::PopFont();
    // Nothing may be drawn over the dialog while it waits for an answer.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

    label("Кто-то запрашивает доступ к этому компьютеру.");
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 10.0f);
    section_caption("РАЗРЕШИТЬ ГОСТЮ");

    guest_rights.with([](GuestRights& rights) {
        check_box("Управление мышью и клавиатурой", &rights.control);
        debug_mark("dialog.control");
        check_box("Буфер обмена", &rights.clipboard);
        check_box("Передача файлов", &rights.files);
        check_box("Звук", &rights.sound);
    });
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 12.0f);

    // "Отклонить" is a plain button: white fill and text colour, as every idle button.
    if (ImGui::Button("Отклонить")) {
        decide(incoming, Decision::decline);
    }
    debug_mark("dialog.decline");
    ImGui::SameLine();
    if (primary_button("Принять")) {
        decide(incoming, Decision::allow);
    }
    debug_mark("dialog.accept");
    debug_value("dialog", "incoming");
    ImGui::End();
}

}  // namespace zumar
