#pragma once
// The process's environment as it was when the program started: each
// program takes this copy once, reads its configuration record from it and
// hands the values down. Nothing else in the product looks at a variable.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::platform {

class Environment {
public:
    Environment() = default;
    explicit Environment(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

    // The copy of the running process's variables; called once per program.
    static Environment of_process();

    // Nothing when unset; set but empty is the empty text.
    std::optional<std::string> get(std::string_view name) const;
    // The same as a C string that lives as long as this copy.
    const char* raw(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace velvary::platform
