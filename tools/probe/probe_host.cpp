// `zumar-probe host`: screen capture and the application's host listener with unattended
// access, reporting its identity and every change of state as JSON lines.
#include "app/core/host_listener.h"
#include "app/core/identity.h"
#include "app/core/storage.h"
#include "capture/capture.h"
#include "output.h"
#include "probe.h"

#include <chrono>
#include <string>
#include <thread>

namespace zumar::probe {

int run_host(const Options& options) {
    JsonLines out;
    auto capture = start_capture();
    if (!capture) {
        out.print("error", text_member("stage", "capture") + ", " +
                               text_member("text", capture.error().text));
        return 1;
    }

    HostListenerConfig config;
    config.device_id = options.id.value_or(new_device_id());
    config.server_addr = options.server;
    config.info = HostInfo{display_name(), std::string(PLATFORM_TEXT), std::string(APP_VERSION)};
    config.session_password.set(options.password.value_or(new_session_password()));
    // A probe has nobody to ask: every paired viewer is accepted with full control.
    config.unattended.set(true);
    config.guest_rights.set(GuestRights{true, false, false, false});
    config.capture = *capture;
    SharedCell<bool> online = config.online;
    SharedCell<bool> hosting = config.hosting;
    out.print("identity", text_member("id", config.device_id) + ", " +
                              text_member("password", config.session_password.get()) + ", " +
                              text_member("server", config.server_addr));
    start_host_listener(std::move(config));

    // Reports the listener's state as it changes; polled, as the window does every frame.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> until;
    if (options.seconds) {
        until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*options.seconds));
    }
    bool was_online = false;
    bool was_hosting = false;
    while (!until || Clock::now() < *until) {
        const bool now_online = online.get();
        const bool now_hosting = hosting.get();
        if (now_online != was_online) {
            out.print(now_online ? "online" : "offline");
        }
        if (now_hosting != was_hosting) {
            out.print(now_hosting ? "hosting" : "session ended");
        }
        was_online = now_online;
        was_hosting = now_hosting;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace zumar::probe
