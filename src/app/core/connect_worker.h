// The viewer connect worker: turns "connect to this ID" into a running viewer session on a
// short-lived thread, and the small rules around starting an attempt and taking its result.
#pragma once

#include "base/channel.h"
#include "session/viewer_session.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zumar {

inline constexpr std::string_view EMPTY_PARTNER_ID_TEXT = "Введите ID удалённого ПК";
inline constexpr std::string_view CONNECTING_TEXT = "Подключение…";
inline constexpr std::string_view CONNECT_FAILED_PREFIX = "Не удалось подключиться: ";

// Time limits of one attempt. A server that takes 15 s to accept the TCP connection, or 15 s more
// to answer the Connect it should answer at once, is unreachable or stuck: the outcome is
// SERVER_SILENT_TEXT. The host's greeting may wait for its user's answer (up to 45 s there), so
// it gets 60 s before HOST_SILENT_TEXT. Name resolution keeps the resolver's own limits.
inline constexpr std::chrono::seconds SERVER_ANSWER_TIMEOUT{15};
inline constexpr std::chrono::seconds HOST_GREETING_TIMEOUT{60};
inline constexpr std::string_view SERVER_SILENT_TEXT = "сервер не отвечает";
inline constexpr std::string_view HOST_SILENT_TEXT = "удалённый компьютер не ответил";

// The limits above; tests shorten them.
struct ConnectLimits {
    std::chrono::milliseconds server_answer = SERVER_ANSWER_TIMEOUT;
    std::chrono::milliseconds host_greeting = HOST_GREETING_TIMEOUT;
};

// The one message of a connect worker: the started session, or the error text E that the window
// shows as CONNECT_FAILED_PREFIX + E.
using ConnectOutcome = std::variant<ViewerSession, std::string>;

// The partner ID as typed, without surrounding white space, or nullopt when nothing is left (the
// window then shows EMPTY_PARTNER_ID_TEXT and starts nothing). Pure.
std::optional<std::string> trimmed_partner_id(std::string_view typed);

// CONNECT_FAILED_PREFIX followed by the reason. Pure.
std::string connect_failure_text(std::string_view reason);

// After a successful connect: moves `id` to the front of `recent_ids` (no duplicates) and keeps
// at most MAX_RECENT_IDS entries, newest first. UI thread; pure.
inline constexpr std::size_t MAX_RECENT_IDS = 6;
void remember_recent_id(std::vector<std::string>& recent_ids, std::string id);

// One attempt, on the calling thread: connect to with_default_port(server_addr), set
// TCP_NODELAY, request the partner `id` with `password` (both used as given), start the viewer
// session. The socket's read timeout bounds the server's answer and then the host's greeting; it
// is cleared once the session has read the greeting (through a duplicate handle, since the
// session owns the socket), so the session's own reads have no limit. A read that was already
// waiting at that moment keeps the greeting limit until it returns, which the host's keep-alive
// (at least one message a second) makes harmless. Blocks on the network.
ConnectOutcome connect_viewer(std::string_view server_addr, std::string_view id,
                              std::string_view password, ConnectLimits limits = {});

// The thread body: runs connect_viewer and sends its outcome on `tx`. When the receiver is gone
// the outcome is dropped (a session that had just started is then ended by its handles going).
void viewer_connect_worker(Sender<ConnectOutcome> tx, std::string server_addr, std::string id,
                           std::string password, ConnectLimits limits = {});

// Starts viewer_connect_worker on a detached thread and returns the receiving end of its
// channel; poll it with try_recv. If no thread can be made the channel already holds that
// error. UI thread; does not block.
Receiver<ConnectOutcome> start_connect_worker(std::string server_addr, std::string id,
                                              std::string password, ConnectLimits limits = {});

} // namespace zumar
