// zumar-server: the signaling server program.
#include "server/options.h"
#include "server/server.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace zumar;
    // Drops argv[0], so only the options reach the parser.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto cl = parse_command_line(args);
    if (!cl) {
        std::fprintf(stderr, "zumar-server: %s\n", cl.error().text.c_str());
        // Status 2 marks a bad command line; 1 marks a failure to start listening.
        return 2;
    }
    if (cl->help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    // Forced on so that SIGINT and SIGTERM shut the server down from inside run().
    cl->settings.handle_signals = true;
    auto server = SignalServer::create(cl->settings, log_to_stderr);
    if (!server) {
        std::fprintf(stderr, "zumar-server: %s\n", server.error().text.c_str());
        return 1;
    }
    (*server)->run();
    return 0;
}
