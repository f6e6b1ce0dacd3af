// Packing a phone-screen folder: what is packed, every limit at its edge,
// and the refusals that make no bundle at all.

#include "velvary/local_web/server/phone_bundle.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "velvary/protocol/base64.hpp"

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;

// Packs real folders built on disk and checks either the bundle's content or the exact refusal
// text. A Folder is a fresh temporary directory that lives as long as its scope; `file` fills it
// and `pack` walks it anew on each call. Tests rely on that: they pack at a limit, add one more
// item and pack again. Separate blocks use separate Folders, so an item that causes a refusal
// cannot affect the next case. The last test replaces the directory listing itself to make the
// walk fail at a chosen point.
struct Folder {
    fs::path path;
    // The process id and a random number keep parallel test runs, and several Folders in one run,
    // out of each other's directories.
    Folder() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velvary-bundle-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    // The error_code form does not throw on a file system error, and an exception leaving a
    // destructor would end the test program. Links are removed as links, without touching their
    // targets.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before any packing. An existing file of that name is overwritten.
    void file(const std::string& relative, std::size_t size, char fill = 'x') const {
        fs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative, std::ios::binary) << std::string(size, fill);
    }
    std::expected<json::Value, std::string> pack(std::optional<std::string> entry = "index.html") const {
        return pack_phone_bundle(protocol::CompanionScreen{"quiz", std::move(entry), path.string(), std::nullopt},
                                 "0b6f2d9e-4f6a-4b8e-9a1c-5d3e2f1a0b9c", "Quiz Night");
    }
};

// Keeps the order in which the bundle holds its files, which the callers compare as well. The
// bundle must have a `files` object.
std::vector<std::string> packed_names(const json::Value& bundle) {
    std::vector<std::string> names;
    for (const auto& [key, value] : bundle.find("files")->as_object()) names.push_back(key);
    return names;
}

TEST(PhoneBundle, PacksServableFilesAsBase64WithTheScreensFacts) {
    Folder f;
    std::ofstream(f.path / "index.html") << "<p>hi</p>";
    // Bytes of 0xff are not valid UTF-8, so they come back intact only if the content is handled
    // as raw bytes.
    f.file("img/a.png", 5, '\xff');
    f.file("notes.txt", 10);
    f.file("song.mp3", 10);
    // The extension is matched by case: `.HTML` is skipped just as `.txt` and `.mp3` are.
    f.file("INDEX.HTML", 3);
    auto bundle = f.pack();
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_TRUE(json::to_string(*bundle).starts_with(R"({"entry":"index.html","files":{"img/a.png":)"));
    EXPECT_EQ(bundle->find("game")->as_string(), "quiz");
    EXPECT_EQ(bundle->find("title")->as_string(), "Quiz Night");
    EXPECT_EQ(bundle->find("session")->as_string(), "0b6f2d9e-4f6a-4b8e-9a1c-5d3e2f1a0b9c");
    EXPECT_EQ(packed_names(*bundle), (std::vector<std::string>{"img/a.png", "index.html"}));
    auto files = bundle->find("files");
    // Nine bytes give exactly twelve characters, so there is no padding; the `+` shows the
    // standard alphabet rather than the URL one.
    EXPECT_EQ(files->find("index.html")->as_string(), "PHA+aGk8L3A+");
    auto png = protocol::decode_base64_strict(files->find("img/a.png")->as_string());
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, std::vector<std::uint8_t>(5, 0xff));
}

