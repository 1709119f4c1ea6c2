// Storage against a temporary folder named by APPDATA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/storage.h"

namespace zumar {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;
using Devices = std::vector<SavedDevice>;

// nullopt unsets the variable while an empty string sets it empty; the storage rules treat these
// two cases differently.
void set_env(const char* name, const Env& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode so line ends are written exactly as given; an existing file is truncated.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder as APPDATA; the variables a test may change are put back afterwards.
class Storage : public testing::Test {
protected:
    // Records the five variables a test may change, including whether each was unset, then creates
    // a unique temporary folder and points APPDATA at it; dir_ is where storage is expected to
    // live and is not created here.
    void SetUp() override {
        for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME", "COMPUTERNAME", "HOSTNAME"}) {
            const char* v = std::getenv(name);
            saved_[name] = v ? Env(v) : std::nullopt;
        }
        std::string tmpl = (fs::temp_directory_path() / "zumar-storage-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the created path afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        set_env("APPDATA", root_.string());
        dir_ = root_ / "RemoteDesktop";
    }
    // Restores each variable to its recorded value or unset state, then removes the folder,
    // ignoring errors so cleanup never throws.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            set_env(name.c_str(), value);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Every file name in the storage folder.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // Sorted so the checks do not depend on the order the file system lists entries; dir_ must
        // exist.
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::map<std::string, Env> saved_;
    fs::path root_;
    fs::path dir_;
};

// The folder is APPDATA when set, non-empty and valid UTF-8; else XDG_CONFIG_HOME if it is
// absolute; else HOME/.config if HOME is absolute; else ./RemoteDesktop in the working folder.
TEST_F(Storage, FolderFollowsTheEnvironmentInOrder) {
    struct Case {
        Env appdata, xdg, home;
        fs::path dir;
    };
    const Case cases[] = {
        {"/a", "/x", "/h", "/a/RemoteDesktop"},
        {std::nullopt, "/x", "/h", "/x/RemoteDesktop"},
        {"", "/x", "/h", "/x/RemoteDesktop"},
        {"\xFF", "/x", "/h", "/x/RemoteDesktop"},  // not valid UTF-8
        {std::nullopt, "relative", "/h", "/h/.config/RemoteDesktop"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/RemoteDesktop"},
        {std::nullopt, std::nullopt, "relative", "./RemoteDesktop"},
        {std::nullopt, std::nullopt, std::nullopt, "./RemoteDesktop"},
    };
    for (const Case& c : cases) {
        set_env("APPDATA", c.appdata);
        set_env("XDG_CONFIG_HOME", c.xdg);
        set_env("HOME", c.home);
        EXPECT_EQ(data_dir(), c.dir) << c.appdata.value_or("-") << ' ' << c.xdg.value_or("-")
                                     << ' ' << c.home.value_or("-");
    }
}

// A stored ID is trimmed of white space, including a no-break space, but the file itself keeps its
// original bytes.
TEST_F(Storage, DeviceIdFileIsTrimmedAndNotRewritten) {
    const std::string kept[][2] = {
        {"  123  \n", "123"},
        {"abc", "abc"},
        {"\u00A0id with spaces\r\n", "id with spaces"},
    };
    fs::create_directories(dir_);
    for (const auto& [content, id] : kept) {
        write_file(dir_ / "device-id.txt", content);
        EXPECT_EQ(load_or_create_device_id(), id);
        EXPECT_EQ(read_file(dir_ / "device-id.txt"), content);
    }
}

TEST_F(Storage, DeviceIdIsMadeAndWrittenWhenTheFileGivesNone) {
    // The literal is split so the hex escape ends at \xFE; written as one literal, the digits 1
    // and 2 would be read as part of the escape.
    const std::optional<std::string> contents[] = {std::nullopt, "", " \n\t ", "\xFF\xFE" "12"};
    for (const auto& content : contents) {
        // Each case starts without the folder, so the missing-file case really finds nothing.
        fs::remove_all(dir_);
        if (content) {
            fs::create_directories(dir_);
            write_file(dir_ / "device-id.txt", *content);
        }
        std::string id = load_or_create_device_id();
        EXPECT_EQ(id.size(), 9u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        // Written bare, no line end, and the next start reads the same ID back.
        EXPECT_EQ(read_file(dir_ / "device-id.txt"), id);
        EXPECT_EQ(load_or_create_device_id(), id);
        // The ID file is the only file left, so creating it leaves no temporary file beside it.
        EXPECT_EQ(files(), std::vector<std::string>{"device-id.txt"});
    }
}

// A file stands where the folder should be, so nothing can be created or written there; an ID must
// still be produced and the file left untouched.
TEST_F(Storage, DeviceIdStillComesWhenNothingCanBeWritten) {
    // The folder's place is taken by a file, so it cannot be created.
    write_file(dir_, "not a folder");
    std::string id = load_or_create_device_id();
    EXPECT_EQ(id.size(), 9u);
    EXPECT_EQ(read_file(dir_), "not a folder");
}

TEST(AddressBookText, ParsesOnlyWholeValidBooks) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<Devices> devices;
    };
    // The expected result for the cases that hold one valid entry.
    const Devices one{{"100000700", "ПК мамы"}};
    // A book parses only as a whole: a top-level array of objects, each with exactly one string id
    // and one string label, other members ignored, valid UTF-8 and no trailing text; any flaw in
    // any element gives nullopt rather than a partial list.
    const Case cases[] = {
        {"empty list", "[]", Devices{}},
        {"white space around", " \n[ \t]\r\n ", Devices{}},
        {"the written form", "[\n  {\n    \"id\": \"100000700\",\n    \"label\": \"ПК мамы\"\n  }\n]",
         one},
        {"members in any order", R"([{"label":"ПК мамы","id":"100000700"}])", one},
        {"other members ignored",
         R"([{"id":"100000700","x":1,"label":"ПК мамы","y":{"id":2,"z":[null,true]},"w":[]}])",
         one},
        {"an ignored member twice", R"([{"id":"100000700","x":1,"x":2,"label":"ПК мамы"}])", one},
        {"escapes", R"([{"id":"1\"2\\3","label":"\u041f\u041a\n"}])",
         Devices{{"1\"2\\3", "ПК\n"}}},
        {"empty strings", R"([{"id":"","label":""}])", Devices{{"", ""}}},
        {"order kept", R"([{"id":"2","label":"b"},{"id":"1","label":"a"}])",
         Devices{{"2", "b"}, {"1", "a"}}},
        {"label missing", R"([{"id":"100000700"}])", std::nullopt},
        {"id missing", R"([{"label":"x"}])", std::nullopt},
        {"id twice", R"([{"id":"1","id":"2","label":"x"}])", std::nullopt},
        {"label twice", R"([{"id":"1","label":"x","label":"x"}])", std::nullopt},
        {"id a number", R"([{"id":100000700,"label":"x"}])", std::nullopt},
        {"label null", R"([{"id":"1","label":null}])", std::nullopt},
        {"id an object", R"([{"id":{},"label":"x"}])", std::nullopt},
        {"label an array", R"([{"id":"1","label":["x"]}])", std::nullopt},
        {"one bad element empties all", R"([{"id":"1","label":"a"},{"id":"2"}])", std::nullopt},
        {"element a string", R"(["100000700"])", std::nullopt},
        {"element an array", R"([[]])", std::nullopt},
        {"element null", R"([null])", std::nullopt},
        {"top level an object", R"({"id":"1","label":"x"})", std::nullopt},
        {"top level a string", R"("[]")", std::nullopt},
        {"trailing text", "[] x", std::nullopt},
        {"two arrays", "[][]", std::nullopt},
        {"cut short", R"([{"id":"1","label":"x"})", std::nullopt},
        {"trailing comma", R"([{"id":"1","label":"x"},])", std::nullopt},
        {"not UTF-8", "[{\"id\":\"1\",\"label\":\"\xFF\"}]", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_saved_devices(c.json), c.devices) << c.name;
    }
}

