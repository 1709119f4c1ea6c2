// The signaling server: hosts register under their device ID and wait; a viewer asks for a host
// by ID and password; on a match both get a success reply and the server relays their bytes
// unchanged until either side ends. One event loop (standalone Asio) serves every connection on
// the thread that calls run(); no thread per connection.
#pragma once

#include "base/result.h"
#include "server/limiter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zumar {

struct ServerSettings {
    // "ADDR:PORT"; an IPv6 address goes in brackets ("[::]:6544"). Port 0 picks a free one.
    std::string listen = "0.0.0.0:6544";
    // Open connections in total and from one source address; the next one is closed at once.
    std::size_t max_connections = 20000;
    std::size_t max_per_source = 200;
    // A connection must deliver its whole first request within this time after it was accepted.
    // The request may be at most `max_request` bytes (at most MAX_SIGNAL_BODY): a real one is
    // five short strings, and the bound keeps the memory of half-received requests at
    // max_connections x max_request.
    std::size_t max_request = 4096;
    std::chrono::milliseconds handshake_timeout{10000};
    // Bytes buffered per direction of a relayed pair; a pair holds at most twice this much.
    std::size_t relay_buffer = 256 * 1024;
    // After one side of a pair ends, what is already buffered for the other side may take this
    // long to drain before the other side is closed anyway.
    std::chrono::milliseconds flush_timeout{10000};
    // Failed Connect attempts, counted per target ID and per source address.
    LimiterSettings id_limits{};
    LimiterSettings source_limits{.free_failures = 10};
    // Turn SIGINT and SIGTERM into a clean stop (the program does; tests do not).
    bool handle_signals = false;
};

// Receives one log line (no trailing newline). Called on the server's thread.
using LogSink = std::function<void(std::string_view)>;

// Writes a log line with a UTC timestamp to stderr.
void log_to_stderr(std::string_view line);

class SignalServer {
public:
    // Binds the listening socket (nothing is accepted until run()). Errors: an unparsable listen
    // address (invalid_input) or the bind's OS error. Called on any thread; does not block.
    static Result<std::unique_ptr<SignalServer>> create(ServerSettings settings, LogSink log);
    ~SignalServer();
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    // The bound port (useful with port 0).
    std::uint16_t port() const;

    // Runs the event loop on the calling thread until stop() (or a handled signal). Blocks.
    void run();

    // Asks the loop to close every connection and return from run(). Safe from any thread,
    // including before run() starts; does not block.
    void stop();

    struct Counts {
        std::size_t connections = 0;
        std::size_t waiting_hosts = 0;
        std::size_t pairs = 0;
    };
    // A snapshot taken on the server's thread. Called from another thread while run() is active;
    // blocks until the loop answers.
    Counts counts();

    struct Impl;

private:
    explicit SignalServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zumar
