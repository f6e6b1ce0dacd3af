#pragma once
// Files of the web app compiled into the program at build time.

#include <optional>
#include <span>
#include <string_view>

namespace velvary::local_web {

struct EmbeddedFile {
    std::string_view name;  // for example "web/site.css" or "fonts/Bungee-Regular.ttf"
    std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_files();

// The bytes of the file of that name; none for an unknown name.
std::optional<std::string_view> embedded_file(std::string_view name);

}  // namespace velvary::local_web