TEST(AddressBookText, WrittenWithTwoSpacesAndUnescapedUtf8) {
    struct Case {
        Devices devices;
        std::string text;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{{"100000700", "ПК мамы"}},
         "[\n  {\n    \"id\": \"100000700\",\n    \"label\": \"ПК мамы\"\n  }\n]"},
        {{{"1", ""}, {"2", "a\"b\\c\n\x01🏠"}},
         "[\n  {\n    \"id\": \"1\",\n    \"label\": \"\"\n  },\n  {\n    \"id\": \"2\",\n"
         "    \"label\": \"a\\\"b\\\\c\\n\\u0001🏠\"\n  }\n]"},
    };
    for (const Case& c : cases) {
        std::string text = serialize_saved_devices(c.devices);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(parse_saved_devices(text), c.devices);
    }
}

TEST_F(Storage, SavedDevicesRoundTripThroughTheFile) {
    // With neither folder nor file, loading gives an empty list rather than failing.
    EXPECT_EQ(load_saved_devices(), Devices{});  // no folder, no file

    const Devices devices{{"100000700", "ПК мамы"}, {"123456789", ""}};
    save_saved_devices(devices);
    EXPECT_EQ(read_file(dir_ / "addressbook.json"), serialize_saved_devices(devices));
    EXPECT_EQ(load_saved_devices(), devices);

    // An empty list is written as "[]" with no line breaks.
    save_saved_devices({});
    EXPECT_EQ(read_file(dir_ / "addressbook.json"), "[]");
    EXPECT_EQ(load_saved_devices(), Devices{});
    // Replaced in place: no temporary file and no copy left beside it.
    EXPECT_EQ(files(), std::vector<std::string>{"addressbook.json"});
}

