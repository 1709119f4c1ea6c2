/*
 * Runs one UI frame. It polls the connect channel without blocking and applies at most one
 * outcome: an error becomes the status text, while a session replaces the viewer and resets the
 * remote view. It then draws the session or main screen and the approval dialog. in_session and
 * viewer are kept together; the main screen is drawn whenever either is missing.
 */
#include "app/frame.h"

#include <utility>
#include <variant>

#include "app/approval_dialog.h"
#include "app/remote_view.h"
#include "ui/debug_state.h"
#include "ui/layout.h"

namespace zumar {
namespace {

void collect_connect_outcome(AppState& state) {
    if (!state.connect_rx) {
        return;
    }
    std::optional<ConnectOutcome> outcome = state.connect_rx->try_recv();
    if (!outcome) {
        return;  // still running, or the worker is gone without a word
    }
    // The receiver is dropped once its single outcome has arrived, which makes the "connecting"
    // debug value fall back to 0.
    state.connect_rx.reset();
    apply_connect_outcome(state, std::move(*outcome));
}

void draw_session_screen_frame(AppState& state) {
    // Read once, so the toolbar and the remote view agree within the frame.
    const bool connection_up = state.viewer->alive.get();
    float toolbar_height = 0;
    SessionToolbarResult toolbar = draw_toolbar_panel(state, connection_up, &toolbar_height);

    for (SpecialKey key : toolbar.keys_to_send) {
        // A finished session's sender is gone; the key is then dropped.
        (void)state.viewer->input_tx.send(Key{key});
    }

    if (toolbar.end_requested) {
        end_viewer_session(state);
        // viewer is empty after end_viewer_session, so the drawing below must not run.
        return;
    }

    begin_session_panel(toolbar_height);
    draw_remote_view(connection_up, state.viewer->frame, state.remote_view, state.viewer->perms,
                     state.viewer->input_tx);
    end_session_panel();
}

}  // namespace

void apply_connect_outcome(AppState& state, ConnectOutcome outcome) {
    if (std::string* error = std::get_if<std::string>(&outcome)) {
        state.status_text = connect_failure_text(*error);
        return;
    }
    remember_recent_id(state.recent_ids, state.session_partner_id);
    state.viewer.reset();
    state.viewer.emplace(std::move(std::get<ViewerSession>(outcome)));
    // uploaded_seq 0 together with no texture makes the first frame of the new session upload its
    // picture. actual_size is deliberately left unchanged.
    state.remote_view.texture.reset();
    state.remote_view.uploaded_seq = 0;
    state.remote_view.buttons_down = {};
    state.remote_view.last_pointer.reset();
    state.status_text.clear();
    state.in_session = true;
}

void end_viewer_session(AppState& state) {
    state.viewer.reset();
    state.remote_view.texture.reset();
    state.in_session = false;
}

void update(AppState& state) {
    collect_connect_outcome(state);

    if (state.viewer && state.in_session) {
        debug_value("screen", "session");
        draw_session_screen_frame(state);
    } else {
        // Cleared here so in_session cannot stay true without a viewer; the window loop reads it
        // to choose the picture counter.
        state.in_session = false;
        debug_value("screen", "main");
        draw_main_layout(state);
    }

    const bool pending = state.incoming.get().pending;
    if (pending) {
        draw_approval_dialog(state.guest_rights, state.incoming);
    }
    debug_value("connecting", state.connect_rx ? "1" : "0");
    debug_value("status_text", state.status_text);
}

}  // namespace zumar
