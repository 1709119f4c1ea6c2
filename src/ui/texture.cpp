/*
 * Wraps one GL texture name: the constructor creates and configures it and uploads the first
 * picture, replace() uploads into it again, and the move operations hand the name over so that
 * only one object deletes it. The constructor and replace() both save the current 2D texture
 * binding, bind their own and restore the old one, so the GUI renderer's binding is left as it
 * was. The shared upload helper either allocates storage, on creation or a size change, or updates
 * the existing storage in place, and copies only the whole rows the span holds.
 */
#include "ui/texture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#ifndef GL_TEXTURE_SWIZZLE_A
// Defined here only when the GL header in use does not provide the swizzle enum.
#define GL_TEXTURE_SWIZZLE_A 0x8E45
#endif

namespace zumar {
namespace {

// Uploads as many whole rows as `rgba` holds; the texture's storage is (re)specified first so
// that rows the span lacks are defined (black).
void upload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
            bool allocate) {
    // Rows of width*4 bytes are always a multiple of 4, so this alignment matches a tightly packed
    // span.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::size_t full = row_bytes * height;
    if (allocate) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.size() >= full ? rgba.data() : nullptr);
        // A full span was already copied by glTexImage2D; a short one only allocated storage and
        // falls through to copy the rows it does have.
        if (rgba.size() >= full) {
            return;
        }
    }
    // For example, width 100 gives 400-byte rows, so height 50 with a 10,000-byte span copies 25
    // rows; a zero width yields 0 rows and avoids dividing by zero.
    const std::size_t rows =
        row_bytes == 0 ? 0 : std::min<std::size_t>(height, rgba.size() / row_bytes);
    if (rows > 0) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(rows), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
}

}  // namespace

Texture::Texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba)
    : width_(width), height_(height) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The sender's fourth byte is not a real alpha: sample it as fully opaque.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    upload(width, height, rgba, true);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

Texture::~Texture() {
    if (name_ != 0) {
        glDeleteTextures(1, &name_);
    }
}

Texture::Texture(Texture&& other) noexcept
    : name_(std::exchange(other.name_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

// The texture held before is deleted before the other's name is taken over, so assigning over a
// live texture does not keep its GL name.
Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        if (name_ != 0) {
            glDeleteTextures(1, &name_);
        }
        name_ = std::exchange(other.name_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

void Texture::replace(std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name_);
    // An unchanged size keeps the existing storage and only updates it with glTexSubImage2D.
    const bool resize = width != width_ || height != height_;
    width_ = width;
    height_ = height;
    upload(width, height, rgba, resize);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

ImTextureID Texture::id() const {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_));
}

}  // namespace zumar
