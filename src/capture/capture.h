// Screen capture: keeps the primary screen's latest picture in the host SharedFrame.
// capture_x11.cpp (MIT-SHM + XDamage) now; a Windows implementation later.
#pragma once

#include "base/result.h"
#include "codec/codec.h"

namespace zumar {

// Starts capturing the primary screen on a thread of its own that runs until the process ends.
// Returns the host SharedFrame (empty until the first frame) once capture has begun, or an error
// describing why it could not start (no display, no MIT-SHM, ...). UI thread at start-up.
// On X11 the first frame is already published when it returns; it blocks on a few round trips
// to the X server. Afterwards a frame is published only when a pixel changed (seq grows by one),
// at most about 60 times a second.
Result<SharedFramePtr> start_capture();

} // namespace zumar
