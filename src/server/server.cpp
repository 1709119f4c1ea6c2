// The event loop of the signaling server. Everything below runs on the one thread that calls
// SignalServer::run(); no member is touched from elsewhere except through asio::post.
#include "server/server.h"

#include "server/keepalive.h"
#include "server/log_text.h"
#include "server/secret.h"
#include "session/wire.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zumar {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const char* const REASON_OFFLINE = "Устройство с таким ID не в сети";
const char* const REASON_WRONG_PASSWORD = "Неверный пароль";
const char* const REASON_DUPLICATE = "Устройство с таким ID уже в сети";
const char* const REASON_TRY_LATER = "Слишком много неверных попыток, попробуйте позже";

// How long accepting pauses after the OS refused an accept (out of descriptors, say), so the
// loop does not spin on an error that persists.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// How often forgotten failure records are dropped.
constexpr std::chrono::seconds SWEEP_INTERVAL{60};

std::string endpoint_text(const tcp::endpoint& ep) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    if (addr.is_v6()) {
        return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
    }
    return addr.to_string() + ":" + std::to_string(ep.port());
}

// The key under which a source's connections and failures are counted: the IPv4 address, or
// the /64 prefix of an IPv6 address (one subscriber usually holds a whole /64).
std::string source_key(asio::ip::address addr) {
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    if (addr.is_v4()) {
        return addr.to_string();
    }
    auto bytes = addr.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::uint32_t le32(const std::array<std::uint8_t, 4>& b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::string duration_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) {
        return std::to_string(ms.count() / 1000) + " s";
    }
    return std::to_string(ms.count()) + " ms";
}

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

Bytes reply_frame(const SignalReply& reply) {
    return std::make_shared<const std::vector<std::uint8_t>>(encode_frame(reply));
}

} // namespace

struct Conn;
struct Pair;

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

// A host and a viewer joined: two one-way pipes, each a ring buffer of `relay_buffer` bytes.
// A pipe reads from its source only while its buffer has room, so a receiver that does not keep
// up stops the sender (TCP flow control does the rest) and the memory of a pair stays bounded.
struct Pair : std::enable_shared_from_this<Pair> {
    struct Pipe {
        Conn* from = nullptr;
        Conn* to = nullptr;
        // Not zero-filled: pages the relay never reaches cost no memory.
        std::unique_ptr<std::uint8_t[]> buf;
        std::size_t cap = 0;
        std::size_t head = 0; // first byte not yet written
        std::size_t len = 0;  // bytes held
        bool reading = false;
        bool writing = false;
        bool ended = false; // the source ended; only what is held still goes out
        std::uint64_t relayed = 0;
    };

    Pair(SignalServer::Impl& s, std::shared_ptr<Conn> h, std::shared_ptr<Conn> v)
        : srv(s), host(std::move(h)), viewer(std::move(v)), flush_timer(s.io) {
        const std::size_t cap = srv.settings.relay_buffer;
        down = Pipe{.from = host.get(),
                    .to = viewer.get(),
                    .buf = std::make_unique_for_overwrite<std::uint8_t[]>(cap),
                    .cap = cap};
        up = Pipe{.from = viewer.get(),
                  .to = host.get(),
                  .buf = std::make_unique_for_overwrite<std::uint8_t[]>(cap),
                  .cap = cap};
        // Each side's success reply goes out through its pipe, ahead of any relayed byte, so
        // the reply and the partner's first bytes can never interleave.
        auto paired = encode_frame(SignalReply{Paired{}});
        for (Pipe* p : {&down, &up}) {
            std::copy(paired.begin(), paired.end(), p->buf.get());
            p->len = paired.size();
        }
    }

    void start() {
        pump(down);
        pump(up);
    }

