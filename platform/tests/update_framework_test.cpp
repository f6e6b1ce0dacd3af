// The update framework's stand-in: releases from a folder, installation from
// install.json, nothing downloaded or applied that does not check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include "release_signing.hpp"
#include "velvary/platform/update_framework.hpp"

namespace velvary::platform {
namespace {

using testing_support::publish;
using testing_support::ThrowAwayKey;
using testing_support::write_file;
using testing_support::write_installation;
using testing_support::write_release_list;

// A file that cannot be opened reads as an empty text, so a comparison with expected content fails
// rather than throws. Binary mode keeps the bytes exactly as stored.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FolderFeed : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time apart. The
        // removal that follows clears what an interrupted run with the same id may have left.
        root_ = fs::temp_directory_path() / ("velvary-feed-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        feed_ = root_ / "feed";
        package_ = root_ / "package";
        fs::create_directories(feed_);
        fs::create_directories(package_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Stands in for the archive reader: the package's bytes become one file.
    static std::expected<void, std::string> unpack(const fs::path& package, const fs::path& into) {
        // The package's content decides the outcome: a test publishes bytes that begin with
        // "broken" to make unpacking fail after the hash and signature have passed.
        const std::string bytes = read_text(package);
        if (bytes.starts_with("broken")) return std::unexpected(std::string("damaged archive"));
        write_file(into / "payload", bytes);
        return {};
    }

    // The caller must check for null. ASSERT_TRUE cannot be used here because it returns without a
    // value, so a failure is recorded with EXPECT_TRUE and null is handed back.
    std::shared_ptr<UpdateManager> manager() {
        auto made = folder_update_manager(feed_.string(), package_, {unpack, {}});
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? *made : nullptr;
    }

    fs::path root_, feed_, package_;
    ThrowAwayKey key_;
};

TEST_F(FolderFeed, AProgramWithoutInstallFileIsNoInstallation) {
    auto made = folder_update_manager(feed_.string(), package_);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "not an installation (" + (package_ / "install.json").string() + " is missing)");

    // Eight base64 characters carry at most six bytes, so this key is too short whatever it holds.
    // The file now exists, which moves the refusal from the missing file to the key.
    write_file(package_ / "install.json", R"({"version":"1.0.0","public_key":"c2hvcnQ="})");
    made = folder_update_manager(feed_.string(), package_);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("public_key is not a 32-byte Ed25519 key"), std::string::npos) << made.error();

    write_installation(package_, "1.0.0", key_, true);
    ASSERT_TRUE(folder_update_manager(feed_.string(), package_));
    EXPECT_TRUE((*folder_update_manager(feed_.string(), package_))->is_portable());
}

TEST_F(FolderFeed, TheSettingNamesTheFeed) {
    write_installation(package_, "1.0.0", key_);
    // The third member is left out, and the address in the first does not serve as a feed in its
    // place.
    auto made = new_update_manager({"https://velvary.example/releases/velvary", true}, package_);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "no release feed on this platform (VELVARY_TEST_UPDATE_FEED is not set)");
    // Not an installation comes first, feed or not.
    fs::remove(package_ / "install.json");
    made = new_update_manager({"", true}, package_);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("not an installation")) << made.error();

    // The installation is put back so that the empty setting is what the next call fails on.
    write_installation(package_, "1.0.0", key_);
    // Set but empty is not set.
    made = new_update_manager({"", true, ""}, package_);
    ASSERT_FALSE(made);
    // The feed has no releases.json yet when the manager is made. The list is written afterwards
    // and still found, so it must be read at the check and not at construction.
    made = new_update_manager({"", true, feed_.string()}, package_);
    ASSERT_TRUE(made);
    write_release_list(feed_, {publish(feed_, key_, "1.1.0", "new")});
    auto found = (*made)->check_for_updates();
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "1.1.0");
}

TEST_F(FolderFeed, CheckFindsTheNewestNewerRelease) {
    write_installation(package_, "1.2.0", key_);
    auto updates = manager();
    ASSERT_TRUE(updates);

    // A feed without a list is an error, not the same as having no update.
    auto missing = updates->check_for_updates();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read " + (feed_ / "releases.json").string());

    write_file(feed_ / "releases.json", "[]");
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether a newer release exists. An empty list is a check that worked and found nothing.
    ASSERT_TRUE(updates->check_for_updates());
    EXPECT_FALSE(*updates->check_for_updates());

    // The installed version is 1.2.0, so 1.1.9 is lower and 1.2.0 is equal. Neither is offered: a
    // release has to be strictly newer.
    write_release_list(feed_, {publish(feed_, key_, "1.1.9", "old"), publish(feed_, key_, "1.2.0", "same")});
    ASSERT_TRUE(updates->check_for_updates());
    EXPECT_FALSE(*updates->check_for_updates());

    // Pre-releases count; the highest version wins whatever the list order.
    write_release_list(feed_, {publish(feed_, key_, "1.3.0-beta.1", "b"), publish(feed_, key_, "1.10.0", "t"),
                               publish(feed_, key_, "1.9.0", "n")});
    // Compared part by part as numbers, 10 beats 9, although text order would put 1.9.0 above
    // 1.10.0. The winner stands in the middle of the list, so taking the first or the last entry
    // would fail here.
    auto newest = updates->check_for_updates();
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ((*newest)->version, "1.10.0");

    // One bad entry fails the whole check instead of being skipped. The digest is malformed as
    // well, but the package name is what gets reported.
    write_file(feed_ / "releases.json", R"([{"version":"2.0.0","file":"../elsewhere","sha256":"00","signature":""}])");
    auto refused = updates->check_for_updates();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("bad package name ../elsewhere"), std::string::npos) << refused.error();
}

