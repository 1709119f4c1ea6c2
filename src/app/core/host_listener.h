// The host listener: keeps this device registered at the signaling server, asks the local user
// for approval (unless unattended access is on) and runs each host session. One thread for the
// life of the process.
#pragma once

#include "base/shared_cell.h"
#include "codec/codec.h"
#include "session/host_session.h"
#include "session/messages.h"
#include "session/signaling.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace zumar {

enum class Decision { none, allow, decline };

// Hand-off between the listener and the approval dialog.
struct IncomingRequest {
    bool pending = false;
    Decision decision = Decision::none;
    bool operator==(const IncomingRequest&) const = default;
};

inline constexpr std::chrono::seconds APPROVAL_TIMEOUT{45};
inline constexpr std::chrono::milliseconds APPROVAL_POLL{80};
inline constexpr std::chrono::milliseconds ROUND_PAUSE{400};
inline constexpr std::chrono::seconds CONNECT_FAILURE_PAUSE{3};
// A server that has not accepted the TCP connection by then is treated as unreachable, so the
// next round starts instead of waiting out the operating system's two minutes.
inline constexpr std::chrono::seconds SERVER_CONNECT_TIMEOUT{15};

struct HostListenerConfig {
    std::string device_id;
    std::string server_addr; // already passed through with_default_port
    HostInfo info;
    SharedCell<std::string> session_password;
    SharedCell<GuestRights> guest_rights;
    SharedCell<bool> unattended;
    SharedCell<bool> online;
    SharedCell<bool> hosting;
    SharedCell<IncomingRequest> incoming;
    SharedFramePtr capture;
    // Tests shorten the approval wait and inject a recording injector; the application keeps the
    // defaults.
    std::chrono::milliseconds approval_timeout = APPROVAL_TIMEOUT;
    InjectorFactory make_injector = create_input_injector;
    // Set to end the loop after the current round (tests only; the application never stops it).
    // A pending approval counts as declined once it is set; a round blocked on the network ends
    // only when its connection does.
    std::shared_ptr<std::atomic<bool>> quit;
};

// The thread body: rounds of connect, register, approval, host session, pause, forever (or until
// `quit` is set). Reports progress only through `online`, `hosting` and `incoming`. Apart from
// the connect (SERVER_CONNECT_TIMEOUT) it blocks on the network without time limits of its own:
// a registered host waits as long as it takes for a viewer.
void host_listener(HostListenerConfig config);

// Starts host_listener on a detached thread. UI thread at start-up; does not block. When no
// thread can be made the process ends with a message on the error output, as it cannot work
// without the listener.
void start_host_listener(HostListenerConfig config);

} // namespace zumar
