/*
 * Hands the arguments after the program name to run_entry and returns its exit code.
 */
#include <string>
#include <vector>

#include "velvary/daemon/startup/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return velvary::daemon::run_entry(args);
}
