// The relay of a joined pair: two bounded one-way pipes between the host's and the viewer's
// connections.
#include "server/server_impl.h"
#include "session/wire.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace zumar {

namespace {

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

} // namespace

void start_relay(SignalServer::Impl& srv, std::shared_ptr<Conn> host,
                 std::shared_ptr<Conn> viewer) {
    std::make_shared<Pair>(srv, std::move(host), std::move(viewer))->start();
}

} // namespace zumar
