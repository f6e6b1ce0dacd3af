#include "velvary/platform/foreground.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace velvary::platform {

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(text).str();
}

std::optional<pid_t> parse_pid(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc{} || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

class NullProbe final : public ForegroundProbe {
public:
    std::optional<ForegroundProcess> foreground() override { return std::nullopt; }
    std::vector<pid_t> chain(pid_t pid) override { return {pid}; }
};

class FileProbe final : public ForegroundProbe {
public:
    FileProbe(std::filesystem::path pid_file, std::filesystem::path proc_root)
        : pid_file_(std::move(pid_file)), proc_root_(std::move(proc_root)) {}

    std::optional<ForegroundProcess> foreground() override {
        auto text = read_small_file(pid_file_);
        if (!text) {
            return std::nullopt;
        }
        auto pid = parse_pid(*text);
        if (!pid) {
            return std::nullopt;
        }
        return ForegroundProcess{*pid, process_image_path(*pid, proc_root_)};
    }

    std::vector<pid_t> chain(pid_t pid) override { return process_chain(pid, proc_root_); }

private:
    std::filesystem::path pid_file_;
    std::filesystem::path proc_root_;
};

}  // namespace

std::unique_ptr<ForegroundProbe> null_foreground_probe() { return std::make_unique<NullProbe>(); }

std::unique_ptr<ForegroundProbe> file_foreground_probe(std::filesystem::path pid_file,
                                                       std::filesystem::path proc_root) {
    return std::make_unique<FileProbe>(std::move(pid_file), std::move(proc_root));
}

std::optional<pid_t> parent_from_stat(std::string_view stat) {
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and
    // parentheses, so the fields start after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = stat.substr(close + 1);
    std::istringstream fields{std::string(rest)};
    std::string state;
    std::string ppid;
    if (!(fields >> state >> ppid)) {
        return std::nullopt;
    }
    pid_t parent = 0;
    auto [end, ec] = std::from_chars(ppid.data(), ppid.data() + ppid.size(), parent);
    if (ec != std::errc{} || end != ppid.data() + ppid.size() || parent < 0) {
        return std::nullopt;
    }
    return parent;
}

std::vector<pid_t> process_chain(pid_t pid, const std::filesystem::path& proc_root, std::size_t max_ancestors) {
    std::vector<pid_t> chain{pid};
    while (chain.size() < max_ancestors + 1) {
        auto stat = read_small_file(proc_root / std::to_string(chain.back()) / "stat");
        if (!stat) {
            break;
        }
        auto parent = parent_from_stat(*stat);
        if (!parent || *parent == 0 || std::ranges::find(chain, *parent) != chain.end()) {
            break;
        }
        chain.push_back(*parent);
    }
    return chain;
}

std::filesystem::path process_image_path(pid_t pid, const std::filesystem::path& proc_root) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(proc_root / std::to_string(pid) / "exe", ec);
    if (ec) {
        return {};
    }
    return target;
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return canonical;
}

}  // namespace velvary::platform
