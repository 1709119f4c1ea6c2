// The host's half of a session on a connection the server has just paired.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "codec/codec.h"
#include "net/net.h"
#include "session/inject.h"
#include "session/messages.h"

namespace zumar {

// Makes the injector for one session; tests pass one that hands out a RecordingInjector.
using InjectorFactory = std::function<std::unique_ptr<InputInjector>()>;

// Sends Hello {screen size, rights}, then every 33 ms the changed tiles of the latest captured
// frame (a keep-alive after one second without a Frame) until the viewer leaves (success) or a
// write fails (that error). A second thread reads the viewer's input and injects it when
// rights.control is set. Takes ownership of the socket. Runs on the calling (listener) thread.
Status run_host_session(Socket socket, SharedFramePtr frame, GuestRights rights,
                        InjectorFactory make_injector = create_input_injector);

}  // namespace zumar