    void pump(Pipe& p) {
        if (done) {
            return;
        }
        const std::size_t cap = p.cap;
        if (!p.writing && p.len > 0) {
            p.writing = true;
            const std::size_t first = std::min(p.len, cap - p.head);
            std::array<asio::const_buffer, 2> out = {asio::buffer(p.buf.get() + p.head, first),
                                                     asio::buffer(p.buf.get(), p.len - first)};
            p.to->sock.async_write_some(
                out, [self = shared_from_this(), &p](std::error_code ec, std::size_t n) {
                    p.writing = false;
                    if (self->done) {
                        return;
                    }
                    if (self->srv.stopping) {
                        self->end("server stopping", false);
                        return;
                    }
                    if (ec) {
                        // The receiver is gone: nothing held for it can be delivered.
                        self->end(side_name(*self, *p.to) + " failed: " + ec.message(), false);
                        return;
                    }
                    p.head = (p.head + n) % p.cap;
                    p.len -= n;
                    self->pump(p);
                });
        }
        if (!p.reading && !p.ended && p.len < cap) {
            if (p.len == 0 && !p.writing) {
                p.head = 0; // nothing held and nothing in flight: read into one straight run
            }
            p.reading = true;
            const std::size_t tail = (p.head + p.len) % cap;
            const std::size_t free = cap - p.len;
            const std::size_t first = std::min(free, cap - tail);
            std::array<asio::mutable_buffer, 2> in = {asio::buffer(p.buf.get() + tail, first),
                                                      asio::buffer(p.buf.get(), free - first)};
            p.from->sock.async_read_some(
                in, [self = shared_from_this(), &p](std::error_code ec, std::size_t n) {
                    p.reading = false;
                    if (self->done) {
                        return;
                    }
                    if (self->srv.stopping) {
                        self->end("server stopping", false);
                        return;
                    }
                    if (ec) {
                        p.ended = true;
                        const std::string what =
                            ec == asio::error::eof ? " ended" : " failed: " + ec.message();
                        self->source_ended(p, side_name(*self, *p.from) + what);
                        return;
                    }
                    p.len += n;
                    p.relayed += n;
                    self->pump(p);
                });
        }
        if (p.ended && p.len == 0 && !p.writing) {
            end(ended_reason, true);
        }
    }

    // One side ended: what is already held for the other side is still delivered (within the
    // flush timeout), then both are ended.
    void source_ended(Pipe& p, std::string reason) {
        ended_reason = std::move(reason);
        if (p.len == 0 && !p.writing) {
            end(ended_reason, true);
            return;
        }
        flush_timer.expires_after(srv.settings.flush_timeout);
        flush_timer.async_wait([self = shared_from_this()](std::error_code ec) {
            if (!ec) {
                self->end(self->ended_reason + ", flush timed out", false);
            }
        });
        pump(p);
    }

    void end(const std::string& reason, bool graceful) {
        if (done) {
            return;
        }
        done = true;
        flush_timer.cancel();
        srv.pairs -= 1;
        srv.log("closed pair " + host->who() + " <-> " + viewer->peer + ": " + reason + " (" +
                std::to_string(down.relayed) + " bytes to the viewer, " +
                std::to_string(up.relayed) + " to the host)");
        if (graceful && !srv.stopping) {
            // The pipes' own reads and writes stop here; each side is then drained and closed.
            // The buffers stay until the last cancelled handler has released the pair.
            std::error_code ec;
            host->sock.cancel(ec);
            viewer->sock.cancel(ec);
            host->finish(srv.settings.flush_timeout, "");
            viewer->finish(srv.settings.flush_timeout, "");
        } else {
            host->close("");
            viewer->close("");
        }
    }

    static std::string side_name(const Pair& pair, const Conn& c) {
        return &c == pair.host.get() ? "host" : "viewer";
    }

    SignalServer::Impl& srv;
    std::shared_ptr<Conn> host;
    std::shared_ptr<Conn> viewer;
    asio::steady_timer flush_timer;
    Pipe down; // host -> viewer
    Pipe up;   // viewer -> host
    bool done = false;
    std::string ended_reason;
};

void SignalServer::Impl::accept_next() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket sock) {
        if (stopping || ec == asio::error::operation_aborted) {
            return;
        }
        if (ec) {
            log("limit hit: accept failed: " + ec.message());
            accept_retry.expires_after(ACCEPT_RETRY);
            accept_retry.async_wait([this](std::error_code tec) {
                if (!tec && !stopping) {
                    accept_next();
                }
            });
            return;
        }
        on_accept(std::move(sock));
        accept_next();
    });
}

