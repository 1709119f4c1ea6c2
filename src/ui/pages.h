// The pages of the main screen and the content of the session toolbar. Each is drawn inside its
// panel by the layouts (ui/layout.h) on the UI thread, once per frame, from and into AppState;
// none blocks (shared cells are locked for one copy or one update at a time).
#pragma once

#include <vector>

#include "session/messages.h"

namespace zumar {

struct AppState;

// Home: this device's ID and password, the connect box, recent partners.
// Implemented in page_home.cpp.
void draw_home_page(AppState& state);

// Devices: the add-device form and the saved computers. Implemented in page_devices.cpp.
void draw_devices_page(AppState& state);

// Settings: the tabs General, Security, Network, About (`settings_tab`).
// Implemented in page_settings.cpp.
void draw_settings_page(AppState& state);

// What the session toolbar hands back to the frame loop for this frame.
struct SessionToolbarResult {
    std::vector<SpecialKey> keys_to_send;  // in the order chosen; the frame loop sends them
    bool end_requested = false;            // "Завершить" was clicked
};

// The session toolbar's content, drawn inside the toolbar panel of the session layout before
// the remote view. `connection_up` is the copy of viewer->alive the frame loop read at the start
// of the frame. Reads `session_partner_id` and viewer->perms, reads and writes
// `remote_view.actual_size`, may toggle the window's full screen. Requires state.viewer.
// Implemented in session_toolbar.cpp.
SessionToolbarResult draw_session_screen(AppState& state, bool connection_up);

}  // namespace zumar
