#include "ui/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zumar {

void open_url(const std::string& url) {
    // A short-lived shell puts xdg-open in the background and exits at once, so the window
    // neither waits for the browser nor leaves a finished child behind.
    const char* script = "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &";
    const char* argv[] = {"sh", "-c", script, "sh", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) ==
        0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

} // namespace zumar
