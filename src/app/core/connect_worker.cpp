/*
 * Turns a partner ID and password into either a running viewer session or an error text.
 * connect_viewer runs the steps in a fixed order: a TCP connect and the Connect request under the
 * server-answer limit, then the host's greeting under its own limit. Each failed step returns a
 * string, with timeouts replaced by a fixed text for that step. start_connect_worker runs this on
 * a detached thread and hands the single outcome back through a channel. The remaining helpers
 * trim the typed ID, build the failure text and keep the recent-ID list.
 */
#include "app/core/connect_worker.h"

#include "app/core/identity.h"
#include "app/core/text.h"
#include "net/net.h"
#include "session/signaling.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace zumar {

namespace {

// Also caps the limit at 2^30 ms so it fits in an int: 15 s gives 15000, and 0 ms gives 1.
int as_timeout_ms(std::chrono::milliseconds d) {
    // 0 would mean "no limit"; a positive limit is never rounded down to it.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(d.count(), 1, 1 << 30));
}

// Only a timeout is replaced by the caller's text; any other error keeps its own text.
std::string error_text(const IoError& e, std::string_view when_timed_out) {
    if (e.kind == IoErrorKind::timed_out) {
        return std::string(when_timed_out);
    }
    return e.text;
}

} // namespace

std::optional<std::string> trimmed_partner_id(std::string_view typed) {
    std::string_view id = trim_white_space(typed);
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(id);
}

std::string connect_failure_text(std::string_view reason) {
    std::string out(CONNECT_FAILED_PREFIX);
    out += reason;
    return out;
}

// Erasing before the insert keeps one copy of each ID: with ["a","b","c"], remembering "b" gives
// ["b","a","c"].
void remember_recent_id(std::vector<std::string>& recent_ids, std::string id) {
    std::erase(recent_ids, id);
    recent_ids.insert(recent_ids.begin(), std::move(id));
    // The resize drops the oldest entries, which sit at the end.
    if (recent_ids.size() > MAX_RECENT_IDS) {
        recent_ids.resize(MAX_RECENT_IDS);
    }
}

ConnectOutcome connect_viewer(std::string_view server_addr, std::string_view id,
                              std::string_view password, ConnectLimits limits) {
    Result<Socket> conn = connect_to(with_default_port(server_addr), limits.server_answer);
    if (!conn) {
        return error_text(conn.error(), SERVER_SILENT_TEXT);
    }
    (void)set_nodelay(*conn);
    (void)set_read_timeout(*conn, as_timeout_ms(limits.server_answer));
    // The Connect request and the server's answer both run under the server_answer read limit set
    // just above.
    if (Status asked = request_connect(*conn, id, password); !asked) {
        return error_text(asked.error(), SERVER_SILENT_TEXT);
    }
    // The greeting's limit; start_viewer_session lifts it once Hello has arrived, before any
    // read of the session starts.
    (void)set_read_timeout(*conn, as_timeout_ms(limits.host_greeting));
    // Any failure from here on, a greeting timeout included, is blamed on the host rather than the
    // server.
    Result<ViewerSession> session = start_viewer_session(std::move(*conn));
    if (!session) {
        return error_text(session.error(), HOST_SILENT_TEXT);
    }
    return std::move(*session);
}

void viewer_connect_worker(Sender<ConnectOutcome> tx, std::string server_addr, std::string id,
                           std::string password, ConnectLimits limits) {
    (void)tx.send(connect_viewer(server_addr, id, password, limits));
}

Receiver<ConnectOutcome> start_connect_worker(std::string server_addr, std::string id,
                                              std::string password, ConnectLimits limits) {
    auto [tx, rx] = make_channel<ConnectOutcome>();
    try {
        // The thread gets its own copy of tx, so the channel stays open after this function
        // returns.
        std::thread(viewer_connect_worker, tx, std::move(server_addr), std::move(id),
                    std::move(password), limits)
            .detach();
    } catch (const std::system_error& e) {
        (void)tx.send(ConnectOutcome{std::string(e.what())});
    }
    return std::move(rx);
}

} // namespace zumar
