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

catalog::CatalogEntry build(std::string id = "quiz") {
    catalog::Download d;
    d.url = "https://127.0.0.1/quiz.zip";
    d.sha256 = std::string(64, 'A');
    d.entrypoint = "bin/Game.exe";
    return entry_with(std::move(id), d);
}

catalog::RuntimeDownload runtime() {
    catalog::RuntimeDownload rt;
    rt.id = "love";
    rt.url = "https://127.0.0.1/love.zip";
    rt.sha256 = std::string(64, 'b');
    rt.entrypoint = "love.exe";
    return rt;
}

TEST(PlaytestForm, WhatReachesTheDisk) {
    const struct {
        const char* name;
        std::function<void(catalog::CatalogEntry&)> change;
        bool ok;
    } cases[] = {
        {"a plain build", [](auto&) {}, true},
        {"with a runtime", [](auto& e) { e.downloads.at(kOwnPlatform).runtime = runtime(); }, true},
        {"id with a capital", [](auto& e) { e.id = "Quiz"; }, false},
        {"id with a dot", [](auto& e) { e.id = ".."; }, false},
        {"id with a slash", [](auto& e) { e.id = "a/b"; }, false},
        {"short digest", [](auto& e) { e.downloads.at(kOwnPlatform).sha256 = std::string(63, 'a'); }, false},
        {"digest with a g", [](auto& e) { e.downloads.at(kOwnPlatform).sha256 = "g" + std::string(63, 'a'); }, false},
        {"plain http", [](auto& e) { e.downloads.at(kOwnPlatform).url = "http://127.0.0.1/quiz.zip"; }, false},
        {"entrypoint outside", [](auto& e) { e.downloads.at(kOwnPlatform).entrypoint = "../../bin/sh"; }, false},
        {"absolute entrypoint", [](auto& e) { e.downloads.at(kOwnPlatform).entrypoint = "/bin/sh"; }, false},
        {"runtime id", [](auto& e) { auto rt = runtime(); rt.id = "../x"; e.downloads.at(kOwnPlatform).runtime = rt; }, false},
        {"runtime digest", [](auto& e) { auto rt = runtime(); rt.sha256 = "x"; e.downloads.at(kOwnPlatform).runtime = rt; }, false},
        {"runtime http", [](auto& e) { auto rt = runtime(); rt.url = "http://h/l.zip"; e.downloads.at(kOwnPlatform).runtime = rt; }, false},
        {"runtime entrypoint", [](auto& e) { auto rt = runtime(); rt.entrypoint = "../l.exe"; e.downloads.at(kOwnPlatform).runtime = rt; }, false},
        {"no download for this host", [](auto& e) { e.downloads = {{kOtherPlatform, e.downloads.at(kOwnPlatform)}}; }, false},
    };
    for (const auto& c : cases) {
        auto entry = build();
        c.change(entry);
        EXPECT_EQ(playtest_form_ok(entry), c.ok) << c.name;
    }
}

TEST(PlaytestInstall, GoesBelowItsOwnArea) {
    TempDir tmp;
    const TlsMaterial tls = make_tls_material();
    write_file(tmp.path() / "ca.pem", tls.ca_pem);
    CertFile trusted(tmp.path() / "ca.pem");
    TestServer server(&tls);
    const std::string zip = build_archive(ArchiveKind::zip, {dir_item("bin/"), file_item("bin/Game.exe", "MZ-test", 0755)});
    server.serve("/quiz.zip", Response{.body = zip});
    auto entry = build();
    auto& d = entry.downloads.at(kOwnPlatform);
    d.url = server.url("/quiz.zip");
    d.sha256 = sha256_hex(zip);
    for (char& c : d.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const fs::path install = tmp.path() / "games";
    const auto installed = install_playtest_build(entry, install, nullptr, with_http());
    ASSERT_TRUE(installed) << install_error_display(installed.error());
    EXPECT_EQ(installed->dir, install / ".playtests" / "quiz" / sha256_hex(zip));
    EXPECT_EQ(read_file(installed->entry), "MZ-test");
    // The released version's place stays free.
    EXPECT_FALSE(fs::exists(install / "quiz"));
}

}  // namespace
