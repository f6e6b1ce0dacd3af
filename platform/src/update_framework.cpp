#include "velvary/platform/update_framework.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/base64.hpp"
#include "velvary/protocol/text_reader.hpp"

namespace velvary::platform {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

bool is_lower_hex_64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
    return bytes;
}

template <class T>
std::string write_compact(const T& value) {
    std::string out;
    protocol::kind_for<T>::write(out, value);
    return out;
}

// The stand-in: releases from a folder, downloads and the apply request in
// the installation's `packages` folder.
class FolderUpdateManager final : public UpdateManager {
public:
    FolderUpdateManager(fs::path feed, fs::path package_dir, Installation installation)
        : feed_(std::move(feed)), packages_(package_dir / "packages"), installation_(std::move(installation)) {}

    bool is_portable() const override { return installation_.portable; }

    std::expected<std::optional<Release>, std::string> check_for_updates() override {
        auto text = read_whole_file(feed_ / "releases.json");
        if (!text) return std::unexpected(text.error());
        auto releases = read_release_list(*text);
        if (!releases) return std::unexpected(fmt::format("bad release list {}: {}", (feed_ / "releases.json").string(),
                                                          releases.error()));
        std::optional<Release> newest;
        for (auto& release : *releases) {
            if (compare_versions(release.version, installation_.version) <= 0) continue;
            if (!newest || compare_versions(release.version, newest->version) > 0) newest = std::move(release);
        }
        return newest;
    }

    std::expected<void, std::string> download_update(const Release& release) override {
        if (!is_plain_file_name(release.file)) return std::unexpected(fmt::format("bad package name {}", release.file));
        auto package = read_whole_file(feed_ / release.file);
        if (!package) return std::unexpected(package.error());
        if (auto ok = verify_release(release, *package, installation_.public_key); !ok) return ok;
        std::error_code ec;
        fs::create_directories(packages_, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", packages_.string(), ec.message()));
        // The package first, then its release entry: an entry names only a
        // package that is whole.
        if (auto w = write_owner_only_file(packages_ / package_name(release), *package); !w) return w;
        return write_owner_only_file(packages_ / "pending.json", write_compact(release));
    }

    std::optional<Release> pending_update() override {
        auto text = read_whole_file(packages_ / "pending.json");
        if (!text) return std::nullopt;
        auto release = protocol::from_json_text<Release>(*text);
        if (!release || !is_plain_file_name(release->version)) return std::nullopt;
        if (compare_versions(release->version, installation_.version) <= 0) return std::nullopt;
        auto package = read_whole_file(packages_ / package_name(*release));
        if (!package || !verify_release(*release, *package, installation_.public_key)) return std::nullopt;
        return *release;
    }

    std::expected<void, std::string> apply_after_exit(const Release& release, const ApplyOptions& options) override {
        // Checked once more: the file may have changed since it was downloaded.
        if (!is_plain_file_name(release.version)) return std::unexpected(fmt::format("bad version {}", release.version));
        auto package = read_whole_file(packages_ / package_name(release));
        if (!package) return std::unexpected(package.error());
        if (auto ok = verify_release(release, *package, installation_.public_key); !ok) return ok;
        json::Array args;
        for (const auto& a : options.restart_args) args.emplace_back(a);
        json::Object request;
        request.emplace_back("args", json::Value(std::move(args)));
        request.emplace_back("package", json::Value((packages_ / package_name(release)).string()));
        request.emplace_back("restart", json::Value(options.restart));
        request.emplace_back("silent", json::Value(options.silent));
        request.emplace_back("version", json::Value(release.version));
        std::string text;
        json::write_value(text, json::Value(std::move(request)));
        return write_owner_only_file(packages_ / "apply.json", text);
    }

private:
    static std::string package_name(const Release& release) { return "velvary-" + release.version + ".pkg"; }

    fs::path feed_;
    fs::path packages_;
    Installation installation_;
};

}  // namespace

std::string release_signed_text(std::string_view version, std::string_view sha256_hex_text) {
    return fmt::format("velvary-release\n{}\n{}\n", version, sha256_hex_text);
}

std::expected<std::vector<Release>, std::string> read_release_list(std::string_view text) {
    auto releases = protocol::from_json_text<std::vector<Release>>(text);
    if (!releases) return std::unexpected(releases.error().text());
    for (const auto& release : *releases) {
        if (!is_plain_file_name(release.file)) return std::unexpected(fmt::format("bad package name {}", release.file));
        if (!is_plain_file_name(release.version)) return std::unexpected(fmt::format("bad version {}", release.version));
        if (!is_lower_hex_64(release.sha256)) return std::unexpected(fmt::format("bad sha256 of {}", release.version));
    }
    return std::move(*releases);
}