void SignalServer::Impl::on_accept(tcp::socket sock) {
    std::error_code ec;
    const auto remote = sock.remote_endpoint(ec);
    if (ec) {
        return; // already gone
    }
    std::string peer = endpoint_text(remote);
    std::string source = source_key(remote.address());
    if (conns.size() >= settings.max_connections) {
        log("limit hit " + peer + ": " + std::to_string(conns.size()) +
            " connections open, closing the new one");
        return;
    }
    auto& from_source = per_source[source];
    if (from_source >= settings.max_per_source) {
        log("limit hit " + peer + ": " + std::to_string(from_source) + " connections from " +
            source + ", closing the new one");
        return;
    }
    from_source += 1;
    // Session traffic is many small messages (input events); Nagle would hold them back.
    sock.set_option(tcp::no_delay(true), ec);
    enable_keepalive(static_cast<std::intptr_t>(sock.native_handle()));
    // Non-blocking, so the probe of a waiting host's readable socket never blocks the loop.
    sock.non_blocking(true, ec);
    auto c = std::make_shared<Conn>(*this, std::move(sock), std::move(peer), std::move(source));
    conns.insert(c.get());
    c->timer.expires_after(settings.handshake_timeout);
    c->timer.async_wait([c](std::error_code tec) {
        if (!tec && (c->state == Conn::State::handshake || c->state == Conn::State::replying)) {
            c->close("no complete request within the handshake timeout");
        }
    });
    read_request(c);
}

void SignalServer::Impl::read_request(const std::shared_ptr<Conn>& c) {
    asio::async_read(c->sock, asio::buffer(c->head), [this, c](std::error_code ec, std::size_t) {
        if (c->state != Conn::State::handshake) {
            return;
        }
        if (ec) {
            c->close(ec == asio::error::eof ? "ended before a complete request" : ec.message());
            return;
        }
        const std::uint32_t n = le32(c->head);
        if (n > settings.max_request) {
            c->close("request length " + std::to_string(n) + " above the limit of " +
                     std::to_string(settings.max_request));
            return;
        }
        c->body.resize(n);
        asio::async_read(
            c->sock, asio::buffer(c->body), [this, c](std::error_code rec, std::size_t) {
                if (c->state != Conn::State::handshake) {
                    return;
                }
                if (rec) {
                    c->close(rec == asio::error::eof ? "ended before a complete request"
                                                     : rec.message());
                    return;
                }
                auto req = decode_body<SignalRequest>(c->body);
                // The body holds a password: clear it before the memory goes back.
                std::fill(c->body.begin(), c->body.end(), 0);
                c->body = {};
                if (!req) {
                    c->close("request does not decode: " + req.error().text);
                    return;
                }
                on_request(c, std::move(*req));
            });
    });
}

void SignalServer::Impl::on_request(const std::shared_ptr<Conn>& c, SignalRequest req) {
    if (auto* reg = std::get_if<Register>(&req)) {
        on_register(c, std::move(*reg));
    } else {
        on_connect(c, std::move(std::get<Connect>(req)));
    }
}

void SignalServer::Impl::refuse(const std::shared_ptr<Conn>& c, const std::string& id,
                                const std::string& reason) {
    log("refused " + c->peer + " id=" + printable_id(id) + ": " + reason);
    c->state = Conn::State::replying; // no further request is read; the timeout still runs
    Bytes frame = reply_frame(Refused{reason});
    asio::async_write(c->sock, asio::buffer(*frame),
                      [this, c, frame](std::error_code ec, std::size_t) {
                          if (c->state != Conn::State::replying) {
                              return;
                          }
                          if (ec) {
                              c->close("refusal not delivered: " + ec.message());
                              return;
                          }
                          c->finish(settings.handshake_timeout, "after the refusal");
                      });
}

