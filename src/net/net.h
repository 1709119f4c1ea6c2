// The socket seam: a connected TCP stream with RAII, connect by "host:port" text, and the
// read-exact / write-all loops. socket_posix.cpp implements it; socket_win.cpp will later.
// No OS socket header is included here or anywhere outside the platform file.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zumar {

// Owns one OS socket descriptor; closes it when destroyed. Move-only.
class Socket {
public:
    using Native = std::intptr_t;
    static constexpr Native INVALID = -1;

    Socket() = default;
    explicit Socket(Native fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool valid() const { return fd_ != INVALID; }
    Native native() const { return fd_; }
    Native release() {
        Native f = fd_;
        fd_ = INVALID;
        return f;
    }
    // Closes the descriptor now (only this handle; a duplicate stays open).
    void close();

private:
    Native fd_ = INVALID;
};

// Resolves "host:port" with the OS resolver and connects to each address in order until one
// accepts. Errors: "invalid port value" (invalid_input), "could not resolve to any addresses"
// (not_found), or the last connect's OS error "<message> (os error N)". Blocks; a positive `limit`
// bounds the connecting (not the name lookup) across all addresses, and running out of it fails
// with ETIMEDOUT's text and kind timed_out. Zero leaves the operating system's own limit
// (about two minutes when nothing answers).
Result<Socket> connect_to(std::string_view addr, std::chrono::milliseconds limit = {});

// TCP_NODELAY on.
Status set_nodelay(const Socket& s);

// A second descriptor of the same connection (reads on one, writes on the other).
Result<Socket> duplicate(const Socket& s);

// Ends the connection in both directions for every descriptor of it (shutdown, not close), so a
// read pending on another handle returns end of stream.
Status shutdown_both(const Socket& s);

// Reads exactly buf.size() bytes. End of stream first: "failed to fill whole buffer"
// (unexpected_eof). Blocks.
Status read_exact(const Socket& s, std::span<std::uint8_t> buf);

// Writes all bytes. A send reporting 0 bytes: "failed to write whole buffer" (write_zero).
Status write_all(const Socket& s, std::span<const std::uint8_t> buf);

// Writes `head` then `body` as one stream, gathering both into a single send where the kernel
// takes them at once. Errors as the single-buffer form.
Status write_all(const Socket& s, std::span<const std::uint8_t> head,
                 std::span<const std::uint8_t> body);

// A receive timeout for blocking reads on this descriptor (0 = none). A read that times out fails
// with kind timed_out.
Status set_read_timeout(const Socket& s, int milliseconds);

// A listening TCP socket, for tests, fake servers and tools. addr is "host:port"; port 0 picks a
// free one.
class Listener {
public:
    static Result<Listener> bind(std::string_view addr);
    // Blocks until a connection arrives.
    Result<Socket> accept() const;
    std::uint16_t port() const { return port_; }
    const Socket& socket() const { return sock_; }

private:
    Socket sock_;
    std::uint16_t port_ = 0;
};

// "<strerror text> (os error N)" for an OS error number.
std::string os_error_text(int code);

} // namespace zumar
