#pragma once
// Every file the daemon and the launcher read whole goes through here. A
// stream over a folder throws from deep inside the library on its first read
// and ends the process; here a folder, a FIFO, a device or a failed read is an
// error value the caller decides about.

#include "velvary/platform/error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace velvary::platform {

// The bytes of the regular file at `path`. Errors: the system's, as
// os_error(code, "<path>") ("<path>: No such file or directory"; a folder is
// EISDIR); another kind of file (a FIFO, a socket, a device) is invalid input
// "<path>: not a regular file", opened without waiting for a writer; a file of
// more than `limit` bytes, where one is given, is invalid data
// "<path>: larger than <limit> bytes".
Result<std::string> read_whole_file(const std::filesystem::path& path, std::optional<std::size_t> limit = std::nullopt);

// Whether `error` says the file is not there (a missing file or folder on its way).
bool is_missing_file(const Error& error);

}  // namespace velvary::platform
