// The event loop of the signaling server. Everything below runs on the one thread that calls
// SignalServer::run(); no member is touched from elsewhere except through asio::post.
#include "server/server.h"

#include "server/keepalive.h"
#include "server/server_impl.h"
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

using Clock = std::chrono::steady_clock;

namespace {

// Reason texts carried back to the viewer in Refused replies; refuse() also writes them into the
// log line.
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
    // Unwrapped first so that a client reaching a dual-stack listener over IPv4 is counted under
    // the same key as on an IPv4 listener.
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    if (addr.is_v4()) {
        return addr.to_string();
    }
    auto bytes = addr.to_v6().to_bytes();
    // Keeps the first 8 bytes: 2001:db8:1:2:3:4:5:6 becomes the key "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// Decodes the 4-byte length header as little-endian: bytes 10 00 00 00 give 16.
std::uint32_t le32(const std::array<std::uint8_t, 4>& b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Whole seconds print as seconds and anything else in milliseconds: 30000 gives "30 s", and 1500
// gives "1500 ms".
std::string duration_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) {
        return std::to_string(ms.count() / 1000) + " s";
    }
    return std::to_string(ms.count()) + " ms";
}

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Shared so that a write handler can capture the frame and keep its bytes alive until the
// asynchronous write completes.
Bytes reply_frame(const SignalReply& reply) {
    return std::make_shared<const std::vector<std::uint8_t>>(encode_frame(reply));
}

} // namespace

// Keeps one accept pending: each completion re-arms it, directly on success or after ACCEPT_RETRY
// on error. operation_aborted arrives when shut_down closes the acceptor and ends the chain.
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

// Applies the total and per-source limits before a Conn is created; a refused socket gets no reply
// and is closed when it goes out of scope at the return.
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
    // operator[] starts an unseen source at zero; the count goes up only once both limits have
    // passed.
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
    // conns holds raw pointers for counting and shutdown; the shared_ptr captured by handlers
    // keeps the Conn alive.
    auto c = std::make_shared<Conn>(*this, std::move(sock), std::move(peer), std::move(source));
    conns.insert(c.get());
    c->timer.expires_after(settings.handshake_timeout);
    // The handler holds c, so the Conn lives until the timer fires or is cancelled. A cancelled
    // wait reports an error, and a connection that has moved on to waiting or paired is left
    // alone.
    c->timer.async_wait([c](std::error_code tec) {
        if (!tec && (c->state == Conn::State::handshake || c->state == Conn::State::replying)) {
            c->close("no complete request within the handshake timeout");
        }
    });
    read_request(c);
}