// Unknown members load without error but are not kept, so the next save writes only id and label.
TEST_F(Storage, ExtraMembersLoadAndAreDroppedAtTheNextSave) {
    fs::create_directories(dir_);
    write_file(dir_ / "addressbook.json", R"([{"id":"1","label":"a","os":"linux"}])");
    Devices devices = load_saved_devices();
    ASSERT_EQ(devices, (Devices{{"1", "a"}}));
    devices.push_back({"2", "b"});
    save_saved_devices(devices);
    EXPECT_EQ(read_file(dir_ / "addressbook.json"), serialize_saved_devices(devices));
    EXPECT_EQ(files(), std::vector<std::string>{"addressbook.json"});
}

// Each unparsable book loads as an empty list, and the next save first keeps it beside the book
// under a name starting "addressbook.json.bad-".
TEST_F(Storage, UnparsableBookIsKeptBesideBeforeBeingReplaced) {
    fs::create_directories(dir_);
    const std::string broken[] = {"[{\"id\":\"1\",\"label\":\"мама\"}", "not json at all"};
    std::vector<std::string> kept;
    for (const std::string& text : broken) {
        write_file(dir_ / "addressbook.json", text);
        EXPECT_EQ(load_saved_devices(), Devices{});
        save_saved_devices({{"9", "new"}});
        EXPECT_EQ(load_saved_devices(), (Devices{{"9", "new"}}));
        kept.push_back(text);

        // Each unparsable book has its own copy; an earlier copy is never overwritten.
        std::vector<std::string> copies;
        for (const std::string& name : files()) {
            if (name.starts_with("addressbook.json.bad-")) {
                copies.push_back(read_file(dir_ / name));
            }
        }
        std::sort(copies.begin(), copies.end());
        std::vector<std::string> expected = kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(copies, expected);
        // One copy per unparsable book plus the book itself, so no earlier copy was overwritten.
        EXPECT_EQ(files().size(), kept.size() + 1);
    }
}

// A folder in the book's place makes the final rename fail; the save must leave no temporary file
// and the folder untouched.
TEST_F(Storage, FailedSaveLeavesNothingBehind) {
    // A folder where the book should be: the final rename fails.
    fs::create_directories(dir_ / "addressbook.json");
    save_saved_devices({{"1", "a"}});
    EXPECT_TRUE(fs::is_directory(dir_ / "addressbook.json"));
    EXPECT_EQ(files(), std::vector<std::string>{"addressbook.json"});
    EXPECT_EQ(load_saved_devices(), Devices{});
}

// The book is made unreadable by removing all permissions; root ignores modes, hence the skip.
TEST_F(Storage, UnreadableBookIsMovedAsideBeforeBeingReplaced) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    fs::create_directories(dir_);
    write_file(dir_ / "addressbook.json", "[]");
    fs::permissions(dir_ / "addressbook.json", fs::perms::none);
    save_saved_devices({{"1", "a"}});
    EXPECT_EQ(load_saved_devices(), (Devices{{"1", "a"}}));
    // After the save there are exactly two files: the new book and the unreadable one moved aside.
    EXPECT_EQ(files().size(), 2u);
}

// COMPUTERNAME is used when set and valid UTF-8, even if empty; otherwise HOSTNAME under the same
// rule; otherwise the system host name, or a fixed fallback when that is empty.
TEST_F(Storage, DeviceNameFromTheEnvironmentThenTheSystem) {
    char host[256] = {};
    // One byte less than the buffer is passed, so the zeroed last byte still ends the string if
    // the name is cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string system_name = host[0] != '\0' ? host : "ПК";
    struct Case {
        Env computername, hostname;
        std::string name;
    };
    const Case cases[] = {
        {"Кабинет", "box", "Кабинет"},
        {"", "box", ""},  // set counts, even empty
        {std::nullopt, "box", "box"},
        {"\xFF", "box", "box"},  // not valid UTF-8: skipped
        {std::nullopt, std::nullopt, system_name},
    };
    for (const Case& c : cases) {
        set_env("COMPUTERNAME", c.computername);
        set_env("HOSTNAME", c.hostname);
        EXPECT_EQ(display_name(), c.name);
    }
}

}  // namespace
}  // namespace zumar
