/*
 * Checks the catalogue rules by comparing whole problem lists, so the wording, order and number of
 * messages all matter. The rule cases start from valid_entry, which breaks no rule, and change
 * only a few fields, so whatever the list then holds comes from that change. Small helpers build
 * the inputs, among them PNG bytes and their base64 text with sizes just inside or just outside a
 * limit. Further tests cover the PNG decoder, archive paths and the rules for a list of hosted
 * entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velvary/catalog/validate.hpp"

using namespace velvary::catalog;

namespace {

// Sixty-four hex digits, just what the sha256 rule asks for, so a download built with it fails
// only for what a case changes.
const std::string kSha(64, 'a');

// The baseline for the rule cases. It has to stay free of problems, because each expected list
// names only what the case's own edit causes; the "valid" case guards this.
CatalogEntry valid_entry() {
    CatalogEntry e;
    e.id = "fizz-rally";
    e.title = "Fizz Rally";
    e.players = Players{1, 4, std::nullopt, PlayWith::controller, std::nullopt};
    e.price = Price::free;
    e.integration.level = IntegrationLevel::planned;
    return e;
}

// Leaving out the entrypoint is fine for a plain file, but a URL ending in an archive name then
// gives the "entrypoint required" problem.
Download download(std::string url, std::optional<std::string> entrypoint = std::nullopt) {
    Download d;
    d.url = std::move(url);
    d.sha256 = kSha;
    d.entrypoint = std::move(entrypoint);
    return d;
}

RuntimeDownload runtime() { return RuntimeDownload{"love-11", "https://r.example/rt.zip", kSha, "bin/run", {}}; }

// Packs three bytes at a time into 24 bits and cuts them into four 6-bit indexes. Bytes missing
// from the last group count as zero and show as '='. The single byte 0x89 gives n = 0x890000,
// indexes 34 and 16, and so "iQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        // The shift binds tighter than &, so this takes the top six bits of the 24.
        out.push_back(alphabet[n >> 18 & 63]);
        out.push_back(alphabet[n >> 12 & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? alphabet[n & 63] : '=');
    }
    return out;
}

// A PNG signature and IHDR head of the given size, padded to `total` bytes.
std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height, std::size_t total = 33) {
    // Eight signature bytes, the chunk length 13 and the chunk name take 16 bytes; width and
    // height bring it to 24. The default total of 33 leaves room for the 13 bytes of IHDR data and
    // its 4-byte checksum.
    std::vector<std::uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        // Most significant byte first, as PNG stores numbers: 1025 becomes 0, 0, 4, 1.
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // The rest stays zero, checksum included, and the accepted cases pass with it. A total below
    // 24 would cut into the sizes.
    b.resize(total, 0);
    return b;
}

std::string png_uri(std::uint32_t width, std::uint32_t height, std::size_t total = 33) {
    return "data:image/png;base64," + base64(png(width, height, total));
}

// Starts from a default Players, so it replaces the baseline's play_with and optional counts as
// well. Use it before setting best or min_phones, not after.
Players players(std::uint8_t min, std::uint8_t max) {
    Players p;
    p.min = min;
    p.max = max;
    return p;
}

// One row of the rule table: an edit to a fresh valid entry and the exact problems it must give,
// in order. An empty list means the edit is allowed.
struct Case {
    std::string name;
    std::function<void(CatalogEntry&)> change;
    std::vector<std::string> problems;
    // Passed on as the last argument of validate_catalog_entry. It matters for paid games, where
    // the same entry is judged differently when hosted.
    bool hosted = false;
};

}  // namespace

TEST(ValidateCatalogEntry, Rules) {
    // Shared by the art cases: the message is the same whichever limit or format rule was broken,
    // and only the field name in front differs.
    const std::string art = "must be an https URL or PNG data URI (up to 256 KiB and 1024\u00D71024)";
    const std::vector<Case> cases = {
        {"valid", [](CatalogEntry&) {}, {}},
        {"empty id", [](CatalogEntry& e) { e.id = ""; }, {"id must be lowercase kebab-case"}},
        {"upper-case id", [](CatalogEntry& e) { e.id = "Fizz"; },
         {"id must be lowercase kebab-case"}},
        {"id with blank", [](CatalogEntry& e) { e.id = "fizz rally"; },
         {"id must be lowercase kebab-case"}},
        {"id with underscore", [](CatalogEntry& e) { e.id = "fizz_rally"; },
         {"id must be lowercase kebab-case"}},
        {"id with non-ASCII letter", [](CatalogEntry& e) { e.id = "f\u00e9e"; },
         {"id must be lowercase kebab-case"}},
        {"lone dash", [](CatalogEntry& e) { e.id = "-"; }, {}},
        {"odd dashes", [](CatalogEntry& e) { e.id = "-a--9-"; }, {}},
        {"blank title", [](CatalogEntry& e) { e.title = " \t\n"; }, {"title must not be empty"}},
        {"unicode blank title", [](CatalogEntry& e) { e.title = "\u3000\u00a0\u2028"; }, {"title must not be empty"}},
        {"title with a word", [](CatalogEntry& e) { e.title = "\u3000x "; }, {}},
        {"min zero", [](CatalogEntry& e) { e.players.min = 0; }, {"players.min must be >= 1"}},
        {"max below min", [](CatalogEntry& e) { e.players = players(3, 2); }, {"players.max must be >= players.min"}},
        {"best outside",
         [](CatalogEntry& e) {
             // With min 3 and max 2 no number can lie in the range, so best is reported as well: 3
             // is not below min but is above max. One broken rule doesn't silence the next.
             e.players = players(3, 2);
             e.players.best = 3;
         },
         {"players.max must be >= players.min", "players.best must be within min..=max"}},
        {"best zero with min zero",
         [](CatalogEntry& e) {
             // best is measured against min as given, not against the lowest legal min. Since 0
             // lies within 0 to 4, only the min rule speaks.
             e.players.min = 0;
             e.players.best = 0;
         },
         {"players.min must be >= 1"}},
        {"phones with either",
         [](CatalogEntry& e) {
             // An either-or play_with counts as using phones, and 2 lies within 1 to 4, so neither
             // phone rule applies.
             e.players.play_with = PlayWith::controller_or_phone;
             e.players.min_phones = 2;
         },
         {}},
        {"phones with controllers", [](CatalogEntry& e) { e.players.min_phones = 2; },
         {"players.min_phones needs a play_with that uses phones"}},
        {"phones zero",
         [](CatalogEntry& e) {
             // The play_with is right here, which leaves the lower bound as the only rule broken.
             e.players.play_with = PlayWith::phone;
             e.players.min_phones = 0;
         },
         {"players.min_phones must be within 1..=max"}},
        {"phones above max",
         [](CatalogEntry& e) {
             // The baseline allows 4 players with controllers, so 5 phones break both the range
             // rule and the play_with rule, reported in that order.
             e.players.min_phones = 5;
         },
         {"players.min_phones must be within 1..=max", "players.min_phones needs a play_with that uses phones"}},
        {"certified bare", [](CatalogEntry& e) { e.integration.level = IntegrationLevel::certified; },
         {"certified entries must state integration.protocol",
          "certified entries must state integration.certified_with"}},
        {"certified whole", [](CatalogEntry& e) { e.integration = {IntegrationLevel::certified, 1, "kit 2"}; }, {}},
        {"integrated bare", [](CatalogEntry& e) { e.integration.level = IntegrationLevel::integrated; },
         {"integrated entries must state integration.protocol"}},
        {"integrated naming certification",
         [](CatalogEntry& e) { e.integration = {IntegrationLevel::integrated, 1, "kit 2"}; }, {}},
        {"adapter claiming", [](CatalogEntry& e) { e.integration = {IntegrationLevel::adapter, {}, "kit"}; },
         {"only certified entries may claim certified_with"}},
        {"planned claiming", [](CatalogEntry& e) { e.integration.certified_with = ""; },
         {"only certified entries may claim certified_with"}},
        {"good downloads",
         [](CatalogEntry& e) {
             // Only the .tar.gz needs its entrypoint. Neither .exe nor plain .tar counts as a
             // supported archive, so the other two pass without one.
             e.downloads["linux"] = download("https://d.example/fizz.tar.gz", "fizz/run");
             e.downloads["windows"] = download("https://d.example/fizz.exe");
             e.downloads["mac"] = download("https://d.example/fizz.tar");
             // 32 + 32 = 64 characters in mixed case: capital hex digits are accepted.
             e.downloads["mac"].sha256 = std::string(32, 'A') + std::string(32, 'f');
         },
         {}},
        {"unknown platform over http", [](CatalogEntry& e) { e.downloads["amiga"] = download("http://d.example/x"); },
         {"unknown download platform 'amiga' (use linux/windows/mac)", "amiga download url must be https"}},
        {"short sha", [](CatalogEntry& e) {
             e.downloads["linux"] = download("https://d.example/x");
             e.downloads["linux"].sha256 = std::string(63, 'a');
         },
         {"linux sha256 must be 64 hex chars"}},
        {"long sha", [](CatalogEntry& e) {
             e.downloads["linux"] = download("https://d.example/x");
             e.downloads["linux"].sha256 = std::string(65, 'a');
         },
         {"linux sha256 must be 64 hex chars"}},
        {"sha beyond f", [](CatalogEntry& e) {
             // The length is right at 63 + 1, so this fails on the letter alone.
             e.downloads["linux"] = download("https://d.example/x");
             e.downloads["linux"].sha256 = std::string(63, 'a') + "g";
         },
         {"linux sha256 must be 64 hex chars"}},
        {"archive in capitals without entrypoint",
         [](CatalogEntry& e) { e.downloads["linux"] = download("https://d.example/FIZZ.TAR.GZ"); },
         {"linux download is an archive \u2014 entrypoint required (which file inside it to run)"}},
        {"archive with empty entrypoint",
         [](CatalogEntry& e) { e.downloads["windows"] = download("https://d.example/f.zip", ""); },
         {"windows download is an archive \u2014 entrypoint required (which file inside it to run)",
          "windows entrypoint must be a relative path within the archive"}},
        {"query after archive name",
         [](CatalogEntry& e) { e.downloads["windows"] = download("https://d.example/f.zip?x=1"); }, {}},
        {"entrypoint with dot piece",
         [](CatalogEntry& e) { e.downloads["linux"] = download("https://d.example/f.tgz", "./run"); },
         {"linux entrypoint must be a relative path within the archive"}},
        {"entrypoint with backslash",
         [](CatalogEntry& e) { e.downloads["linux"] = download("https://d.example/f.tgz", "bin\\run"); },
         {"linux entrypoint must be a relative path within the archive"}},
        {"bad runtime",
         [](CatalogEntry& e) {
             // The outer download is sound, so all four messages come from the runtime: a capital
             // in the id, http, a one-character hash and an absolute entrypoint.
             auto d = download("https://d.example/f.tgz", "game.love");
             d.runtime = RuntimeDownload{"Love", "http://r.example", "x", "/abs", {}};
             e.downloads["linux"] = d;
         },
         {"runtime id must be lowercase kebab-case", "runtime url must be https", "runtime sha256 must be 64 hex chars",
          "runtime entrypoint must be a relative path within the archive"}},
        {"good runtime",
         [](CatalogEntry& e) {
             auto d = download("https://d.example/f.tgz", "game.love");
             d.runtime = runtime();
             e.downloads["linux"] = d;
         },
         {}},
        {"downloads in key order",
         [](CatalogEntry& e) {
             // Inserted in the opposite order to the expected messages, to show that problems
             // follow the platform key and not insertion.
             e.downloads["windows"] = download("http://w");
             e.downloads["linux"] = download("http://l");
         },
         {"linux download url must be https", "windows download url must be https"}},
        {"paid with download and no links, local",
         [](CatalogEntry& e) {
             // Locally a download breaks one rule for paid games and doesn't count as a place of
             // sale either, hence two messages.
             e.price = Price::paid;
             e.downloads["linux"] = download("https://d.example/x");
         },
         {"paid games use links (stores), never direct downloads", "paid games must link to where they're sold"}},
        {"paid with download and no links, hosted",
         [](CatalogEntry& e) {
             // The same entry as in the local case above. When hosted, a download is allowed for a
             // paid game and stands in for the link; the next case shows that with neither, the
             // link is still asked for.
             e.price = Price::paid;
             e.downloads["linux"] = download("https://d.example/x");
         },
         {},
         true},
        {"paid without anything, hosted", [](CatalogEntry& e) { e.price = Price::paid; },
         {"paid games must link to where they're sold"}, true},
        {"paid with a store link",
         [](CatalogEntry& e) {
             e.price = Price::paid;
             e.links["store"] = "https://store.example/fizz";
         },
         {}},
        {"pay what you want has no rule", [](CatalogEntry& e) { e.price = Price::pay_what_you_want; }, {}},
        {"insecure links in name order",
         [](CatalogEntry& e) {
             e.links["zeta"] = "http://z.example";
             e.links["alpha"] = "HTTPS://a.example";
             e.links["mid"] = "https://";
         },
         {"link 'HTTPS://a.example' must be https", "link 'http://z.example' must be https"}},
        {"art of every kind",
         [](CatalogEntry& e) {
             // Both limits are inclusive: sides of exactly 1024 and data of exactly 262144 bytes,
             // which is 256 KiB.
             e.cover = png_uri(1024, 1024);
             e.icon = "https://art.example/icon.png";
             e.screenshot = png_uri(1, 1, 262144);
         },
         {}},
        {"bad art, all three",
         [](CatalogEntry& e) {
             // Each field fails for a different reason: one pixel too wide, a media type other
             // than PNG, and a capital in the scheme.
             e.cover = png_uri(1025, 10);
             e.icon = "data:image/jpeg;base64," + base64(png(1, 1));
             e.screenshot = "Data:image/png;base64," + base64(png(1, 1));
         },
         {"cover " + art, "icon " + art, "screenshot " + art}},
        {"everything at once",
         [](CatalogEntry& e) {
             // Pins the order between rule groups: id, title, players, integration, downloads,
             // price, links, art. Some messages are absent on purpose: max 0 is not below min 0,
             // and a paid game with a link, even an insecure one, has stated where it is sold. An
             // empty cover counts as given, so it is checked and refused.
             e.id = "X";
             e.title = "";
             e.players = players(0, 0);
             e.players.min_phones = 1;
             e.integration.level = IntegrationLevel::integrated;
             e.downloads["linux"] = download("ftp://x");
             e.price = Price::paid;
             e.links["a"] = "http://a";
             e.cover = "";
         },
         {"id must be lowercase kebab-case", "title must not be empty",
          "players.min must be >= 1", "players.min_phones must be within 1..=max",
          "players.min_phones needs a play_with that uses phones", "integrated entries must state integration.protocol",
          "linux download url must be https", "paid games use links (stores), never direct downloads",
          "link 'http://a' must be https", "cover " + art}},
    };
    for (const auto& c : cases) {
        CatalogEntry e = valid_entry();
        c.change(e);
        // The file name is built from the changed id, so it matches even when the id itself is bad
        // and adds no message of its own.
        EXPECT_EQ(validate_catalog_entry(e, e.id + ".json", c.hosted), c.problems) << c.name;
    }
    // The file name is compared with the id byte for byte.
    const std::vector<std::pair<std::string, std::vector<std::string>>> names = {
        {"fizz-rally.json", {}},
        {"a.json", {"filename must be fizz-rally.json"}},
        {"Fizz-Rally.json", {"filename must be fizz-rally.json"}},
        {"fizz-rally.JSON", {"filename must be fizz-rally.json"}},
        {"", {"filename must be fizz-rally.json"}},
    };
    for (const auto& [name, problems] : names) {
        EXPECT_EQ(validate_local_catalog_entry(valid_entry(), name), problems) << name;
    }
    // The expected file name comes from the id as it stands, even an invalid one, and its message
    // follows those of the other rules.
    CatalogEntry bad = valid_entry();
    bad.id = "B";
    EXPECT_EQ(validate_local_catalog_entry(bad, "a.json"),
              (std::vector<std::string>{"id must be lowercase kebab-case", "filename must be B.json"}));
}

// Exercises decode_png_data_uri directly, with texts that each break one thing where possible, and
// checks that a good one gives back its bytes.
TEST(ValidateCatalogEntry, PngDataUris) {
    struct Png {
        std::string name;
        std::string text;
        bool accepted;
    };
    // 262144 bytes are 87381 groups of three and one byte over, which makes 87382 × 4 = 349528
    // characters. The extra "A" goes one past that, and also follows the fill.
    std::string too_long = "data:image/png;base64," + base64(png(1, 1, 262144)) + "A";
    // 34 bytes are eleven full groups and one byte, so the last group is "AA==" for a zero byte.
    std::string padded_bits = "data:image/png;base64," + base64(png(1, 1, 34));  // ends in "=="
    // Third from the end is the second character of that group. Its upper two bits finish the byte
    // and its lower four carry nothing; 'B' has value 1, so it sets one of those four.
    padded_bits[padded_bits.size() - 3] = 'B';  // a set bit below the last byte
    std::string bad_signature = "data:image/png;base64," + base64([] {
                                    auto b = png(4, 4);
                                    b[1] = 'Q';
                                    return b;
                                }());
    std::string no_ihdr = "data:image/png;base64," + base64([] {
                              auto b = png(4, 4);
                              // Index 12 follows the 8 signature bytes and the 4 length bytes, so
                              // this alters the first letter of the chunk name.
                              b[12] = 'i';
                              return b;
                          }());
    // The row one byte over encodes to as many characters as the largest allowed, because 262145
    // bytes also fill 87382 groups; only the decoded size can tell them apart. The white space and
    // url-safe rows replace characters rather than add them, so their length stays right and only
    // the alphabet is at fault.
    const std::vector<Png> cases = {
        {"smallest", png_uri(1, 1), true},
        {"largest sides", png_uri(1024, 1024), true},
        {"largest data", png_uri(3, 3, 262144), true},
        {"data one byte over", png_uri(3, 3, 262145), false},
        {"payload one character over", too_long, false},
        {"too wide", png_uri(1025, 1), false},
        {"too tall", png_uri(1, 1025), false},
        {"zero width", png_uri(0, 1), false},
        {"32 bytes", png_uri(1, 1, 32), false},
        {"unused bits set", padded_bits, false},
        {"white space", "data:image/png;base64, " + base64(png(1, 1)).substr(1), false},
        {"missing fill", png_uri(1, 1, 34).substr(0, png_uri(1, 1, 34).size() - 2), false},
        {"url-safe alphabet", "data:image/png;base64,-_" + base64(png(1, 1)).substr(2), false},
        {"bad signature", bad_signature, false},
        {"no IHDR", no_ihdr, false},
        {"prefix alone", "data:image/png;base64,", false},
        {"prefix in capitals", "data:image/PNG;base64," + base64(png(1, 1)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_png_data_uri(c.text).has_value(), c.accepted) << c.name;
    }
    // Forty bytes leave one over after thirteen groups, so this also proves that the fill adds no
    // bytes to the result and the trailing zeros survive.
    EXPECT_EQ(*decode_png_data_uri(png_uri(7, 9, 40)), png(7, 9, 40));
}

TEST(ValidateCatalogEntry, ArchivePaths) {
    // The path is judged piece by piece between slashes: empty pieces, "." and ".." are refused,
    // so "a/../b" fails even though it would stay inside. "..x" is an ordinary name. A backslash
    // or colon anywhere is refused too.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"run", true},       {"bin/run", true},  {"..x/run", true}, {"a/b/c.exe", true}, {"", false},
        {"/run", false},     {"run/", false},    {"a//b", false},   {"./run", false},    {"a/../b", false},
        {"..", false},       {"a\\b", false},    {"c:run", false},  {"a/./b", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(is_relative_archive_path(path), ok) << path;

    // Only the end of the whole URL counts, in any letter case. A query after ".zip" therefore
    // hides the archive, and ".tar" or ".gz" alone is not enough.
    const std::vector<std::pair<std::string, bool>> archives = {
        {"https://d.example/a.zip", true},  {"https://d.example/a.ZIP", true}, {"https://d.example/a.tgz", true},
        {"https://d.example/a.Tar.Gz", true}, {"https://d.example/a.tar", false}, {"https://d.example/a.gz", false},
        {"https://d.example/a.zip?dl=1", false}, {"https://d.example/a.exe", false},
    };
    for (const auto& [url, ok] : archives) EXPECT_EQ(is_supported_archive(Download{url, kSha, {}, {}, {}}), ok) << url;
}

TEST(CheckHostedEntry, ListRules) {
    auto game = [](std::string id) {
        CatalogEntry e = valid_entry();
        e.id = std::move(id);
        return e;
    };
    // A list without problems gives nullopt, not an empty list.
    EXPECT_EQ(check_hosted_entry(std::vector<CatalogEntry>{}), std::nullopt);
    EXPECT_EQ(check_hosted_entry(std::vector<CatalogEntry>{game("a"), game("b")}), std::nullopt);
    // The first "a" is accepted and only its repeat is reported, so two equal ids give one
    // message.
    EXPECT_EQ(check_hosted_entry(std::vector<CatalogEntry>{game("a"), game("b"), game("a")}),
              (Problems{"a: duplicate or protected hosted entry"}));
    // Appears once in the list, so the message is for the protected id and not for a duplicate.
    EXPECT_EQ(check_hosted_entry(std::vector<CatalogEntry>{game("lobby")}),
              (Problems{"lobby: duplicate or protected hosted entry"}));
    // A protected id does not join the seen ids, so a later one is reported again, once each.
    auto bundled = game("c");
    bundled.bundled = "yes";
    // The two entries named c give one message between them; demo-game occurs once and is reported
    // as a protected id.
    EXPECT_EQ(check_hosted_entry(std::vector<CatalogEntry>{bundled, game("c"), game("demo-game")}),
              (Problems{"c: duplicate or protected hosted entry", "demo-game: duplicate or protected hosted entry"}));
    auto plain = game("d");
    plain.downloads["linux"] = download("http://d.example/x");
    plain.downloads["windows"] = download("http://d.example/y");
    plain.title = " ";
    // The entry's own rules are reported first, then one hosted message for each insecure
    // download. That message names the game but not the platform, so two downloads give the same
    // text twice.
    EXPECT_EQ(check_hosted_entry(std::vector<CatalogEntry>{plain}),
              (Problems{"title must not be empty", "linux download url must be https",
                        "windows download url must be https", "d: hosted downloads must use HTTPS",
                        "d: hosted downloads must use HTTPS"}));
}
