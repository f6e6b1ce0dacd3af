// Playtest builds: the form checks their entries pass before anything
// touches the disk, and their own install area.

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "support.hpp"
#include "test_server.hpp"
#include "velvary/installer/playtest.hpp"

using namespace velvary;
using namespace velvary::installer;
using namespace velvary::installer::test;

namespace {

// An entry that passes the form check as it stands; the cases below each spoil one part of it. Its
// digest is 64 capital A's, so the plain case also shows that upper-case hexadecimal is accepted.
catalog::CatalogEntry build(std::string id = "quiz") {
    catalog::Download d;
    d.url = "https://127.0.0.1/quiz.zip";
    d.sha256 = std::string(64, 'A');
    d.entrypoint = "bin/Game.exe";
    return entry_with(std::move(id), d);
}

// A runtime that passes too. Cases that need a bad one change a single member of this copy before
// attaching it, so the message they expect points at that member.
catalog::RuntimeDownload runtime() {
    catalog::RuntimeDownload rt;
    rt.id = "love";
    rt.url = "https://127.0.0.1/love.zip";
    rt.sha256 = std::string(64, 'b');
    rt.entrypoint = "love.exe";
    return rt;
}

// Each case edits a valid entry and compares the problem text exactly; an empty optional means the
// entry is accepted. The build's own digest and its runtime's digest give different texts, so the
// message tells which one to correct.
TEST(PlaytestForm, WhatReachesTheDisk) {
    const std::string id = "the build's id is not kebab-case";
    const std::string digest = "the build's sha256 is not 64 hexadecimal digits";
    const std::string entrypoint = "the build's entrypoint is not a relative path inside its archive";
    const struct {
        const char* name;
        std::function<void(catalog::CatalogEntry&)> change;
        std::optional<std::string> problem;
    } cases[] = {
        {"a plain build", [](auto&) {}, std::nullopt},
        {"with a runtime", [](auto& e) { e.downloads.at(kOwnPlatform).runtime = runtime(); }, std::nullopt},
        {"id with a capital", [](auto& e) { e.id = "Quiz"; }, id},
        {"id with a dot", [](auto& e) { e.id = ".."; }, id},
        {"id with a slash", [](auto& e) { e.id = "a/b"; }, id},
        {"short digest", [](auto& e) { e.downloads.at(kOwnPlatform).sha256 = std::string(63, 'a'); }, digest},
        {"digest with a g", [](auto& e) { e.downloads.at(kOwnPlatform).sha256 = "g" + std::string(63, 'a'); }, digest},
        {"plain http", [](auto& e) { e.downloads.at(kOwnPlatform).url = "http://127.0.0.1/quiz.zip"; },
         "the build's download is not an https address"},
        {"entrypoint outside", [](auto& e) { e.downloads.at(kOwnPlatform).entrypoint = "../../bin/sh"; }, entrypoint},
        {"absolute entrypoint", [](auto& e) { e.downloads.at(kOwnPlatform).entrypoint = "/bin/sh"; }, entrypoint},
        {"runtime id", [](auto& e) { auto rt = runtime(); rt.id = "../x"; e.downloads.at(kOwnPlatform).runtime = rt; },
         "the build's runtime id is not kebab-case"},
        {"runtime digest", [](auto& e) { auto rt = runtime(); rt.sha256 = "x"; e.downloads.at(kOwnPlatform).runtime = rt; },
         "the build's runtime sha256 is not 64 hexadecimal digits"},
        {"runtime http", [](auto& e) { auto rt = runtime(); rt.url = "http://h/l.zip"; e.downloads.at(kOwnPlatform).runtime = rt; },
         "the build's runtime download is not an https address"},
        {"runtime entrypoint", [](auto& e) { auto rt = runtime(); rt.entrypoint = "../l.exe"; e.downloads.at(kOwnPlatform).runtime = rt; },
         "the build's runtime entrypoint is not a relative path inside its archive"},
        {"no download for this host", [](auto& e) { e.downloads = {{kOtherPlatform, e.downloads.at(kOwnPlatform)}}; },
         "the build has no download for this platform"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so a change made by one cannot carry into the next.
        auto entry = build();
        c.change(entry);
        EXPECT_EQ(playtest_form_problem(entry), c.problem) << c.name;
    }
}

TEST(PlaytestInstall, GoesBelowItsOwnArea) {
    TempDir tmp;
    TrustedServer https(tmp.path());
    TestServer& server = https.server();
    const std::string zip = build_archive(ArchiveKind::zip, {dir_item("bin/"), file_item("bin/Game.exe", "MZ-test", 0755)});
    server.serve("/quiz.zip", Response{.body = zip});
    auto entry = build();
    // A reference into the entry's own map: setting the URL and digest through it changes what
    // gets installed.
    auto& d = entry.downloads.at(kOwnPlatform);
    d.url = server.url("/quiz.zip");
    d.sha256 = sha256_hex(zip);
    // The entry's digest goes to upper case while the served bytes hash to lower case, so
    // verification has to ignore case and the directory checked below must still use the
    // lower-case form. The cast keeps the argument in the range toupper requires.
    for (char& c : d.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const fs::path install = tmp.path() / "games";
    const auto installed = install_playtest_build(entry, install, nullptr, with_http());
    // Stops here on failure, since the lines below dereference the result.
    ASSERT_TRUE(installed) << install_error_display(installed.error());
    // Install root, .playtests, build id, then digest: two archives under the same id get separate
    // directories.
    EXPECT_EQ(installed->dir, install / ".playtests" / "quiz" / sha256_hex(zip));
    EXPECT_EQ(read_file(installed->entry), "MZ-test");
    // The released version's place stays free.
    EXPECT_FALSE(fs::exists(install / "quiz"));
}

}  // namespace
