// Stand-ins that keep the window usable until the real pages exist. Each one is compiled only
// while its real file is missing (the build defines ZUMAR_HAVE_<FILE> for each file present).
#include <string>

#include "app/app_state.h"
#include "app/remote_view.h"
#include "ui/pages.h"
#include "ui/widgets.h"

namespace zumar {

#ifndef ZUMAR_HAVE_PAGE_HOME
// Shows the device ID in the mono face at 30 in the accent-dark colour and the session password at
// 22, both inside one card that closes and draws itself when `card` is destroyed at the end of the
// function.
void draw_home_page(AppState& state) {
    page_heading("Главная");
    CardFrame card;
    section_caption("ВАШ ID");
    label(state.device_id, FontFace::mono, 30.0f, palette::accent_dark);
    section_caption("ПАРОЛЬ");
    label(state.session_password.get(), FontFace::mono, 22.0f);
}
#endif

#ifndef ZUMAR_HAVE_PAGE_DEVICES
// Shows only the number of saved devices, as muted text.
void draw_devices_page(AppState& state) {
    page_heading("Устройства");
    label(std::to_string(state.saved_devices.size()), FontFace::regular, 13.0f, palette::muted);
}
#endif

#ifndef ZUMAR_HAVE_PAGE_SETTINGS
// Shows only the configured server address, as muted text.
void draw_settings_page(AppState& state) {
    page_heading("Настройки");
    label(state.server_addr, FontFace::regular, 13.0f, palette::muted);
}
#endif

#ifndef ZUMAR_HAVE_SESSION_TOOLBAR
// Draws the dot (success when connection_up, danger otherwise), the partner title and the end
// button on one line; keys_to_send stays empty and only end_requested can be set.
SessionToolbarResult draw_session_screen(AppState& state, bool connection_up) {
    SessionToolbarResult result;
    label("⏺", FontFace::regular, BODY_SIZE, connection_up ? palette::success : palette::danger);
    ImGui::SameLine();
    label("Сессия · " + state.session_partner_id, FontFace::regular, 13.0f);
    ImGui::SameLine();
    result.end_requested = danger_button("Завершить");
    return result;
}
#endif

#ifndef ZUMAR_HAVE_REMOTE_VIEW
// Draws nothing while the connection is up; the frame, view, rights and input sender are ignored.
void draw_remote_view(bool connection_up, const SharedFramePtr&, RemoteView&, const GuestRights&,
                      const Sender<InputEvent>&) {
    if (!connection_up) {
        label("Сессия завершена", FontFace::regular, 18.0f, palette::muted);
    }
}
#endif

}  // namespace zumar
