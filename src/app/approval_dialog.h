// The dialog in which the host user lets an incoming viewer in or turns it away, and chooses
// the rights it gets.
#pragma once

#include "app/core/host_listener.h"
#include "base/shared_cell.h"
#include "session/messages.h"

namespace zumar {

// Draws the floating window "Входящее подключение" centred over the application window: the
// four rights bound directly to `guest_rights` (a click changes the shared flags at once), then
// "Отклонить" and "Принять", which set `decision` in `incoming` to decline or allow. The window
// has no close button; it goes when the listener clears `pending`. Locks `guest_rights` for the
// four check boxes and `incoming` for one update, never both at once. UI thread, inside a
// frame, on every frame in which `pending` was read true.
void draw_approval_dialog(const SharedCell<GuestRights>& guest_rights,
                          const SharedCell<IncomingRequest>& incoming);

}  // namespace zumar
