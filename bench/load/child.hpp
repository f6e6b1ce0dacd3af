#pragma once
// A program the load tool starts and measures: the daemon or the relay, each
// with its output in files of a temporary directory, ended when dropped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../common/temp_dir.hpp"

namespace velvary::bench {


struct ChildSpec {
    std::string program;
    std::vector<std::string> args;
    // Set on top of this process's environment, after every VELVARY_*
    // variable of ours was dropped.
    std::vector<std::pair<std::string, std::string>> env;
    std::filesystem::path dir;  // working directory; output goes to dir/out.log and dir/err.log
};

class Child {
public:
    explicit Child(ChildSpec spec);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    std::string output() const;
    std::string errors() const;
    // The first match's group 1 in the output, once it appears.
    std::optional<std::string> wait_output(const std::regex& pattern, std::chrono::milliseconds timeout);
    // CPU time of every thread, in nanoseconds (user and system).
    std::uint64_t cpu_ns() const;

private:
    ChildSpec spec_;
    pid_t pid_ = -1;
};

// The CPU time this process's threads have used, in nanoseconds.
std::uint64_t own_cpu_ns();

}  // namespace velvary::bench
