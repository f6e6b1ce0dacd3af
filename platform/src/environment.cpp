#include "velvary/platform/environment.hpp"

#include <unistd.h>

namespace velvary::platform {

Environment Environment::of_process() {
    std::map<std::string, std::string, std::less<>> values;
    for (char** entry = ::environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        // The first of a name given twice is the one getenv(3) would return.
        values.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return Environment(std::move(values));
}

std::optional<std::string> Environment::get(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

const char* Environment::raw(std::string_view name) const {
    auto found = values_.find(name);
    return found == values_.end() ? nullptr : found->second.c_str();
}

}  // namespace velvary::platform
