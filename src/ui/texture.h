// An OpenGL texture owned by the UI thread, for pictures drawn with ImGui::Image.
#pragma once

#include <cstdint>
#include <span>

#include "imgui.h"

namespace zumar {

// A 2D RGBA texture sampled with linear filtering (magnified and minified), clamped to the
// edge, without mipmaps. The fourth byte of each pixel is ignored: the texture always draws
// opaque. Move-only; destroying it frees the GPU texture. UI thread with the window's GL context
// current; uploads block only on the driver.
class Texture {
public:
    // Creates a width × height texture from `rgba` (width*height*4 bytes; a shorter span
    // leaves the rest black).
    Texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Replaces the whole picture; a different size re-allocates the texture.
    void replace(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

    // For ImGui::Image and ImDrawList::AddImage.
    ImTextureID id() const;
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    unsigned int name_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace zumar
