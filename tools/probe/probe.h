// The two modes of zumar-probe and the command line they share.
#pragma once

#include <optional>
#include <string>

namespace zumar::probe {

struct Options {
    std::string server;                  // "host:port"; the port defaults to 6544
    std::optional<std::string> id;       // view: the host's ID; host: replaces the new ID
    std::optional<std::string> password; // view: the host's password; host: replaces the new one
    std::optional<double> seconds;       // how long to run; host: forever when absent
    std::optional<std::string> save;     // view: the rebuilt screen is written here (PPM)
    std::optional<std::string> input;    // view: a file of input events to send
};

// Each returns the process exit status: 0 success, 1 a failure at run time, 2 bad arguments.
// They print JSON lines on stdout, one per event, flushed as they happen.
int run_host(const Options& options);
int run_view(const Options& options);

} // namespace zumar::probe
