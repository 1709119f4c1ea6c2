// The per-frame update: takes in what the workers published, chooses and draws the screen, and
// raises the approval dialog over it.
#pragma once

#include "app/app_state.h"

namespace zumar {

// One frame: collects a connect outcome without waiting, draws the session screen (when a
// viewer session is running and shown) or the main screen, then the approval dialog when an
// incoming request is pending. Locks each shared cell once, for one copy. UI thread, between
// ImGui::NewFrame and ImGui::Render; never blocks on a worker.
void update(AppState& state);

// Applies one connect outcome: an error text E becomes the status "Не удалось подключиться: E";
// a session moves `session_partner_id` to the front of `recent_ids`, replaces `viewer`, resets
// the remote view (keeping `actual_size`), clears `status_text` and shows the session screen.
// Does not touch `connect_rx`. UI thread; frees the old texture if there was one.
void apply_connect_outcome(AppState& state, ConnectOutcome outcome);

// Ends the viewer session from this side: drops `viewer` (the session threads then finish),
// frees the remote picture and leaves the session screen. `status_text` is left as it is.
// UI thread.
void end_viewer_session(AppState& state);

}  // namespace zumar