std::expected<Installation, std::string> read_installation(std::string_view text) {
    auto installation = protocol::from_json_text<Installation>(text);
    if (!installation) return std::unexpected(installation.error().text());
    auto key = protocol::decode_base64_strict(installation->public_key);
    if (!key || key->size() != 32) return std::unexpected(std::string("public_key is not a 32-byte Ed25519 key"));
    return std::move(*installation);
}

int compare_versions(std::string_view a, std::string_view b) {
    auto split = [](std::string_view v) {
        const auto dash = v.find('-');
        return std::pair{v.substr(0, dash), dash == std::string_view::npos ? std::string_view{} : v.substr(dash + 1)};
    };
    auto [a_core, a_pre] = split(a);
    auto [b_core, b_pre] = split(b);
    for (;;) {
        if (a_core.empty() && b_core.empty()) break;
        auto take = [](std::string_view& rest) {
            const auto dot = rest.find('.');
            std::string_view part = rest.substr(0, dot);
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
            return part;
        };
        const std::string_view pa = take(a_core), pb = take(b_core);
        unsigned long long na = 0, nb = 0;
        const auto ra = std::from_chars(pa.data(), pa.data() + pa.size(), na);
        const auto rb = std::from_chars(pb.data(), pb.data() + pb.size(), nb);
        const bool a_num = pa.empty() || (ra.ec == std::errc{} && ra.ptr == pa.data() + pa.size());
        const bool b_num = pb.empty() || (rb.ec == std::errc{} && rb.ptr == pb.data() + pb.size());
        if (a_num && b_num) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (const int c = pa.compare(pb); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (a_pre.empty() != b_pre.empty()) return a_pre.empty() ? 1 : -1;
    const int c = a_pre.compare(b_pre);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::expected<void, std::string> verify_release(const Release& release, std::string_view package,
                                                std::string_view public_key_base64) {
    const std::string hash = sha256_hex(package);
    if (hash.empty() || hash != release.sha256) {
        return std::unexpected(fmt::format("package of {} does not match its SHA-256", release.version));
    }
    auto key = protocol::decode_base64_strict(public_key_base64);
    auto signature = protocol::decode_base64_strict(release.signature);
    const auto refused = std::unexpected(fmt::format("signature of {} does not check", release.version));
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return refused;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return refused;
    const std::string signed_text = release_signed_text(release.version, release.sha256);
    if (EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) != 1) {
        return refused;
    }
    return {};
}

std::expected<std::shared_ptr<UpdateManager>, std::string> folder_update_manager(const fs::path& feed,
                                                                                const fs::path& package_dir) {
    const fs::path marker = package_dir / "install.json";
    auto text = read_whole_file(marker);
    if (!text) return std::unexpected(fmt::format("not an installation ({} is missing)", marker.string()));
    auto installation = read_installation(*text);
    if (!installation) return std::unexpected(fmt::format("bad installation file {}: {}", marker.string(),
                                                          installation.error()));
    return std::make_shared<FolderUpdateManager>(feed, package_dir, std::move(*installation));
}

std::expected<std::shared_ptr<UpdateManager>, std::string> new_update_manager(const ReleaseSource&,
                                                                             const fs::path& package_dir) {
    // The repository's address is for the framework of Windows; here the
    // releases come from the test folder, and without it nothing is updated.
    const char* feed = std::getenv(std::string(update_feed_setting).c_str());
    auto manager = folder_update_manager(feed ? fs::path(feed) : fs::path(), package_dir);
    if (manager && (!feed || !*feed)) {
        return std::unexpected(fmt::format("no release feed on this platform ({} is not set)", update_feed_setting));
    }
    return manager;
}

bool run_framework_startup(std::span<const std::string> args, const FrameworkHooks& hooks) {
    if (args.size() != 3 || args[0] != framework_hook_flag) return false;
    const std::function<void(std::string_view)>* hook = nullptr;
    if (args[1] == "after-install") hook = &hooks.after_install;
    if (args[1] == "after-update") hook = &hooks.after_update;
    if (args[1] == "before-uninstall") hook = &hooks.before_uninstall;
    if (!hook) return false;
    if (*hook) (*hook)(args[2]);
    return true;
}

}  // namespace velvary::platform
