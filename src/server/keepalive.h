// TCP keep-alive for the server's connections: a waiting host may sit idle for days, and a peer
// that vanished without closing (power cut, network gone) must not hold its device ID forever.
#pragma once

#include <cstdint>

namespace zumar {

// Probes an idle connection after 60 s, then every 10 s; 6 unanswered probes end it (the next
// read fails). Failures are ignored: the connection works without keep-alive. Any thread.
void enable_keepalive(std::intptr_t native_socket);

} // namespace zumar
