/*
 * Collects named entries during each ImGui frame and mirrors them into the file named by
 * ZUMAR_DEBUG_STATE_FILE. Both public calls go through current(), which sees a new frame count,
 * writes out the previous frame's entries and clears them, so a frame reaches the file only when a
 * later frame records something. write_file renders the sorted map as lines, skips unchanged
 * content, and replaces the file by writing a .tmp sibling and renaming it over the path.
 */
#include "ui/debug_state.h"

#include "imgui.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zumar {
namespace {

// What is being collected for the frame in progress and what was last written. Touched only by
// the UI thread; one per process because the file it mirrors is one per process.
struct DebugState {
    std::string path;
    int frame = -1;
    std::map<std::string, std::string, std::less<>> entries;
    std::string written;
};

DebugState* debug_state() {
    // The variable is read once, on first use; when it is unset or empty the null result sticks
    // and every public call returns at once.
    static DebugState* state = []() -> DebugState* {
        const char* path = std::getenv("ZUMAR_DEBUG_STATE_FILE");
        if (path == nullptr || *path == '\0') {
            return nullptr;
        }
        static DebugState s;
        s.path = path;
        return &s;
    }();
    return state;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            // A tab separates name from value in the file, so a tab inside a value would split the
            // line.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

void write_file(DebugState& s) {
    std::string content;
    for (const auto& [name, value] : s.entries) {
        content += name;
        content += '\t';
        content += value;
        content += '\n';
    }
    if (content == s.written) {
        return;
    }
    const std::string tmp = s.path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        // A failed write leaves written unchanged, so the next frame tries again.
        if (!out) {
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, s.path, ec);
    if (!ec) {
        s.written = std::move(content);
    }
}

// Starts collecting for the current frame, first writing out the frame before it.
DebugState* current() {
    DebugState* s = debug_state();
    if (s == nullptr) {
        return nullptr;
    }
    const int frame = ImGui::GetFrameCount();
    if (frame != s->frame) {
        // frame starts at -1, so the first call has no earlier frame to write.
        if (s->frame >= 0) {
            write_file(*s);
        }
        s->entries.clear();
        s->frame = frame;
    }
    return s;
}

} // namespace

void debug_mark(std::string_view name) {
    DebugState* s = current();
    if (s == nullptr) {
        return;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.0f %.0f %.0f %.0f", min.x, min.y, max.x, max.y);
    // A name recorded twice in one frame keeps the later rectangle.
    s->entries.insert_or_assign(std::string(name), buf);
}

void debug_value(std::string_view name, std::string_view value) {
    DebugState* s = current();
    if (s == nullptr) {
        return;
    }
    s->entries.insert_or_assign(std::string(name), escaped(value));
}

} // namespace zumar
