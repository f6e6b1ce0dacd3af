/*
 * Gives tests a reference digest computed by an external program. run_b3sum finds the tool, writes
 * the input to a temporary file, builds a quoted shell command and reads what it prints. It
 * returns no value when the tool is absent, the pipe cannot be opened or the command exits with an
 * error.
 */
#pragma once
// Runs the system's b3sum on a temporary file and returns its hex output.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace velvary::zorbin::testing {

inline std::string b3sum_path() {
#ifdef VELVARY_B3SUM
    if (std::filesystem::exists(VELVARY_B3SUM)) return VELVARY_B3SUM;
#endif
    for (const char* p : {"/usr/bin/b3sum", "/usr/local/bin/b3sum"}) {
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

// Inside single quotes the shell cannot escape a quote, so the text is closed, an escaped quote is
// added and the text is reopened: a'b becomes 'a'\''b'.
inline std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(std::string_view content) {
        // mkstemp replaces the X characters in place, so the name has to be a writable array.
        char name[] = "/tmp/zorbin-b3-XXXXXX";
        int fd = mkstemp(name);
        ::close(fd);
        path = name;
        // The stream is a temporary that is closed at the end of this statement, so the content is
        // written out before the command starts.
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
};

// mode: "" plain, "keyed" (key given), or a derive-key context.
inline std::optional<std::string> run_b3sum(std::string_view input, std::size_t length,
                                            std::optional<std::string_view> derive_context = std::nullopt,
                                            std::optional<std::string_view> key = std::nullopt) {
    std::string tool = b3sum_path();
    if (tool.empty()) return std::nullopt;
    TempFile in(input);
    // Declared outside the branch so that the key file still exists while the command runs.
    std::optional<TempFile> key_file;
    std::string cmd = shell_quote(tool) + " --no-names -l " + std::to_string(length);
    if (derive_context) cmd += " --derive-key " + shell_quote(*derive_context);
    if (key) {
        key_file.emplace(*key);
        cmd += " --keyed";
    }
    cmd += " " + shell_quote(in.path.string());
    // With --keyed the tool reads the key from standard input, which is why the input itself is
    // passed as a file name.
    if (key_file) cmd += " < " + shell_quote(key_file->path.string());
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace velvary::zorbin::testing
