// The socket seam on POSIX: BSD sockets, getaddrinfo, MSG_NOSIGNAL so that writing to a closed
// connection is an error value instead of a SIGPIPE.
#include "net/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zumar {

namespace {

// One send or recv call never asks for more than this: the count must fit the signed int the
// Windows calls take, and the two platforms share the loops' behaviour.
constexpr std::size_t MAX_IO_CHUNK = INT_MAX;

int fd_of(const Socket& s) {
    return static_cast<int>(s.native());
}

// strerror_r comes in a GNU flavour (returns the text) and an XSI one (fills the buffer).
[[maybe_unused]] const char* pick_message(int rc, const char* buf) {
    return rc == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char* pick_message(const char* text, const char*) {
    return text;
}

IoError os_error(int code) {
    IoErrorKind kind = IoErrorKind::os;
    if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT) {
        kind = IoErrorKind::timed_out;
    }
    return {kind, os_error_text(code)};
}

IoError eof_error() {
    return {IoErrorKind::unexpected_eof, "failed to fill whole buffer"};
}

struct HostPort {
    std::string host;
    std::string port;
};

// Splits "host:port" at the last colon; "[v6]:port" loses its brackets. The port must be a
// decimal number from 0 to 65535.
Result<HostPort> split_host_port(std::string_view addr) {
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) {
        return IoError{IoErrorKind::invalid_input, "invalid socket address"};
    }
    std::string_view host = addr.substr(0, colon);
    const std::string_view port = addr.substr(colon + 1);
    unsigned value = 0;
    const auto* end = port.data() + port.size();
    const auto [ptr, ec] = std::from_chars(port.data(), end, value);
    if (port.empty() || ec != std::errc{} || ptr != end || value > 65535) {
        return IoError{IoErrorKind::invalid_input, "invalid port value"};
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return HostPort{std::string(host), std::to_string(value)};
}

struct AddrInfoDeleter {
    void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

Result<AddrInfoPtr> resolve(const HostPort& hp, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    const char* node = hp.host.empty() && passive ? nullptr : hp.host.c_str();
    const int rc = getaddrinfo(node, hp.port.c_str(), &hints, &list);
    if (rc == EAI_SYSTEM) {
        return os_error(errno);
    }
    if (rc != 0) {
        // Resolver failures on POSIX are not errno values, so they carry the resolver's own
        // message instead of an "(os error N)" suffix.
        return IoError{IoErrorKind::other,
                       std::string("failed to look up address information: ") + gai_strerror(rc)};
    }
    AddrInfoPtr owned(list);
    if (!owned) {
        return IoError{IoErrorKind::not_found, "could not resolve to any addresses"};
    }
    return owned;
}

Result<Socket> open_socket(const addrinfo& ai) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        return os_error(errno);
    }
    return Socket(fd);
}

using Clock = std::chrono::steady_clock;

// Connects `fd` to `ai`, waiting at most until `deadline` when one is given. The descriptor is
// non-blocking only while the connect runs. Returns 0 or the errno of the failure; ETIMEDOUT
// when the deadline passed first.
int connect_until(int fd, const addrinfo& ai, std::optional<Clock::time_point> deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int err = 0;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        err = errno;
    }
    // EINTR: the connect goes on in the background, so wait for it like EINPROGRESS instead of
    // starting a second one on the same descriptor.
    if (err == EINPROGRESS || err == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            int wait_ms = -1;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                wait_ms = static_cast<int>(
                    std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
            }
            const int rc = ::poll(&p, 1, wait_ms);
            if (rc > 0) {
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                    err = errno;
                }
                break;
            }
            if (rc == 0) {
                err = ETIMEDOUT;
                break;
            }
            if (errno != EINTR) {
                err = errno;
                break;
            }
        }
    }
    if (err == 0 && ::fcntl(fd, F_SETFL, flags) != 0) {
        err = errno;
    }
    return err;
}

// "host:port" split and resolved: the errors of either step.
Result<AddrInfoPtr> resolve(std::string_view addr, bool passive) {
    auto hp = split_host_port(addr);
    if (!hp) {
        return std::move(hp).error();
    }
    return resolve(*hp, passive);
}

} // namespace

