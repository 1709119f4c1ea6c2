/*
 * Checks and trims UTF-8 text one code point at a time. decode_one reads a single sequence from
 * the front of a view and rejects malformed input: bad lead or continuation bytes, truncated
 * sequences, overlong forms, surrogates and values above U+10FFFF. is_valid_utf8 walks the whole
 * view with it. trim_white_space uses it from both ends, with is_white_space deciding which code
 * points get removed.
 */
#include "app/core/text.h"

#include <cstdint>
#include <optional>

namespace zumar {

namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;
};

// Decodes one well-formed UTF-8 sequence at the start of `s`.
std::optional<Decoded> decode_one(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    auto b0 = static_cast<std::uint8_t>(s[0]);
    if (b0 < 0x80) {
        return Decoded{b0, 1};
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms. Bytes
    // 0x80–0xBF and 0xF5–0xFF fall to the else branch. Example: C3 A9 gives cp = (0x03 << 6) |
    // 0x29 = 0xE9, len 2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() < len) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<std::uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min catches overlong three- and four-byte forms, e.g. E0 80 80 decodes to 0, which is below
    // 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{cp, len};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_one(text);
        if (!d) {
            return false;
        }
        text.remove_prefix(d->len);
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_one(text);
        if (!d || !is_white_space(d->cp)) {
            break;
        }
        text.remove_prefix(d->len);
    }
    while (!text.empty()) {
        // Step back over at most three continuation bytes to the start of the last character.
        std::size_t start = text.size() - 1;
        // Stops after three continuation bytes, the most a four-byte sequence has. Example: a view
        // ending C2 A0 backs up one byte to C2.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto d = decode_one(text.substr(start));
        // The decoded length must reach exactly the end, so stray continuation bytes or an invalid
        // tail end the trimming.
        if (!d || start + d->len != text.size() || !is_white_space(d->cp)) {
            break;
        }
        text.remove_suffix(d->len);
    }
    return text;
}

}  // namespace zumar
