// The two requests an application makes to the signaling server, and the replies it waits for.
#include "session/signaling.h"

#include "session/messages.h"
#include "session/wire.h"

namespace zumar {

namespace {

// Reads one reply. Accepted and Paired are both success; a refusal becomes an error whose text is
// the server's reason, unchanged.
Status await_success(const Socket& s) {
    auto reply = read_message<SignalReply>(s);
    if (!reply) {
        return std::move(reply).error();
    }
    if (auto* refused = std::get_if<Refused>(&*reply)) {
        return IoError::other(std::move(refused->reason));
    }
    return {};
}

} // namespace

Status register_host(const Socket& s, std::string_view id, std::string_view password,
                     const HostInfo& info) {
    const SignalRequest req =
        Register{std::string(id), std::string(password), info.name, info.os, info.version};
    if (auto st = write_message(s, req); !st) {
        return st;
    }
    // The first answer confirms the registration; the second arrives, with no time limit, once
    // the server has paired a viewer with this host.
    if (auto st = await_success(s); !st) {
        return st;
    }
    return await_success(s);
}

Status request_connect(const Socket& s, std::string_view id, std::string_view password) {
    const SignalRequest req = Connect{std::string(id), std::string(password)};
    if (auto st = write_message(s, req); !st) {
        return st;
    }
    return await_success(s);
}

} // namespace zumar
