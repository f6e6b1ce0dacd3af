// Reading a whole file never throws: what is not a regular file, or cannot
// be read, is an error value with the system's reason.
#include "velvary/platform/read_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <sys/stat.h>

#include "support/desktop.hpp"

namespace velvary::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, OnlyARegularFileIsRead) {
    testing::TempFolder dir;
    const fs::path file = dir.path() / "file.json";
    // The length is given because the text holds a NUL byte, at which a plain literal would end.
    // It has seven bytes, the NUL included.
    std::ofstream(file, std::ios::binary) << std::string("[1,\0 2]", 7);
    const fs::path empty = dir.path() / "empty";
    std::ofstream(empty).close();
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir.path() / "link";
    fs::create_symlink(file, link);

    EXPECT_EQ(read_whole_file(file), std::string("[1,\0 2]", 7));
    // A symbolic link is followed, and what it points to decides whether the path is a regular
    // file.
    EXPECT_EQ(read_whole_file(link), std::string("[1,\0 2]", 7));
    EXPECT_EQ(read_whole_file(empty), "");
    // The limit is inclusive: seven bytes pass a limit of 7, and the same file is refused below
    // with a limit of 6.
    EXPECT_EQ(read_whole_file(file, 7), std::string("[1,\0 2]", 7));

    // missing is what is_missing_file() must say of the error. It holds for ENOENT and also for
    // ENOTDIR, where the path runs through a regular file, but not for something that exists and
    // is refused.
    struct Case {
        fs::path path;
        std::optional<std::size_t> limit;
        Error error;
        bool missing;
    };
    const std::string d = dir.path().string();
    const std::vector<Case> cases = {
        {dir.path() / "none", std::nullopt, os_error(ENOENT, d + "/none"), true},
        {dir.path() / "none" / "deeper", std::nullopt, os_error(ENOENT, d + "/none/deeper"), true},
        {file / "below", std::nullopt, os_error(ENOTDIR, d + "/file.json/below"), true},
        {dir.path(), std::nullopt, os_error(EISDIR, d), false},
        // Opened without waiting for a writer, then refused.
        {fifo, std::nullopt, invalid_input(d + "/fifo: not a regular file"), false},
        {"/dev/null", std::nullopt, invalid_input("/dev/null: not a regular file"), false},
        {file, 6, invalid_data(d + "/file.json: larger than 6 bytes"), false},
    };
    for (const auto& c : cases) {
        auto read = read_whole_file(c.path, c.limit);
        ASSERT_FALSE(read) << c.path;
        // Whole errors are compared, so the path in each message counts as well as the kind and
        // the code.
        EXPECT_EQ(read.error(), c.error) << c.path;
        EXPECT_EQ(is_missing_file(read.error()), c.missing) << c.path;
    }
}

}  // namespace
}  // namespace velvary::platform
