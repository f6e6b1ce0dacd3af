/*
 * Holds one optional CA file path for the whole process; a mutex guards it and readers get copies.
 */
#include "velvary/net/trust.hpp"

#include <mutex>

namespace velvary::net {

namespace {

struct Trust {
    std::mutex mutex;
    std::optional<std::string> file;
};

Trust& trust() {
    static Trust value;
    return value;
}

}  // namespace

void set_tls_ca_file(std::optional<std::string> file) {
    // An empty path is stored as nullopt, like none given.
    if (file && file->empty()) file.reset();
    Trust& t = trust();
    std::lock_guard lock(t.mutex);
    t.file = std::move(file);
}

std::optional<std::string> tls_ca_file() {
    Trust& t = trust();
    std::lock_guard lock(t.mutex);
    return t.file;
}

}  // namespace velvary::net
