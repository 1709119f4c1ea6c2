// zumar-probe: a headless host or viewer.
//   zumar-probe host [--server ADDR] [--id ID] [--password PW] [--seconds N]
//   zumar-probe view [--server ADDR] --id ID --password PW [--seconds N] [--save FILE]
//                    [--input FILE]
#include "app/core/identity.h"
#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Printed to stdout for --help and after every argument error on stderr.
constexpr const char* USAGE =
    "usage: zumar-probe host [--server ADDR] [--id ID] [--password PW] [--seconds N]\n"
    "       zumar-probe view [--server ADDR] --id ID --password PW [--seconds N]\n"
    "                        [--save FILE.ppm] [--input FILE]\n"
    "ADDR is host[:port], port 6544 when none is given; the default is 127.0.0.1.\n";

// Exit status 2 marks bad arguments, as distinct from run-time failures (1).
int usage_error(const std::string& what) {
    std::fprintf(stderr, "zumar-probe: %s\n%s", what.c_str(), USAGE);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using zumar::probe::Options;
    if (argc < 2) {
        return usage_error("a mode is needed");
    }
    const std::string_view mode = argv[1];
    if (mode == "--help" || mode == "-h") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (mode != "host" && mode != "view") {
        return usage_error("unknown mode \"" + std::string(mode) + "\"");
    }
    Options options;
    std::string server = "127.0.0.1";
    // Every option takes a value, so a flag and its value are consumed as a pair. A last flag with
    // no value is reported as needing one, even if the flag is unknown.
    for (int i = 2; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            return usage_error(std::string(flag) + " needs a value");
        }
        const std::string value = argv[++i];
        if (flag == "--server") {
            server = value;
        } else if (flag == "--id") {
            options.id = value;
        } else if (flag == "--password") {
            options.password = value;
        } else if (flag == "--seconds") {
            char* end = nullptr;
            const double s = std::strtod(value.c_str(), &end);
            // strtod must consume the whole string. The test !(s >= 0) rejects negatives and NaN:
            // "1.5" passes, while "-1" and "2s" fail.
            if (value.empty() || *end != '\0' || !(s >= 0)) {
                return usage_error("--seconds needs a number of seconds");
            }
            options.seconds = s;
        } else if (flag == "--save" && mode == "view") {
            options.save = value;
        } else if (flag == "--input" && mode == "view") {
            options.input = value;
        } else {
            return usage_error("unknown option " + std::string(flag));
        }
    }
    // The default port is applied once after the loop, so the last --server given wins.
    options.server = zumar::with_default_port(server);
    if (mode == "host") {
        return zumar::probe::run_host(options);
    }
    // Only view requires these; host mode, in run_host, makes a new ID and password when they are
    // absent.
    if (!options.id || !options.password) {
        return usage_error("view needs --id and --password");
    }
    return zumar::probe::run_view(options);
}
