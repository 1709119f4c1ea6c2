// The two layouts of the window: the main screen (sidebar and content panel) and the panels of
// the session screen (toolbar strip and session panel). Each panel is a fixed, undecorated
// window covering its part of the viewport. UI thread, inside a frame; none blocks.
#pragma once

#include "ui/pages.h"

namespace zumar {

struct AppState;

// Sidebar panel (fixed 184 points), then the content panel with the page chosen by
// state.page: the sidebar comes first so that a navigation click shows its page in the same
// frame.
void draw_main_layout(AppState& state);

// The toolbar panel across the top of the window with the session toolbar inside. Returns the
// toolbar's results; *height receives the panel's height (the session panel starts there).
SessionToolbarResult draw_toolbar_panel(AppState& state, bool connection_up, float* height);

// Opens the session panel (session backdrop fill, no margin) from `top` to the bottom of the
// window; content is drawn between this call and end_session_panel.
void begin_session_panel(float top);
void end_session_panel();

}  // namespace zumar
