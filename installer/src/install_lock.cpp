/*
 * Hands out one mutex per directory path, shared process-wide; a table entry is never removed, so
 * later callers get the same one.
 */
#include "velvary/installer/install_lock.hpp"

#include <map>

namespace velvary::installer {

std::shared_ptr<std::mutex> install_lock(const std::filesystem::path& dir) {
    static std::mutex table_mutex;
    static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> table;
    std::lock_guard guard(table_mutex);
    auto& slot = table[dir];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

}  // namespace velvary::installer
