/*
 * Builds the application state at start-up in a fixed order. Capture goes first, so its failure
 * returns before any state or listener thread exists. The host listener receives the state's
 * device ID, password and shared cells. Saved devices load last.
 */
#include "app/startup.h"

#include <cstdlib>
#include <utility>

#include "app/core/identity.h"
#include "capture/capture.h"
#include "ui/style.h"

#ifndef ZUMAR_DEFAULT_SERVER
#error "the build passes ZUMAR_DEFAULT_SERVER"
#endif

namespace zumar {

std::string default_server_address() {
    const char* env = std::getenv("ZUMAR_SERVER");
    // An empty ZUMAR_SERVER counts as unset and falls back to the build default.
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return ZUMAR_DEFAULT_SERVER;
}

Result<std::unique_ptr<AppState>> build_app_state() {
    apply_style();

    Result<SharedFramePtr> capture = start_capture();
    if (!capture) {
        return capture.error();
    }

    auto state = std::make_unique<AppState>();
    state->capture = std::move(capture.value());
    state->device_id = load_or_create_device_id();
    // Set before the listener fields are filled, so the listener starts with this password.
    state->session_password.set(new_session_password());
    // The remaining shared cells start at their initial values in AppState itself.
    const std::string server = default_server_address();
    state->server_addr = server;

    HostListenerConfig listener;
    listener.device_id = state->device_id;
    // Only the listener's address gets the default port; server_addr keeps the text as given.
    listener.server_addr = with_default_port(server);
    listener.info = HostInfo{display_name(), std::string(PLATFORM_TEXT), std::string(APP_VERSION)};
    listener.session_password = state->session_password;
    listener.guest_rights = state->guest_rights;
    listener.unattended = state->unattended;
    listener.online = state->online;
    listener.hosting = state->hosting;
    listener.incoming = state->incoming;
    listener.capture = state->capture;
    start_host_listener(std::move(listener));

    state->saved_devices = load_saved_devices();
    return state;
}

}  // namespace zumar
