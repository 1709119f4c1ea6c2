#include "app/core/host_listener.h"

#include "net/net.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zumar {

namespace {

using Clock = std::chrono::steady_clock;

bool quitting(const HostListenerConfig& c) {
    return c.quit && c.quit->load();
}

// Sleeps for `d`, in short steps when a test may ask the loop to end, so that it ends promptly.
void pause(const HostListenerConfig& c, Clock::duration d) {
    if (!c.quit) {
        std::this_thread::sleep_for(d);
        return;
    }
    auto until = Clock::now() + d;
    while (!quitting(c)) {
        auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

// Raises the request and polls for the local user's answer; no answer within the timeout counts
// as a decline. The request is withdrawn before returning, whatever the answer.
Decision ask_local_user(const HostListenerConfig& c) {
    c.incoming.set(IncomingRequest{true, Decision::none});
    auto asked = Clock::now();
    Decision answer = Decision::decline;
    for (;;) {
        Decision d = c.incoming.get().decision;
        if (d != Decision::none) {
            answer = d;
            break;
        }
        if (Clock::now() - asked > c.approval_timeout || quitting(c)) {
            break;
        }
        std::this_thread::sleep_for(APPROVAL_POLL);
    }
    c.incoming.set(IncomingRequest{false, Decision::none});
    return answer;
}

// One round: connect, register, wait to be paired, approval, host session. Every way out of it
// closes the connection this round opened (the Socket's scope), unless the session took it.
void run_round(const HostListenerConfig& c) {
    c.online.set(false);
    Result<Socket> conn = connect_to(c.server_addr, SERVER_CONNECT_TIMEOUT);
    if (!conn) {
        pause(c, CONNECT_FAILURE_PAUSE);
        return;
    }
    (void)set_nodelay(*conn);
    {
        // The password as it is now; a change in the window applies from the next registration.
        std::string password = c.session_password.get();
        c.online.set(true);
        if (!register_host(*conn, c.device_id, password, c.info)) {
            return;
        }
    }
    bool unattended = c.unattended.get();
    if (!unattended && ask_local_user(c) != Decision::allow) {
        return;
    }
    c.hosting.set(true);
    // Read only now, so rights changed in the approval dialog apply to this session.
    GuestRights rights = c.guest_rights.get();
    (void)run_host_session(std::move(*conn), c.capture, rights, c.make_injector);
    c.hosting.set(false);
}

} // namespace

void host_listener(HostListenerConfig config) {
    while (!quitting(config)) {
        run_round(config);
        pause(config, ROUND_PAUSE);
    }
}

void start_host_listener(HostListenerConfig config) {
    try {
        std::thread(host_listener, std::move(config)).detach();
    } catch (const std::system_error& e) {
        // Without the listener this device cannot be reached at all: the program cannot work.
        std::fprintf(stderr, "не удалось запустить поток приёма подключений: %s\n", e.what());
        std::exit(1);
    }
}

} // namespace zumar
