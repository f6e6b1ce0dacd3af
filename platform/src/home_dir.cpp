#include "velvary/platform/home_dir.hpp"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velvary::platform {

namespace {

bool absolute(std::optional<std::string_view> text) { return text && text->starts_with('/'); }

std::optional<std::string> passwd_home_of(uid_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (err != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

}  // namespace

HomeDir home_dir_from(std::optional<std::string_view> home_variable, std::optional<std::string_view> passwd_home,
                      uid_t uid) {
    if (absolute(home_variable)) return std::filesystem::path(*home_variable);
    if (absolute(passwd_home)) return std::filesystem::path(*passwd_home);
    const std::string home = !home_variable           ? std::string("HOME is not set")
                             : home_variable->empty() ? std::string("HOME is empty")
                                                      : fmt::format("HOME is not an absolute path ({})", *home_variable);
    return std::unexpected(
        fmt::format("no home folder: {} and the password database names none for user {}", home, uid));
}

HomeDir home_dir(std::optional<std::string_view> home_variable) {
    // The password database is asked only when HOME does not do.
    if (absolute(home_variable)) return std::filesystem::path(*home_variable);
    const uid_t uid = ::getuid();
    const auto passwd_home = passwd_home_of(uid);
    return home_dir_from(home_variable, passwd_home ? std::optional<std::string_view>(*passwd_home) : std::nullopt, uid);
}

std::expected<std::filesystem::path, std::string> xdg_data_home(std::optional<std::string_view> xdg_data_home_variable,
                                                                const HomeDir& home) {
    if (absolute(xdg_data_home_variable)) return std::filesystem::path(*xdg_data_home_variable);
    if (!home) return std::unexpected(home.error());
    return *home / ".local" / "share";
}

}  // namespace velvary::platform