TEST(PhoneBundle, SizeAndCountLimitsAtTheirEdges) {
    {
        Folder f;
        f.file("index.html", 1);
        f.file("big.js", 393216);
        EXPECT_TRUE(f.pack()) << "a file of exactly the limit";
        // One byte over the limit for a single file. The encoded total is still only about half of
        // the 2 MiB, so the total cannot be what refuses it.
        f.file("bigger.js", 393217);
        EXPECT_EQ(f.pack().error(), "Phone bundle file too large");
    }
    {
        // Files of the size limit encode to 524288 bytes each: four of them
        // are exactly the 2 MiB total.
        Folder f;
        f.file("index.html", 393216);
        f.file("a.js", 393216);
        f.file("b.js", 393216);
        f.file("c.js", 393216);
        EXPECT_TRUE(f.pack()) << "exactly 2097152 encoded bytes";
        // One byte encodes to four characters, padding included, which brings the total to
        // 2097156. The limit counts encoded characters, not the bytes on disk.
        f.file("d.js", 1);
        EXPECT_EQ(f.pack().error(), "Phone bundle too large");
    }
    {
        Folder f;
        f.file("index.html", 1);
        // With index.html these make 128 files.
        for (int i = 1; i < 128; ++i) f.file("f" + std::to_string(i) + ".js", 1);
        for (int i = 0; i < 50; ++i) f.file("skip" + std::to_string(i) + ".txt", 1);
        EXPECT_TRUE(f.pack()) << "128 packed files, skipped ones not counted";
        // The 129th file. All of them together encode to 129 * 4 = 516 characters, so this refusal
        // can only come from the count, though its text is the same as for the total size.
        f.file("f128.js", 1);
        EXPECT_EQ(f.pack().error(), "Phone bundle too large");
    }
}

TEST(PhoneBundle, NamesDepthAndLinks) {
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += "d/";
    {
        Folder f;
        f.file("index.html", 1);
        f.file(deep + "x.js", 1);
        EXPECT_TRUE(f.pack()) << "a folder 12 levels down";
        fs::create_directories(f.path / deep / "d");
        EXPECT_EQ(f.pack().error(), "Phone bundle nesting too deep") << "even an empty folder 13 levels down";
    }
    const std::pair<std::string, std::string> refused[] = {
        {"My Page.html", "Invalid bundle filename"},
        {"my folder/a.js", "Invalid bundle filename"},
        {"caf\xc3\xa9.js", "Invalid bundle filename"},
        {"a+b.js", "Invalid bundle filename"},
    };
    {
        Folder f;
        f.file("index.html", 1);
        f.file("my-page_2.html", 1);
        // A space in the folder's name does no harm while nothing inside it is packed; the refused
        // table has the same folder with a `.js` file.
        f.file("my folder/notes.txt", 1);
        f.file(std::string(250, 'a') + ".txt", 1);
        EXPECT_TRUE(f.pack()) << "only packed files' names are judged";
        f.file(std::string(195, 'a') + ".css", 1);  // 199 bytes
        f.file("s/" + std::string(194, 'a') + ".css", 1);  // 200 bytes
        EXPECT_TRUE(f.pack());
    }
    for (const auto& [name, error] : refused) {
        Folder f;
        f.file("index.html", 1);
        f.file(name, 1);
        auto packed = f.pack();
        ASSERT_FALSE(packed) << name;
        EXPECT_EQ(packed.error(), error) << name;
    }
    {
        Folder f;
        f.file("index.html", 1);
        // The file name alone has 199 bytes, a length accepted above, so the limit applies to the
        // whole relative path: 2 + 195 + 4 = 201.
        f.file("s/" + std::string(195, 'a') + ".css", 1);  // 201 bytes
        EXPECT_EQ(f.pack().error(), "Invalid bundle filename");
    }
    {
        Folder f;
        f.file("index.html", 1);
        f.file("inner/page.html", 1);
        fs::create_symlink(f.path / "inner" / "page.html", f.path / "alias.html");
        EXPECT_EQ(f.pack().error(), "Phone bundles cannot contain symlinks") << "even one pointing inside";
    }
    {
        Folder f;
        f.file("index.html", 1);
        fs::create_directories(f.path / "elsewhere");
        // The target is an empty folder, so nothing behind the link could be the cause of the
        // refusal.
        fs::create_directory_symlink(f.path / "elsewhere", f.path / "dir-link");
        EXPECT_EQ(f.pack().error(), "Phone bundles cannot contain symlinks");
    }
}

