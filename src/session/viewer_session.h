// The viewer's half of a session on a connection the server has just joined to a host.
#pragma once

#include "base/channel.h"
#include "base/result.h"
#include "base/shared_cell.h"
#include "codec/codec.h"
#include "net/net.h"
#include "session/messages.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zumar {

// A running viewer session. Releasing it closes the input channel; the input sender then ends
// the connection and the frame receiver stops.
struct ViewerSession {
    Sender<InputEvent> input_tx;
    SharedFramePtr frame;
    SharedCell<bool> alive{true};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    GuestRights perms;
};

// Waits for the host's Hello (no time limit unless the caller set a read timeout on the socket;
// it is lifted once Hello has arrived), then starts the frame receiver and the input sender. A Frame first fails with "ожидался Hello"; a Hello larger than MAX_SCREEN_BYTES fails
// with an invalid-data error. Takes ownership of the socket. Connect worker thread; blocks.
Result<ViewerSession> start_viewer_session(Socket socket);

// What the frame receiver reports about one applied Frame message.
struct FrameReport {
    std::chrono::steady_clock::time_point arrived; // when the whole message had been read
    std::size_t tiles = 0;
    std::size_t wire_bytes = 0;             // length prefix and body as they came off the stream
    std::chrono::nanoseconds apply_time{0}; // applying the tiles under the frame's lock
    std::uint64_t seq = 0;                  // the frame's seq after this message
};

// Called on the frame receiver thread after each Frame has been applied and the frame's lock
// released. It must not block for long: the next message waits for it.
using FrameObserver = std::function<void(const FrameReport&)>;

// As above, and calls `observer` (when set) for every applied Frame; for tools and benchmarks.
Result<ViewerSession> start_viewer_session(Socket socket, FrameObserver observer);

// The text of the invalid-data error for a screen whose w * h * 4 exceeds MAX_SCREEN_BYTES:
// "размер экрана <w>×<h> слишком велик".
std::string screen_too_large_text(std::uint64_t w, std::uint64_t h);

} // namespace zumar
