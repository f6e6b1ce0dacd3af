/*
 * Checks the JSON writer of CatalogEntry against exact texts and against the readers. Entries
 * start from minimal() or everything(), and each table case changes its own fresh copy through a
 * stored function, so cases cannot affect one another. Forms and ListsOfEntries compare whole
 * strings, which fixes member order, spacing and escaping. ReadsBackEqual writes an entry, reads
 * it back by two routes and expects an equal entry from both. A member that everything() leaves
 * unset is not exercised by the cases built on it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velvary/catalog/entry.hpp"

using namespace velvary::catalog;

namespace {

CatalogEntry minimal() {
    CatalogEntry e;
    e.id = "a";
    e.title = "A";
    e.players.min = 1;
    e.players.max = 4;
    e.price = Price::free;
    e.integration.level = IntegrationLevel::planned;
    return e;
}

// Has to stay in step with minimal(): Forms expects it for an unchanged entry, and ListsOfEntries
// expects it as the first list element. Optional members without a value are left out altogether,
// not written as null.
const std::string kMinimalText =
    R"({"id":"a","title":"A","players":{"min":1,"max":4},"price":"free","integration":{"level":"planned"}})";

CatalogEntry everything() {
    CatalogEntry e = minimal();
    e.schema = "https://velvary.example/schema/entry.json";
    e.tagline = "Tag";
    e.developer = "Dev";
    // The values are positional: min 2, max 6, best 4, then play_with, then min_phones 1.
    // Reordering the fields of Players would change what these numbers mean.
    e.players = Players{2, 6, 4, PlayWith::controller_and_phone, 1};
    e.match_minutes = 12;
    e.price = Price::pay_what_you_want;
    e.integration = Integration{IntegrationLevel::certified, 3, "kit 1"};
    e.requirements = Requirements{100, 2048, "x86-64", "any"};
    e.cover = "https://velvary.example/c.png";
    e.icon = "https://velvary.example/i.png";
    e.screenshot = "https://velvary.example/s.png";
    e.emoji = "\xF0\x9F\x8E\xB2";
    e.color = "#123456";
    // Tags keep their order and their duplicates: the expected text is again b, a, b.
    e.tags = {"b", "a", "b"};
    // Links are written in byte order of their keys, not in the order given here. Store comes out
    // before site because uppercase S (0x53) sorts below lowercase s (0x73).
    e.links = {{"site", "https://velvary.example"}, {"Store", "https://store.example"}};
    // The windows download fills every optional field and the linux one none, so one entry covers
    // both shapes. Windows is inserted first, yet linux is expected first in the text.
    e.downloads["windows"] = Download{"https://d.example/w.zip", std::string(64, 'a'), 40, "bin/w.exe",
                                      RuntimeDownload{"rt", "https://d.example/rt.zip", std::string(64, 'b'), "rt.exe",
                                                      RuntimeArgument::game_directory}};
    e.downloads["linux"] = Download{"https://d.example/l.tgz", std::string(64, 'c'), std::nullopt, std::nullopt,
                                    std::nullopt};
    e.bundled = "package";
    return e;
}

}  // namespace

TEST(CatalogEntryWrite, Forms) {
    struct Case {
        std::string name;
        std::function<void(CatalogEntry&)> change;
        std::string text;
    };
    // Stops before the closing brace of players, so a case can add a member such as best inside
    // that object or close it with "}". In the same way tail stops before the brace that ends the
    // entry, leaving room for members that follow integration.
    const std::string head = R"({"id":"a","title":"A","players":{"min":1,"max":4)";
    const std::string tail = R"(,"price":"free","integration":{"level":"planned"})";
    const std::vector<Case> cases = {
        {"required members only", [](CatalogEntry&) {}, kMinimalText},
        {"play_with phone", [](CatalogEntry& e) { e.players.play_with = PlayWith::phone; },
         head + R"(,"play_with":"phone"})" + tail + "}"},
        {"best zero is written", [](CatalogEntry& e) { e.players.best = 0; }, head + R"(,"best":0})" + tail + "}"},
        {"tags holding an empty string", [](CatalogEntry& e) { e.tags = {""}; },
         head + "}" + tail + R"(,"tags":[""]})"},
        {"requirements without members", [](CatalogEntry& e) { e.requirements = Requirements{}; },
         head + "}" + tail + R"(,"requirements":{}})"},
        {"bare download",
         [](CatalogEntry& e) { e.downloads["linux"] = Download{"u", "s", std::nullopt, std::nullopt, std::nullopt}; },
         head + "}" + tail + R"(,"downloads":{"linux":{"url":"u","sha256":"s"}}})"},
        {"runtime with the default argument",
         [](CatalogEntry& e) {
             // The empty braces value-initialise the argument, and the text still has to name it,
             // as entry_point. The unset size_mb, by contrast, leaves no trace.
             e.downloads["linux"] = Download{"u", "s", std::nullopt, "e", RuntimeDownload{"r", "ru", "rs", "re", {}}};
         },
         head + "}" + tail +
             R"(,"downloads":{"linux":{"url":"u","sha256":"s","entrypoint":"e","runtime":)"
             R"({"id":"r","url":"ru","sha256":"rs","entrypoint":"re","argument":"entry_point"}}}})"},
        {"downloads in key order",
         [](CatalogEntry& e) {
             e.downloads["windows"] = Download{"w", "1", {}, {}, {}};
             e.downloads["linux"] = Download{"l", "2", {}, {}, {}};
         },
         head + "}" + tail + R"(,"downloads":{"linux":{"url":"l","sha256":"2"},"windows":{"url":"w","sha256":"1"}}})"},
        {"escapes in a title", [](CatalogEntry& e) { e.title = "q\"b\\t\tu\x1f/\xC3\xA9\x7f\b\f\n\r"; },
         R"({"id":"a","title":"q\"b\\t\tu\u001f/)" "\xC3\xA9\x7f" R"(\b\f\n\r","players":{"min":1,"max":4})" + tail +
             "}"},
        {"largest numbers",
         [](CatalogEntry& e) {
             // The minimum now exceeds the maximum of 4, and the writer is still expected to emit
             // both as they are. 4294967295 is 2^32 - 1, so it must not come out as a negative
             // number. The expected text is spelt out because match_minutes falls between players
             // and price, where head and tail meet.
             e.players.min = 255;
             e.match_minutes = 4294967295u;
         },
         R"({"id":"a","title":"A","players":{"min":255,"max":4},"match_minutes":4294967295)" + tail + "}"},
        {"every member",
         [](CatalogEntry& e) { e = everything(); },
         R"({"$schema":"https://velvary.example/schema/entry.json","id":"a","title":"A","tagline":"Tag",)"
         R"("developer":"Dev","players":{"min":2,"max":6,"best":4,"play_with":"controller_and_phone","min_phones":1},)"
         R"("match_minutes":12,"price":"pay_what_you_want","integration":{"level":"certified","protocol":3,)"
         R"("certified_with":"kit 1"},"requirements":{"disk_mb":100,"ram_mb":2048,"cpu":"x86-64","gpu":"any"},)"
         R"("cover":"https://velvary.example/c.png","icon":"https://velvary.example/i.png",)"
         R"("screenshot":"https://velvary.example/s.png","emoji":"🎲","color":"#123456","tags":["b","a","b"],)"
         R"("links":{"Store":"https://store.example","site":"https://velvary.example"},)"
         R"("downloads":{"linux":{"url":"https://d.example/l.tgz","sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},)"
         R"("windows":{"url":"https://d.example/w.zip","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
         R"("size_mb":40,"entrypoint":"bin/w.exe","runtime":{"id":"rt","url":"https://d.example/rt.zip",)"
         R"("sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","entrypoint":"rt.exe",)"
         R"("argument":"game_directory"}}},"bundled":"package"})"},
    };
    for (const auto& c : cases) {
        CatalogEntry e = minimal();
        c.change(e);
        EXPECT_EQ(e.to_json(), c.text) << c.name;
        // The writer appends.
        std::string out = "x";
        // Starting from "x" shows that earlier content survives: the minimal entry has to give x
        // followed directly by its opening brace.
        e.write_json(out);
        EXPECT_EQ(out, "x" + c.text) << c.name;
    }
}

TEST(CatalogEntryWrite, ListsOfEntries) {
    std::string out;
    write_catalog_entries_json({}, out);
    EXPECT_EQ(out, "[]");
    // Emptying the string lets the next comparison cover the second call's output alone.
    out.clear();
    std::vector<CatalogEntry> two{minimal(), minimal()};
    // Different ids make the order of the two elements visible in the result.
    two[1].id = "b";
    write_catalog_entries_json(two, out);
    EXPECT_EQ(out, "[" + kMinimalText + "," + two[1].to_json() + "]");
}

// Every member present and absent in turn: what is written reads back equal,
// both from the text and from its parsed value.
TEST(CatalogEntryWrite, ReadsBackEqual) {
    // Each function removes or replaces something in a full entry. Clearing requirements and
    // replacing it with an empty Requirements are separate cases, because an absent object and an
    // empty one must not read back as the same thing. The awkward title is built with an explicit
    // length, since its first byte is zero and a plain C string would end there.
    std::vector<std::pair<std::string, std::function<void(CatalogEntry&)>>> drops = {
        {"nothing", [](CatalogEntry&) {}},
        {"schema", [](CatalogEntry& e) { e.schema.reset(); }},
        {"tagline", [](CatalogEntry& e) { e.tagline.reset(); }},
        {"developer", [](CatalogEntry& e) { e.developer.reset(); }},
        {"best", [](CatalogEntry& e) { e.players.best.reset(); }},
        {"play_with", [](CatalogEntry& e) { e.players.play_with = PlayWith::controller; }},
        {"min_phones", [](CatalogEntry& e) { e.players.min_phones.reset(); }},
        {"match_minutes", [](CatalogEntry& e) { e.match_minutes.reset(); }},
        {"protocol", [](CatalogEntry& e) { e.integration.protocol.reset(); }},
        {"certified_with", [](CatalogEntry& e) { e.integration.certified_with.reset(); }},
        {"requirements members",
         [](CatalogEntry& e) { e.requirements = Requirements{}; }},
        {"requirements", [](CatalogEntry& e) { e.requirements.reset(); }},
        {"cover", [](CatalogEntry& e) { e.cover.reset(); }},
        {"icon", [](CatalogEntry& e) { e.icon.reset(); }},
        {"screenshot", [](CatalogEntry& e) { e.screenshot.reset(); }},
        {"emoji", [](CatalogEntry& e) { e.emoji.reset(); }},
        {"color", [](CatalogEntry& e) { e.color.reset(); }},
        {"tags", [](CatalogEntry& e) { e.tags.clear(); }},
        {"links", [](CatalogEntry& e) { e.links.clear(); }},
        {"downloads", [](CatalogEntry& e) { e.downloads.clear(); }},
        {"download extras",
         [](CatalogEntry& e) {
             // Only url and sha256 remain on this download. Using at() makes a missing windows key
             // throw, where operator[] would quietly insert an empty download.
             auto& d = e.downloads.at("windows");
             d.size_mb.reset();
             d.entrypoint.reset();
             d.runtime.reset();
         }},
        {"bundled", [](CatalogEntry& e) { e.bundled.reset(); }},
        {"empty texts",
         [](CatalogEntry& e) {
             // An empty string counts as a value: tagline holds "" and must come back set, not
             // absent. The same goes for the empty tag and for the link whose key and target are
             // both empty.
             e.id.clear();
             e.title.clear();
             e.tagline = "";
             e.tags = {""};
             e.links = {{"", ""}};
         }},
        {"awkward texts", [](CatalogEntry& e) { e.title = std::string("\0\x01\"\\\x7f\xE2\x80\xA8 ok", 10); }},
        {"every price and level",
         [](CatalogEntry& e) {
             // Replaces pay_what_you_want, certified and controller_and_phone from everything().
             // The protocol number and certified_with stay set, so they have to survive beside the
             // adapter level too.
             e.price = Price::paid;
             e.integration.level = IntegrationLevel::adapter;
             e.players.play_with = PlayWith::controller_or_phone;
         }},
    };
    for (const auto& [name, drop] : drops) {
        CatalogEntry e = everything();
        drop(e);
        const std::string text = e.to_json();
        auto back = CatalogEntry::read_json(text);
        // A failed read ends the whole test here, because the lines below dereference the result.
        // The EXPECT checks let the remaining cases run.
        ASSERT_TRUE(back) << name << ": " << back.error().text();
        EXPECT_EQ(*back, e) << name;
        // The second route parses to a generic JSON value first and converts that, so both readers
        // have to agree on the same text.
        auto parsed = velvary::json::parse(text);
        ASSERT_TRUE(parsed) << name;
        auto from_value = CatalogEntry::from_json_value(*parsed);
        ASSERT_TRUE(from_value) << name << ": " << from_value.error().text();
        EXPECT_EQ(*from_value, e) << name;
        // Written form is stable.
        EXPECT_EQ(back->to_json(), text) << name;
    }
}
