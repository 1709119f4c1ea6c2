// The remote view: the partner's screen in the session panel, and the user's pointer, wheel and
// keyboard input over it turned into InputEvents for the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/channel.h"
#include "codec/codec.h"
#include "session/messages.h"
#include "ui/texture.h"

namespace zumar {

// Per-session state of the remote view, held in AppState as `remote_view`. When a new viewer
// session starts the frame loop resets every field but `actual_size`, which carries over.
struct RemoteView {
    std::optional<Texture> texture;                  // the picture "remote"; none until drawn
    std::uint64_t uploaded_seq = 0;                  // `seq` of the frame content last uploaded
    std::optional<std::array<float, 2>> last_pointer;  // last normalised position sent
    std::array<bool, 3> buttons_down{};              // last sent: primary, secondary, middle
    bool actual_size = false;                        // false: fit to window; true: actual size
};

// Draws the remote picture into the current (session) panel and, when `perms.control` is set,
// sends the user's input over it through `input_tx` (a failed send drops the event). When
// `connection_up` is false it shows "Сессия завершена" instead. Locks `frame` for the upload and
// again to read its size. UI thread, inside the session panel, once per frame; never blocks on
// the network. Implemented in remote_view.cpp.
void draw_remote_view(bool connection_up, const SharedFramePtr& frame, RemoteView& view,
                      const GuestRights& perms, const Sender<InputEvent>& input_tx);

}  // namespace zumar
