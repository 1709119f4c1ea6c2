// Screen capture: keeps the primary screen's latest picture in the host SharedFrame.
// capture_x11.cpp (MIT-SHM + XDamage) now; a Windows implementation later.
#pragma once

#include "base/result.h"
#include "codec/codec.h"

namespace zumar {

// Starts capturing the primary screen on a thread of its own that runs until the process ends.
// Returns the host SharedFrame (empty until the first frame) once capture has begun, or an error
// describing why it could not start (no display, no MIT-SHM, ...). UI thread at start-up.
Result<SharedFramePtr> start_capture();

}  // namespace zumar
