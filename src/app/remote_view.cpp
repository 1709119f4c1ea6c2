// The remote view: uploads the partner's screen into the texture "remote", lays it out fitted to
// the panel or at actual size, and turns the user's input over it into InputEvents.
#include "app/remote_view.h"

#include "imgui.h"
#include "ui/debug_state.h"
#include "ui/fonts.h"
#include "ui/input_map.h"
#include "ui/style.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace zumar {
namespace {

constexpr float ENDED_TEXT_SIZE = 18.0f;

// The window's key and text events in the order they arrived. The toolkit keeps only which keys
// are down now, which loses the order of text and keys, auto-repeats and keys pressed and
// released between two frames; the remote side needs all three. Installed once on the window,
// in front of the toolkit's own callbacks, which still receive every event. UI thread only (GLFW
// calls these from the event poll on that thread).
struct KeyboardRecorder {
    GLFWwindow* window = nullptr;
    GLFWkeyfun next_key = nullptr;
    GLFWcharfun next_char = nullptr;
    std::vector<KeyboardEvent> events;
    int drained_frame = -1;
    std::uint64_t taken = 0; // events handed to the remote view so far, for the state file
};

KeyboardRecorder& recorder() {
    static KeyboardRecorder r;
    return r;
}

std::string utf8_of(unsigned int cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            return {};
        }
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    KeyboardRecorder& r = recorder();
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        r.events.push_back(key_changed(key, true));
    } else if (action == GLFW_RELEASE) {
        r.events.push_back(key_changed(key, false));
    }
    if (r.next_key != nullptr) {
        r.next_key(window, key, scancode, action, mods);
    }
}

void on_char(GLFWwindow* window, unsigned int codepoint) {
    KeyboardRecorder& r = recorder();
    if (std::string text = utf8_of(codepoint); !text.empty()) {
        r.events.push_back(text_typed(std::move(text)));
    }
    if (r.next_char != nullptr) {
        r.next_char(window, codepoint);
    }
}

// The keyboard events since the previous frame. Events older than that (typed while the remote
// view was not drawn, on another screen) are dropped, never replayed into a session.
std::vector<KeyboardEvent> take_keyboard_events() {
    KeyboardRecorder& r = recorder();
    GLFWwindow* window = glfwGetCurrentContext();
    if (window != nullptr && r.window != window) {
        r.window = window;
        r.next_key = glfwSetKeyCallback(window, on_key);
        r.next_char = glfwSetCharCallback(window, on_char);
        r.events.clear();
    }
    const int frame = ImGui::GetFrameCount();
    std::vector<KeyboardEvent> events;
    if (r.drained_frame == frame - 1) {
        events = std::move(r.events);
    }
    r.events.clear();
    r.drained_frame = frame;
    r.taken += events.size();
    debug_value("session.keyboard_events", std::to_string(r.taken));
    return events;
}

InputFrame read_input_frame() {
    const ImGuiIO& io = ImGui::GetIO();
    InputFrame in;
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        in.pointer = Point{io.MousePos.x, io.MousePos.y};
    }
    for (int i = 0; i < 3; ++i) {
        in.buttons[static_cast<std::size_t>(i)] = io.MouseDown[i];
    }
    in.wheel_lines = io.MouseWheel;
    in.keyboard = take_keyboard_events();
    return in;
}

// Creates or refreshes the texture when the frame's content changed since the last upload. The
// frame stays locked through the upload, so a half-applied update never reaches the screen.
void upload_if_changed(SharedFrame& frame, RemoteView& view) {
    std::lock_guard lock(frame.mutex);
    if (view.texture && frame.seq == view.uploaded_seq) {
        return;
    }
    const auto w = static_cast<std::uint32_t>(frame.width);
    const auto h = static_cast<std::uint32_t>(frame.height);
    const std::span<const std::uint8_t> pixels(frame.data);
    if (view.texture) {
        view.texture->replace(w, h, pixels);
    } else {
        view.texture.emplace(w, h, pixels);
    }
    view.uploaded_seq = frame.seq;
}

