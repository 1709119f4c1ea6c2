#include "app/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/frame.h"
#include "app/startup.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "ui/fonts.h"
#include "ui/style.h"

namespace zumar {
namespace {

struct GlfwSession {
    bool ok = glfwInit() == GLFW_TRUE;
    ~GlfwSession() {
        if (ok) {
            glfwTerminate();
        }
    }
};

struct WindowDeleter {
    void operator()(GLFWwindow* w) const { glfwDestroyWindow(w); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The GUI context and its two backends, torn down in reverse order.
class GuiContext {
public:
    explicit GuiContext(GLFWwindow* window) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Nothing is saved: no layout file, no log file.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        glfw_ok_ = ImGui_ImplGlfw_InitForOpenGL(window, true);
        gl_ok_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    }
    ~GuiContext() {
        if (gl_ok_) {
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (glfw_ok_) {
            ImGui_ImplGlfw_Shutdown();
        }
        ImGui::DestroyContext();
    }
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;
    bool ok() const { return glfw_ok_ && gl_ok_; }

private:
    bool glfw_ok_ = false;
    bool gl_ok_ = false;
};

// The draw data of the last frame that reached the screen, kept to tell whether a new frame
// would put the same picture there. Without vsync (Xvfb, software GL) redrawing an unchanged
// window sixty times a second costs a third of a core in the rasteriser alone.
class PresentedFrame {
public:
    // True when `data` draws exactly what was last presented, with textures whose content is
    // summed up by `texture_version`; otherwise remembers both.
    bool unchanged(const ImDrawData* data, std::uint64_t texture_version) {
        scratch_.clear();
        append(texture_version);
        append(data->DisplaySize);
        append(data->FramebufferScale);
        for (int i = 0; i < data->CmdListsCount; ++i) {
            const ImDrawList* list = data->CmdLists[i];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                append(cmd.ClipRect);
                append(cmd.TextureId);
                append(cmd.VtxOffset);
                append(cmd.IdxOffset);
                append(cmd.ElemCount);
                append(cmd.UserCallback != nullptr);
            }
            append_bytes(list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
            append_bytes(list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
        }
        if (scratch_ == last_) {
            return true;
        }
        std::swap(scratch_, last_);
        return false;
    }

    void forget() { last_.clear(); }

private:
    template <typename T>
    void append(const T& value) {
        append_bytes(&value, sizeof value);
    }
    void append_bytes(const void* p, std::size_t n) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        scratch_.insert(scratch_.end(), bytes, bytes + n);
    }

    std::vector<unsigned char> scratch_;
    std::vector<unsigned char> last_;
};

// Set by the window system when the window's content was lost (exposed, resized).
void on_refresh(GLFWwindow* window) {
    *static_cast<bool*>(glfwGetWindowUserPointer(window)) = true;
}

void present(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = palette::page_fill.vec4();
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

}  // namespace

int run_window() {
    GlfwSession glfw;
    if (!glfw.ok) {
        std::fprintf(stderr, "не удалось открыть окно: нет доступа к дисплею\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // Shown only once start-up has succeeded: a failed start shows no window content.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Зумар");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "zumar");

    WindowPtr window(glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, "Зумар — удалённый доступ",
                                      nullptr, nullptr));
    if (!window) {
        std::fprintf(stderr, "не удалось открыть окно: нет OpenGL 3.3\n");
        return 1;
    }
    glfwSetWindowSizeLimits(window.get(), WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);

    GuiContext gui(window.get());
    if (!gui.ok()) {
        std::fprintf(stderr, "не удалось открыть окно: нет OpenGL 3.3\n");
        return 1;
    }
    load_fonts();

    Result<std::unique_ptr<AppState>> state = build_app_state();
    if (!state) {
        std::fprintf(stderr, "не удалось запустить захват экрана: %s\n",
                     state.error().text.c_str());
        return 1;
    }
    glfwShowWindow(window.get());

    bool content_lost = true;
    glfwSetWindowUserPointer(window.get(), &content_lost);
    glfwSetWindowRefreshCallback(window.get(), on_refresh);
    PresentedFrame presented;

    while (!glfwWindowShouldClose(window.get())) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        update(**state);
        ImGui::Render();
        // The remote picture changes inside its texture, which the draw data does not show; the
        // remote view's uploaded change counter tells when it did.
        if (content_lost) {
            presented.forget();
        }
        const std::uint64_t picture = (*state)->in_session ? (*state)->remote_view.uploaded_seq : 0;
        if (!presented.unchanged(ImGui::GetDrawData(), picture)) {
            present(window.get());
        }
        content_lost = false;
        // One frame per batch of input events, or a repaint after the interval.
        glfwWaitEventsTimeout(REPAINT_INTERVAL);
    }
    return 0;
}

}  // namespace zumar