// Follows one release through download_update, pending_update and apply_after_exit. The refused
// downloads come first, so that the checks for "nothing pending" run before a good package has
// been stored.
TEST_F(FolderFeed, OnlyAPackageThatChecksIsDownloadedAndApplied) {
    write_installation(package_, "1.0.0", key_);
    auto updates = manager();
    ASSERT_TRUE(updates);
    EXPECT_FALSE(updates->pending_update());

    const Release good = publish(feed_, key_, "1.1.0", "the new package");

    // The feed's file and the signature stay as published; only the digest in the entry differs
    // from the package's bytes.
    Release tampered = good;
    tampered.sha256 = testing_support::sha256_hex("something else");
    EXPECT_EQ(updates->download_update(tampered).error(), "package of 1.1.0 does not match its SHA-256");

    // The bytes are those of the good package, so the digest matches and only the key is wrong. It
    // also means that `good` still fits the feed after this second publish of 1.1.0.
    ThrowAwayKey stranger;
    Release foreign = publish(feed_, stranger, "1.1.0", "the new package");
    EXPECT_EQ(updates->download_update(foreign).error(), "signature of 1.1.0 does not check");

    // A signed release of another version cannot be passed off as this one.
    const Release older = publish(feed_, key_, "1.0.5", "older package");
    // File and digest both belong to the 1.0.5 package and agree with each other. Only the version
    // was altered, so this is refused only as long as the signature covers the version.
    Release relabelled = older;
    relabelled.version = "9.0.0";
    relabelled.file = older.file;
    EXPECT_EQ(updates->download_update(relabelled).error(), "signature of 9.0.0 does not check");
    EXPECT_FALSE(updates->pending_update());
    EXPECT_FALSE(fs::exists(package_ / "packages" / "pending.json"));

    ASSERT_TRUE(updates->download_update(good));
    ASSERT_EQ(updates->pending_update(), good);
    // Not laid out as version folders: nothing is written beside the package.
    EXPECT_EQ(updates->apply_after_exit(good, {true, true, {"7913"}}).error(),
              (root_ / "current").string() + " does not name package: not an installation of version folders");
    EXPECT_FALSE(fs::exists(root_ / "1.1.0"));
    // The link is the only thing that changes between the refused call and the next one, which
    // succeeds with the same arguments.
    ASSERT_TRUE(switch_current_link(root_, "package"));
    ASSERT_TRUE(updates->apply_after_exit(good, {true, true, {"7913"}}));
    // Unpacked beside the running version, which `current` no longer names.
    EXPECT_EQ(read_text(root_ / "1.1.0" / "payload"), "the new package");
    EXPECT_EQ(current_link(root_), "1.1.0");
    // The record is compared as exact text: keys in alphabetical order and no spaces. `folder` and
    // `package` are full paths, while `previous` is the bare folder name that `current` held
    // before the switch.
    EXPECT_EQ(read_text(package_ / "packages" / "apply.json"),
              R"({"args":["7913"],"folder":")" + (root_ / "1.1.0").string() + R"(","package":")" +
                  (package_ / "packages" / "velvary-1.1.0.pkg").string() +
                  R"(","previous":"package","restart":true,"silent":true,"version":"1.1.0"})");
    // The record lies in the folder of the version that was running, not in the new one, so it is
    // read back from package_.
    auto applied = read_applied_update(package_);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->folder, (root_ / "1.1.0").string());
    EXPECT_EQ(applied->args, std::vector<std::string>{"7913"});
    // Only the rename's result is ever seen: no temporary link or folder is left.
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        EXPECT_NE(entry.path().filename(), "current.tmp");
    }
    // An existing link is replaced, here from 1.1.0 back to the running folder. That also leaves
    // the damaged package as the only reason for the refusal below.
    ASSERT_TRUE(switch_current_link(root_, "package"));
    EXPECT_EQ(current_link(root_), "package");

    // Changed after the download: neither pending nor applied.
    fs::remove(package_ / "packages" / "apply.json");
    // One letter changes case and the length stays the same, so comparing sizes would miss it and
    // only the digest shows the change.
    write_file(package_ / "packages" / "velvary-1.1.0.pkg", "the new packagE");
    // The same call returned the release earlier, so the stored package is hashed again here and
    // the pending record alone is not enough.
    EXPECT_FALSE(updates->pending_update());
    EXPECT_EQ(updates->apply_after_exit(good, {}).error(), "package of 1.1.0 does not match its SHA-256");
    EXPECT_FALSE(fs::exists(package_ / "packages" / "apply.json"));
}