void SignalServer::Impl::on_register(const std::shared_ptr<Conn>& c, Register reg) {
    if (waiting.contains(reg.id)) {
        wipe(reg.password);
        refuse(c, reg.id, REASON_DUPLICATE);
        return;
    }
    c->id = std::move(reg.id);
    c->id_known = true;
    c->password = std::move(reg.password);
    c->state = Conn::State::registering;
    waiting.emplace(c->id, c);
    log("registered " + c->who() + " (" + printable_id(reg.os) + ", version " +
        printable_id(reg.version) + ")");
    Bytes frame = reply_frame(Accepted{});
    asio::async_write(c->sock, asio::buffer(*frame),
                      [this, c, frame](std::error_code ec, std::size_t) {
                          if (c->state != Conn::State::registering) {
                              return;
                          }
                          if (ec) {
                              c->close("reply not delivered: " + ec.message());
                              return;
                          }
                          c->state = Conn::State::waiting;
                          c->timer.cancel();
                          watch_waiting(c);
                      });
}

// A waiting host sends nothing until it is paired, so the socket turning readable means the host
// left (end of stream) or broke the exchange (any byte).
void SignalServer::Impl::watch_waiting(const std::shared_ptr<Conn>& c) {
    c->sock.async_wait(tcp::socket::wait_read, [this, c](std::error_code ec) {
        if (c->state != Conn::State::waiting) {
            return; // paired meanwhile, or closed
        }
        if (ec) {
            c->close("waiting host failed: " + ec.message());
            return;
        }
        std::uint8_t byte = 0;
        const std::size_t n = c->sock.read_some(asio::buffer(&byte, 1), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            watch_waiting(c);
        } else if (ec == asio::error::eof) {
            c->close("waiting host left");
        } else if (ec) {
            c->close("waiting host failed: " + ec.message());
        } else if (n > 0) {
            c->close("data from a host that is still waiting (a second request?)");
        }
    });
}

void SignalServer::Impl::on_connect(const std::shared_ptr<Conn>& c, Connect req) {
    const auto now = Clock::now();
    c->id = req.id;
    c->id_known = true;
    const auto by_source = source_limiter.admit(c->source, now);
    if (by_source.verdict != AttemptLimiter::Verdict::allowed) {
        log("limit hit " + c->who() + ": " +
            (by_source.verdict == AttemptLimiter::Verdict::locked
                 ? "source " + c->source + " locked out for " + duration_text(by_source.remaining)
                 : "failure table for sources is full"));
        wipe(req.password);
        refuse(c, req.id, REASON_TRY_LATER);
        return;
    }
    auto it = waiting.find(req.id);
    if (it == waiting.end() || it->second->state != Conn::State::waiting) {
        wipe(req.password);
        // Probing for online IDs is also a failure of the source.
        if (auto lock = source_limiter.record_failure(c->source, now); lock.count() > 0) {
            log("limit hit " + c->who() + ": source " + c->source + " locked out for " +
                duration_text(lock));
        }
        refuse(c, req.id, REASON_OFFLINE);
        return;
    }
    const auto by_id = id_limiter.admit(req.id, now);
    if (by_id.verdict != AttemptLimiter::Verdict::allowed) {
        log("limit hit " + c->who() + ": " +
            (by_id.verdict == AttemptLimiter::Verdict::locked
                 ? "device ID locked out for " + duration_text(by_id.remaining)
                 : "failure table for device IDs is full"));
        wipe(req.password);
        refuse(c, req.id, REASON_TRY_LATER);
        return;
    }
    std::shared_ptr<Conn> host = it->second;
    const bool match = constant_time_equal(req.password, host->password);
    wipe(req.password);
    if (!match) {
        if (auto lock = id_limiter.record_failure(req.id, now); lock.count() > 0) {
            log("limit hit " + c->who() + ": device ID locked out for " + duration_text(lock));
        }
        if (auto lock = source_limiter.record_failure(c->source, now); lock.count() > 0) {
            log("limit hit " + c->who() + ": source " + c->source + " locked out for " +
                duration_text(lock));
        }
        refuse(c, req.id, REASON_WRONG_PASSWORD);
        return;
    }
    join(host, c);
}

