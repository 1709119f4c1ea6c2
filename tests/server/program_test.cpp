// The zumar-server program: its command line and its clean stop on SIGINT and SIGTERM.
#include "server_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace zumar::test {
namespace {

// A child zumar-server whose stderr (its log) is read through a pipe.
class Child {
public:
    // If pipe fails, both pid_ and out_ stay -1 and no child is started. The child's stdout and
    // stderr both go to the pipe's write end, and the child closes its copy of the read end.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // `args` is taken by value, so the program path can be put first as argv[0]; the argv
        // pointers point into these strings and are used only while they live.
        args.insert(args.begin(), ZUMAR_SERVER_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ZUMAR_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ) !=
            0) {
            ADD_FAILURE() << "cannot start " << ZUMAR_SERVER_PROGRAM;
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    // A child that was never reaped by wait_exit is killed and then waited for, so it is neither
    // left running nor left as a zombie.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads output until `pattern` matches somewhere in it (or 5 s pass); returns the match's
    // first group, or "" on timeout or end of output.
    std::string wait_for(const std::regex& pattern) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            std::smatch m;
            if (std::regex_search(text_, m, pattern)) {
                // A pattern with a capture group yields group 1; one without a group yields the
                // whole match.
                return m.size() > 1 ? m[1].str() : m[0].str();
            }
            pollfd p{out_, POLLIN, 0};
            // Polling with a 100 ms wait lets the 5 s deadline be rechecked even when the child
            // writes nothing.
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = ::read(out_, buf, sizeof buf);
                // Both end of output (0) and a read error (-1) end the wait with "".
                if (n <= 0) {
                    return "";
                }
                text_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return "";
    }

    // Waits for the exit and returns the exit status (-1 if it did not exit normally in 5 s).
    int wait_exit() {
        // 500 tries of 10 ms each make the 5 s limit.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal gives -1, which cannot be told apart from a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void signal(int signo) { ::kill(pid_, signo); }
    const std::string& output() const { return text_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

TEST(ServerProgram, StopsCleanlyOnSignalClosingItsConnections) {
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo == SIGINT ? "SIGINT" : "SIGTERM");
        // Port 0 lets the system choose a free port, which is then read back from the "listening
        // on" log line.
        Child server({"--listen", "127.0.0.1:0", "--handshake-timeout", "1.5"});
        const std::string port = server.wait_for(std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
        ASSERT_FALSE(port.empty()) << server.output();
        auto host = register_host_ok("127.0.0.1:" + port, "123456789", "654321");
        ASSERT_FALSE(server.wait_for(std::regex("registered .* id=123456789")).empty());
        server.signal(signo);
        EXPECT_TRUE(ended(host));
        EXPECT_EQ(server.wait_exit(), 0);
        // After the exit, this reads the rest of the pipe so that the final log line is in
        // output().
        server.wait_for(std::regex("stopped\\n"));
        EXPECT_NE(server.output().find("stopped"), std::string::npos) << server.output();
        EXPECT_EQ(server.output().find("654321"), std::string::npos) << "password in the log";
    }
}

TEST(ServerProgram, CommandLineErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The cases expect status 2 for a malformed command line and 1 for a listen address that
    // parses but cannot be used.
    const Case cases[] = {
        {{"--help"}, 0, "--max-per-source N"},
        {{"--max-connections", "many"}, 2, "--max-connections: expected a whole number"},
        {{"--listen", "127.0.0.1"}, 1, "listen address needs ADDR:PORT"},
        {{"--listen", "300.0.0.1:6544"}, 1, "invalid listen address"},
        {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        Child child(c.args);
        // Reads until the output collected so far ends with a newline, that is, until at least one
        // complete line has arrived.
        child.wait_for(std::regex("[\\s\\S]*\\n$"));
        EXPECT_EQ(child.wait_exit(), c.status);
        // The expected text may come after that first line, so reading continues until it appears
        // or the output ends.
        child.wait_for(std::regex(c.says));
        EXPECT_NE(child.output().find(c.says), std::string::npos) << child.output();
    }
}

} // namespace
} // namespace zumar::test
