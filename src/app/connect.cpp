#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/core/connect_worker.h"

namespace zumar {

void start_connect(AppState& state, const std::string& partner_id, const std::string& password) {
    std::optional<std::string> id = trimmed_partner_id(partner_id);
    if (!id) {
        state.status_text = std::string(EMPTY_PARTNER_ID_TEXT);
        return;
    }
    state.session_partner_id = *id;
    // Replacing the receiver drops an older attempt's outcome: its worker sends into a closed
    // channel.
    state.connect_rx = start_connect_worker(state.server_addr, std::move(*id), password);
    state.status_text = std::string(CONNECTING_TEXT);
}

}  // namespace zumar
