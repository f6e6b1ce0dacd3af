// The home folder the per-user default locations lie under: HOME, else the
// password database, else a clear error; and the XDG data folder under it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "velvary/platform/home_dir.hpp"

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;

TEST(HomeDir, FromHomeThenThePasswordDatabase) {
    // HOME is used only when it is an absolute path; unset, empty and relative values fall through
    // to the password entry. A relative password entry counts as none. The error then tells which
    // of the three was wrong with HOME, and the 7 passed as user id shows up only in that text.
    const struct {
        std::optional<std::string_view> home;
        std::optional<std::string_view> passwd;
        HomeDir expected;
    } cases[] = {
        {"/home/host", "/home/db", fs::path("/home/host")},
        {std::nullopt, "/home/db", fs::path("/home/db")},
        {"", "/home/db", fs::path("/home/db")},
        {"relative", "/home/db", fs::path("/home/db")},
        {std::nullopt, std::nullopt,
         std::unexpected(std::string("no home folder: HOME is not set and the password database names none for user 7"))},
        {"", std::nullopt,
         std::unexpected(std::string("no home folder: HOME is empty and the password database names none for user 7"))},
        {"rel", "also-relative",
         std::unexpected(std::string(
             "no home folder: HOME is not an absolute path (rel) and the password database names none for user 7"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home_dir_from(c.home, c.passwd, 7), c.expected)
            << c.home.value_or("-") << " " << c.passwd.value_or("-");
    }
}

TEST(HomeDir, WithoutHomeTheRealUsersEntry) {
    // The expected folder is read from the same database entry for the real user, so the test
    // holds on any account that has one.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(home_dir(std::nullopt), fs::path(user->pw_dir));
    EXPECT_EQ(home_dir("relative"), fs::path(user->pw_dir));
    EXPECT_EQ(home_dir("/elsewhere"), fs::path("/elsewhere"));
}

TEST(HomeDir, XdgDataFolder) {
    const HomeDir home = fs::path("/h");
    // A home folder that could not be found is passed on as an error only when it is needed: an
    // absolute XDG value succeeds without it, while an unset one returns the same error text
    // unchanged.
    const HomeDir homeless = std::unexpected(std::string("no home folder: why"));
    EXPECT_EQ(xdg_data_home("/x", home), fs::path("/x"));
    EXPECT_EQ(xdg_data_home("/x", homeless), fs::path("/x"));
    EXPECT_EQ(xdg_data_home(std::nullopt, home), fs::path("/h/.local/share"));
    EXPECT_EQ(xdg_data_home("", home), fs::path("/h/.local/share"));
    // A relative value is ignored, like an empty one, and not joined to the home folder.
    EXPECT_EQ(xdg_data_home("x", home), fs::path("/h/.local/share"));
    EXPECT_EQ(xdg_data_home(std::nullopt, homeless).error(), "no home folder: why");
}

}  // namespace
}  // namespace velvary::platform
