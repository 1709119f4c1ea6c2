// Figures for the signaling server, each next to its baseline in the same run:
//   RelayVsDirect      one pair's relay throughput beside a direct loopback connection, and the
//                      ratio of the medians; also beside the simplest relay there is (a thread
//                      that reads and writes with blocking calls, no event loop), which shows
//                      what the event loop itself costs;
//   PairingLatency     Connect written -> success reply read, median and p99 over 1000 pairings;
//   IdleHostsRss       the server's resident memory with 10,000 registered hosts waiting;
//   ManyPairsStreaming 200 pairs streaming at once: total throughput and bytes lost or out of
//                      order (must be 0).
// The server runs as its own process (the zumar-server program), as it does in service.
#include "net/net.h"
#include "session/messages.h"
#include "session/wire.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <regex>
#include <signal.h>
#include <span>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zumar {
namespace {

using Clock = std::chrono::steady_clock;

// A zumar-server child on a free loopback port; its log goes to a file, read for the port.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extra = {}) {
        char path[] = "/tmp/zumar-bench-server-XXXXXX";
        const int fd = ::mkstemp(path);
        log_path_ = path;
        std::vector<std::string> args = {ZUMAR_SERVER_PROGRAM, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        posix_spawn(&pid_, ZUMAR_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
        const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        for (int i = 0; i < 500 && port_.empty(); ++i) {
            std::ifstream in(log_path_);
            std::stringstream text;
            text << in.rdbuf();
            std::smatch m;
            const std::string s = text.str();
            if (std::regex_search(s, m, listening)) {
                port_ = m[1].str();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~ServerProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::unlink(log_path_.c_str());
    }
    std::string addr() const { return "127.0.0.1:" + port_; }
    bool ok() const { return !port_.empty(); }

    // VmRSS of the server process in bytes.
    std::size_t rss() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("VmRSS:")) {
                return std::stoull(line.substr(6)) * 1024;
            }
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
    std::string log_path_;
    std::string port_;
};

Socket dial(const std::string& addr) {
    auto s = connect_to(addr);
    if (!s) {
        std::fprintf(stderr, "connect failed: %s\n", s.error().text.c_str());
        std::abort();
    }
    (void)set_nodelay(*s);
    return std::move(*s);
}

bool success(const Result<SignalReply>& r) {
    return r.ok() && !std::holds_alternative<Refused>(*r);
}

Socket register_host(const std::string& addr, const std::string& id) {
    Socket s = dial(addr);
    (void)write_message(s, SignalRequest{Register{id, "246813", "bench", "linux x86_64", "0.2.0"}});
    if (!success(read_message<SignalReply>(s))) {
        std::fprintf(stderr, "registration of %s failed\n", id.c_str());
        std::abort();
    }
    return s;
}

struct Joined {
    Socket host;
    Socket viewer;
};

Joined join(const std::string& addr, const std::string& id) {
    Joined j;
    j.host = register_host(addr, id);
    j.viewer = dial(addr);
    (void)write_message(j.viewer, SignalRequest{Connect{id, "246813"}});
    if (!success(read_message<SignalReply>(j.viewer)) ||
        !success(read_message<SignalReply>(j.host))) {
        std::fprintf(stderr, "pairing of %s failed\n", id.c_str());
        std::abort();
    }
    return j;
}

// Sends `total` bytes from one socket and receives them on the other; returns the seconds from
// the first write to the last byte read.
double transfer(const Socket& from, const Socket& to, std::size_t total) {
    constexpr std::size_t CHUNK = 64 * 1024;
    const auto start = Clock::now();
    std::thread writer([&] {
        std::vector<std::uint8_t> buf(CHUNK, 0xa5);
        for (std::size_t sent = 0; sent < total; sent += CHUNK) {
            (void)write_all(from, buf);
        }
    });
    std::vector<std::uint8_t> buf(CHUNK);
    for (std::size_t got = 0; got < total; got += CHUNK) {
        (void)read_exact(to, buf);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    return seconds;
}

// The simplest relay: a thread copying from one accepted connection to another with blocking
// calls. No event loop could beat it for one stream; it is the yardstick for the server's loop.
class ThreadRelay {
public:
    ThreadRelay() {
        auto listener = Listener::bind("127.0.0.1:0");
        const std::string addr = "127.0.0.1:" + std::to_string(listener->port());
        in = dial(addr);
        auto a = listener->accept();
        out = dial(addr);
        auto b = listener->accept();
        from_ = std::move(a.value());
        to_ = std::move(b.value());
        (void)set_nodelay(from_);
        (void)set_nodelay(to_);
        thread_ = std::thread([this] {
            std::vector<std::uint8_t> buf(256 * 1024);
            while (true) {
                const long n = ::read(static_cast<int>(from_.native()), buf.data(), buf.size());
                if (n <= 0 || !write_all(to_, std::span(buf.data(), static_cast<std::size_t>(n)))) {
                    return;
                }
            }
        });
    }
    ~ThreadRelay() {
        (void)shutdown_both(in);
        (void)shutdown_both(from_);
        thread_.join();
    }
    Socket in;  // write here
    Socket out; // read here

private:
    Socket from_;
    Socket to_;
    std::thread thread_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void RelayVsDirect(benchmark::State& state) {
    constexpr std::size_t TOTAL = 256 * 1024 * 1024;
    ServerProcess server({"--relay-buffer", std::to_string(state.range(0))});
    auto relayed = join(server.addr(), "111111111");
    auto listener = Listener::bind("127.0.0.1:0");
    Socket direct_out = dial("127.0.0.1:" + std::to_string(listener->port()));
    auto accepted = listener->accept();
    Socket direct_in = std::move(accepted.value());
    (void)set_nodelay(direct_in);
    ThreadRelay simplest;
    std::vector<double> direct_rate;
    std::vector<double> relay_rate;
    std::vector<double> thread_rate;
    for (auto _ : state) {
        // Interleaved, so all three see the same machine load.
        const double d = transfer(direct_out, direct_in, TOTAL);
        const double r = transfer(relayed.host, relayed.viewer, TOTAL);
        const double t = transfer(simplest.in, simplest.out, TOTAL);
        direct_rate.push_back(TOTAL / d / 1e6);
        relay_rate.push_back(TOTAL / r / 1e6);
        thread_rate.push_back(TOTAL / t / 1e6);
        state.SetIterationTime(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL));
    state.counters["direct_MBps_median"] = median(direct_rate);
    state.counters["relay_MBps_median"] = median(relay_rate);
    state.counters["ratio"] = median(relay_rate) / median(direct_rate);
    state.counters["thread_relay_MBps_median"] = median(thread_rate);
    state.counters["server_vs_thread_relay"] = median(relay_rate) / median(thread_rate);
}
BENCHMARK(RelayVsDirect)
    ->ArgName("relay_buffer")
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

void PairingLatency(benchmark::State& state) {
    constexpr int PAIRINGS = 1000;
    ServerProcess server;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < PAIRINGS; ++i) {
            const std::string id = std::to_string(200000000 + n++);
            Socket host = register_host(server.addr(), id);
            Socket viewer = dial(server.addr());
            const auto start = Clock::now();
            (void)write_message(viewer, SignalRequest{Connect{id, "246813"}});
            const auto reply = read_message<SignalReply>(viewer);
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (!success(reply) || !success(read_message<SignalReply>(host))) {
                state.SkipWithError("pairing failed");
                return;
            }
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["pairings"] = static_cast<double>(micros.size());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}
BENCHMARK(PairingLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

void IdleHostsRss(benchmark::State& state) {
    constexpr int HOSTS = 10000;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < HOSTS + 100) {
        state.SkipWithError("descriptor limit too low for 10000 hosts");
        return;
    }
    for (auto _ : state) {
        ServerProcess server({"--max-per-source", "20000", "--max-connections", "20000"});
        const std::size_t before = server.rss();
        std::vector<Socket> hosts;
        hosts.reserve(HOSTS);
        for (int i = 0; i < HOSTS; ++i) {
            hosts.push_back(register_host(server.addr(), std::to_string(300000000 + i)));
        }
        const std::size_t after = server.rss();
        state.counters["hosts"] = HOSTS;
        state.counters["rss_idle_MB"] = static_cast<double>(before) / 1e6;
        state.counters["rss_MB"] = static_cast<double>(after) / 1e6;
        state.counters["bytes_per_host"] = static_cast<double>(after - before) / HOSTS;
    }
}
BENCHMARK(IdleHostsRss)->Iterations(1)->Unit(benchmark::kMillisecond);

void ManyPairsStreaming(benchmark::State& state) {
    constexpr int PAIRS = 200;
    constexpr std::size_t PER_PAIR = 8 * 1024 * 1024;
    constexpr std::size_t CHUNK = 16 * 1024;
    for (auto _ : state) {
        ServerProcess server({"--max-per-source", "1000"});
        std::vector<Joined> pairs;
        for (int i = 0; i < PAIRS; ++i) {
            pairs.push_back(join(server.addr(), std::to_string(400000000 + i)));
        }
        std::atomic<std::uint64_t> intact{0};
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int i = 0; i < PAIRS; ++i) {
            // Each stream carries its position: byte k of pair i is (k * 7 + i) mod 251, so a
            // lost, duplicated or reordered byte breaks the sequence from there on. The sequence
            // repeats every 251 bytes, so one precomputed run serves every chunk and the clients
            // spend their time on the sockets, not on making bytes.
            auto run = std::make_shared<std::vector<std::uint8_t>>(CHUNK + 251);
            for (std::size_t j = 0; j < run->size(); ++j) {
                (*run)[j] = static_cast<std::uint8_t>((j * 7 + static_cast<std::size_t>(i)) % 251);
            }
            threads.emplace_back([&, i, run] {
                for (std::size_t k = 0; k < PER_PAIR; k += CHUNK) {
                    (void)write_all(pairs[i].host, std::span(run->data() + k % 251, CHUNK));
                }
            });
            threads.emplace_back([&, i, run] {
                std::vector<std::uint8_t> buf(CHUNK);
                std::uint64_t good = 0;
                for (std::size_t k = 0; k < PER_PAIR; k += CHUNK) {
                    if (!read_exact(pairs[i].viewer, buf)) {
                        break;
                    }
                    const auto* want = run->data() + k % 251;
                    if (std::memcmp(buf.data(), want, CHUNK) != 0) {
                        std::size_t j = 0;
                        while (buf[j] == want[j]) {
                            ++j;
                        }
                        intact += good + j;
                        return;
                    }
                    good += CHUNK;
                }
                intact += good;
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::uint64_t expected = std::uint64_t{PAIRS} * PER_PAIR;
        state.SetIterationTime(seconds);
        state.counters["pairs"] = PAIRS;
        state.counters["total_MBps"] = static_cast<double>(expected) / seconds / 1e6;
        state.counters["bytes_lost_or_reordered"] = static_cast<double>(expected - intact);
    }
}
BENCHMARK(ManyPairsStreaming)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zumar

BENCHMARK_MAIN();