void SignalServer::Impl::read_request(const std::shared_ptr<Conn>& c) {
    // The fixed header is read into c->head first; its value is the body length.
    asio::async_read(c->sock, asio::buffer(c->head), [this, c](std::error_code ec, std::size_t) {
        // The state checks in both handlers drop completions for a connection that was closed
        // meanwhile.
        if (c->state != Conn::State::handshake) {
            return;
        }
        if (ec) {
            c->close(ec == asio::error::eof ? "ended before a complete request" : ec.message());
            return;
        }
        const std::uint32_t n = le32(c->head);
        // Checked before the resize, so a peer cannot make the server allocate more than
        // max_request bytes: with max_request 4096, a header of 100000 closes the connection.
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

// Anything that is not a Register is taken as a Connect.
void SignalServer::Impl::on_request(const std::shared_ptr<Conn>& c, SignalRequest req) {
    if (auto* reg = std::get_if<Register>(&req)) {
        on_register(c, std::move(*reg));
    } else {
        on_connect(c, std::move(std::get<Connect>(req)));
    }
}

// Sends a Refused reply, then lets Conn::finish close the connection within handshake_timeout.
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
    // A second host with a live ID is refused; the first registration stays.
    if (waiting.contains(reg.id)) {
        wipe(reg.password);
        refuse(c, reg.id, REASON_DUPLICATE);
        return;
    }
    c->id = std::move(reg.id);
    c->id_known = true;
    c->password = std::move(reg.password);
    // The host stays in registering until Accepted is written. The entry is already in waiting,
    // but on_connect only pairs with a host in state waiting, so a viewer arriving in between is
    // refused as offline.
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
                          // From here the host has no deadline: the handshake timer is cancelled
                          // and only the readiness watch runs.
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
        // The socket was made non-blocking in on_accept, so this read returns at once; would_block
        // after a readiness wakeup just re-arms the watch.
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

// The checks run in this order: source lockout, whether the ID waits, device-ID lockout, then the
// password. An unknown ID counts against the source only; a wrong password counts against both the
// ID and the source.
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
    // Compared before the viewer's copy is wiped; every path out of this function wipes the
    // viewer's password.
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
    // Leaving waiting first means no second viewer can match this host; its password is then no
    // longer needed.
    waiting.erase(host->id);
    wipe(host->password);
    // Both states change before the cancels, so the aborted timer waits and the aborted readiness
    // wait find paired and return.
    host->state = Conn::State::paired;
    viewer->state = Conn::State::paired;
    host->timer.cancel();
    viewer->timer.cancel();
    std::error_code ec;
    host->sock.cancel(ec); // the readiness wait of the waiting host
    // pairs is the running count reported by counts(); the relay lowers it when the pair ends.
    pairs += 1;
    log("paired " + host->who() + " with viewer " + viewer->peer);
    start_relay(*this, host, viewer);
}

void SignalServer::Impl::schedule_sweep() {
    // Re-armed after each run, so sweeps come every SWEEP_INTERVAL until a cancel or stopping ends
    // the chain.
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

// Runs at most once. It closes the acceptor, timers, signal wait and every connection, so that
// io.run() in run() can return once the cancelled handlers have completed.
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
    // Hosts were closed above; clearing the map drops its shared_ptrs.
    waiting.clear();
}

Result<std::unique_ptr<SignalServer>> SignalServer::create(ServerSettings settings, LogSink log) {
    // Re-applied here because settings can reach create() without passing through option parsing.
    settings.max_request = std::min<std::size_t>(settings.max_request, MAX_SIGNAL_BODY);
    auto impl = std::make_unique<Impl>(std::move(settings), std::move(log));
    const std::string& listen = impl->settings.listen;
    // The last ':' separates the port, so colons inside an IPv6 address stay in the host:
    // "[::]:7000" gives host "::" after the brackets are removed, and port 7000.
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
    // At most five digits and nothing else means stoul cannot throw or overflow; 65535 is the
    // largest port, so "70000" fails.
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
        // reuse_address lets a restarted server bind while sockets of its previous run linger in
        // TIME_WAIT.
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

// With port 0 in the listen address the OS picks the port; this reports the one actually bound.
std::uint16_t SignalServer::port() const {
    std::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void SignalServer::run() {
    Impl& s = *impl_;
    std::error_code ec;
    s.log("listening on " + endpoint_text(s.acceptor.local_endpoint(ec)));
    // Installed here, on the loop, because the handler calls shut_down, which must run on the loop
    // thread.
    if (s.settings.handle_signals) {
        s.signals.emplace(s.io, SIGINT, SIGTERM);
        // A single wait: the first SIGINT or SIGTERM starts the shutdown.
        s.signals->async_wait([&s](std::error_code sec, int signo) {
            if (!sec) {
                s.log(std::string("signal ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
                      " received");
                s.shut_down();
            }
        });
    }
    // Nothing is armed if shut_down already ran.
    if (!s.stopping) {
        s.accept_next();
        s.schedule_sweep();
    }
    // Returns once no handler or pending operation is left, which after shut_down is the normal
    // way out.
    s.io.run();
    s.log("stopped");
}

void SignalServer::stop() {
    // Callable from any thread, because the shutdown itself is posted to the loop.
    asio::post(impl_->io, [impl = impl_.get()] { impl->shut_down(); });
}

// future.get() waits for the loop thread to run the posted lambda, so calling this from a handler
// on that thread would wait forever.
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
