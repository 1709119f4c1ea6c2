// AppState: the one application state record. Built once at start-up (app/startup.h), owned by
// the UI thread for the whole run; background threads see only its shared cells, channels and
// frames, never the record itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/connect_worker.h"
#include "app/core/host_listener.h"
#include "app/core/storage.h"
#include "app/remote_view.h"
#include "base/channel.h"
#include "base/shared_cell.h"
#include "codec/codec.h"
#include "session/messages.h"
#include "session/viewer_session.h"

namespace zumar {

enum class Page { Home = 0, Devices = 1, Settings = 2 };

enum class SettingsTab { General = 0, Security = 1, Network = 2, About = 3 };

// Rights given to the next viewer until the user changes them.
inline constexpr GuestRights DEFAULT_GUEST_RIGHTS{
    .control = true, .clipboard = true, .files = false, .sound = false};

struct AppState {
    // This device's ID; never changes during a run.
    std::string device_id;
    // The current session password; the home page replaces it, the listener reads it at each
    // registration.
    SharedCell<std::string> session_password;
    // Signaling server address as typed on the Network tab; used by connect attempts only.
    std::string server_addr;
    // Unattended access: viewers are let in without asking.
    SharedCell<bool> unattended{false};
    // Rights given to the next viewer (Security tab and the approval dialog write them).
    SharedCell<GuestRights> guest_rights{DEFAULT_GUEST_RIGHTS};
    // The listener holds a connection to the signaling server.
    SharedCell<bool> online{false};
    // A host session is running.
    SharedCell<bool> hosting{false};
    // Approval hand-off between the listener and the dialog.
    SharedCell<IncomingRequest> incoming;
    // The latest captured screen of this device.
    SharedFramePtr capture;

    std::string partner_id_input;        // "ID партнёра" field of the home page
    std::string partner_password_input;  // password field of the connect box
    std::string status_text;             // status or error line under the connect box
    std::vector<std::string> recent_ids;  // newest first, no duplicates, at most 6
    std::vector<SavedDevice> saved_devices;
    std::string new_device_id;     // ID field of the add-device form
    std::string new_device_label;  // label field of the add-device form
    std::string session_partner_id;  // partner of the latest connect attempt

    // Present while a connect attempt runs: the application is connecting exactly then.
    std::optional<Receiver<ConnectOutcome>> connect_rx;
    // The running viewer session.
    std::optional<ViewerSession> viewer;
    // The session screen is shown.
    bool in_session = false;
    RemoteView remote_view;

    Page page = Page::Home;
    SettingsTab settings_tab = SettingsTab::General;
};

// Starts a connect attempt to `partner_id` (trimmed) with `password` (as typed) at
// `server_addr`: sets `session_partner_id`, replaces `connect_rx` (an older attempt's outcome is
// then dropped) and shows "Подключение…". An ID that is empty after trimming only sets
// `status_text` to "Введите ID удалённого ПК". UI thread; starts a worker, never blocks.
void start_connect(AppState& state, const std::string& partner_id, const std::string& password);

}  // namespace zumar
