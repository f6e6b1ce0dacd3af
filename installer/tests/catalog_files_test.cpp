/*
 * Tests how a directory of JSON files, with an optional published document merged over it, becomes
 * one list of entries in id order, and how the directory itself is chosen. Each load test writes
 * its files into a temporary directory, calls load_catalog() and compares either the ids or the
 * full list of problems. A fault in the directory fails the load, while a fault in the published
 * document just leaves the directory's entries as they are. The last test loads the real package
 * directory and checks that each entry survives being written and read again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "velvary/installer/catalog_files.hpp"

using namespace velvary::catalog;
using velvary::installer::load_catalog;
using velvary::installer::resolve_catalog_dir_from;
using velvary::installer::test::TempDir;
using velvary::installer::test::write_file;
namespace fs = std::filesystem;

namespace {

// Builds the smallest entry these tests load without problems, titled "T " plus the id. extra goes
// in before the closing brace without a leading comma, so it has to be one or more complete
// "key":value pairs. The id is pasted in unescaped and must need no JSON escaping.
std::string entry_json(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","title":"T )" + id +
           R"(","players":{"min":1,"max":4},"price":"free","integration":{"level":"planned"})" +
           (extra.empty() ? "" : "," + extra) + "}";
}

std::vector<std::string> ids_of(const std::vector<CatalogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// Gives an empty list for a load that succeeded, so comparing with expected problems also fails
// when nothing went wrong. Calling front() on the result is valid only for a failed load; the
// assertions below evaluate it just in that case.
Problems problems_of(const CatalogLoad& load) { return load ? Problems{} : load.error(); }

}  // namespace

// A directory that is missing is a problem, whereas one that exists without any files is a valid,
// empty catalogue.
TEST(LoadCatalog, DirectoryFaults) {
    TempDir tmp;
    const fs::path missing = tmp.path() / "nowhere";
    EXPECT_EQ(problems_of(load_catalog(missing, std::nullopt)),
              (Problems{"cannot read " + missing.string() + ": No such file or directory"}));

    auto empty = load_catalog(tmp.path(), std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The file system's listing that breaks off with `error` after `items` items.
struct BreakingListing final : velvary::installer::DirectoryListing {
    // Owns the actual listing and passes its items through until the count is used up.
    std::unique_ptr<velvary::installer::DirectoryListing> real;
    int items;
    std::error_code error;

    std::expected<std::optional<fs::path>, std::error_code> next() override {
        // The count is tested before it is lowered: with items at 2, two calls are forwarded and
        // the third reports the error; with 0 the first call does.
        if (items-- == 0) return std::unexpected(error);
        return real->next();
    }
};

TEST(LoadCatalog, AListingThatBreaksOffFailsTheLoad) {
    TempDir tmp;
    write_file(tmp.path() / "a.json", entry_json("a"));
    write_file(tmp.path() / "b.json", entry_json("b"));
    // With two files in the directory, these counts break the listing before the first item,
    // between the two and after the last.
    for (int items : {0, 1, 2}) {
        auto open = [&](const fs::path& dir)
            -> std::expected<std::unique_ptr<velvary::installer::DirectoryListing>, std::error_code> {
            auto real = velvary::installer::open_directory_listing(dir);
            // A failure to open is passed on unchanged, so it cannot be mistaken for the error
            // injected below.
            if (!real) return std::unexpected(real.error());
            auto listing = std::make_unique<BreakingListing>();
            listing->real = std::move(*real);
            listing->items = items;
            listing->error = std::make_error_code(std::errc::io_error);
            return listing;
        };
        // Even after every game was listed: whether more would have come is unknown.
        EXPECT_EQ(problems_of(load_catalog(tmp.path(), std::nullopt, open)),
                  (Problems{"cannot read " + tmp.path().string() + ": Input/output error"}))
            << items;
    }
    // The same listing, unbroken, has both.
    auto whole = load_catalog(tmp.path(), std::nullopt, velvary::installer::open_directory_listing);
    ASSERT_TRUE(whole) << problems_of(whole).front();
    EXPECT_EQ(ids_of(*whole), (std::vector<std::string>{"a", "b"}));
}

// Each file apart from a.json holds text that is not JSON, so reading any of them would fail the
// load. The extension is matched in lower case only, ".json" is a bare name without an extension,
// and subdirectories are not entered.
TEST(LoadCatalog, OnlyJsonFilesAreRead) {
    TempDir tmp;
    write_file(tmp.path() / "a.json", entry_json("a"));
    write_file(tmp.path() / "B.JSON", "not json");
    write_file(tmp.path() / "notes.txt", "not json");
    write_file(tmp.path() / ".json", "not json");
    write_file(tmp.path() / "sub" / "c.json", "not json");
    auto load = load_catalog(tmp.path(), std::nullopt);
    ASSERT_TRUE(load) << problems_of(load).front();
    EXPECT_EQ(ids_of(*load), std::vector<std::string>{"a"});

    // A directory with a matching name is not skipped: it is opened like a file and reported as
    // unreadable.
    fs::create_directory(tmp.path() / "d.json");
    EXPECT_EQ(problems_of(load_catalog(tmp.path(), std::nullopt)), (Problems{"d.json: unreadable: Is a directory"}));
}

// Problems come file by file in name order, and the duplicates follow after all files. Every
// repeat adds its own line, so one id in three files gives "duplicate id" twice.
TEST(LoadCatalog, EveryProblemInOrder) {
    struct Case {
        std::string name;
        // Files are written in the order listed. The last case lists z, m, a and expects a, m, z,
        // so the order cannot come from when they were created.
        std::vector<std::pair<std::string, std::string>> files;
        Problems problems;
    };
    // Columns count from 1 and point at the character where reading stopped: in {"Title":1} the
    // closing quote of the key is column 8, and in {"id":"bad"} the closing brace, where the
    // missing title is noticed, is column 12.
    const std::vector<Case> cases = {
        {"file named for another id", {{"a.json", entry_json("b")}}, {"a.json: filename must be b.json"}},
        {"same id twice",
         {{"a.json", entry_json("b")}, {"b.json", entry_json("b")}},
         {"a.json: filename must be b.json", "duplicate id 'b'"}},
        {"same id three times, problems of their own still counted",
         {{"b.json", entry_json("b")}, {"c.json", entry_json("b", R"("links":{"x":"http://x.example"})")},
          {"d.json", entry_json("b")}},
         {"c.json: filename must be b.json", "c.json: link 'http://x.example' must be https",
          "d.json: filename must be b.json", "duplicate id 'b'", "duplicate id 'b'"}},
        {"reader error with position", {{"bad.json", R"({"id":"bad"})"}},
         {"bad.json: missing field `title` at line 1 column 12"}},
        {"unknown field",
         {{"a.json", R"({"Title":1})"}},
         {"a.json: unknown field `Title`, expected one of `$schema`, `id`, `title`, `tagline`, `developer`, "
          "`players`, `match_minutes`, `price`, `integration`, `requirements`, `cover`, `icon`, `screenshot`, "
          "`emoji`, `color`, `tags`, `links`, `downloads`, `bundled` at line 1 column 8"}},
        {"not UTF-8", {{"a.json", "{\"id\":\"\xff\"}"}}, {"a.json: unreadable: file is not valid UTF-8"}},
        {"several files in name order, each problem prefixed",
         {{"z.json", entry_json("z", R"("links":{"x":"http://x.example"})")},
          {"m.json", "[]"},
          {"a.json", entry_json("A", R"("cover":"ftp://c")")}},
         {"a.json: id must be lowercase kebab-case", "a.json: filename must be A.json",
          "a.json: cover must be an https URL or PNG data URI (up to 256 KiB and 1024\u00D71024)",
          "m.json: invalid length 1, expected struct CatalogEntry with 19 elements at line 1 column 2",
          "z.json: link 'http://x.example' must be https"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        for (const auto& [name, text] : c.files) write_file(tmp.path() / name, text);
        auto load = load_catalog(tmp.path(), std::nullopt);
        // The whole list is compared, so a problem that is missing, extra or out of place fails
        // the case.
        EXPECT_EQ(problems_of(load), c.problems) << c.name;
    }
}

TEST(LoadCatalog, EntriesComeInIdOrder) {
    TempDir tmp;
    // By file name "a-b.json" sorts before "a.json"; by id "a" comes first.
    write_file(tmp.path() / "a-b.json", entry_json("a-b"));
    // "-" is 0x2D and "." is 0x2E, which is why the two orders differ for this pair.
    write_file(tmp.path() / "a.json", entry_json("a"));
    write_file(tmp.path() / "0.json", entry_json("0"));
    auto load = load_catalog(tmp.path(), std::nullopt);
    ASSERT_TRUE(load);
    EXPECT_EQ(ids_of(*load), (std::vector<std::string>{"0", "a", "a-b"}));
}

TEST(LoadCatalog, PublishedCatalogue) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "games";
    write_file(dir / "m.json", entry_json("m", R"("icon":"https://pkg.example/m-icon.png","bundled":"package")"));
    write_file(dir / "q.json", entry_json("q"));
    const fs::path published = tmp.path() / "published-catalog.json";
    // Replaces the published document. games is a comma-separated run of entries without the
    // brackets, and schema is pasted in as a bare number.
    auto publish = [&](const std::string& schema, const std::string& games) {
        write_file(published, R"({"schema":)" + schema + R"(,"revision":"r1","games":[)" + games + "]}");
    };

    // merged: m replaced, keeping the package icon; b appended; order by id
    publish("1", entry_json("z") + "," +
                     entry_json("m", R"("tagline":"new","cover":"https://hosted.example/m.png")") + "," +
                     entry_json("b"));
    auto load = load_catalog(dir, published);
    ASSERT_TRUE(load) << problems_of(load).front();
    EXPECT_EQ(ids_of(*load), (std::vector<std::string>{"b", "m", "q", "z"}));
    // The ids were just checked as b, m, q, z, so index 1 is m.
    const CatalogEntry& m = (*load)[1];
    EXPECT_EQ(m.tagline, "new");
    EXPECT_EQ(m.title, "T m");
    EXPECT_EQ(m.cover, "https://hosted.example/m.png");
    // The published m has no icon, so the package's icon is carried over. The bundled mark is not:
    // a replaced entry no longer has it, as the check on bundled shows.
    EXPECT_EQ(m.icon, "https://pkg.example/m-icon.png");
    EXPECT_EQ(m.screenshot, std::nullopt);
    EXPECT_EQ(m.bundled, std::nullopt);

    // Each of these leaves only the directory's entries.
    const std::vector<std::pair<std::string, std::function<void()>>> ignored = {
        {"schema 2", [&] { publish("2", entry_json("b")); }},
        {"a hosted problem", [&] { publish("1", entry_json("b") + "," + entry_json("lobby")); }},
        {"a game with a bad value", [&] { publish("1", entry_json("b") + "," + entry_json("C")); }},
        {"an unreadable game", [&] { publish("1", entry_json("b") + R"(,{"id":"c"})"); }},
        {"not JSON", [&] { write_file(published, "{"); }},
        {"missing", [&] { fs::remove(published); }},
    };
    for (const auto& [name, prepare] : ignored) {
        // Each step rewrites or removes the published file right before the load. Where a bad game
        // stands beside the valid "b", "b" must be missing too: one fault drops the whole
        // document.
        prepare();
        auto l = load_catalog(dir, published);
        ASSERT_TRUE(l) << name;
        EXPECT_EQ(ids_of(*l), (std::vector<std::string>{"m", "q"})) << name;
        // A merged m would have lost its bundled mark, so this shows that the entry is the
        // directory's own.
        EXPECT_EQ((*l)[0].bundled, "package") << name;
    }

    // A failed directory load never reads the published file.
    publish("1", entry_json("b"));
    write_file(dir / "x.json", entry_json("y"));
    EXPECT_EQ(problems_of(load_catalog(dir, published)), (Problems{"x.json: filename must be y.json"}));
}

// A given directory wins even if it does not exist, and an empty string counts as given; only a
// null pointer starts the search near the executable. With no executable path, or one without a
// parent directory, the source tree is used.
TEST(ResolveCatalogDir, Choices) {
    TempDir tmp;
    const fs::path exe = tmp.path() / "bin" / "velvary-daemon";
    write_file(exe, "");

    EXPECT_EQ(resolve_catalog_dir_from("/no/such/dir", exe), fs::path("/no/such/dir"));
    EXPECT_EQ(resolve_catalog_dir_from("", exe), fs::path());
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, exe), source_tree_catalog_dir());
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, std::nullopt), source_tree_catalog_dir());
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, fs::path("velvary-daemon")), source_tree_catalog_dir());

    // The candidates are created from the weakest to the strongest. Earlier ones stay in place, so
    // each new result also proves which one takes precedence.
    fs::create_directories(tmp.path() / "bin" / "catalog" / "games");
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, exe), tmp.path() / "bin" / "catalog/games");
    fs::create_directories(tmp.path() / "catalog" / "games");
    // Paths compare piece by piece without being resolved, so the ".." has to appear in the
    // expected value.
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, exe), tmp.path() / "bin" / "../catalog/games");
    // A file of that name is not a directory.
    write_file(tmp.path() / "Resources" / "catalog" / "games", "");
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, exe), tmp.path() / "bin" / "../catalog/games");
    // The plain file has to go first, because a directory of the same name cannot be created while
    // it exists.
    fs::remove(tmp.path() / "Resources" / "catalog" / "games");
    fs::create_directories(tmp.path() / "Resources" / "catalog" / "games");
    EXPECT_EQ(resolve_catalog_dir_from(nullptr, exe), tmp.path() / "bin" / "../Resources/catalog/games");
}

TEST(PackageCatalogue, LoadsAndValidates) {
    // The two paths may be spelled differently, so they are compared as directories on disk.
    EXPECT_TRUE(fs::equivalent(source_tree_catalog_dir(), VELVARY_PACKAGE_GAMES_DIR));
    auto load = load_catalog(VELVARY_PACKAGE_GAMES_DIR, std::nullopt);
    ASSERT_TRUE(load) << problems_of(load).front();
    // An empty directory loads without problems, so a known id is looked up to show that entries
    // were really found.
    auto it = std::find_if(load->begin(), load->end(), [](const CatalogEntry& e) { return e.id == "fizz-rally"; });
    ASSERT_NE(it, load->end());
    EXPECT_EQ(it->title, "Fizz Rally");
    // The canonical form of every package entry reads back equal.
    for (const auto& entry : *load) {
        // Comparing whole entries catches any field that the writer drops or the reader takes
        // differently.
        auto back = CatalogEntry::read_json(entry.to_json());
        ASSERT_TRUE(back) << entry.id;
        EXPECT_EQ(*back, entry) << entry.id;
    }
}
