/*
 * Turns on TCP keep-alive for one descriptor with its idle time, probe interval and probe count;
 * every setsockopt result is discarded, so a refused option leaves the others applied.
 */
#include "server/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zumar {

void enable_keepalive(std::intptr_t native_socket) {
    const int fd = static_cast<int>(native_socket);
    const int on = 1;
    const int idle_seconds = 60;
    const int interval_seconds = 10;
    const int probes = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

} // namespace zumar
