// The requests an application makes to the signaling server on a fresh connection.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "net/net.h"

namespace zumar {

struct HostInfo {
    std::string name;
    std::string os;
    std::string version;
};

// Registers this host and waits, without a time limit, for the server to pair a viewer with it
// (two success replies). A Refused reply becomes an error of kind other whose text is the reason.
// Host listener thread; blocks. Does not close the socket or change its options.
Status register_host(const Socket& s, std::string_view id, std::string_view password,
                     const HostInfo& info);

// Asks the server to join this connection to the host `id`. Success: the host's session stream
// follows on this socket. Viewer connect worker thread; blocks.
Status request_connect(const Socket& s, std::string_view id, std::string_view password);

}  // namespace zumar
