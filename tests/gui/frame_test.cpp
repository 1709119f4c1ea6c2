// The frame loop's rules, run on a GUI context without a window or renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/frame.h"
#include "app/startup.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/fonts.h"
#include "ui/sidebar.h"

namespace zumar {
namespace {

// A GUI context with the application's fonts and a display of the window's initial size; frames
// are drawn but never rendered.
class HeadlessGui : public ::testing::Test {
protected:
    // A null IniFilename keeps ImGui from reading or writing a settings file, and the delta time
    // gives each frame a positive time step.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1120, 740);
        io.DeltaTime = 1.0f / 60.0f;
        load_fonts();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Render without a backend only builds draw data, so update's windows exist and can be
    // inspected afterwards.
    void frame(AppState& state) {
        ImGui::NewFrame();
        update(state);
        ImGui::Render();
    }

    // Whether the window `name` was drawn in the last frame.
    static bool window_drawn(const char* name) {
        // FindWindowByName also finds windows from earlier frames; Active tells whether Begin was
        // called for the window in the frame just ended.
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    }
};

struct ConnectPollCase {
    const char* name;
    std::optional<std::string> outcome;  // error text sent by the worker, if any
    bool worker_alive;
    bool still_connecting;
    std::string status;
};

// The channel's state is set up before a single frame. A waiting error is taken and shown whether
// or not the sender still exists. With no message, the receiver is kept and the status stays as it
// was, even when the sender is gone.
TEST_F(HeadlessGui, ConnectResultIsTakenWithoutWaiting) {
    const std::vector<ConnectPollCase> cases = {
        {"error arrives", "invalid port value", false, false,
         "Не удалось подключиться: invalid port value"},
        {"error while the worker still holds its end", "сервер не отвечает", true, false,
         "Не удалось подключиться: сервер не отвечает"},
        {"nothing yet", std::nullopt, true, true, "Подключение…"},
        {"worker gone without a word", std::nullopt, false, true, "Подключение…"},
    };
    for (const ConnectPollCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        auto [tx, rx] = make_channel<ConnectOutcome>();
        if (c.outcome) {
            ASSERT_TRUE(tx.send(ConnectOutcome(*c.outcome)));
        }
        if (!c.worker_alive) {
            // Dropping the sender mimics a worker that has ended.
            tx.reset();
        }
        state.connect_rx = std::move(rx);
        state.status_text = "Подключение…";
        frame(state);
        EXPECT_EQ(state.connect_rx.has_value(), c.still_connecting);
        EXPECT_EQ(state.status_text, c.status);
        EXPECT_FALSE(state.in_session);
    }
}

TEST_F(HeadlessGui, ApprovalDialogFollowsPendingOnEitherAnswer) {
    AppState state;
    frame(state);
    EXPECT_FALSE(window_drawn("Входящее подключение"));

    // While pending is set, the dialog is drawn every frame.
    state.incoming.set(IncomingRequest{true, Decision::none});
    frame(state);
    EXPECT_TRUE(window_drawn("Входящее подключение"));

    // An answer does not close the dialog: only the listener clearing `pending` does.
    state.incoming.set(IncomingRequest{true, Decision::allow});
    frame(state);
    EXPECT_TRUE(window_drawn("Входящее подключение"));
    EXPECT_EQ(state.incoming.get().decision, Decision::allow);

    // An empty request clears pending, and the dialog is no longer drawn.
    state.incoming.set(IncomingRequest{});
    frame(state);
    EXPECT_FALSE(window_drawn("Входящее подключение"));
}

// At display widths of 900, 1120 and 1920 the sidebar stays SIDEBAR_WIDTH wide. The content window
// starts right after it and takes the rest, e.g. 1920 - SIDEBAR_WIDTH.
TEST_F(HeadlessGui, SidebarKeepsItsWidthWhateverTheWindowSize) {
    AppState state;
    for (float width : {900.0f, 1120.0f, 1920.0f}) {
        SCOPED_TRACE(width);
        ImGui::GetIO().DisplaySize = ImVec2(width, 600);
        frame(state);
        ImGuiWindow* sidebar = ImGui::FindWindowByName("##sidebar");
        ImGuiWindow* content = ImGui::FindWindowByName("##content");
        ASSERT_NE(sidebar, nullptr);
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(sidebar->Size.x, SIDEBAR_WIDTH);
        EXPECT_EQ(content->Pos.x, SIDEBAR_WIDTH);
        EXPECT_EQ(content->Size.x, width - SIDEBAR_WIDTH);
    }
}

// A session of the given size with control permission set.
ViewerSession session_of_size(std::uint64_t w, std::uint64_t h) {
    ViewerSession s;
    s.width = w;
    s.height = h;
    s.perms.control = true;
    return s;
}

// A session outcome replaces the viewer and moves the partner id "111" to the front of recent_ids
// without duplicating it. It also clears the status and resets the per-session view fields, but
// actual_size and the page stay as they were.
TEST(ConnectOutcome, SessionTakesOverTheScreenAndResetsTheView) {
    AppState state;
    state.recent_ids = {"222", "111"};
    state.session_partner_id = "111";
    state.status_text = "Подключение…";
    state.remote_view.uploaded_seq = 7;
    state.remote_view.last_pointer = std::array<float, 2>{0.5f, 0.5f};
    state.remote_view.buttons_down = {true, false, true};
    state.remote_view.actual_size = true;
    state.page = Page::Devices;
    state.viewer = session_of_size(1, 1);

    apply_connect_outcome(state, session_of_size(1920, 1080));

    EXPECT_TRUE(state.in_session);
    ASSERT_TRUE(state.viewer.has_value());
    EXPECT_EQ(state.viewer->width, 1920u);
    EXPECT_EQ(state.recent_ids, (std::vector<std::string>{"111", "222"}));
    EXPECT_EQ(state.status_text, "");
    EXPECT_FALSE(state.remote_view.texture.has_value());
    EXPECT_EQ(state.remote_view.uploaded_seq, 0u);
    EXPECT_FALSE(state.remote_view.last_pointer.has_value());
    EXPECT_EQ(state.remote_view.buttons_down, (std::array<bool, 3>{false, false, false}));
    EXPECT_TRUE(state.remote_view.actual_size);  // carries over to the next session
    EXPECT_EQ(state.page, Page::Devices);
}

// An error outcome only sets the status text: the running session and recent_ids stay untouched.
TEST(ConnectOutcome, ErrorLeavesTheSessionAlone) {
    AppState state;
    state.session_partner_id = "111";
    state.viewer = session_of_size(800, 600);
    state.in_session = true;
    apply_connect_outcome(state, ConnectOutcome(std::string("ожидался Hello")));
    EXPECT_EQ(state.status_text, "Не удалось подключиться: ожидался Hello");
    EXPECT_TRUE(state.in_session);
    EXPECT_EQ(state.viewer->width, 800u);
    EXPECT_TRUE(state.recent_ids.empty());
}

TEST(ConnectOutcome, EndingTheSessionReturnsToThePageLeft) {
    AppState state;
    state.page = Page::Settings;
    auto [tx, rx] = make_channel<InputEvent>();
    ViewerSession s = session_of_size(800, 600);
    // The session gets a copy of the sender and the local one is dropped, so the session holds the
    // only sender.
    s.input_tx = tx;
    tx.reset();
    apply_connect_outcome(state, std::move(s));
    ASSERT_TRUE(state.in_session);

    // Ending the session destroys the viewer and with it that sender.
    end_viewer_session(state);
    EXPECT_FALSE(state.viewer.has_value());
    EXPECT_FALSE(state.in_session);
    EXPECT_EQ(state.status_text, "");
    EXPECT_EQ(state.page, Page::Settings);
    // The session's input channel lost its last sender: the sender thread would now end.
    EXPECT_TRUE(rx.closed());
}

// Hosting shows the warning colour whatever the online flag, and otherwise online decides between
// success and idle.
TEST(StatusIndicator, HostingWinsOverOnline) {
    struct Case {
        bool hosting;
        bool online;
        Rgb colour;
        std::string_view text;
    };
    const Case cases[] = {
        {false, false, palette::idle, "подключение…"},
        {false, true, palette::success, "на связи"},
        {true, false, palette::warning, "идёт сессия"},
        {true, true, palette::warning, "идёт сессия"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.online ? " online" : " offline"));
        EXPECT_EQ(status_indicator(c.hosting, c.online), (StatusIndicator{c.colour, c.text}));
    }
}

// Both an unset and an empty ZUMAR_SERVER fall back to the built-in default, while any other value
// is returned unchanged, port included.
TEST(DefaultServer, EnvironmentOverridesOnlyWhenNotEmpty) {
    struct Case {
        const char* env;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, ZUMAR_DEFAULT_SERVER},
        {"", ZUMAR_DEFAULT_SERVER},
        {"10.1.2.3", "10.1.2.3"},
        {"127.0.0.1:7000", "127.0.0.1:7000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env == nullptr ? "(unset)" : c.env);
        if (c.env == nullptr) {
            unsetenv("ZUMAR_SERVER");
        } else {
            setenv("ZUMAR_SERVER", c.env, 1);
        }
        EXPECT_EQ(default_server_address(), c.expected);
    }
    // The variable is unset again so that later tests in this process see no override.
    unsetenv("ZUMAR_SERVER");
}

}  // namespace
}  // namespace zumar
