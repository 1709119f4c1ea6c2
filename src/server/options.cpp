/*
 * Turns zumar-server's arguments into ServerSettings through one static option table. Each row
 * pairs a name and help text with a show function that formats the current value and a set
 * function that parses and stores it. parse_command_line applies matching setters to default
 * settings and stops at the first error. usage_text walks the same table with default settings to
 * list every option and its default.
 */
#include "server/options.h"

#include "session/wire.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace zumar {

namespace {

using std::chrono::milliseconds;

// Every parse failure in this file is reported as invalid_input with a one-line text.
IoError bad(std::string text) {
    return {IoErrorKind::invalid_input, std::move(text)};
}

// Accepts only plain decimal digits filling the whole value: a sign, spaces, trailing text,
// overflow of size_t or a number below min all fail, so "12abc" and "-1" are rejected.
Result<std::size_t> parse_count(std::string_view name, std::string_view v, std::size_t min) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc{} || end != v.data() + v.size() || n < min) {
        return bad("--" + std::string(name) + ": expected a whole number of at least " +
                   std::to_string(min) + ", got '" + std::string(v) + "'");
    }
    return n;
}

// Parses seconds with an optional fraction or exponent and rounds to whole milliseconds: "1.5"
// gives 1500 ms and "2e1" gives 20000 ms. Infinity, NaN, zero and negatives are refused.
Result<milliseconds> parse_seconds(std::string_view name, std::string_view v) {
    double s = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
    // Thirty years is beyond any sensible setting, and the bound keeps the conversion to
    // milliseconds exact.
    if (ec != std::errc{} || end != v.data() + v.size() || !std::isfinite(s) || s <= 0 || s > 1e9) {
        return bad("--" + std::string(name) + ": expected a positive number of seconds, got '" +
                   std::string(v) + "'");
    }
    return milliseconds{static_cast<long long>(std::llround(s * 1000.0))};
}

// Inverse of parse_seconds for the help text: 30000 ms prints as "30", and 1500 ms as "1.500000"
// because std::to_string of a double always shows six decimals.
std::string seconds_text(milliseconds ms) {
    if (ms.count() % 1000 == 0) {
        return std::to_string(ms.count() / 1000);
    }
    return std::to_string(static_cast<double>(ms.count()) / 1000.0);
}

struct Option {
    std::string_view name;
    std::string_view value_name;
    std::string_view help;
    // Formats this option's current value; usage_text calls it on default settings to print the
    // default.
    std::function<std::string(const ServerSettings&)> show;
    // Parses the value text and stores it; on failure it returns the error and leaves the settings
    // as they were.
    std::function<Status(ServerSettings&, std::string_view)> set;
};

// Stores a parsed value, or passes its error on with the field untouched.
template <typename T> Status assign(T& field, Result<T> r) {
    if (!r) {
        return std::move(r).error();
    }
    field = *r;
    return {};
}

