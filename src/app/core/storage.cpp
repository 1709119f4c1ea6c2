#include "app/core/storage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/core/identity.h"
#include "app/core/platform.h"
#include "app/core/text.h"

namespace zumar {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string(v);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        out.append(buf, static_cast<std::size_t>(in.gcount()));
        if (!in) {
            break;
        }
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return out;
}

void create_data_dir(const fs::path& dir) {
    std::error_code ignored;
    fs::create_directories(dir, ignored);
}

// Checks the address book's shape while nlohmann's parser reads it, so that a duplicated "id" or
// "label" is caught (a document model would silently keep the last one) and nothing is built
// for members that are ignored anyway.
class AddressBookReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<SavedDevice> devices;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool string(string_t& value) override {
        if (depth_ != ELEMENT || field_ == Field::other) {
            return scalar();
        }
        std::optional<std::string>& slot = field_ == Field::id ? id_ : label_;
        if (slot) {
            return false;  // the member appears twice
        }
        slot = std::move(value);
        field_ = Field::other;
        return true;
    }

    bool start_object(std::size_t) override {
        if (depth_ == TOP || (depth_ == ELEMENT && field_ != Field::other)) {
            return false;
        }
        if (depth_ == ARRAY) {
            id_.reset();
            label_.reset();
            field_ = Field::other;
        }
        ++depth_;
        return true;
    }

    bool key(string_t& name) override {
        if (depth_ == ELEMENT) {
            field_ = name == "id" ? Field::id : name == "label" ? Field::label : Field::other;
        }
        return true;
    }

    bool end_object() override {
        --depth_;
        if (depth_ == ARRAY) {
            if (!id_ || !label_) {
                return false;
            }
            devices.push_back({std::move(*id_), std::move(*label_)});
        }
        return true;
    }

    bool start_array(std::size_t) override {
        if (depth_ == ARRAY || (depth_ == ELEMENT && field_ != Field::other)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool end_array() override {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Field { id, label, other };
    static constexpr int TOP = 0;      // outside everything: only the array may start here
    static constexpr int ARRAY = 1;    // inside the top-level array: only objects
    static constexpr int ELEMENT = 2;  // inside one element object

    // A number, boolean or null: only allowed as the value of a member other than "id"/"label"
    // (at any depth below the element).
    bool scalar() {
        if (depth_ < ELEMENT || (depth_ == ELEMENT && field_ != Field::other)) {
            return false;
        }
        return true;
    }

    int depth_ = TOP;
    Field field_ = Field::other;
    std::optional<std::string> id_;
    std::optional<std::string> label_;
};

std::string utc_stamp() {
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day ymd{day};
    hh_mm_ss hms{now - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// A name beside the address book that no file has yet, or nullopt when all tries are taken.
std::optional<fs::path> free_backup_path(const fs::path& dir) {
    std::string base = std::string(BAD_ADDRESS_BOOK_PREFIX) + utc_stamp();
    for (int n = 1; n <= 100; ++n) {
        fs::path candidate = dir / (n == 1 ? base : base + "." + std::to_string(n));
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Keeps what an address book that this program cannot read holds before it is replaced. False
// when the copy could not be made; the save must then not go ahead.
bool keep_unreadable_address_book(const fs::path& dir, const fs::path& book) {
    std::error_code ec;
    fs::file_type type = fs::status(book, ec).type();
    if (type == fs::file_type::not_found) {
        return true;  // nothing to lose
    }
    if (type != fs::file_type::regular) {
        return true;  // not a book of ours (a folder, say): the save simply fails on it
    }
    std::optional<std::string> bytes = read_whole_file(book);
    if (bytes && parse_saved_devices(*bytes)) {
        return true;  // a valid book: replacing it is the point of saving
    }
    std::optional<fs::path> backup = free_backup_path(dir);
    if (!backup) {
        return false;
    }
    if (bytes) {
        return platform::write_file_atomically(*backup, *bytes);
    }
    // Present but unreadable (no permission, say): move it aside whole instead of copying.
    fs::rename(book, *backup, ec);
    return !ec;
}

}  // namespace

fs::path data_dir() {
    if (auto appdata = env_text("APPDATA"); appdata && !appdata->empty() &&
                                             is_valid_utf8(*appdata)) {
        return fs::path(*appdata) / DATA_DIR_NAME;
    }
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg) / DATA_DIR_NAME;
    }
    if (auto home = env_text("HOME"); home && fs::path(*home).is_absolute()) {
        return fs::path(*home) / ".config" / DATA_DIR_NAME;
    }
    return fs::path(".") / DATA_DIR_NAME;
}

std::string load_or_create_device_id() {
    fs::path dir = data_dir();
    fs::path file = dir / DEVICE_ID_FILE;
    if (auto text = read_whole_file(file); text && is_valid_utf8(*text)) {
        std::string_view id = trim_white_space(*text);
        if (!id.empty()) {
            return std::string(id);
        }
    }
    std::string id = new_device_id();
    create_data_dir(dir);
    (void)platform::write_file_atomically(file, id);
    return id;
}

std::vector<SavedDevice> load_saved_devices() {
    std::optional<std::string> text = read_whole_file(data_dir() / ADDRESS_BOOK_FILE);
    if (!text) {
        return {};
    }
    return parse_saved_devices(*text).value_or(std::vector<SavedDevice>{});
}

void save_saved_devices(const std::vector<SavedDevice>& devices) {
    fs::path dir = data_dir();
    create_data_dir(dir);
    fs::path book = dir / ADDRESS_BOOK_FILE;
    if (!keep_unreadable_address_book(dir, book)) {
        return;
    }
    (void)platform::write_file_atomically(book, serialize_saved_devices(devices));
}

std::string display_name() {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        if (auto v = env_text(name); v && is_valid_utf8(*v)) {
            return *v;
        }
    }
    if (auto host = platform::system_host_name(); host && !host->empty() && is_valid_utf8(*host)) {
        return *host;
    }
    return "ПК";
}

std::optional<std::vector<SavedDevice>> parse_saved_devices(std::string_view json) {
    AddressBookReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(json, &reader);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok) {
        return std::nullopt;
    }
    return std::move(reader.devices);
}

std::string serialize_saved_devices(const std::vector<SavedDevice>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SavedDevice& d : devices) {
        nlohmann::ordered_json item;
        item["id"] = d.id;
        item["label"] = d.label;
        list.push_back(std::move(item));
    }
    // Text typed in the window is UTF-8 already; anything else is replaced rather than thrown on.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zumar
