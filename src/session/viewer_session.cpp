// The viewer's half of a session: waits for Hello, then one thread applies incoming Frames to the
// viewer's SharedFrame and another sends the user's input events.
#include "session/viewer_session.h"

#include "session/wire.h"

#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zumar {

namespace {

using Clock = std::chrono::steady_clock;

// Frame receiver: applies every Frame read from handle B until a read fails. Owns B.
void frame_receiver(Socket b, SharedFramePtr frame, SharedCell<bool> alive, std::uint64_t w,
                    FrameObserver observer) {
    for (;;) {
        auto msg = read_message<ServerMsg>(b);
        if (!msg) {
            break;
        }
        // A second Hello cannot change the size: the picture was allocated for the first.
        auto* update = std::get_if<Frame>(&*msg);
        if (!update) {
            continue;
        }
        const auto arrived = Clock::now();
        std::uint64_t seq = 0;
        {
            std::lock_guard lock(frame->mutex);
            apply_tiles(frame->data, w, update->tiles);
            seq = ++frame->seq;
        }
        if (observer) {
            FrameReport report;
            report.arrived = arrived;
            report.tiles = update->tiles.size();
            report.wire_bytes = 4 + encoded_size(*msg);
            report.apply_time = Clock::now() - arrived;
            report.seq = seq;
            observer(report);
        }
    }
    alive.set(false);
}

// Input sender: writes each queued event on handle A until the channel closes or a write fails,
// then ends the connection so the frame receiver's read on B fails too. Owns A.
void input_sender(Receiver<InputEvent> rx, Socket a, SharedCell<bool> alive) {
    while (auto event = rx.recv()) {
        if (!write_message(a, ClientMsg{Input{std::move(*event)}})) {
            alive.set(false);
            break;
        }
    }
    rx.reset();
    (void)shutdown_both(a);
}

} // namespace

std::string screen_too_large_text(std::uint64_t w, std::uint64_t h) {
    return "размер экрана " + std::to_string(w) + "×" + std::to_string(h) + " слишком велик";
}

Result<ViewerSession> start_viewer_session(Socket socket) {
    return start_viewer_session(std::move(socket), FrameObserver{});
}

Result<ViewerSession> start_viewer_session(Socket socket, FrameObserver observer) {
    if (auto st = set_nodelay(socket); !st) {
        return std::move(st).error();
    }
    auto dup = duplicate(socket);
    if (!dup) {
        return std::move(dup).error();
    }
    Socket a = std::move(socket);
    Socket b = std::move(*dup);

    auto first = read_message<ServerMsg>(b);
    if (!first) {
        return std::move(first).error();
    }
    const auto* hello = std::get_if<Hello>(&*first);
    if (!hello) {
        return IoError::invalid_data("ожидался Hello");
    }
    // The size comes from the peer; it decides an allocation, so it is capped like a length.
    const std::uint64_t w = hello->w;
    const std::uint64_t h = hello->h;
    if (w * h * 4 > MAX_SCREEN_BYTES) {
        return IoError::invalid_data(screen_too_large_text(w, h));
    }

    ViewerSession session;
    session.width = w;
    session.height = h;
    session.perms = hello->perms;
    try {
        session.frame = std::make_shared<SharedFrame>();
        session.frame->data.assign(static_cast<std::size_t>(w * h * 4), 0);
    } catch (const std::bad_alloc&) {
        return IoError::other("out of memory for a " + std::to_string(w) + "×" + std::to_string(h) +
                              " screen");
    }
    session.frame->width = w;
    session.frame->height = h;

    // A caller may bound the wait for Hello with a read timeout; the session itself has none.
    // Lift it before the frame receiver starts, so no read of the session ever runs under it.
    if (auto st = set_read_timeout(b, 0); !st) {
        return std::move(st).error();
    }

    // The input sender starts first: if the frame receiver then cannot start, dropping `tx` on
    // the way out closes the channel, and the sender ends the connection and closes A.
    auto [tx, rx] = make_channel<InputEvent>();
    try {
        std::thread(input_sender, std::move(rx), std::move(a), session.alive).detach();
    } catch (const std::system_error&) {
        return IoError::other("failed to spawn thread");
    }
    try {
        std::thread(frame_receiver, std::move(b), session.frame, session.alive, w,
                    std::move(observer))
            .detach();
    } catch (const std::system_error&) {
        return IoError::other("failed to spawn thread");
    }
    session.input_tx = std::move(tx);
    return session;
}

} // namespace zumar
