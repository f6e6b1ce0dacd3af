/*
 * Runs a short Python script in a child process to verify a signature and turns its exit status
 * into the result. nacl_available lets a caller find out first whether the interpreter and the
 * module are there. Message, signature and key travel as files, since they may hold zero bytes,
 * which a command-line argument can't carry.
 */
#pragma once
// Checks Ed25519 signatures with an implementation other than ours: PyNaCl
// (libsodium), run as a child process on files in a temp directory.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/zorbin/base64.hpp"

extern char** environ;

namespace velvary::zorbin::testing {

// A full path is needed, because posix_spawn does not search PATH.
inline constexpr const char* nacl_python = "/usr/bin/python3";

// Runs a program, waits for it and returns its exit status, 0 to 255. The result is -1 if it could
// not be started or waited for, or if a signal ended it, so -1 can't be mistaken for a status.
inline int run_child(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which is taken by value and outlives the spawn
    // call. argv must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Whether PyNaCl is there to ask.
inline bool nacl_available() {
    return run_child({nacl_python, "-c", "import nacl.signing"}) == 0;
}

// 0: valid; 1: refused; other: the check could not run.
inline int nacl_verify(std::string_view message, std::string_view signature_b64, std::string_view public_key_b64) {
    namespace fs = std::filesystem;
    // The process id and the address of a parameter go into the name, which keeps directories of
    // processes running at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("nacl-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(&message)));
    fs::create_directories(dir);
    // The stream closes when the lambda returns, so the bytes are on file before the child opens
    // them.
    const auto write = [&](const char* name, std::string_view bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto sig = decode_base64_lenient(signature_b64);
    auto key = decode_base64_lenient(public_key_b64);
    if (!sig || !key) return 2;
    write("msg", message);
    write("sig", std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size()));
    write("key", std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
    const std::string script =
        "import sys, nacl.signing, nacl.exceptions\n"
        "d = sys.argv[1]\n"
        "r = lambda n: open(d + '/' + n, 'rb').read()\n"
        "try:\n"
        "    nacl.signing.VerifyKey(r('key')).verify(r('msg'), r('sig'))\n"
        "except nacl.exceptions.BadSignatureError:\n"
        "    sys.exit(1)\n";
    // With -c, Python sets sys.argv[0] to "-c", so the directory arrives as sys.argv[1].
    int rc = run_child({nacl_python, "-c", script, dir.string()});
    fs::remove_all(dir);
    return rc;
}

}  // namespace velvary::zorbin::testing
