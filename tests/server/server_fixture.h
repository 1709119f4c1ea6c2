// A signaling server running in-process on loopback, with its log captured, and the small client
// helpers the server tests share.
#pragma once

#include "net/net.h"
#include "server/server.h"
#include "session/messages.h"
#include "session/wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zumar::test {

using namespace std::chrono_literals;

// Settings short enough for tests; limits loose unless a test tightens them.
inline ServerSettings test_settings() {
    ServerSettings s;
    s.listen = "127.0.0.1:0";
    s.handshake_timeout = 2s;
    s.flush_timeout = 2s;
    s.id_limits.free_failures = 1000;
    s.source_limits.free_failures = 1000;
    return s;
}

class RunningServer {
public:
    explicit RunningServer(ServerSettings settings = test_settings()) {
        auto created = SignalServer::create(std::move(settings), [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            changed_.notify_all();
        });
        if (!created) {
            ADD_FAILURE() << "server did not start: " << created.error().text;
            return;
        }
        server_ = std::move(*created);
        loop_ = std::thread([this] { server_->run(); });
    }
    ~RunningServer() { stop(); }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    void stop() {
        if (loop_.joinable()) {
            server_->stop();
            loop_.join();
        }
    }

    std::string addr() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    SignalServer& server() { return *server_; }

    // Waits until a log line containing `text` appears; false after `timeout`.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_) {
                if (l.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Polls the server's counts until `pred` holds; false after `timeout`.
    template <typename Pred>
    bool wait_for_counts(Pred pred, std::chrono::milliseconds timeout = 3s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (pred(server_->counts())) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return pred(server_->counts());
    }

private:
    std::unique_ptr<SignalServer> server_;
    std::thread loop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A fresh connection to the server, Nagle off, reads timing out after 5 s so a hang fails the
// test instead of blocking it.
inline Socket dial(const std::string& addr) {
    auto s = connect_to(addr);
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().text);
    if (!s) {
        return Socket{};
    }
    (void)set_nodelay(*s);
    (void)set_read_timeout(*s, 5000);
    return std::move(*s);
}

inline Result<SignalReply> ask(const Socket& s, const SignalRequest& req) {
    if (auto st = write_message(s, req); !st) {
        return std::move(st).error();
    }
    return read_message<SignalReply>(s);
}

inline bool is_success(const Result<SignalReply>& r) {
    return r.ok() && !std::holds_alternative<Refused>(*r);
}

inline std::string refusal(const Result<SignalReply>& r) {
    if (!r) {
        return "<error: " + r.error().text + ">";
    }
    if (auto* refused = std::get_if<Refused>(&*r)) {
        return refused->reason;
    }
    return "<success>";
}

// Registers a host and checks that the server accepted it at once.
inline Socket register_host_ok(const std::string& addr, const std::string& id,
                               const std::string& password) {
    Socket s = dial(addr);
    auto r = ask(s, Register{id, password, "test-pc", "linux x86_64", "0.2.0"});
    EXPECT_TRUE(is_success(r)) << refusal(r);
    return s;
}

// True when the peer has ended the connection: the next read meets end of stream or a reset
// (a peer that closes with input still unread resets), not a timeout and not data.
inline bool ended(const Socket& s) {
    std::uint8_t byte = 0;
    auto st = read_exact(s, std::span(&byte, 1));
    return !st && (st.error().kind == IoErrorKind::unexpected_eof ||
                   (st.error().kind == IoErrorKind::os &&
                    st.error().text.find("reset") != std::string::npos));
}

// A reproducible byte stream; writer and reader of one direction each run their own copy.
class Pattern {
public:
    explicit Pattern(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    void fill(std::span<std::uint8_t> out) {
        for (auto& b : out) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            b = static_cast<std::uint8_t>(state_ >> 24);
        }
    }

private:
    std::uint64_t state_;
};

// Sends `total` pattern bytes in odd-sized pieces.
inline Status send_pattern(const Socket& s, std::uint64_t seed, std::size_t total) {
    Pattern p(seed);
    std::vector<std::uint8_t> chunk(7919);
    for (std::size_t sent = 0; sent < total;) {
        const std::size_t n = std::min(chunk.size(), total - sent);
        p.fill(std::span(chunk.data(), n));
        if (auto st = write_all(s, std::span(chunk.data(), n)); !st) {
            return st;
        }
        sent += n;
    }
    return {};
}

// Reads `total` bytes and returns how many of them matched the pattern, stopping at the first
// mismatch or read error.
inline std::size_t receive_pattern(const Socket& s, std::uint64_t seed, std::size_t total) {
    Pattern p(seed);
    std::vector<std::uint8_t> got(6007);
    std::vector<std::uint8_t> want(6007);
    std::size_t matched = 0;
    while (matched < total) {
        const std::size_t n = std::min(got.size(), total - matched);
        if (!read_exact(s, std::span(got.data(), n))) {
            return matched;
        }
        p.fill(std::span(want.data(), n));
        for (std::size_t i = 0; i < n; ++i) {
            if (got[i] != want[i]) {
                return matched + i;
            }
        }
        matched += n;
    }
    return matched;
}

// Registers `id`, connects a viewer to it and checks both success replies.
struct JoinedPair {
    Socket host;
    Socket viewer;
};
inline JoinedPair join_pair(const std::string& addr, const std::string& id,
                            const std::string& password = "482913") {
    JoinedPair p;
    p.host = register_host_ok(addr, id, password);
    p.viewer = dial(addr);
    auto r = ask(p.viewer, Connect{id, password});
    EXPECT_TRUE(is_success(r)) << refusal(r);
    auto second = read_message<SignalReply>(p.host);
    EXPECT_TRUE(is_success(second)) << refusal(second);
    return p;
}

} // namespace zumar::test
