# Dear ImGui 1.86 as a static library, built from the unpacked Debian sources in
# ZUMAR_IMGUI_DIR with 32-bit characters (so characters above U+FFFF render and survive text
# fields) and the FreeType rasteriser. Defines the target zumar_imgui.
if(TARGET zumar_imgui)
    return()
endif()

if(NOT EXISTS "${ZUMAR_IMGUI_DIR}/imgui.cpp")
    message(FATAL_ERROR "imgui sources not found in ${ZUMAR_IMGUI_DIR}: run scripts/install-deps")
endif()

find_package(glfw3 REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

add_library(zumar_imgui STATIC
    ${ZUMAR_IMGUI_DIR}/imgui.cpp
    ${ZUMAR_IMGUI_DIR}/imgui_draw.cpp
    ${ZUMAR_IMGUI_DIR}/imgui_tables.cpp
    ${ZUMAR_IMGUI_DIR}/imgui_widgets.cpp
    ${ZUMAR_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
    ${ZUMAR_IMGUI_DIR}/backends/imgui_impl_glfw.cpp
    ${ZUMAR_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
# Both definitions change types in imgui.h, so every user of the headers must see them.
target_compile_definitions(zumar_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE
                           IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
# SYSTEM: warnings from third-party headers must not break our -Werror builds.
target_include_directories(zumar_imgui SYSTEM PUBLIC ${ZUMAR_IMGUI_DIR} ${ZUMAR_IMGUI_DIR}/backends
                           ${ZUMAR_IMGUI_DIR}/misc/freetype)
# Third-party code: silence its warnings here only; our own targets keep theirs.
# Optimised in every configuration: packing the font atlas unoptimised takes seconds.
target_compile_options(zumar_imgui PRIVATE -w -O2)
target_link_libraries(zumar_imgui PUBLIC glfw OpenGL::GL PkgConfig::FREETYPE ${CMAKE_DL_LIBS})
