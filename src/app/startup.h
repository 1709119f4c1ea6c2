// Building AppState at start-up: capture, identity, saved devices, and the host listener.
#pragma once

#include <memory>
#include <string>

#include "app/app_state.h"
#include "base/result.h"

namespace zumar {

// The built-in signaling server address (the build setting ZUMAR_DEFAULT_SERVER), unless the
// environment variable ZUMAR_SERVER is set and non-empty: then that text, for the whole run (host
// listener and the initial Network field). Any thread; reads the environment.
std::string default_server_address();

// Runs the start-up steps in order: style, screen capture, device ID, first password, shared
// cells, server address, registration values, the host listener thread, saved devices. Returns
// the new state, or the capture error when screen capture cannot start (nothing else has been
// started then). UI thread, after the window and GUI context exist and before the first frame;
// blocks on the disk and on capture start-up.
Result<std::unique_ptr<AppState>> build_app_state();

}  // namespace zumar
