// Runs the real signaling server as a child process on a free loopback port, for the tests of
// the host listener and the connect worker.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "net/net.h"

extern char** environ;

namespace zumar::testing_support {

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    // Starts `binary --listen 127.0.0.1:<port>` (a free port when 0) and waits until it accepts
    // connections. Returns an empty text on success, else why it failed.
    std::string start(const std::string& binary, std::uint16_t port = 0) {
        port_ = port;
        if (port_ == 0) {
            // A free port: bound here, then released for the server (a tiny window in which
            // another program could take it).
            auto probe = Listener::bind("127.0.0.1:0");
            if (!probe) {
                return probe.error().text;
            }
            port_ = probe->port();
        }
        std::string listen = "127.0.0.1:" + std::to_string(port_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string arg0 = binary;
        std::string arg1 = "--listen";
        char* argv[] = {arg0.data(), arg1.data(), listen.data(), nullptr};
        int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return "cannot start " + binary + ": " + os_error_text(rc);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (connect_to(listen)) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "the server did not start listening on " + listen;
    }

    std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

    // Ends the server (SIGTERM) and waits for it.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zumar::testing_support
