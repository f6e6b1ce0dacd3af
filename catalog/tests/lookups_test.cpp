/*
 * Checks how a catalogue is built from texts held in memory and how downloads are looked up by
 * platform. The build tests feed file names paired with either a text or a read error, plus an
 * optional published list, and compare the resulting ids or problems. The lookup test covers
 * finding a download by key, turning a runtime into a download and picking out installable
 * entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velvary/catalog/load.hpp"
#include "velvary/platform/own_platform.hpp"

using namespace velvary::catalog;

namespace {

std::vector<std::string> ids_of(const std::vector<CatalogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// The id is pasted in without escaping, so it must not contain quotes or backslashes. For "b" the
// title becomes "T b".
std::string entry_json(const std::string& id) {
    return R"({"id":")" + id + R"(","title":"T )" + id +
           R"(","players":{"min":1,"max":4},"price":"free","integration":{"level":"planned"}})";
}

TEST(BuildCatalog, FromTextsAlone) {
    // What the files said reaches the catalogue without any file.
    auto built = build_catalog({{"b.json", entry_json("b")}, {"a.json", entry_json("a")}},
                               R"({"schema":1,"revision":"r","games":[)" + entry_json("c") + "]}");
    ASSERT_TRUE(built);
    // The files were given as b then a, and c came from the published list; the result is ordered
    // a, b, c.
    EXPECT_EQ(ids_of(*built), (std::vector<std::string>{"a", "b", "c"}));

    auto unreadable = build_catalog({{"a.json", std::unexpected(std::string("Permission denied"))}}, std::nullopt);
    ASSERT_FALSE(unreadable);
    // One unreadable file fails the whole build, and the problem text joins the file name with the
    // read error.
    EXPECT_EQ(unreadable.error(), (Problems{"a.json: unreadable: Permission denied"}));

    // A published text that does not read is left out.
    auto ignored = build_catalog({{"a.json", entry_json("a")}}, std::string("{"));
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ids_of(*ignored), (std::vector<std::string>{"a"}));
}

TEST(CatalogLookups, DownloadsByPlatform) {
    CatalogEntry e;
    e.downloads["windows"] = Download{"https://d.example/w.zip", "w", 5, "w.exe", std::nullopt};
    e.downloads["linux"] = Download{"https://d.example/l.tgz", "l", std::nullopt, "run", std::nullopt};
    ASSERT_NE(e.download_for("windows"), nullptr);
    EXPECT_EQ(e.download_for("windows")->sha256, "w");
    // Keys match by exact case, and an unknown key gives a null pointer.
    EXPECT_EQ(e.download_for("Windows"), nullptr);
    EXPECT_EQ(e.download_for("mac"), nullptr);
    ASSERT_NE(e.own_platform_download(), nullptr);
    // Compares addresses, so both calls must return the same stored download, not copies.
    EXPECT_EQ(e.own_platform_download(), e.download_for(velvary::platform::own_platform_key));
    EXPECT_EQ(velvary::platform::own_platform_key, "linux");

    RuntimeDownload rt{"love-11", "https://r.example/love.zip", "abc", "love", RuntimeArgument::game_directory};
    // The runtime's id and argument have no place in a Download and are dropped.
    EXPECT_EQ(rt.to_download(), (Download{"https://r.example/love.zip", "abc", std::nullopt, "love", std::nullopt}));

    CatalogEntry a, b, c;
    a.id = "a";
    b.id = "b";
    c.id = "c";
    a.downloads["linux"] = e.downloads["linux"];
    b.downloads["windows"] = e.downloads["windows"];
    c.downloads["linux"] = e.downloads["linux"];
    std::vector<CatalogEntry> installable{CatalogEntry{}};
    installable[0].id = "earlier";
    partition_catalog_entries({a, b, c}, installable);
    // Results are appended: "earlier" stays although it has no downloads, while b, with windows
    // only, is left out.
    EXPECT_EQ(ids_of(installable), (std::vector<std::string>{"earlier", "a", "c"}));
}

}  // namespace
