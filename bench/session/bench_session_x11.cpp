// Whole-session figures on a real X display, through the signaling server on loopback:
//   - latency from a change drawn on the host's screen to the viewer's SharedFrame holding it
//     (median and p95 over 120 changes at the display's size);
//   - bytes per second on the viewer's connection while text is typed on the host's screen,
//     next to the bytes per second of a static screen;
//   - CPU of this process (capture, host listener and session, server, viewer) while the screen
//     stands still, in percent of one core.
// Capture, host listener, server and viewer all run in this process with the application's own
// libraries. Needs DISPLAY (scripts/bench runs it under its own Xvfb); without one it says so and
// runs nothing.
#include "app/core/host_listener.h"
#include "base/channel.h"
#include "capture/capture.h"
#include "net/net.h"
#include "server/server.h"
#include "session/signaling.h"
#include "session/viewer_session.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

// Xlib after our headers: it defines Status as a macro.
#include <X11/Xlib.h>

namespace zumar {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Everything a measurement needs: the X connection used to draw, the server on its thread, the
// host listener, and one viewer session whose applied Frames arrive on `reports`.
struct Rig {
    std::unique_ptr<Display, DisplayCloser> display;
    std::unique_ptr<SignalServer> server;
    std::thread server_thread;
    std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
    std::optional<ViewerSession> viewer;
    Receiver<FrameReport> reports;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    ~Rig() {
        viewer.reset();
        quit->store(true);
        if (server) {
            server->stop();
        }
        if (server_thread.joinable()) {
            server_thread.join();
        }
    }
};

std::string start_rig(Rig& rig) {
    rig.display.reset(XOpenDisplay(nullptr));
    if (!rig.display) {
        return "cannot open the X display";
    }
    auto capture = start_capture();
    if (!capture) {
        return "capture: " + capture.error().text;
    }
    ServerSettings settings;
    settings.listen = "127.0.0.1:0";
    auto server = SignalServer::create(settings, [](std::string_view) {});
    if (!server) {
        return "server: " + server.error().text;
    }
    rig.server = std::move(*server);
    rig.server_thread = std::thread([s = rig.server.get()] { s->run(); });
    const std::string addr = "127.0.0.1:" + std::to_string(rig.server->port());

    HostListenerConfig host;
    host.device_id = "123456789";
    host.server_addr = addr;
    host.info = HostInfo{"bench", "linux x86_64", "0.2.0"};
    host.session_password.set("135790");
    host.unattended.set(true);
    host.capture = *capture;
    host.quit = rig.quit;
    // Pointer and keys stay on the bench's own drawing; nothing is injected.
    host.make_injector = [] { return std::unique_ptr<InputInjector>(); };
    start_host_listener(host);

    const auto give_up = Clock::now() + 10s;
    while (rig.server->counts().waiting_hosts == 0) {
        if (Clock::now() > give_up) {
            return "the host never registered";
        }
        std::this_thread::sleep_for(10ms);
    }
    auto sock = connect_to(addr);
    if (!sock) {
        return "connect: " + sock.error().text;
    }
    (void)set_nodelay(*sock);
    if (auto st = request_connect(*sock, "123456789", "135790"); !st) {
        return "request: " + st.error().text;
    }
    auto [tx, rx] = make_channel<FrameReport>();
    auto session =
        start_viewer_session(std::move(*sock), [tx](const FrameReport& r) { tx.send(r); });
    if (!session) {
        return "viewer: " + session.error().text;
    }
    rig.width = session->width;
    rig.height = session->height;
    rig.viewer = std::move(*session);
    rig.reports = std::move(rx);
    // The first Frame (the whole screen) is not part of any figure.
    if (!rig.reports.recv_for(5s)) {
        return "no first Frame";
    }
    return {};
}

void fill(Display* d, int x, int y, unsigned w, unsigned h, std::uint32_t rgb) {
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, rgb);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    XFillRectangle(d, root, gc, x, y, w, h);
    XFreeGC(d, gc);
    XSync(d, False);
}