// Built once on first use; the row order here is also the order of the help text. Names are
// unique, so the lookup in parse_command_line finds at most one row.
const std::vector<Option>& options() {
    using S = ServerSettings;
    static const std::vector<Option> table = {
        {"listen", "ADDR:PORT", "address and port to listen on ([::]:PORT for IPv6)",
         [](const S& s) { return s.listen; },
         [](S& s, std::string_view v) -> Status {
             s.listen = std::string(v);
             return {};
         }},
        {"max-connections", "N", "open connections in total",
         [](const S& s) { return std::to_string(s.max_connections); },
         [](S& s, std::string_view v) {
             return assign(s.max_connections, parse_count("max-connections", v, 1));
         }},
        {"max-per-source", "N", "open connections from one source address",
         [](const S& s) { return std::to_string(s.max_per_source); },
         [](S& s, std::string_view v) {
             return assign(s.max_per_source, parse_count("max-per-source", v, 1));
         }},
        {"handshake-timeout", "SECONDS", "time a new connection has to send its whole request",
         [](const S& s) { return seconds_text(s.handshake_timeout); },
         [](S& s, std::string_view v) {
             return assign(s.handshake_timeout, parse_seconds("handshake-timeout", v));
         }},
        {"max-request", "BYTES", "largest first request accepted",
         [](const S& s) { return std::to_string(s.max_request); },
         [](S& s, std::string_view v) -> Status {
             // The floor of 64 bytes and the ceiling of MAX_SIGNAL_BODY bound the first request's
             // size; "32" fails the floor, and anything above the ceiling fails the second check.
             auto r = parse_count("max-request", v, 64);
             if (!r) {
                 return std::move(r).error();
             }
             if (*r > MAX_SIGNAL_BODY) {
                 return bad("--max-request: at most " + std::to_string(MAX_SIGNAL_BODY));
             }
             s.max_request = *r;
             return {};
         }},
        {"relay-buffer", "BYTES", "bytes buffered per direction of a relayed pair",
         [](const S& s) { return std::to_string(s.relay_buffer); },
         [](S& s, std::string_view v) {
             // At least 1024 bytes per direction; each relayed pair holds two buffers of this
             // size.
             return assign(s.relay_buffer, parse_count("relay-buffer", v, 1024));
         }},
        {"flush-timeout", "SECONDS",
         "time to deliver what is buffered for one side after the other side ended",
         [](const S& s) { return seconds_text(s.flush_timeout); },
         [](S& s, std::string_view v) {
             return assign(s.flush_timeout, parse_seconds("flush-timeout", v));
         }},
        {"id-free-failures", "N", "wrong passwords per device ID before lockouts begin",
         [](const S& s) { return std::to_string(s.id_limits.free_failures); },
         [](S& s, std::string_view v) -> Status {
             auto r = parse_count("id-free-failures", v, 0);
             if (!r) {
                 return std::move(r).error();
             }
             // Zero is allowed, so lockouts can begin with the first failure; values above 1000
             // are silently lowered, so "5000" stores 1000.
             s.id_limits.free_failures = static_cast<unsigned>(std::min<std::size_t>(*r, 1000));
             return {};
         }},
        {"source-free-failures", "N", "failed attempts per source address before lockouts begin",
         [](const S& s) { return std::to_string(s.source_limits.free_failures); },
         [](S& s, std::string_view v) -> Status {
             auto r = parse_count("source-free-failures", v, 0);
             if (!r) {
                 return std::move(r).error();
             }
             s.source_limits.free_failures = static_cast<unsigned>(std::min<std::size_t>(*r, 1000));
             return {};
         }},
        {"lockout-base", "SECONDS", "first lockout; each further failure doubles it",
         [](const S& s) { return seconds_text(s.id_limits.lockout_base); },
         [](S& s, std::string_view v) -> Status {
             auto r = parse_seconds("lockout-base", v);
             if (!r) {
                 return std::move(r).error();
             }
             // One value is written to both the device-ID limiter and the source limiter; the help
             // text shows the device-ID one.
             s.id_limits.lockout_base = s.source_limits.lockout_base = *r;
             return {};
         }},
        {"lockout-cap", "SECONDS", "longest lockout",
         [](const S& s) { return seconds_text(s.id_limits.lockout_cap); },
         [](S& s, std::string_view v) -> Status {
             auto r = parse_seconds("lockout-cap", v);
             if (!r) {
                 return std::move(r).error();
             }
             s.id_limits.lockout_cap = s.source_limits.lockout_cap = *r;
             return {};
         }},
        {"failure-memory", "SECONDS", "quiet time after which failures are forgotten",
         [](const S& s) { return seconds_text(s.id_limits.memory); },
         [](S& s, std::string_view v) -> Status {
             auto r = parse_seconds("failure-memory", v);
             if (!r) {
                 return std::move(r).error();
             }
             s.id_limits.memory = s.source_limits.memory = *r;
             return {};
         }},
        {"max-tracked", "N", "device IDs and source addresses tracked for failures, each",
         [](const S& s) { return std::to_string(s.id_limits.max_tracked); },
         [](S& s, std::string_view v) -> Status {
             auto r = parse_count("max-tracked", v, 1);
             if (!r) {
                 return std::move(r).error();
             }
             s.id_limits.max_tracked = s.source_limits.max_tracked = *r;
             return {};
         }},
    };
    return table;
}

} // namespace

std::string usage_text() {
    ServerSettings defaults;
    std::string text =
        "Usage: zumar-server [OPTIONS]\n"
        "The Зумар signaling server: pairs a registered host with a viewer by device ID and\n"
        "password, then relays their bytes. Logs one line per event on stderr.\n\nOptions:\n";
    for (const auto& o : options()) {
        std::string head = "  --" + std::string(o.name) + " " + std::string(o.value_name);
        // Pads to column 34, or one space past a longer head: "  --listen ADDR:PORT" is 20
        // characters and gets 14 spaces.
        head.resize(std::max<std::size_t>(head.size() + 1, 34), ' ');
        text += head + std::string(o.help) + " (default " + o.show(defaults) + ")\n";
    }
    // --help has no table row, since it takes no value and sets no setting.
    text += "  --help                          show this text\n";
    return text;
}

// Options are applied in argument order, so a repeated option keeps its last value.
Result<CommandLine> parse_command_line(std::span<const std::string_view> args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Help is only noted; parsing goes on, and an error in a later argument still wins over
        // the help request.
        if (arg == "--help" || arg == "-h") {
            cl.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            return bad("unexpected argument '" + std::string(arg) + "' (see --help)");
        }
        std::string_view name = arg.substr(2);
        std::string_view value;
        bool has_value = false;
        // With "--name=value" the value may be empty or contain further '=' characters, since only
        // the first '=' splits.
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        const Option* opt = nullptr;
        for (const auto& o : options()) {
            if (o.name == name) {
                opt = &o;
            }
        }
        if (opt == nullptr) {
            return bad("unknown option '--" + std::string(name) + "' (see --help)");
        }
        // Without '=' the next argument is taken whatever it looks like, so "--listen --help" sets
        // listen to "--help".
        if (!has_value) {
            if (i + 1 >= args.size()) {
                return bad("--" + std::string(name) + " needs a value");
            }
            value = args[++i];
        }
        if (auto st = opt->set(cl.settings, value); !st) {
            return std::move(st).error();
        }
    }
    // Checked after the loop because the two options may come in either order.
    if (cl.settings.id_limits.lockout_cap < cl.settings.id_limits.lockout_base) {
        return bad("--lockout-cap must not be shorter than --lockout-base");
    }
    return cl;
}

} // namespace zumar
