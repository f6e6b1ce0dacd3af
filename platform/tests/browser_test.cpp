// The host-browser opener with a stand-in xdg-open on PATH that records the
// address it was given.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/desktop.hpp"
#include "velvary/platform/browser.hpp"

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// PATH for the duration of a test.
class PathFor {
public:
    explicit PathFor(const fs::path& dir) {
        if (const char* path = std::getenv("PATH")) old_ = path;
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~PathFor() {
        if (old_) ::setenv("PATH", old_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HostBrowser, AnAllowedAddressGoesToXdgOpenAndNothingElseDoes) {
    TempFolder folder;
    const fs::path bin = folder.path() / "bin";
    fs::create_directories(bin);
    const fs::path log = folder.path() / "opened";
    // The address arrives as one argument, quotes and all.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    PathFor path(bin.string() + ":/usr/bin:/bin");

    ASSERT_TRUE(open_in_host_browser(host_lobby_recovery_url()));
    const std::string play = std::string(cloud_play_page) + "#desktop=" + std::string(32, 'a') + "&port=7913&platform=linux";
    ASSERT_TRUE(open_in_host_browser(play));
    EXPECT_TRUE(testing::wait_for([&] {
        return read_text(log) == "1|http://127.0.0.1:7913/host/lobby?recovery=1\n1|" + play + "\n" ||
               read_text(log) == "1|" + play + "\n1|http://127.0.0.1:7913/host/lobby?recovery=1\n";
    })) << read_text(log);

    for (const std::string url : {"http://127.0.0.1:7913/a", "https://example.org/", "'; touch /tmp/x; '", ""}) {
        auto refused = open_in_host_browser(url);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().message, "not an address Velvary opens");
    }
}

TEST(HostBrowser, WithoutXdgOpenItIsAnError) {
    TempFolder folder;
    PathFor path(folder.path());
    auto opened = open_in_host_browser(host_lobby_url());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().describe().find("xdg-open"), std::string::npos) << opened.error().describe();
}

}  // namespace
}  // namespace velvary::platform
