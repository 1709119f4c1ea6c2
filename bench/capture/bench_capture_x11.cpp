// Screen capture figures: the pixel loop next to a memcpy of the same frame, a shared-memory grab
// plus conversion of a 1920 x 1080 screen, the delay from a drawing to the host frame holding it,
// the process CPU while the screen stands still, and how fast the injector types text. All but
// the pixel loops need an X display (scripts/bench runs this under its own Xvfb).
#include "capture/capture.h"
#include "capture/pixels.h"
#include "session/inject.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <time.h>
#include <vector>

namespace zumar {
namespace {

constexpr std::size_t W = 1920;
constexpr std::size_t H = 1080;
constexpr std::size_t FRAME_BYTES = W * H * 4;

std::vector<std::uint8_t> ui_like_bgrx() {
    std::vector<std::uint8_t> f(FRAME_BYTES);
    for (std::size_t i = 0; i < W * H; ++i) {
        const std::size_t x = i % W;
        const std::size_t y = i / W;
        const bool text = (x / 3 + y / 7) % 11 == 0;
        f[i * 4 + 0] = text ? 30 : 245;
        f[i * 4 + 1] = text ? 30 : std::uint8_t(240 - y / 60);
        f[i * 4 + 2] = text ? 30 : 235;
        f[i * 4 + 3] = 0;
    }
    return f;
}

// Median wall time of `runs` calls of fn, in milliseconds.
template <typename Fn> double median_ms(int runs, Fn&& fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The baseline every capture figure is compared with.
void BM_MemcpyFrame(benchmark::State& state) {
    const auto src = ui_like_bgrx();
    std::vector<std::uint8_t> dst(FRAME_BYTES, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * FRAME_BYTES));
}

void BM_ConvertFrame(benchmark::State& state) {
    const auto src = ui_like_bgrx();
    std::vector<std::uint8_t> dst(FRAME_BYTES, 1);
    for (auto _ : state) {
        convert_bgrx_to_rgba(src.data(), dst.data(), W * H);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * FRAME_BYTES));
}

// What a publication costs under the frame lock: arg 0 = nothing changed (compare only),
// arg 1 = every row changed (convert, compare, write).
void BM_UpdateRows(benchmark::State& state) {
    auto src = ui_like_bgrx();
    std::vector<std::uint8_t> dst(FRAME_BYTES);
    convert_bgrx_to_rgba(src.data(), dst.data(), W * H);
    const bool all_changed = state.range(0) == 1;
    for (auto _ : state) {
        if (all_changed) {
            state.PauseTiming();
            for (std::size_t y = 0; y < H; ++y) {
                src[y * W * 4 + 100] ^= 1;
            }
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(update_rgba_rows(src.data(), W * 4, dst, W, 0, H));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * FRAME_BYTES));
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XShmGetImage of the whole screen followed by the conversion into a frame.
void BM_ShmGrabAndConvert(benchmark::State& state) {
    DisplayPtr dpy(XOpenDisplay(nullptr));
    if (!dpy || !XShmQueryExtension(dpy.get())) {
        state.SkipWithError("no X display with MIT-SHM");
        return;
    }
    Display* d = dpy.get();
    const int screen = DefaultScreen(d);
    const auto width = unsigned(DisplayWidth(d, screen));
    const auto height = unsigned(DisplayHeight(d, screen));
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)),
                                    ZPixmap, nullptr, &info, width, height);
    if (image == nullptr) {
        state.SkipWithError("XShmCreateImage failed");
        return;
    }
    info.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(d, &info);
    XSync(d, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (auto _ : state) {
        XShmGetImage(d, RootWindow(d, screen), image, 0, 0, AllPlanes);
        for (unsigned y = 0; y < height; ++y) {
            convert_bgrx_to_rgba(reinterpret_cast<const std::uint8_t*>(image->data) +
                                     y * image->bytes_per_line,
                                 frame.data() + std::size_t(y) * width * 4, width);
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * frame.size()));
    // Side by side in one run, alternating in short rounds, so both see the same machine load;
    // the figures are medians over the rounds of each round's median.
    constexpr int ROUNDS = 9;
    std::vector<std::uint8_t> copy(frame.size(), 1);
    std::vector<double> grab_ms, copy_ms, grab_only_ms, ratio;
    for (int round = 0; round < ROUNDS; ++round) {
        grab_only_ms.push_back(median_ms(15, [&] {
            XShmGetImage(d, RootWindow(d, screen), image, 0, 0, AllPlanes);
            benchmark::DoNotOptimize(image->data);
        }));
        grab_ms.push_back(median_ms(15, [&] {
            XShmGetImage(d, RootWindow(d, screen), image, 0, 0, AllPlanes);
            for (unsigned y = 0; y < height; ++y) {
                convert_bgrx_to_rgba(reinterpret_cast<const std::uint8_t*>(image->data) +
                                         y * image->bytes_per_line,
                                     frame.data() + std::size_t(y) * width * 4, width);
            }
            benchmark::DoNotOptimize(frame.data());
        }));
        copy_ms.push_back(median_ms(15, [&] {
            std::memcpy(copy.data(), frame.data(), frame.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }));
        ratio.push_back(grab_ms.back() / copy_ms.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["grab_only_ms"] = median(grab_only_ms);
    state.counters["grab_convert_ms"] = median(grab_ms);
    state.counters["memcpy_ms"] = median(copy_ms);
    state.counters["ratio_to_memcpy"] = median(ratio);
    state.counters["best_round_ratio"] = *std::min_element(ratio.begin(), ratio.end());
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
    XShmDetach(d, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
}

SharedFramePtr& capture_frame() {
    static SharedFramePtr frame = [] {
        auto started = start_capture();
        return started.ok() ? std::move(started).value() : SharedFramePtr();
    }();
    return frame;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The capture running on a still screen, measured as this process's CPU over 5 seconds while
// the benchmark thread only sleeps.
void BM_StaticScreenCpu(benchmark::State& state) {
    if (!capture_frame()) {
        state.SkipWithError("start_capture failed");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let the start settle
        const double cpu0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent_of_one_core"] = 100.0 * (process_cpu_seconds() - cpu0) / wall;
    }
}

// From a rectangle drawn on the screen to the host frame holding its colour; median and 95th
// percentile over 120 drawings.
void BM_DrawToFrameLatency(benchmark::State& state) {
    SharedFramePtr frame = capture_frame();
    DisplayPtr dpy(XOpenDisplay(nullptr));
    if (!frame || !dpy) {
        state.SkipWithError("start_capture failed");
        return;
    }
    Display* d = dpy.get();
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < 120; ++i) {
            const std::uint8_t red = std::uint8_t(1 + i % 250);
            XSetForeground(d, gc, (unsigned long)red << 16 | 0x0080);
            const auto t0 = std::chrono::steady_clock::now();
            XFillRectangle(d, root, gc, 500, 400, 64, 64);
            XSync(d, False);
            for (;;) {
                {
                    std::lock_guard lock(frame->mutex);
                    const std::size_t at = (std::size_t(430) * frame->width + 530) * 4;
                    if (frame->data.size() > at + 3 && frame->data[at] == red) {
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            // Drawings spaced like a person's typing, not back to back.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    XFreeGC(d, gc);
}

// Typed text through the X11 injector: a 120-character mixed Cyrillic and Latin text with about
// 45 different characters, as one Text event and as one type_char call per character (how keys
// typed one at a time arrive). Both share the injector's lent keys; what limits them is how
// soon a key may be given another character.
void BM_TypeText(benchmark::State& state) {
    auto injector = create_input_injector();
    if (!injector) {
        state.SkipWithError("no XTest injector");
        return;
    }
    const std::string text = "Привет, мир! Hello, world! Съешь же ещё этих мягких французских "
                             "булок. The quick brown fox jumps over 13 lazy dogs.";
    std::u32string chars;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
        for (std::size_t k = 1; k < len; ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        chars.push_back(cp);
        i += len;
    }
    const bool one_event = state.range(0) == 1;
    for (auto _ : state) {
        if (one_event) {
            inject_event(*injector, Text{text}, W, H);
        } else {
            for (char32_t ch : chars) {
                injector->type_char(ch);
            }
        }
    }
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(chars.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

} // namespace
} // namespace zumar

int main(int argc, char** argv) {
    using namespace zumar;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_MemcpyFrame/1920x1080", BM_MemcpyFrame);
    benchmark::RegisterBenchmark("BM_ConvertFrame/1920x1080", BM_ConvertFrame);
    benchmark::RegisterBenchmark("BM_UpdateRows/1920x1080", BM_UpdateRows)->Arg(0)->Arg(1);
    const char* display = std::getenv("DISPLAY");
    const bool has_display = display != nullptr && *display != '\0';
    // An X server resets itself when its last client leaves and drops connections meanwhile;
    // one connection held for the whole run keeps each benchmark's own connection working.
    DisplayPtr keep_server_up(has_display ? XOpenDisplay(nullptr) : nullptr);
    if (!has_display) {
        std::printf("bench_capture: DISPLAY is not set; the grab, latency and CPU figures need an "
                    "X display and are skipped\n");
    } else if (!keep_server_up) {
        std::printf("bench_capture: cannot open the X display %s; the grab, latency and CPU "
                    "figures are skipped\n",
                    display);
    } else {
        benchmark::RegisterBenchmark("BM_ShmGrabAndConvert", BM_ShmGrabAndConvert);
        benchmark::RegisterBenchmark("BM_StaticScreenCpu", BM_StaticScreenCpu)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("BM_DrawToFrameLatency", BM_DrawToFrameLatency)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_TypeText", BM_TypeText)
            ->ArgName("one_event")
            ->Arg(0)
            ->Arg(1)
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