void SignalServer::Impl::join(const std::shared_ptr<Conn>& host,
                              const std::shared_ptr<Conn>& viewer) {
    waiting.erase(host->id);
    wipe(host->password);
    host->state = Conn::State::paired;
    viewer->state = Conn::State::paired;
    host->timer.cancel();
    viewer->timer.cancel();
    std::error_code ec;
    host->sock.cancel(ec); // the readiness wait of the waiting host
    pairs += 1;
    log("paired " + host->who() + " with viewer " + viewer->peer);
    std::make_shared<Pair>(*this, host, viewer)->start();
}

void SignalServer::Impl::schedule_sweep() {
    sweep_timer.expires_after(SWEEP_INTERVAL);
    sweep_timer.async_wait([this](std::error_code ec) {
        if (ec || stopping) {
            return;
        }
        id_limiter.sweep(Clock::now());
        source_limiter.sweep(Clock::now());
        schedule_sweep();
    });
}

void SignalServer::Impl::shut_down() {
    if (stopping) {
        return;
    }
    stopping = true;
    log("stopping: closing " + std::to_string(conns.size()) + " connections");
    std::error_code ec;
    acceptor.close(ec);
    accept_retry.cancel();
    sweep_timer.cancel();
    if (signals) {
        signals->cancel(ec);
    }
    // close() removes the connection from the set, so walk a copy.
    std::vector<Conn*> all(conns.begin(), conns.end());
    for (Conn* c : all) {
        c->close("");
    }
    waiting.clear();
}

Result<std::unique_ptr<SignalServer>> SignalServer::create(ServerSettings settings, LogSink log) {
    settings.max_request = std::min<std::size_t>(settings.max_request, MAX_SIGNAL_BODY);
    auto impl = std::make_unique<Impl>(std::move(settings), std::move(log));
    const std::string& listen = impl->settings.listen;
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos) {
        return IoError{IoErrorKind::invalid_input, "listen address needs ADDR:PORT: " + listen};
    }
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const std::string port_text = listen.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        (port = static_cast<unsigned>(std::stoul(port_text))) > 65535) {
        return IoError{IoErrorKind::invalid_input, "invalid port value: " + port_text};
    }
    std::error_code ec;
    const auto addr = asio::ip::make_address(host, ec);
    if (ec) {
        return IoError{IoErrorKind::invalid_input, "invalid listen address: " + host};
    }
    const tcp::endpoint ep(addr, static_cast<std::uint16_t>(port));
    auto& acc = impl->acceptor;
    acc.open(ep.protocol(), ec);
    if (!ec) {
        acc.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acc.bind(ep, ec);
    }
    if (!ec) {
        acc.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return IoError{IoErrorKind::os, "cannot listen on " + listen + ": " + ec.message()};
    }
    return std::unique_ptr<SignalServer>(new SignalServer(std::move(impl)));
}

SignalServer::SignalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalServer::~SignalServer() = default;

std::uint16_t SignalServer::port() const {
    std::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void SignalServer::run() {
    Impl& s = *impl_;
    std::error_code ec;
    s.log("listening on " + endpoint_text(s.acceptor.local_endpoint(ec)));
    if (s.settings.handle_signals) {
        s.signals.emplace(s.io, SIGINT, SIGTERM);
        s.signals->async_wait([&s](std::error_code sec, int signo) {
            if (!sec) {
                s.log(std::string("signal ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
                      " received");
                s.shut_down();
            }
        });
    }
    if (!s.stopping) {
        s.accept_next();
        s.schedule_sweep();
    }
    s.io.run();
    s.log("stopped");
}

void SignalServer::stop() {
    asio::post(impl_->io, [impl = impl_.get()] { impl->shut_down(); });
}

SignalServer::Counts SignalServer::counts() {
    std::promise<Counts> answer;
    auto future = answer.get_future();
    asio::post(impl_->io, [impl = impl_.get(), &answer] {
        answer.set_value(Counts{.connections = impl->conns.size(),
                                .waiting_hosts = impl->waiting.size(),
                                .pairs = impl->pairs});
    });
    return future.get();
}

} // namespace zumar