// The image rectangle fitted into the area at `origin` of `area` size, keeping the remote
// aspect ratio and centred.
ImageRect fit_rect(ImVec2 origin, ImVec2 area, float width, float height) {
    if (area.x <= 0 || area.y <= 0 || width <= 0 || height <= 0) {
        return {{origin.x, origin.y}, {origin.x, origin.y}};
    }
    const float a = area.x / area.y;
    const float l = width / height;
    const ImVec2 size = a > l ? ImVec2(area.y * l, area.y) : ImVec2(area.x, area.x / l);
    const float x = origin.x + (area.x - size.x) * 0.5f;
    const float y = origin.y + (area.y - size.y) * 0.5f;
    return {{x, y}, {x + size.x, y + size.y}};
}

void send_all(const std::vector<InputEvent>& events, const Sender<InputEvent>& input_tx) {
    for (const InputEvent& ev : events) {
        // A failed send means the session's sender has gone; the event is dropped.
        (void)input_tx.send(ev);
    }
}

} // namespace

void draw_remote_view(bool connection_up, const SharedFramePtr& frame, RemoteView& view,
                      const GuestRights& perms, const Sender<InputEvent>& input_tx) {
    // Drained every frame, so keys typed while nothing is sent never arrive later.
    InputFrame input = read_input_frame();

    if (!connection_up || !frame) {
        FontScope f(FontFace::regular, ENDED_TEXT_SIZE);
        const char* text = "Сессия завершена";
        const ImVec2 size = ImGui::CalcTextSize(text);
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 cursor = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(cursor.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                                   cursor.y + std::max(0.0f, (avail.y - size.y) * 0.5f)));
        ImGui::PushStyleColor(ImGuiCol_Text, palette::muted.vec4());
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
        debug_mark("session.ended");
        return;
    }

    upload_if_changed(*frame, view);
    float width = 0;
    float height = 0;
    {
        std::lock_guard lock(frame->mutex);
        width = static_cast<float>(frame->width);
        height = static_cast<float>(frame->height);
    }

    ImageRect rect;
    if (!view.actual_size) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 area = ImGui::GetContentRegionAvail();
        ImGui::Dummy(area);
        rect = fit_rect(origin, area, width, height);
        if (view.texture) {
            ImGui::GetWindowDrawList()->AddImage(view.texture->id(), {rect.min.x, rect.min.y},
                                                 {rect.max.x, rect.max.y}, ImVec2(0, 0),
                                                 ImVec2(1, 1), IM_COL32_WHITE);
        }
    } else {
        ImGui::BeginChild("##remote_actual_size", ImVec2(0, 0), false,
                          ImGuiWindowFlags_HorizontalScrollbar);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(width, height));
        rect = {{origin.x, origin.y}, {origin.x + width, origin.y + height}};
        if (view.texture) {
            ImGui::GetWindowDrawList()->AddImage(view.texture->id(), {rect.min.x, rect.min.y},
                                                 {rect.max.x, rect.max.y}, ImVec2(0, 0),
                                                 ImVec2(1, 1), IM_COL32_WHITE);
        }
        ImGui::EndChild();
    }
    debug_value("session.image", std::to_string(std::lround(rect.min.x)) + " " +
                                     std::to_string(std::lround(rect.min.y)) + " " +
                                     std::to_string(std::lround(rect.max.x)) + " " +
                                     std::to_string(std::lround(rect.max.y)));

    if (!perms.control) {
        return;
    }
    SentInputState sent;
    if (view.last_pointer) {
        sent.last_pointer = Point{(*view.last_pointer)[0], (*view.last_pointer)[1]};
    }
    sent.buttons_down = view.buttons_down;
    send_all(collect_input(rect, input, sent), input_tx);
    if (sent.last_pointer) {
        view.last_pointer = std::array<float, 2>{sent.last_pointer->x, sent.last_pointer->y};
    }
    view.buttons_down = sent.buttons_down;
}

} // namespace zumar
