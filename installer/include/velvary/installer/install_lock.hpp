#pragma once
// One lock per install directory for the whole process, so two installs of
// the same directory run one after the other and the second finds the
// first one's result. Installs block while they hold it: they run on a
// worker of their own, never on the daemon's strand.

#include <filesystem>
#include <memory>
#include <mutex>

namespace velvary::installer {

// The lock of `dir` (compared as a path, letter case significant), made on
// first use and never dropped.
std::shared_ptr<std::mutex> install_lock(const std::filesystem::path& dir);

}  // namespace velvary::installer
