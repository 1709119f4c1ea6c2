#include "app/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cstdio>
#include <memory>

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

void render(GLFWwindow* window) {
    ImGui::Render();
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

    while (!glfwWindowShouldClose(window.get())) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        update(**state);
        render(window.get());
        // One frame per batch of input events, or a repaint after the interval.
        glfwWaitEventsTimeout(REPAINT_INTERVAL);
    }
    return 0;
}

}  // namespace zumar
