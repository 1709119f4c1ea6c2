// The window shell: the main window, the GUI context and the event loop around the per-frame
// update.
#pragma once

namespace zumar {

// Seconds between repaints when nothing happens: every frame asks for the next one this much
// later, which is how the workers' results appear without any other wake-up.
inline constexpr double REPAINT_INTERVAL = 0.016;

inline constexpr int WINDOW_WIDTH = 1120;
inline constexpr int WINDOW_HEIGHT = 740;
inline constexpr int WINDOW_MIN_WIDTH = 900;
inline constexpr int WINDOW_MIN_HEIGHT = 600;

// Opens the main window "Зумар — удалённый доступ" (OpenGL 3.3 core), builds AppState and runs
// frames until the window is closed: one frame per batch of input events, or after
// REPAINT_INTERVAL without any. Returns the process exit code: 0 after the window was closed,
// 1 when the window cannot be opened or screen capture cannot start (reported on stderr).
// Main thread; blocks for the whole run.
int run_window();

}  // namespace zumar
