#pragma once
// The installer's one error. Its text form is what the party sees as the
// label of a failed install and what the callers log.

#include <string>
#include <system_error>

namespace velvary::installer {

struct InstallError {
    enum class Kind { NotEligible, DownloadFailed, Sha256Mismatch, ExtractFailed, Io };

    Kind kind = Kind::NotEligible;
    // DownloadFailed, ExtractFailed and Io: the carried text; Sha256Mismatch:
    // the catalogue's digest, unchanged.
    std::string text;
    // Sha256Mismatch: the digest computed from the downloaded bytes.
    std::string actual;

    static InstallError not_eligible() { return {Kind::NotEligible, {}, {}}; }
    static InstallError download_failed(std::string text) { return {Kind::DownloadFailed, std::move(text), {}}; }
    static InstallError sha256_mismatch(std::string expected, std::string actual) {
        return {Kind::Sha256Mismatch, std::move(expected), std::move(actual)};
    }
    static InstallError extract_failed(std::string text) { return {Kind::ExtractFailed, std::move(text), {}}; }
    // An operating-system error: its message, then " (os error N)".
    static InstallError io(std::error_code code);
    // The installer's own file-level refusal: the message alone.
    static InstallError io(std::string message) { return {Kind::Io, std::move(message), {}}; }

    friend bool operator==(const InstallError&, const InstallError&) = default;
};

// "<system message> (os error N)".
std::string os_error_text(std::error_code code);

std::string install_error_display(const InstallError& error);

}  // namespace velvary::installer
