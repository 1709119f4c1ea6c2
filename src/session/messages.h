// Every message of the system. Four top-level unions, one per direction and phase:
//   application -> server: SignalRequest     server -> application: SignalReply
//   host -> viewer:        ServerMsg         viewer -> host:        ClientMsg
// The variant order is the wire's variant index; do not reorder.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.h"

namespace zumar {

// ---- signaling ----

struct Register {
    std::string id;
    std::string password;
    std::string name;
    std::string os;
    std::string version;
    bool operator==(const Register&) const = default;
};

struct Connect {
    std::string id;
    std::string password;
    bool operator==(const Connect&) const = default;
};

using SignalRequest = std::variant<Register, Connect>;

struct Accepted {
    bool operator==(const Accepted&) const = default;
};
struct Paired {
    bool operator==(const Paired&) const = default;
};
struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
};

using SignalReply = std::variant<Accepted, Paired, Refused>;

// ---- session ----

// Rights the host granted; only `control` has an effect.
struct GuestRights {
    bool control = false;
    bool clipboard = false;
    bool files = false;
    bool sound = false;
    bool operator==(const GuestRights&) const = default;
};

struct Hello {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    GuestRights perms;
    bool operator==(const Hello&) const = default;
};

// The changed tiles of one screen update; no tiles is a keep-alive.
struct Frame {
    std::vector<Tile> tiles;
    bool operator==(const Frame&) const = default;
};

using ServerMsg = std::variant<Hello, Frame>;

enum class SpecialKey : std::uint32_t {
    Enter = 0,
    Backspace = 1,
    Tab = 2,
    Escape = 3,
    Delete = 4,
    Up = 5,
    Down = 6,
    Left = 7,
    Right = 8,
    Home = 9,
    End = 10,
};
inline constexpr std::uint32_t SPECIAL_KEY_COUNT = 11;

struct MouseMove {
    float nx = 0;
    float ny = 0;
    bool operator==(const MouseMove&) const = default;
};
struct MouseButton {
    std::uint8_t button = 0;  // 0 primary, 1 secondary, anything else middle
    bool down = false;
    bool operator==(const MouseButton&) const = default;
};
struct Scroll {
    std::int32_t steps = 0;  // positive: toward the user (scroll down)
    bool operator==(const Scroll&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Key {
    SpecialKey key = SpecialKey::Enter;
    bool operator==(const Key&) const = default;
};

using InputEvent = std::variant<MouseMove, MouseButton, Scroll, Text, Key>;

struct Input {
    InputEvent event;
    bool operator==(const Input&) const = default;
};

using ClientMsg = std::variant<Input>;

}  // namespace zumar