TEST_F(FolderFeed, APackageThatDoesNotUnpackLeavesTheInstallationAsItWas) {
    write_installation(package_, "1.0.0", key_);
    auto updates = manager();
    ASSERT_TRUE(updates);
    ASSERT_TRUE(switch_current_link(root_, "package"));
    // An earlier attempt's folder of the same version is replaced, not kept.
    fs::create_directories(root_ / "1.1.0");
    write_file(root_ / "1.1.0" / "stale", "from before");

    // The digest and signature are made over these broken bytes, so the download succeeds and the
    // damage first shows when the package is unpacked.
    const Release broken = publish(feed_, key_, "1.1.0", "broken package");
    ASSERT_TRUE(updates->download_update(broken));
    EXPECT_EQ(updates->apply_after_exit(broken, {}).error(), "cannot unpack 1.1.0: damaged archive");
    // The link and the record are touched only after unpacking has succeeded, so a failure leaves
    // the running version in place.
    EXPECT_EQ(current_link(root_), "package");
    EXPECT_FALSE(fs::exists(package_ / "packages" / "apply.json"));

    // The same version is published with other bytes, and the same manager downloads and applies
    // it: the failed attempt does not block a later one.
    const Release good = publish(feed_, key_, "1.1.0", "the new package");
    ASSERT_TRUE(updates->download_update(good));
    ASSERT_TRUE(updates->apply_after_exit(good, {}));
    EXPECT_EQ(current_link(root_), "1.1.0");
    EXPECT_FALSE(fs::exists(root_ / "1.1.0" / "stale"));
    EXPECT_EQ(read_text(root_ / "1.1.0" / "payload"), "the new package");
}

TEST(UpdateVersions, Ordering) {
    // The number is the expected sign. Missing parts count as zero ("1.0" equals "1.0.0"), a
    // pre-release ranks below its release, a part that is not a number ranks above one that is
    // ("1.0.x" over "1.0.1"), and an empty version is below 0.0.1.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"1.0.0", "1.0.0", 0},       {"1.0.1", "1.0.0", 1},        {"1.10.0", "1.9.0", 1},
        {"1.0", "1.0.0", 0},         {"1.0.0-beta", "1.0.0", -1},  {"1.0.0-beta.2", "1.0.0-beta.1", 1},
        {"2.0.0-rc.1", "1.9.9", 1},  {"1.0.x", "1.0.1", 1},        {"", "0.0.1", -1},
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
        // The swapped pair must give the exact opposite, so the result has to be -1, 0 or 1 and
        // not just any negative or positive number.
        EXPECT_EQ(compare_versions(b, a), -expected) << b << " vs " << a;
    }
}

TEST(UpdateReleaseList, RefusesWhatCouldLeaveTheFeed) {
    // Sixty-four lower-case hex digits are a well-formed digest, so the entries below that use it
    // are refused for their other fault.
    const std::string hash(64, 'a');
    // An empty signature is accepted here, because reading the list checks only its form; the
    // signature is checked at download.
    EXPECT_TRUE(read_release_list(R"([{"version":"1","file":"p.pkg","sha256":")" + hash + R"(","signature":""}])"));
    // In order: a slash in the file name, "..", a path in the version, a short digest, an
    // upper-case digest, no version, and an object instead of a list. The version matters as much
    // as the file name because applying creates a folder named after it.
    for (const std::string& bad : std::vector<std::string>{R"([{"version":"1","file":"a/b","sha256":")" + hash + R"(","signature":""}])",
                                  R"([{"version":"1","file":"..","sha256":")" + hash + R"(","signature":""}])",
                                  R"([{"version":"../1","file":"p","sha256":")" + hash + R"(","signature":""}])",
                                  R"([{"version":"1","file":"p","sha256":"ABC","signature":""}])",
                                  R"([{"version":"1","file":"p","sha256":")" + std::string(64, 'A') +
                                      R"(","signature":""}])",
                                  R"([{"file":"p","sha256":")" + hash + R"(","signature":""}])", R"({})"}) {
        EXPECT_FALSE(read_release_list(bad)) << bad;
    }
}

}  // namespace
}  // namespace velvary::platform
