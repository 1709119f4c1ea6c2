// The host's half of a session: Hello, then the changed tiles of the captured screen every pass,
// while a second thread reads and injects the viewer's input.
#include "session/host_session.h"

#include "session/viewer_session.h"
#include "session/wire.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zumar {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds PASS_INTERVAL{33};
constexpr std::chrono::seconds KEEP_ALIVE_AFTER{1};

// Body of the host input thread: reads the viewer's events from handle A until the read fails,
// then tells the frame loop to stop. Owns A and closes it on return.
void host_input_loop(Socket a, std::shared_ptr<std::atomic<bool>> stop, std::uint64_t w,
                     std::uint64_t h, bool control, InjectorFactory make_injector) {
    // Without an injector (no display, say) the session still runs; events are read and dropped.
    std::unique_ptr<InputInjector> injector = make_injector ? make_injector() : nullptr;
    for (;;) {
        auto msg = read_message<ClientMsg>(a);
        if (!msg) {
            break;
        }
        if (control && injector) {
            inject_event(*injector, std::get<Input>(*msg).event, w, h);
        }
    }
    stop->store(true);
    injector.reset();
}

} // namespace

Status run_host_session(Socket socket, SharedFramePtr frame, GuestRights rights,
                        InjectorFactory make_injector) {
    if (!frame) {
        return IoError{IoErrorKind::invalid_input, "no screen to share"};
    }
    if (auto st = set_nodelay(socket); !st) {
        return st;
    }
    auto dup = duplicate(socket);
    if (!dup) {
        return std::move(dup).error();
    }
    Socket a = std::move(socket);
    Socket b = std::move(*dup);

    std::uint64_t w = 0;
    std::uint64_t h = 0;
    {
        std::lock_guard lock(frame->mutex);
        w = frame->width;
        h = frame->height;
    }
    // Hello carries the size in 32 bits and the viewer refuses anything above the cap, so a
    // larger screen cannot be shared at all.
    if (w > UINT32_MAX || h > UINT32_MAX || w * h * 4 > MAX_SCREEN_BYTES) {
        return IoError::invalid_data(screen_too_large_text(w, h));
    }
    const Hello hello{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), rights};
    if (auto st = write_message(b, ServerMsg{hello}); !st) {
        return st;
    }

    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(host_input_loop, std::move(a), stop, w, h, rights.control,
                    std::move(make_injector))
            .detach();
    } catch (const std::system_error&) {
        return IoError::other("failed to spawn thread");
    }

    const std::size_t expected = static_cast<std::size_t>(w * h * 4);
    std::uint64_t last_seq = 0;
    // prev_frame and the fresh copy swap roles each time a frame is encoded, so after the first
    // two frames the loop allocates nothing.
    std::vector<std::uint8_t> prev_frame;
    bool have_prev = false;
    std::vector<std::uint8_t> current;
    auto last_send = Clock::now();
    Status result;

    while (!stop->load()) {
        bool fresh = false;
        {
            std::lock_guard lock(frame->mutex);
            // A frame that would not be encoded is not copied: a static screen costs no copy.
            fresh = frame->data.size() == expected && frame->seq != last_seq && frame->width == w &&
                    frame->height == h;
            if (fresh) {
                current.assign(frame->data.begin(), frame->data.end());
                last_seq = frame->seq;
            }
        }
        bool sent = false;
        if (fresh) {
            std::optional<std::span<const std::uint8_t>> previous;
            if (have_prev) {
                previous = std::span<const std::uint8_t>(prev_frame);
            }
            auto tiles = encode_tiles(previous, current, w, h);
            std::swap(prev_frame, current);
            have_prev = true;
            if (!tiles.empty()) {
                if (auto st = write_message(b, ServerMsg{Frame{std::move(tiles)}}); !st) {
                    result = std::move(st);
                    break;
                }
                last_send = Clock::now();
                sent = true;
            }
        }
        if (!sent && Clock::now() - last_send >= KEEP_ALIVE_AFTER) {
            if (auto st = write_message(b, ServerMsg{Frame{}}); !st) {
                result = std::move(st);
                break;
            }
            last_send = Clock::now();
        }
        std::this_thread::sleep_for(PASS_INTERVAL);
    }
    // After a failed write the input thread may still be blocked reading a half-dead
    // connection; ending the connection makes its read fail so it ends and releases the
    // injector.
    (void)shutdown_both(b);
    return result;
}

} // namespace zumar
