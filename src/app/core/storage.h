// The application's two files: the device ID and the address book of saved computers. No
// storage operation reports an error: a missing or unreadable file falls back to a new ID or an
// empty list, and a failed write leaves the previous file as it was.
//
// Folder (data_dir): "$APPDATA/RemoteDesktop" when APPDATA is set, non-empty and valid UTF-8
// (tests use it to isolate instances); else "$XDG_CONFIG_HOME/RemoteDesktop" when that is an
// absolute path; else "$HOME/.config/RemoteDesktop" when HOME is an absolute path; else
// "./RemoteDesktop" in the working folder.
//
// Every file is replaced atomically (temporary file in the same folder, flushed, renamed), so a
// crash or a full disk never leaves half a file. When "addressbook.json" exists but does not hold
// a valid address book, the save that would replace it first keeps a copy of its bytes beside it
// as "addressbook.json.bad-YYYYMMDD-HHMMSS" (UTC time of the save; ".2", ".3", ... appended when
// that name is taken), and skips the save if the copy cannot be written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zumar {

// One saved computer: the remote device's ID and the user's name for it (may be empty).
struct SavedDevice {
    std::string id;
    std::string label;
    bool operator==(const SavedDevice&) const = default;
};

inline constexpr std::string_view DATA_DIR_NAME = "RemoteDesktop";
inline constexpr std::string_view DEVICE_ID_FILE = "device-id.txt";
inline constexpr std::string_view ADDRESS_BOOK_FILE = "addressbook.json";
inline constexpr std::string_view BAD_ADDRESS_BOOK_PREFIX = "addressbook.json.bad-";

// The storage folder (see above), computed afresh from the environment; not created.
// Any thread.
std::filesystem::path data_dir();

// The device ID from "device-id.txt" (trimmed; any non-empty text is taken unchanged), or a new
// one from the clock, written to that file (errors ignored). UI thread at start-up; blocks on the
// disk.
std::string load_or_create_device_id();

// The saved computers from "addressbook.json"; empty when the file is missing, unreadable or not
// a valid address book. UI thread at start-up; blocks on the disk.
std::vector<SavedDevice> load_saved_devices();

// Writes the whole list to "addressbook.json" (creating the folder), keeping a copy of an
// unparsable previous file first. Errors are ignored. UI thread; blocks on the disk.
void save_saved_devices(const std::vector<SavedDevice>& devices);

// The device name: COMPUTERNAME if set and valid UTF-8 (even empty), else HOSTNAME by the same
// rule, else the system host name, else "ПК". Read afresh at every call. Any thread.
std::string display_name();

// The address book's JSON text: a top-level array of objects with string members "id" and
// "label" (any order, other members ignored, each of the two exactly once), nothing but white
// space after it. nullopt on any fault: one bad element rejects the whole text. Pure.
std::optional<std::vector<SavedDevice>> parse_saved_devices(std::string_view json);

// The list as the file holds it: two-space indentation, "id" before "label", UTF-8 unescaped,
// no line end after the closing bracket; "[]" when empty. Pure.
std::string serialize_saved_devices(const std::vector<SavedDevice>& devices);

}  // namespace zumar
