/*
 * Builds the texts shown for system error codes and for each kind of install failure.
 */
#include "velvary/installer/error.hpp"

#include <fmt/format.h>

namespace velvary::installer {

// On Linux, ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(std::error_code code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

InstallError InstallError::io(std::error_code code) { return {Kind::Io, os_error_text(code), {}}; }

std::string install_error_display(const InstallError& error) {
    switch (error.kind) {
        case InstallError::Kind::NotEligible:
            return "not eligible for background install: the entry has no direct download for this platform";
        case InstallError::Kind::DownloadFailed:
            return fmt::format("download failed: {}", error.text);
        case InstallError::Kind::Sha256Mismatch:
            // For this kind, text holds the digest the catalogue declares and actual the computed
            // one.
            return fmt::format("sha256 mismatch: catalogue says {}, downloaded file is {}", error.text, error.actual);
        case InstallError::Kind::ExtractFailed:
            return fmt::format("could not extract archive: {}", error.text);
        case InstallError::Kind::Io:
            return fmt::format("io error: {}", error.text);
    }
    // Reached only if kind holds a value that is none of the cases above. Without a default label,
    // compilers can warn when a new kind is not handled.
    return {};
}

}  // namespace velvary::installer
