/*
 * Pins down what the entry and catalogue readers accept and the exact text of each refusal. Small
 * helpers splice one changed part into a minimal valid entry, so each case differs from a readable
 * text in a single place. Text mode is tested first, with line and column, then reading from a
 * scanner, the published document, and last the reader for parsed values, whose messages carry no
 * position and partly differ. Values that validation would reject, such as the url "u", are used
 * freely because reading judges shape alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velvary/catalog/entry.hpp"

using namespace velvary::catalog;
using velvary::json::Value;

namespace {

// Holds just the required members. It must end in "}" with nothing after it, because with() cuts
// off the last character to add members.
const std::string kMinimal =
    R"({"id":"a","title":"A","players":{"min":1,"max":4},"price":"free","integration":{"level":"planned"}})";

// The minimal entry with `extra` members added before the closing brace.
std::string with(const std::string& extra) { return kMinimal.substr(0, kMinimal.size() - 1) + "," + extra + "}"; }

// The minimal entry with its players object replaced.
std::string with_players(const std::string& players) {
    // Written out again instead of using with(), since a second "players" member would be refused
    // as a duplicate field.
    return R"({"id":"a","title":"A","players":)" + players +
           R"(,"price":"free","integration":{"level":"planned"}})";
}

// Integration is required as well, so it too has to be replaced rather than added.
std::string with_integration(const std::string& integration) {
    return R"({"id":"a","title":"A","players":{"min":1,"max":4},"price":"free","integration":)" + integration +
           "}";
}

// The given text becomes the value under "linux"; tests look it up there.
std::string with_download(const std::string& download) { return with(R"("downloads":{"linux":)" + download + "}"); }

// Follows the order of the fields declared for CatalogEntry in entry.hpp. A field added, renamed
// or moved there changes this text, and adding one also changes the "19 elements" in the array
// cases below.
const std::string kEntryKeys =
    "one of `$schema`, `id`, `title`, `tagline`, `developer`, `players`, `match_minutes`, `price`, "
    "`integration`, `requirements`, `cover`, `icon`, `screenshot`, `emoji`, `color`, `tags`, `links`, "
    "`downloads`, `bundled`";
const std::string kPlayWithNames =
    "one of `controller`, `phone`, `controller_and_phone`, `controller_or_phone`";

// Used for the published catalogue, where the position is written out by hand. The entry cases
// further down compute theirs from the text.
struct Refusal {
    std::string name;
    std::string text;
    std::string error;  // message, position suffix included
};

// A text that reads by mistake gives "(read)", so the comparison fails with a clear message and
// error() is not called on a result that holds a value.
std::string error_of(const std::string& text) {
    auto e = CatalogEntry::read_json(text);
    return e ? std::string("(read)") : e.error().text();
}

}  // namespace

TEST(CatalogEntryRead, MinimalEntryTakesEveryDefault) {
    auto e = CatalogEntry::read_json(kMinimal);
    // The part after `<<` is evaluated only when the assertion fails, so error() is not touched
    // for an entry that was read.
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->id, "a");
    EXPECT_EQ(e->title, "A");
    EXPECT_EQ(e->players.min, 1);
    EXPECT_EQ(e->players.max, 4);
    EXPECT_EQ(e->players.best, std::nullopt);
    EXPECT_EQ(e->players.play_with, PlayWith::controller);
    EXPECT_EQ(e->players.min_phones, std::nullopt);
    EXPECT_EQ(e->price, Price::free);
    EXPECT_EQ(e->integration.level, IntegrationLevel::planned);
    EXPECT_EQ(e->integration.protocol, std::nullopt);
    EXPECT_EQ(e->integration.certified_with, std::nullopt);
    // All optional strings that sit directly in the entry; a new one has to be added here by hand
    // to be covered.
    for (auto* opt : {&e->schema, &e->tagline, &e->developer, &e->cover, &e->icon, &e->screenshot, &e->emoji,
                      &e->color, &e->bundled}) {
        EXPECT_EQ(*opt, std::nullopt);
    }
    EXPECT_EQ(e->match_minutes, std::nullopt);
    EXPECT_EQ(e->requirements, std::nullopt);
    EXPECT_TRUE(e->tags.empty());
    EXPECT_TRUE(e->links.empty());
    EXPECT_TRUE(e->downloads.empty());
}

// Each text has one fault that stops the reader, and both the message and the place are compared.
// Members are judged in the order they are written, so the fault must come before anything else
// that could fail.
TEST(CatalogEntryRead, Refusals) {
    // `until`: reading stops right after the first occurrence of this text
    // (the whole text when empty: the error sits at its end).
    struct Case {
        std::string name;
        std::string text;
        std::string message;
        std::string until;
    };
    // The array cases show how lengths are counted: "[]" reports 1, not 0, because the first
    // field, `$schema`, may be absent and `id` at index 1 is the first one truly missing. Players
    // "[2]" fills min and lacks max, so it reports 1. With 20 elements all 19 fields are read and
    // the extra one counts as trailing characters. Enum values of a wrong kind stop at their first
    // character, hence `"play_with":n` for null, while an unknown name is read to its closing
    // quote.
    const std::vector<Case> cases = {
        {"empty object", "{}", "missing field `id`", ""},
        {"only id", R"({"id":"a"})", "missing field `title`", ""},
        {"price and integration missing", R"({"id":"a","title":"A","players":[1,2]})", "missing field `price`", ""},
        {"key with capitals", with(R"("Title":"x")"), "unknown field `Title`, expected " + kEntryKeys, R"("Title")"},
        {"schema without dollar", with(R"("schema":"x")"), "unknown field `schema`, expected " + kEntryKeys,
         R"("schema")"},
        {"unknown key in players", with_players(R"({"min":1,"max":2,"seats":3})"),
         "unknown field `seats`, expected one of `min`, `max`, `best`, `play_with`, `min_phones`", R"("seats")"},
        {"unknown key before its bad value", with(R"("extra":{)"), "unknown field `extra`, expected " + kEntryKeys,
         R"("extra")"},
        {"duplicate id", R"({"id":"a","id":"a"})", "duplicate field `id`", R"({"id":"a","id")"},
        {"duplicate after null", with(R"("tagline":null,"tagline":null)"), "duplicate field `tagline`",
         R"(null,"tagline")"},
        {"tags null", with(R"("tags":null)"), "invalid type: null, expected a sequence", "null"},
        {"links null", with(R"("links":null)"), "invalid type: null, expected a map", "null"},
        {"downloads string", with(R"("downloads":"x")"), "invalid type: string \"x\", expected a map", R"("x")"},
        {"play_with null", with_players(R"({"min":1,"max":2,"play_with":null})"), "expected value", R"("play_with":n)"},
        {"play_with number", with_players(R"({"min":1,"max":2,"play_with":1})"), "expected value", R"("play_with":1)"},
        {"play_with array", with_players(R"({"min":1,"max":2,"play_with":["phone"]})"), "expected value",
         R"("play_with":[)"},
        {"play_with capital", with_players(R"({"min":1,"max":2,"play_with":"Phone"})"),
         "unknown variant `Phone`, expected " + kPlayWithNames, R"("Phone")"},
        {"play_with unit not null", with_players(R"({"min":1,"max":2,"play_with":{"phone":1}})"),
         "invalid type: integer `1`, expected unit", R"("phone":1)"},
        {"play_with empty object", with_players(R"({"min":1,"max":2,"play_with":{}})"), "expected value",
         R"("play_with":{})"},
        {"play_with two keys", with_players(R"({"min":1,"max":2,"play_with":{"phone":null,"controller":null}})"),
         "expected value", R"("phone":null)"},
        {"price capital", R"({"id":"a","title":"A","players":[1,2],"price":"Free"})",
         "unknown variant `Free`, expected one of `free`, `pay_what_you_want`, `paid`", R"("Free")"},
        {"argument unknown", with_download(R"({"url":"u","sha256":"s","runtime":["r","u","s","e","both"]})"),
         "unknown variant `both`, expected `entry_point` or `game_directory`", R"("both")"},
        {"min 256", with_players(R"({"min":256,"max":2})"), "invalid value: integer `256`, expected u8", "256"},
        {"min -1", with_players(R"({"min":-1,"max":2})"), "invalid value: integer `-1`, expected u8", "-1"},
        {"min 2.0", with_players(R"({"min":2.0,"max":2})"), "invalid type: floating point `2.0`, expected u8",
         "2.0"},
        {"min 2e0", with_players(R"({"min":2e0,"max":2})"), "invalid type: floating point `2.0`, expected u8",
         "2e0"},
        {"min string", with_players(R"({"min":"2","max":2})"), "invalid type: string \"2\", expected u8",
         R"("min":"2")"},
        {"min true", with_players(R"({"min":true,"max":2})"), "invalid type: boolean `true`, expected u8", "true"},
        {"best 1.0", with_players(R"({"min":1,"max":2,"best":1.0})"),
         "invalid type: floating point `1.0`, expected u8", "1.0"},
        {"match_minutes too large", with(R"("match_minutes":4294967296)"),
         "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {"protocol string", with_integration(R"({"level":"planned","protocol":"1"})"),
         "invalid type: string \"1\", expected u32", R"("protocol":"1")"},
        {"protocol -1", with_integration(R"({"level":"planned","protocol":-1})"),
         "invalid value: integer `-1`, expected u32", "-1"},
        {"level capital", with_integration(R"({"level":"Certified"})"),
         "unknown variant `Certified`, expected one of `certified`, `integrated`, `adapter`, `planned`",
         R"("Certified")"},
        {"level absent", with_integration(R"({"protocol":1})"), "missing field `level`", R"({"protocol":1})"},
        {"level null", with_integration(R"({"level":null})"), "expected value", R"("level":n)"},
        {"title number", R"({"id":"a","title":5})", "invalid type: integer `5`, expected a string", "5"},
        {"players string", R"({"id":"a","title":"A","players":"x"})",
         "invalid type: string \"x\", expected struct Players", R"("x")"},
        {"entry is a number", "7", "invalid type: integer `7`, expected struct CatalogEntry", ""},
        {"unknown key in requirements", with(R"("requirements":{"os":"x"})"),
         "unknown field `os`, expected one of `disk_mb`, `ram_mb`, `cpu`, `gpu`", R"("os")"},
        {"unknown key in download", with_download(R"({"url":"u","sha256":"s","platform":"x"})"),
         "unknown field `platform`, expected one of `url`, `sha256`, `size_mb`, `entrypoint`, `runtime`",
         R"("platform")"},
        {"download only size", with_download(R"({"size_mb":1})"), "missing field `url`", R"({"size_mb":1})"},
        {"download only url", with_download(R"({"url":"u"})"), "missing field `sha256`", R"({"url":"u"})"},
        {"download sha256 twice", with_download(R"({"url":"u","sha256":"s","sha256":"s"})"),
         "duplicate field `sha256`", R"("s","sha256")"},
        {"runtime without entrypoint",
         with_download(R"({"url":"u","sha256":"s","runtime":{"id":"r","url":"u","sha256":"s"}})"),
         "missing field `entrypoint`", R"("sha256":"s"})"},
        {"runtime argument null", with_download(R"({"url":"u","sha256":"s","runtime":["r","u","s","e",null]})"),
         "expected value", R"("e",n)"},
        {"empty array", "[]", "invalid length 1, expected struct CatalogEntry with 19 elements", ""},
        {"players array of one", with_players("[2]"), "invalid length 1, expected struct Players with 5 elements",
         "[2]"},
        {"integration empty array", with_integration("[]"),
         "invalid length 0, expected struct Integration with 3 elements", "[]"},
        {"runtime array of three", with_download(R"({"url":"u","sha256":"s","runtime":["r","u","s"]})"),
         "invalid length 3, expected struct RuntimeDownload with 5 elements", R"(["r","u","s"])"},
        {"array of 8", R"([null,"a","A",null,null,[1,2],null,"free"])",
         "invalid length 8, expected struct CatalogEntry with 19 elements", ""},
        {"array of 20",
         R"([null,"a","A",null,null,[1,2],null,"free",["planned"],null,null,null,null,null,null,[],{},{},null,null])",
         "trailing characters", "{},{},null,n"},
        {"second value after", kMinimal + " {}", "trailing characters", kMinimal + " {"},
        {"byte-order mark", "\xEF\xBB\xBF" + kMinimal, "expected value", "\xEF"},
        {"unclosed", R"({"id":"a")", "EOF while parsing an object", ""},
        {"missing colon", R"({"id" "a"})", "expected `:`", R"({"id" ")"},
        {"trailing comma", R"({"id":"a",})", "trailing comma", R"(,})"},
        {"bad escape", R"({"id":"\q"})", "invalid escape", R"(\q)"},
        {"key not a string", R"({id:"a"})", "key must be a string", "{i"},
    };
    for (const auto& c : cases) {
        // The column is the 1-based place of the last character read. For the duplicate id,
        // `{"id":"a","id"` is 14 characters long, so column 14; `"id"` alone would match the first
        // key and give 5.
        const std::size_t column = c.until.empty() ? c.text.size() : c.text.find(c.until) + c.until.size();
        // Guards against a typing error in `until`. If the text is not found, the sum above has
        // merely wrapped around and is not used, since the assertion leaves the test. An empty
        // `until` is found at 0 and passes.
        ASSERT_NE(c.text.find(c.until), std::string::npos) << c.name;
        EXPECT_EQ(error_of(c.text), c.message + " at line 1 column " + std::to_string(column)) << c.name;
    }
    EXPECT_EQ(error_of(kMinimal + "\n\n  x"), "trailing characters at line 3 column 3");
    // On the third line `"title":` takes eight characters, which puts the 7 in column 9.
    EXPECT_EQ(error_of("{\n\"id\":\"a\",\n\"title\":7}"), "invalid type: integer `7`, expected a string at line 3 column 9");
}

// The other side of the refusals: spellings that differ from the plain object form yet must read,
// each in a block of its own.
TEST(CatalogEntryRead, AcceptedForms) {
    {
        auto e = CatalogEntry::read_json(with_players("[2,6]"));
        ASSERT_TRUE(e) << e.error().text();
        // Array form fills the fields in declaration order, so 2 is min and 6 is max; the three
        // fields left out keep their defaults.
        EXPECT_EQ(e->players, (Players{2, 6, std::nullopt, PlayWith::controller, std::nullopt}));
    }
    // An enum may be a plain name or an object whose single key is the name and whose value is
    // null. White space inside the object makes no difference.
    for (const char* form : {R"("phone")", R"({"phone":null})", R"( { "phone" : null } )"}) {
        auto e = CatalogEntry::read_json(with_players(std::string(R"({"min":1,"max":2,"play_with":)") + form + "}"));
        ASSERT_TRUE(e) << form << ": " << e.error().text();
        EXPECT_EQ(e->players.play_with, PlayWith::phone) << form;
    }
    {
        auto e = CatalogEntry::read_json(R"({"id":"a","title":"A","players":[1,2],"price":{"paid":null},)"
                                         R"("integration":{"level":{"adapter":null}}})");
        ASSERT_TRUE(e) << e.error().text();
        // The object form works for required enums too, at the top level and inside a nested
        // record.
        EXPECT_EQ(e->price, Price::paid);
        EXPECT_EQ(e->integration.level, IntegrationLevel::adapter);
    }
    {
        // Nulls on optional members read as nothing.
        auto e = CatalogEntry::read_json(
            with(R"("tagline":null,"requirements":null,"match_minutes":null,"$schema":null)"));
        ASSERT_TRUE(e) << e.error().text();
        EXPECT_EQ(e->tagline, std::nullopt);
        EXPECT_EQ(e->requirements, std::nullopt);
        EXPECT_EQ(e->match_minutes, std::nullopt);
    }
    {
        // 255 is the largest value the 8-bit fields take; 256 is among the refusals. The line
        // feed, tab, carriage return and space at the end are white space and so may follow the
        // entry.
        auto e = CatalogEntry::read_json(with_players(R"({"min":255,"max":255,"best":null})") + "\n\t\r ");
        ASSERT_TRUE(e) << e.error().text();
        EXPECT_EQ(e->players.min, 255);
        EXPECT_EQ(e->players.best, std::nullopt);
    }
    {
        auto e = CatalogEntry::read_json(with(R"("match_minutes":4294967295,"requirements":{})"));
        ASSERT_TRUE(e) << e.error().text();
        // The largest 32-bit value; one more is refused above.
        EXPECT_EQ(e->match_minutes, 4294967295u);
        // An empty object gives requirements that are present with nothing in them, unlike null,
        // which leaves the optional empty.
        EXPECT_EQ(e->requirements, Requirements{});
    }
    {
        // Later link wins; platform keys come out in byte order.
        auto e = CatalogEntry::read_json(with(
            R"("links":{"site":"https://one.example","site":"https://two.example"},)"
            R"("downloads":{"windows":{"url":"w","sha256":"1"},"linux":{"url":"l","sha256":"2"},)"
            R"("mac":{"url":"m","sha256":"3"},"windows":{"url":"w2","sha256":"4"}})"));
        ASSERT_TRUE(e) << e.error().text();
        // Repeated keys are allowed in maps such as links and downloads, while a repeated member
        // of a record is an error.
        EXPECT_EQ(e->links, (std::map<std::string, std::string>{{"site", "https://two.example"}}));
        std::vector<std::string> keys;
        for (const auto& [k, d] : e->downloads) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"linux", "mac", "windows"}));
        // The second "windows" object replaces the first completely.
        EXPECT_EQ(e->downloads.at("windows").url, "w2");
    }
    {
        // Escapes in keys and names are decoded before matching.
        auto e = CatalogEntry::read_json(R"({"\u0069d":"a","title":"A","players":[1,2],"price":"fr\u0065e",)"
                                         R"("integration":["planned"]})");
        ASSERT_TRUE(e) << e.error().text();
        EXPECT_EQ(e->id, "a");
    }
    {
        // The shortest array form; optional members may be null in place.
        auto e = CatalogEntry::read_json(R"([null,"a","A",null,null,[1,2],null,"free",["certified"]])");
        // Nine elements reach up to integration, the last required field; the ten after it are
        // optional or have defaults. `["certified"]` is shortened in the same way. Validation
        // would ask for a protocol at this level, but the reader does not.
        ASSERT_TRUE(e) << e.error().text();
        EXPECT_EQ(e->integration.level, IntegrationLevel::certified);
    }
    {
        auto e = CatalogEntry::read_json(
            with_download(R"({"url":"u","sha256":"s","runtime":["r","u","s","e"]})"));
        ASSERT_TRUE(e) << e.error().text();
        const auto& rt = e->downloads.at("linux").runtime;
        ASSERT_TRUE(rt);
        // Four elements leave out the fifth field, the argument, which falls back to its default.
        // A null in that place is refused, as shown above.
        EXPECT_EQ(rt->argument, RuntimeArgument::entry_point);
        EXPECT_EQ(rt->entrypoint, "e");
    }
    {
        auto e = CatalogEntry::read_json(with_download(
            R"({"url":"u","sha256":"s","runtime":{"id":"r","url":"u","sha256":"s","entrypoint":"e","argument":"game_directory"}})"));
        ASSERT_TRUE(e) << e.error().text();
        // Uses the value that is not the default, so the check would notice if the member were
        // read but dropped.
        EXPECT_EQ(e->downloads.at("linux").runtime->argument, RuntimeArgument::game_directory);
    }
    {
        auto e = CatalogEntry::read_json(with_download(R"({"url":"u","sha256":"s","runtime":null})"));
        ASSERT_TRUE(e) << e.error().text();
        // The braces follow the member order of Download: url, sha256, size_mb, entrypoint,
        // runtime. A null runtime equals one that was never given.
        EXPECT_EQ(e->downloads.at("linux"), (Download{"u", "s", std::nullopt, std::nullopt, std::nullopt}));
    }
}

// Entries are read one by one from an array the test walks itself. This works only if each read
// stops right behind its entry and leaves the comma or the bracket to the scanner's own calls.
TEST(CatalogEntryRead, FromAScannerInsideALargerDocument) {
    const std::string text = "[" + kMinimal + "," + with(R"("tagline":"t")") + "]";
    velvary::json::Scanner sc(text);
    ASSERT_TRUE(sc.begin_array());
    std::vector<CatalogEntry> read;
    for (;;) {
        // Two answers in one: the outer result says whether the scan succeeded, the inner bool
        // whether another element follows.
        auto more = sc.next_element();
        ASSERT_TRUE(more);
        if (!*more) break;
        auto e = CatalogEntry::read_json(sc);
        ASSERT_TRUE(e) << e.error().text();
        read.push_back(std::move(*e));
    }
    EXPECT_TRUE(sc.finish());
    ASSERT_EQ(read.size(), 2u);
    // The second entry is the one with a tagline, which shows that nothing of the first was read
    // again and that the order is kept.
    EXPECT_EQ(read[1].tagline, "t");

    // Positions count from the start of the scanner's text, not from the entry: the space in front
    // is column 1, and the closing brace, where the missing title is noticed, is column 11.
    velvary::json::Scanner bad(R"( {"id":"a"} )");
    auto e = CatalogEntry::read_json(bad);
    // Leaves the test if the entry was read, because error() below needs a failed result.
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "missing field `title` at line 1 column 11");
}

TEST(PublishedCatalogRead, Documents) {
    {
        // The line feed after the document is white space and must not count as trailing
        // characters.
        auto p = PublishedCatalog::read_json(R"({"schema":1,"revision":"r7","games":[]})" "\n");
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_EQ(p->schema, 1u);
        EXPECT_EQ(p->revision, "r7");
        EXPECT_TRUE(p->games.empty());
    }
    {
        auto p = PublishedCatalog::read_json(R"({"schema":1,"revision":"r","games":[)" + kMinimal + "," +
                                             with(R"("tagline":"t")") + "]}");
        // Two games, so the comma between entries and the handover from one to the next are both
        // covered.
        ASSERT_TRUE(p) << p.error().text();
        ASSERT_EQ(p->games.size(), 2u);
        EXPECT_EQ(p->games[1].tagline, "t");
    }
    // The document's own key is `schema` while an entry's is `$schema`, and neither stands in for
    // the other. A fault inside a game keeps its place in the whole document: the "[" of games is
    // column 36 and the ten characters of `{"id":"a"}` end at 46.
    const std::vector<Refusal> cases = {
        {"dollar schema", R"({"$schema":"x"})",
         "unknown field `$schema`, expected one of `schema`, `revision`, `games` at line 1 column 10"},
        {"schema string", R"({"schema":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {"games absent", R"({"schema":1,"revision":"r"})", "missing field `games` at line 1 column 27"},
        {"one bad game", R"({"schema":1,"revision":"r","games":[{"id":"a"}]})",
         "missing field `title` at line 1 column 46"},
        {"second value", R"({"schema":1,"revision":"r","games":[]} [])", "trailing characters at line 1 column 40"},
        {"short array", R"([1,"r"])", "invalid length 2, expected struct PublishedCatalog with 3 elements at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto p = PublishedCatalog::read_json(c.text);
        EXPECT_EQ(p ? std::string("(read)") : p.error().text(), c.error) << c.name;
    }
}

// The same text goes through both readers and the results must be equal in every field. It has
// repeated tags, which are kept, and a download in array form whose third element is size_mb.
TEST(CatalogEntryFromValue, ReadsTheSameFormat) {
    auto parsed = velvary::json::parse(with(R"("tags":["x","x"],"downloads":{"linux":["u","s",3]})"));
    ASSERT_TRUE(parsed);
    auto from_value = CatalogEntry::from_json_value(*parsed);
    auto from_text = CatalogEntry::read_json(with(R"("tags":["x","x"],"downloads":{"linux":["u","s",3]})"));
    ASSERT_TRUE(from_value) << from_value.error().text();
    ASSERT_TRUE(from_text);
    EXPECT_EQ(*from_value, *from_text);
}

// Lists where reading a parsed value departs from text mode, next to faults that read the same in
// both. Only messages are compared, because a parsed value no longer knows where it stood in the
// text.
TEST(CatalogEntryFromValue, Differences) {
    struct Case {
        std::string name;
        std::string text;  // parsed first, then read as a value
        std::string error;  // empty: reads
    };
    // Members are visited in byte order, so `{"zz":1,"id":7}` fails on id before the unknown key
    // is met, while "Title" comes before "id" because capitals sort first. Missing members are
    // still reported in declaration order. A repeated key counts once with its last value, so a
    // bad earlier link does no harm and an enum object with "phone" twice has a single key. Enums
    // of a wrong kind get a message about their type instead of "expected value", and an array
    // that is too long has its own wording.
    const std::vector<Case> cases = {
        {"repeated key uses the last", R"({"id":"a","id":"b","title":"A","players":[1,2],"price":"free",)"
                                       R"("integration":["planned"]})",
         ""},
        // byte order of keys: "integration" < "players" < "price" < "title"
        {"first faulty in key order", R"({"title":5,"price":"Free","players":"x","id":"a","integration":[]})",
         "invalid length 0, expected struct Integration with 3 elements"},
        {"unknown key judged in key order", R"({"zz":1,"id":7})", "invalid type: integer `7`, expected a string"},
        {"unknown key", R"({"Title":1,"id":"a"})", "unknown field `Title`, expected " + kEntryKeys},
        {"missing in member order", R"({"price":"free","id":"a"})", "missing field `title`"},
        {"array too long", with_players("[1,2,null,\"phone\",1,9]"), "invalid length 6, expected fewer elements in array"},
        {"array too short", with_players("[1]"), "invalid length 1, expected struct Players with 5 elements"},
        {"enum empty object", with_players(R"({"min":1,"max":2,"play_with":{}})"),
         "invalid value: map, expected map with a single key"},
        {"enum two keys", with_players(R"({"min":1,"max":2,"play_with":{"phone":null,"controller":null}})"),
         "invalid value: map, expected map with a single key"},
        {"enum one key twice", with_players(R"({"min":1,"max":2,"play_with":{"phone":null,"phone":null}})"), ""},
        {"enum null", with_players(R"({"min":1,"max":2,"play_with":null})"),
         "invalid type: null, expected string or map"},
        {"enum number", with_players(R"({"min":1,"max":2,"play_with":3})"),
         "invalid type: integer `3`, expected string or map"},
        {"enum unit not null", with_players(R"({"min":1,"max":2,"play_with":{"phone":1}})"),
         "invalid type: integer `1`, expected unit"},
        {"enum unit an empty object", with_players(R"({"min":1,"max":2,"play_with":{"phone":{}}})"),
         "invalid type: map, expected unit"},
        {"enum unknown name", with_players(R"({"min":1,"max":2,"play_with":"Phone"})"),
         "unknown variant `Phone`, expected " + kPlayWithNames},
        {"u8 out of range", with_players(R"({"min":300,"max":2})"), "invalid value: integer `300`, expected u8"},
        {"u8 negative", with_players(R"({"min":-3,"max":2})"), "invalid value: integer `-3`, expected u8"},
        {"u8 float", with_players(R"({"min":2.0,"max":2})"), "invalid type: floating point `2.0`, expected u8"},
        {"tags null", with(R"("tags":null)"), "invalid type: null, expected a sequence"},
        {"map key repeated, the earlier value bad", with(R"("links":{"a":1,"a":"https://a.example"})"), ""},
        {"map values judged in key order", with(R"("links":{"b":1,"a":2})"),
         "invalid type: integer `2`, expected a string"},
        {"not a record", "true", "invalid type: boolean `true`, expected struct CatalogEntry"},
    };
    for (const auto& c : cases) {
        auto parsed = velvary::json::parse(c.text);
        // Every text here is valid JSON, so a failure after this point comes from the entry reader
        // and not from the parser.
        ASSERT_TRUE(parsed) << c.name;
        auto e = CatalogEntry::from_json_value(*parsed);
        if (c.error.empty()) {
            EXPECT_TRUE(e) << c.name << ": " << e.error().text();
        } else {
            // Must come before error() is called; a case that reads by mistake ends the whole test
            // here, with its name.
            ASSERT_FALSE(e) << c.name;
            EXPECT_EQ(e.error().text(), c.error) << c.name;
            EXPECT_FALSE(e.error().has_position()) << c.name;
        }
    }
    // The first case above only shows that a repeated id reads; this one shows that the last value
    // is the one kept.
    auto parsed = velvary::json::parse(R"({"id":"a","id":"b","title":"A","players":[1,2],"price":"free",)"
                                       R"("integration":["planned"]})");
    EXPECT_EQ(CatalogEntry::from_json_value(*parsed)->id, "b");
}