TEST(PhoneBundle, RootAndEntryRefusals) {
    Folder f;
    f.file("index.html", 1);
    f.file("sub/index.html", 1);
    f.file("INDEX.HTML", 1);
    // Goes around Folder::pack, which always passes its own path, so that the root can be absent,
    // empty or relative.
    auto pack_root = [&](std::optional<std::string> root, std::optional<std::string> entry = "index.html") {
        return pack_phone_bundle(protocol::CompanionScreen{"quiz", std::move(entry), std::move(root), std::nullopt}, "s", "t");
    };
    EXPECT_EQ(pack_root(std::nullopt).error(), "No phone bundle root");
    EXPECT_EQ(pack_root("relative/phone").error(), "Phone bundle root must be absolute");
    // An empty root counts as given but not absolute, unlike an absent one.
    EXPECT_EQ(pack_root("").error(), "Phone bundle root must be absolute");
    EXPECT_EQ(pack_root((f.path / "missing").string()).error(), "Cannot resolve phone bundle");
    EXPECT_EQ(f.pack(std::nullopt).error(), "No web phone screen declared");
    // `sub/index.html` exists, so this shows that a backslash is not taken as a folder separator.
    EXPECT_EQ(f.pack("sub\\index.html").error(), "Phone bundle entry is missing");
    // The file is on disk but its extension keeps it out of the bundle; an entry has to be one of
    // the packed files.
    EXPECT_EQ(f.pack("INDEX.HTML").error(), "Phone bundle entry is missing");
    EXPECT_TRUE(f.pack("sub/index.html"));
    // The root may be named through a link; it is resolved first.
    fs::create_directory_symlink(f.path, f.path.string() + "-link");
    EXPECT_TRUE(pack_root(f.path.string() + "-link"));
    // The link lies beside the folder, not in it, so Folder's destructor would leave it behind.
    // The check before it is an EXPECT, so this line runs even when that check fails.
    fs::remove(f.path.string() + "-link");
}

// The file system's listing, broken off with an error at one step of the
// whole walk (counted over every folder), or a folder that cannot be opened.
struct BreakingListing final : installer::DirectoryListing {
    std::unique_ptr<installer::DirectoryListing> real;
    // Not owned. The listings of one walk point to the same counter, which has to outlive them.
    int* steps_left;
    // A count of 3 lets three calls through and fails the fourth; the end of a folder uses up a
    // call too. A count of -1 only moves further from zero, so it does not break the walk.
    std::expected<std::optional<fs::path>, std::error_code> next() override {
        if ((*steps_left)-- == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        return real->next();
    }
};

TEST(PhoneBundle, AListingThatBreaksOffMakesNoBundle) {
    Folder f;
    f.file("index.html", 1);
    f.file("app.js", 1);
    f.file("sub/look.css", 1);
    f.file("sub/more/icon.svg", 1);
    auto pack_with = [&](int break_at, std::optional<std::string> unopenable) {
        int steps_left = break_at;
        installer::OpenListing open = [&](const fs::path& folder)
            -> std::expected<std::unique_ptr<installer::DirectoryListing>, std::error_code> {
            // Fails at opening, before any step is counted, to tell this case apart from a listing
            // that breaks off later.
            if (unopenable && folder.filename() == *unopenable)
                return std::unexpected(std::make_error_code(std::errc::permission_denied));
            auto real = installer::open_directory_listing(folder);
            if (!real) return std::unexpected(real.error());
            auto listing = std::make_unique<BreakingListing>();
            listing->real = std::move(*real);
            listing->steps_left = &steps_left;
            return listing;
        };
        return pack_phone_bundle(protocol::CompanionScreen{"quiz", "index.html", f.path.string(), std::nullopt}, "s", "t",
                                 open);
    };
    // Six entries and the ends of three folders: nine steps. A break at
    // any of them, even at the last end, is no bundle.
    for (int step = 0; step < 9; ++step) {
        auto packed = pack_with(step, std::nullopt);
        ASSERT_FALSE(packed) << "break at step " << step;
        EXPECT_EQ(packed.error(), "Cannot read phone bundle entry") << "break at step " << step;
    }
    EXPECT_EQ(pack_with(-1, "more").error(), "Cannot read phone bundle") << "a folder inside that cannot be listed";
    // The same wrapper without a break packs everything, so the refusals above come from the
    // breaks and not from the wrapper.
    auto whole = pack_with(-1, std::nullopt);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(packed_names(*whole), (std::vector<std::string>{"app.js", "index.html", "sub/look.css", "sub/more/icon.svg"}));
}

}  // namespace
}  // namespace velvary::local_web