std::string os_error_text(int code) {
    char buf[256] = {};
    const char* msg = pick_message(strerror_r(code, buf, sizeof buf), buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

Socket::~Socket() {
    close();
}

void Socket::close() {
    if (fd_ != INVALID) {
        // Not retried on EINTR: on Linux the descriptor is released either way.
        ::close(static_cast<int>(fd_));
        fd_ = INVALID;
    }
}

Result<Socket> connect_to(std::string_view addr, std::chrono::milliseconds limit) {
    auto list = resolve(addr, false);
    if (!list) {
        return std::move(list).error();
    }
    // The limit counts from here: name lookup keeps the resolver's own time limits.
    std::optional<Clock::time_point> deadline;
    if (limit.count() > 0) {
        deadline = Clock::now() + limit;
    }
    std::optional<IoError> last;
    for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
        auto sock = open_socket(*ai);
        if (!sock) {
            last = std::move(sock).error();
            continue;
        }
        const int err = connect_until(fd_of(*sock), *ai, deadline);
        if (err == 0) {
            return std::move(sock).value();
        }
        last = os_error(err);
        if (deadline && Clock::now() >= *deadline) {
            break; // the time is spent; later addresses would get none of it
        }
    }
    if (!last) {
        return IoError{IoErrorKind::not_found, "could not resolve to any addresses"};
    }
    return *last;
}

Status set_nodelay(const Socket& s) {
    const int one = 1;
    if (::setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        return os_error(errno);
    }
    return {};
}

Result<Socket> duplicate(const Socket& s) {
    const int fd = ::fcntl(fd_of(s), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return os_error(errno);
    }
    return Socket(fd);
}

Status shutdown_both(const Socket& s) {
    // ENOTCONN: the connection is already gone, which is what the caller wants.
    if (::shutdown(fd_of(s), SHUT_RDWR) != 0 && errno != ENOTCONN) {
        return os_error(errno);
    }
    return {};
}

Status read_exact(const Socket& s, std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const std::size_t ask = std::min(buf.size() - done, MAX_IO_CHUNK);
        const ssize_t n = ::recv(fd_of(s), buf.data() + done, ask, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return eof_error();
        } else if (errno == ESHUTDOWN) {
            return eof_error();
        } else if (errno != EINTR) {
            return os_error(errno);
        }
    }
    return {};
}

Status write_all(const Socket& s, std::span<const std::uint8_t> buf) {
    return write_all(s, buf, {});
}

Status write_all(const Socket& s, std::span<const std::uint8_t> head,
                 std::span<const std::uint8_t> body) {
    // One gather send for both parts, so a small message leaves as one segment rather than a
    // 4-byte one followed by the rest.
    while (!head.empty() || !body.empty()) {
        iovec parts[2]{};
        int count = 0;
        std::size_t room = MAX_IO_CHUNK;
        for (auto part : {head, body}) {
            const std::size_t take = std::min(part.size(), room);
            if (take > 0) {
                parts[count++] = {const_cast<std::uint8_t*>(part.data()), take};
                room -= take;
            }
        }
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(fd_of(s), &msg, MSG_NOSIGNAL);
        if (n > 0) {
            const auto sent = static_cast<std::size_t>(n);
            const std::size_t from_head = std::min(sent, head.size());
            head = head.subspan(from_head);
            body = body.subspan(sent - from_head);
        } else if (n == 0) {
            return IoError{IoErrorKind::write_zero, "failed to write whole buffer"};
        } else if (errno != EINTR) {
            return os_error(errno);
        }
    }
    return {};
}

Status set_read_timeout(const Socket& s, int milliseconds) {
    timeval tv{};
    if (milliseconds > 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    }
    if (::setsockopt(fd_of(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return os_error(errno);
    }
    return {};
}

Result<Listener> Listener::bind(std::string_view addr) {
    auto list = resolve(addr, true);
    if (!list) {
        return std::move(list).error();
    }
    std::optional<IoError> last;
    for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
        auto sock = open_socket(*ai);
        if (!sock) {
            last = std::move(sock).error();
            continue;
        }
        const int fd = fd_of(*sock);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            last = os_error(errno);
            continue;
        }
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
            last = os_error(errno);
            continue;
        }
        Listener l;
        l.port_ = local.ss_family == AF_INET6
                      ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
                      : ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        l.sock_ = std::move(sock).value();
        return l;
    }
    if (!last) {
        return IoError{IoErrorKind::not_found, "could not resolve to any addresses"};
    }
    return *last;
}

Result<Socket> Listener::accept() const {
    for (;;) {
        const int fd = ::accept4(fd_of(sock_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return Socket(fd);
        }
        if (errno != EINTR && errno != ECONNABORTED) {
            return os_error(errno);
        }
    }
}

} // namespace zumar
