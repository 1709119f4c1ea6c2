// The viewer's half of a session on a connection the server has just joined to a host.
#pragma once

#include <cstdint>
#include <memory>

#include "base/channel.h"
#include "base/result.h"
#include "base/shared_cell.h"
#include "codec/codec.h"
#include "net/net.h"
#include "session/messages.h"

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

// Waits (no time limit) for the host's Hello, then starts the frame receiver and the input
// sender. A Frame first fails with "ожидался Hello"; a Hello larger than MAX_SCREEN_BYTES fails
// with an invalid-data error. Takes ownership of the socket. Connect worker thread; blocks.
Result<ViewerSession> start_viewer_session(Socket socket);

}  // namespace zumar
