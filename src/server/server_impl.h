// The server's inner types, shared by the event loop (server.cpp) and the relay (relay.cpp).
// Everything here lives on the server's one thread.
#pragma once

#include "server/limiter.h"
#include "server/log_text.h"
#include "server/secret.h"
#include "server/server.h"
#include "session/messages.h"

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zumar {

using tcp = asio::ip::tcp;

struct Conn;

struct SignalServer::Impl {
    Impl(ServerSettings s, LogSink sink)
        : settings(std::move(s)), log_sink(std::move(sink)), id_limiter(settings.id_limits),
          source_limiter(settings.source_limits) {}

    ServerSettings settings;
    LogSink log_sink;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    asio::steady_timer sweep_timer{io};
    std::optional<asio::signal_set> signals;
    std::unordered_set<Conn*> conns;
    std::unordered_map<std::string, std::size_t> per_source;
    std::unordered_map<std::string, std::shared_ptr<Conn>> waiting;
    std::size_t pairs = 0;
    AttemptLimiter id_limiter;
    AttemptLimiter source_limiter;
    bool stopping = false;
    // Bytes read from a connection that is being closed are thrown away here. One buffer serves
    // all of them: the loop has one thread and the contents are never looked at.
    std::array<std::uint8_t, 16 * 1024> scratch{};

    void log(const std::string& line) {
        if (log_sink) {
            log_sink(line);
        }
    }

    void accept_next();
    void on_accept(tcp::socket sock);
    void read_request(const std::shared_ptr<Conn>& c);
    void on_request(const std::shared_ptr<Conn>& c, SignalRequest req);
    void on_register(const std::shared_ptr<Conn>& c, Register reg);
    void on_connect(const std::shared_ptr<Conn>& c, Connect req);
    void refuse(const std::shared_ptr<Conn>& c, const std::string& id, const std::string& reason);
    void watch_waiting(const std::shared_ptr<Conn>& c);
    void join(const std::shared_ptr<Conn>& host, const std::shared_ptr<Conn>& viewer);
    void schedule_sweep();
    void shut_down();
};

// One accepted connection, from its request to its end.
struct Conn : std::enable_shared_from_this<Conn> {
    enum class State {
        handshake,   // reading the first request
        registering, // a host in the registry whose Accepted is still being written
        replying,    // a refusal is being written
        waiting,     // a registered host, waiting for a viewer
        paired,      // relayed by a Pair
        closing,     // a last reply sent or the partner gone: draining, then closed
        closed,
    };

    Conn(SignalServer::Impl& s, tcp::socket sock_, std::string peer_, std::string source_)
        : srv(s), sock(std::move(sock_)), timer(s.io), peer(std::move(peer_)),
          source(std::move(source_)) {}

    ~Conn() { wipe(password); }

    // Closes the socket now and releases everything the server counts for this connection.
    // Idempotent. Logs "closed" with the reason unless the reason is empty.
    void close(const std::string& reason) {
        if (state == State::closed) {
            return;
        }
        if (state == State::registering || state == State::waiting) {
            auto it = srv.waiting.find(id);
            if (it != srv.waiting.end() && it->second.get() == this) {
                srv.waiting.erase(it);
            }
        }
        state = State::closed;
        std::error_code ec;
        sock.close(ec);
        timer.cancel();
        wipe(password);
        srv.conns.erase(this);
        if (auto it = srv.per_source.find(source); it != srv.per_source.end()) {
            if (--it->second == 0) {
                srv.per_source.erase(it);
            }
        }
        if (!reason.empty()) {
            srv.log("closed " + who() + ": " + reason);
        }
    }

    // Ends the connection gracefully: our side of the stream ends after what the kernel still
    // holds for the peer, and whatever the peer still sends is read and dropped until it closes
    // too or `linger` runs out. Closing with unread input would reset the connection, and a
    // reset can destroy a final reply the peer has not read yet.
    void finish(std::chrono::milliseconds linger, const std::string& reason) {
        if (state == State::closed || state == State::closing) {
            return;
        }
        if (state == State::registering || state == State::waiting) {
            auto it = srv.waiting.find(id);
            if (it != srv.waiting.end() && it->second.get() == this) {
                srv.waiting.erase(it);
            }
        }
        state = State::closing;
        close_reason = reason;
        std::error_code ec;
        sock.shutdown(tcp::socket::shutdown_send, ec);
        timer.expires_after(linger);
        timer.async_wait([self = shared_from_this()](std::error_code tec) {
            if (!tec) {
                self->close(self->close_reason);
            }
        });
        drain();
    }

    void drain() {
        sock.async_read_some(asio::buffer(srv.scratch),
                             [self = shared_from_this()](std::error_code ec, std::size_t) {
                                 if (self->state != State::closing) {
                                     return;
                                 }
                                 if (ec) {
                                     self->close(self->close_reason);
                                     return;
                                 }
                                 self->drain();
                             });
    }

    std::string who() const { return id_known ? peer + " id=" + printable_id(id) : peer; }

    SignalServer::Impl& srv;
    tcp::socket sock;
    asio::steady_timer timer;
    std::string peer;
    std::string source;
    State state = State::handshake;
    std::array<std::uint8_t, 4> head{};
    std::vector<std::uint8_t> body;
    bool id_known = false;
    std::string id;
    std::string password;
    std::string close_reason;
};

// Joins a host and a viewer whose connections the registry has let go of: sends each its
// success reply, then relays bytes both ways until either side ends.
void start_relay(SignalServer::Impl& srv, std::shared_ptr<Conn> host, std::shared_ptr<Conn> viewer);

} // namespace zumar