// The viewer's pixel at (x, y) as 0xRRGGBB.
std::uint32_t viewer_pixel(Rig& rig, std::uint64_t x, std::uint64_t y) {
    std::lock_guard lock(rig.viewer->frame->mutex);
    const std::uint8_t* p = &rig.viewer->frame->data[(y * rig.width + x) * 4];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void drain(Rig& rig) {
    while (rig.reports.try_recv()) {
    }
}

void BM_ChangeToViewerLatency(benchmark::State& state, Rig* rig) {
    std::vector<double> ms;
    std::uint32_t step = 0;
    // Pauses between changes follow a fixed pseudo-random walk so the drawing does not lock
    // onto the host's 33 ms pass.
    std::uint32_t lcg = 12345;
    for (auto _ : state) {
        ++step;
        const int x = static_cast<int>((step * 211) % (rig->width - 200));
        const int y = static_cast<int>((step * 97) % (rig->height - 200));
        const std::uint32_t colour = 0x100000u * (step % 15 + 1) + 0x0101u * (step % 200) + 1;
        drain(*rig);
        fill(rig->display.get(), x, y, 200, 200, colour);
        const auto drawn = Clock::now();
        bool seen = false;
        while (!seen) {
            auto report = rig->reports.recv_for(3s);
            if (!report) {
                state.SkipWithError("the change never reached the viewer");
                return;
            }
            if (viewer_pixel(*rig, x + 100, y + 100) == colour) {
                const auto held = report->arrived + report->apply_time;
                const double latency = std::chrono::duration<double>(held - drawn).count();
                state.SetIterationTime(latency);
                ms.push_back(latency * 1000.0);
                seen = true;
            }
        }
        lcg = lcg * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (lcg >> 16) % 50));
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["changes"] = static_cast<double>(ms.size());
    state.counters["screen_w"] = static_cast<double>(rig->width);
    state.counters["screen_h"] = static_cast<double>(rig->height);
}

// Bytes the viewer receives per second while `activity` runs for `seconds`.
template <typename Activity>
void measure_bytes(benchmark::State& state, Rig* rig, double seconds, Activity&& activity) {
    for (auto _ : state) {
        drain(*rig);
        std::size_t bytes = 0;
        std::size_t frames = 0;
        std::size_t tiles = 0;
        const auto start = Clock::now();
        activity(start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(seconds)));
        while (auto r = rig->reports.try_recv()) {
            bytes += r->wire_bytes;
            ++frames;
            tiles += r->tiles;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["bytes_per_s"] = static_cast<double>(bytes) / elapsed;
        state.counters["frames_per_s"] = static_cast<double>(frames) / elapsed;
        state.counters["tiles_per_frame"] =
            frames ? static_cast<double>(tiles) / static_cast<double>(frames) : 0.0;
    }
}

void BM_BytesWhileTyping(benchmark::State& state, Rig* rig) {
    Display* d = rig->display.get();
    const Window root = DefaultRootWindow(d);
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    if (!font) {
        state.SkipWithError("no core font \"fixed\" on this display");
        return;
    }
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetFont(d, gc, font->fid);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    // A white page; text goes onto it at 8 characters a second, a brisk typist, line after
    // line like an editor.
    fill(d, 40, 40, 1000, 600, 0xffffff);
    std::this_thread::sleep_for(300ms); // the page itself is not part of the figure
    XSetForeground(d, gc, 0x101010);
    const std::string text =
        "The quick brown fox jumps over the lazy dog; Съешь же ещё этих мягких булок. ";
    const int advance = font->max_bounds.width;
    const int line_height = font->ascent + font->descent + 2;
    measure_bytes(state, rig, 10.0, [&](Clock::time_point until) {
        int col = 0;
        int line = 0;
        std::size_t i = 0;
        auto next = Clock::now();
        while (Clock::now() < until) {
            const char c = text[i++ % text.size()];
            XDrawString(d, root, gc, 50 + col * advance, 60 + line * line_height, &c, 1);
            XFlush(d);
            if (++col == 120) {
                col = 0;
                line = (line + 1) % 30;
            }
            next += 125ms;
            std::this_thread::sleep_until(next);
        }
        XSync(d, False);
        std::this_thread::sleep_for(100ms);
    });
    XFreeGC(d, gc);
    XFreeFont(d, font);
}

void BM_BytesStaticScreen(benchmark::State& state, Rig* rig) {
    measure_bytes(state, rig, 5.0,
                  [](Clock::time_point until) { std::this_thread::sleep_until(until); });
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ProcessCpuStaticScreen(benchmark::State& state, Rig* rig) {
    for (auto _ : state) {
        drain(*rig);
        std::this_thread::sleep_for(1s); // let the last change settle
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(10s);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (cpu_seconds() - cpu0) / wall;
    }
}

} // namespace
} // namespace zumar

int main(int argc, char** argv) {
    using namespace zumar;
    benchmark::Initialize(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::printf("bench_session: DISPLAY is unset; these figures need an X display "
                    "(scripts/bench gives them an Xvfb). Nothing measured.\n");
        return 0;
    }
    Rig rig;
    if (const std::string error = start_rig(rig); !error.empty()) {
        std::fprintf(stderr, "bench_session: %s\n", error.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("ChangeToViewerLatency", BM_ChangeToViewerLatency, &rig)
        ->Iterations(120)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BytesStaticScreen", BM_BytesStaticScreen, &rig)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BytesWhileTyping", BM_BytesWhileTyping, &rig)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ProcessCpuStaticScreen", BM_ProcessCpuStaticScreen, &rig)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
