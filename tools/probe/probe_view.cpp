// `zumar-probe view`: connects as a viewer, reports Hello and every Frame as JSON lines, sends
// the input script, and saves the rebuilt screen at the end.
#include "app/core/host_listener.h"
#include "base/shared_cell.h"
#include "input_script.h"
#include "net/net.h"
#include "output.h"
#include "probe.h"
#include "session/signaling.h"
#include "session/viewer_session.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zumar::probe {

namespace {

using Clock = std::chrono::steady_clock;

// Writes R, G, B, A rows as a binary PPM (P6, alpha dropped).
bool save_ppm(const std::string& path, const std::vector<std::uint8_t>& rgba, std::uint64_t w,
              std::uint64_t h) {
    // The header holds P6, the width and height, and maxval 255, followed by raw RGB bytes.
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    // `rgba` is read up to `w * h * 4` bytes, so it needs at least that many.
    std::vector<char> rgb(w * h * 3);
    for (std::uint64_t i = 0; i < w * h; ++i) {
        rgb[i * 3] = static_cast<char>(rgba[i * 4]);
        rgb[i * 3 + 1] = static_cast<char>(rgba[i * 4 + 1]);
        rgb[i * 3 + 2] = static_cast<char>(rgba[i * 4 + 2]);
    }
    out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
    out.close();
    // The stream state after close reflects failures in open, write or close alike.
    return static_cast<bool>(out);
}

// Prints an error line naming the stage and returns exit status 1, the run-time failure status.
int fail(JsonLines& out, const std::string& stage, const IoError& error) {
    out.print("error", text_member("stage", stage) + ", " + text_member("text", error.text));
    return 1;
}

} // namespace

int run_view(const Options& options) {
    // Shared with the frame receiver, which is detached and may still report a Frame while this
    // function returns.
    auto out_ptr = std::make_shared<JsonLines>();
    JsonLines& out = *out_ptr;

    std::vector<InputStep> steps;
    // The script is read and parsed before any connection, so a bad file exits with status 2
    // without touching the network.
    if (options.input) {
        std::ifstream in(*options.input, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zumar-probe: cannot read %s\n", options.input->c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parse_input_script(text.str());
        if (!parsed) {
            std::fprintf(stderr, "zumar-probe: %s: %s\n", options.input->c_str(),
                         parsed.error().text.c_str());
            return 2;
        }
        steps = std::move(*parsed);
    }

    // The application's limit: a server that has not accepted by then is unreachable.
    auto socket = connect_to(options.server, SERVER_CONNECT_TIMEOUT);
    if (!socket) {
        return fail(out, "connect", socket.error());
    }
    (void)set_nodelay(*socket);
    // Dereferencing `id` and `password` relies on main rejecting view without them.
    if (auto st = request_connect(*socket, *options.id, *options.password); !st) {
        return fail(out, "request", st.error());
    }
    out.print("paired");

    // Totals for the end line; the observer runs on the frame receiver thread.
    struct Totals {
        long long frames = 0;
        long long bytes = 0;
    };
    SharedCell<Totals> totals;
    // The lambda holds its own copy of `out_ptr`, keeping the JsonLines alive for a receiver that
    // outlives this function.
    auto observer = [out_ptr, totals](const FrameReport& r) {
        JsonLines& lines = *out_ptr;
        // Updates the frame and byte sums through with(); the end line reads them back with get().
        totals.with([&](Totals& t) {
            ++t.frames;
            t.bytes += static_cast<long long>(r.wire_bytes);
        });
        lines.print(
            "frame",
            number_member("arrived_ms", lines.ms_since_start(r.arrived)) + ", " +
                int_member("tiles", static_cast<long long>(r.tiles)) + ", " +
                int_member("bytes", static_cast<long long>(r.wire_bytes)) + ", " +
                number_member("apply_ms",
                              std::chrono::duration<double, std::milli>(r.apply_time).count()) +
                ", " + int_member("seq", static_cast<long long>(r.seq)));
    };
    auto session = start_viewer_session(std::move(*socket), observer);
    if (!session) {
        return fail(out, "hello", session.error());
    }
    out.print("hello", int_member("w", static_cast<long long>(session->width)) + ", " +
                           int_member("h", static_cast<long long>(session->height)) + ", " +
                           bool_member("control", session->perms.control));

    // The deadline starts before the script runs, so the script's sleeps count against --seconds
    // (default 5 s). A script longer than that skips the wait below.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.seconds.value_or(5.0)));
    // Steps run in file order; a sleep delays the events after it.
    for (const auto& step : steps) {
        if (const auto* pause = std::get_if<std::chrono::milliseconds>(&step)) {
            std::this_thread::sleep_for(*pause);
        } else {
            session->input_tx.send(std::get<InputEvent>(step));
        }
    }
    if (!steps.empty()) {
        out.print("input sent", int_member("steps", static_cast<long long>(steps.size())));
    }
    // Stops waiting early once the session is no longer alive.
    while (Clock::now() < deadline && session->alive.get()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::uint8_t> picture;
    std::uint64_t seq = 0;
    {
        // Copies under the frame's mutex so `picture` and `seq` belong to the same frame while the
        // receiver keeps writing.
        std::lock_guard lock(session->frame->mutex);
        picture = session->frame->data;
        seq = session->frame->seq;
    }
    const bool alive = session->alive.get();
    const Totals t = totals.get();
    out.print("end", bool_member("alive", alive) + ", " + int_member("frames", t.frames) + ", " +
                         int_member("bytes", t.bytes) + ", " +
                         int_member("seq", static_cast<long long>(seq)));
    if (options.save) {
        // The size saved is the one reported in Hello.
        if (!save_ppm(*options.save, picture, session->width, session->height)) {
            return fail(out, "save", IoError::other("cannot write " + *options.save));
        }
        out.print("saved", text_member("file", *options.save));
    }
    // A session that died still exits 0; its state appears as "alive" in the end line.
    return 0;
}

} // namespace zumar::probe
