// The sidebar of the main screen: brand, the three navigation items and the status indicator.
#pragma once

#include <string_view>

#include "base/shared_cell.h"
#include "ui/style.h"

namespace zumar {

enum class Page;

inline constexpr float SIDEBAR_WIDTH = 184.0f;

// What the status indicator shows for the listener's two flags: hosting wins over online.
struct StatusIndicator {
    Rgb colour;
    std::string_view text;
    bool operator==(const StatusIndicator&) const = default;
};

// "идёт сессия" (warning) while hosting, else "на связи" (success) while online, else
// "подключение…" (idle). Pure.
StatusIndicator status_indicator(bool hosting, bool online);

// The sidebar's content, drawn inside the sidebar panel: the logo row, the navigation items
// (a click sets *page at once, so the content panel drawn after it shows the new page) and, at
// the bottom, the status indicator from `hosting` and `online`, each read under its lock.
// UI thread, inside a frame; never blocks beyond the two cells' locks.
void draw_sidebar(Page& page, const SharedCell<bool>& online, const SharedCell<bool>& hosting);

}  // namespace zumar
