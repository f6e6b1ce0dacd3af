/*
 * Finds, checks, stores and installs signed releases for an installation laid out as version
 * folders beside a `current` link. A manager reads the release list from its feed, keeps a
 * verified package in the `packages` folder, and later unpacks it next to the running version and
 * switches the link. The steps share their state through JSON files in `packages`, not through
 * memory, so a later process can pick up where an earlier one stopped. The package is verified
 * against the installation's public key when downloaded, when looked up as pending and again
 * before it is unpacked.
 */
#include "velvary/platform/update_framework.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "velvary/platform/private_file.hpp"
#include "velvary/platform/read_file.hpp"
#include "velvary/protocol/base64.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/text_reader.hpp"

namespace velvary::platform {

namespace {

// Deleter for unique_ptr, so the key is freed on every early return of verify_release.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Returns an empty string when the digest fails; verify_release has to treat that as a mismatch.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return protocol::hex_text(std::span<const std::uint8_t>(digest, length));
}

// Accepts one path component only. Names from a release list are joined to folders, and a
// separator or ".." would lead out of them: "1.3.0" passes, "../1.3.0" does not. A backslash is
// refused too, although Linux allows it in a name.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

// Upper case is refused because the hash is compared as text with the computed one and also goes
// as text into the signed message.
bool is_lower_hex_64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Turns the error into text that names the path; the cause is dropped. No limit is passed, so the
// file is read whole.
std::expected<std::string, std::string> read_package_file(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(fmt::format("cannot read {}", path.string()));
    return std::move(*bytes);
}

template <class T>
std::string write_compact(const T& value) {
    std::string out;
    protocol::kind_for<T>::write(out, value);
    return out;
}

// A missing or unreadable list counts as an empty one, so it never blocks updates.
// note_failed_version writes the file, and check_for_updates skips the versions in it.
std::vector<std::string> failed_versions(const fs::path& package_dir) {
    auto text = read_package_file(package_dir / "packages" / "failed.json");
    if (!text) return {};
    auto versions = protocol::from_json_text<std::vector<std::string>>(*text);
    return versions ? std::move(*versions) : std::vector<std::string>{};
}

// The stand-in: releases from a folder, downloads and the apply request in
// the installation's `packages` folder.
bool is_https(std::string_view feed) { return feed.starts_with("https://"); }

// The members stay as constructed; progress lives in `packages`. A download leaves the package and
// pending.json, and applying it replaces pending.json with apply.json. The UpdateManager calls can
// therefore come from different instances.
class FolderUpdateManager final : public UpdateManager {
public:
    FolderUpdateManager(std::string feed, fs::path package_dir, Installation installation, StandInTools tools)
        : feed_(std::move(feed)),
          package_dir_(std::move(package_dir)),
          packages_(package_dir_ / "packages"),
          installation_(std::move(installation)),
          unpack_(std::move(tools.unpack)),
          fetch_(std::move(tools.fetch)) {}

    bool is_portable() const override { return installation_.portable; }

    // Picks the highest version that is above the installed one and not noted as failed. With
    // 1.2.0 installed, 1.4.0 failed and a list of 1.1.0, 1.3.0 and 1.4.0, the answer is 1.3.0. An
    // empty optional means nothing to offer; an error means the list could not be read or was bad.
    std::expected<std::optional<Release>, std::string> check_for_updates() override {
        auto text = read_feed("releases.json", max_release_list_bytes);
        if (!text) return std::unexpected(text.error());
        auto releases = read_release_list(*text);
        if (!releases) return std::unexpected(fmt::format("bad release list {}: {}", feed_file("releases.json"),
                                                          releases.error()));
        std::optional<Release> newest;
        const auto failed = failed_versions(package_dir_);
        for (auto& release : *releases) {
            if (compare_versions(release.version, installation_.version) <= 0) continue;
            if (std::find(failed.begin(), failed.end(), release.version) != failed.end()) continue;
            // Strictly greater, so the first of two equal versions stays. Moving out of the list
            // is fine here, since the loop does not come back to this element.
            if (!newest || compare_versions(release.version, newest->version) > 0) newest = std::move(release);
        }
        return newest;
    }

    // The package is held in memory and verified before anything is written, so a refused download
    // leaves the `packages` folder as it was.
    std::expected<void, std::string> download_update(const Release& release) override {
        if (!is_plain_file_name(release.file)) return std::unexpected(fmt::format("bad package name {}", release.file));
        auto package = read_feed(release.file, max_package_bytes);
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

    // Any problem, from a missing entry to a package that no longer verifies, simply means that
    // nothing is pending. The version is checked as a file name before package_name builds a path
    // from it. An entry that is not newer than the installed version is ignored, which covers one
    // left over from an update already made.
    std::optional<Release> pending_update() override {
        auto text = read_package_file(packages_ / "pending.json");
        if (!text) return std::nullopt;
        auto release = protocol::from_json_text<Release>(*text);
        if (!release || !is_plain_file_name(release->version)) return std::nullopt;
        if (compare_versions(release->version, installation_.version) <= 0) return std::nullopt;
        auto package = read_package_file(packages_ / package_name(*release));
        if (!package || !verify_release(*release, *package, installation_.public_key)) return std::nullopt;
        return *release;
    }

    // Installs the version and switches the link right away, then records in apply.json how the
    // program is to be restarted; nothing is started or stopped here. read_applied_update reads
    // that record back.
    std::expected<void, std::string> apply_after_exit(const Release& release, const ApplyOptions& options) override {
        // Checked once more: the file may have changed since it was downloaded.
        if (!is_plain_file_name(release.version)) return std::unexpected(fmt::format("bad version {}", release.version));
        auto package = read_package_file(packages_ / package_name(release));
        if (!package) return std::unexpected(package.error());
        if (auto ok = verify_release(release, *package, installation_.public_key); !ok) return ok;
        if (!unpack_) return std::unexpected(std::string("no unpacker for update packages"));
        // The package is the installation's own owner-only file, checked
        // just now; whoever could change it in between could change the
        // installed program as well.
        auto folder = install_version(package_dir_, release.version, packages_ / package_name(release), unpack_);
        if (!folder) return std::unexpected(folder.error());
        std::error_code ec;
        // Filled by position, so the order must follow the members of AppliedUpdate. The fourth
        // value is the folder `current` named before the switch, as install_version has just
        // confirmed.
        AppliedUpdate applied{release.version,
                              (packages_ / package_name(release)).string(),
                              folder->string(),
                              package_dir_.filename().string(),
                              options.silent,
                              options.restart,
                              options.restart_args};
        // Removed only after the install succeeded, so a failed one can be tried again from the
        // same download. A failed removal is ignored.
        fs::remove(packages_ / "pending.json", ec);
        return write_owner_only_file(packages_ / "apply.json", write_compact(applied));
    }

private:
    // Built from the version, not from the feed's file name, so the later steps find the package
    // by its release: 1.3.0 is kept as velvary-1.3.0.pkg.
    static std::string package_name(const Release& release) { return "velvary-" + release.version + ".pkg"; }

    // A file of the feed by its plain name: under the folder, or the address.
    std::string feed_file(std::string_view name) const {
        // A feed address works with or without its trailing slash.
        if (is_https(feed_)) return feed_.ends_with('/') ? feed_ + std::string(name) : feed_ + "/" + std::string(name);
        return (fs::path(feed_) / name).string();
    }

    // The limit goes to the fetcher only; a folder feed is read whole. The check for an empty
    // fetcher turns what would be a bad_function_call exception into an ordinary error.
    std::expected<std::string, std::string> read_feed(std::string_view name, std::size_t limit) const {
        if (!is_https(feed_)) return read_package_file(feed_file(name));
        if (!fetch_) return std::unexpected(std::string("no client for https feeds"));
        return fetch_(feed_file(name), limit);
    }

    std::string feed_;
    fs::path package_dir_;
    // Initialised from package_dir_, so it must stay declared after that member: the constructor's
    // parameter has already been moved from by then.
    fs::path packages_;
    Installation installation_;
    UnpackPackage unpack_;
    FetchUrl fetch_;
};

}  // namespace

// Points `current` at another version folder. The new link is made under a temporary name and
// renamed over the old one, which POSIX does in one step, so `current` names either the old or the
// new version and is never absent in between.
std::expected<void, std::string> switch_current_link(const fs::path& root, const std::string& name) {
    if (!is_plain_file_name(name)) return std::unexpected(fmt::format("bad version folder {}", name));
    const fs::path link = root / "current";
    const fs::path temp = root / "current.tmp";
    std::error_code ec;
    // A temporary link left by an interrupted switch would make the creation below fail. An error
    // here needs no handling, since that creation would then report it.
    fs::remove(temp, ec);
    // Relative, so the installation can move as a whole.
    fs::create_directory_symlink(name, temp, ec);
    if (ec) return std::unexpected(fmt::format("cannot link {}: {}", temp.string(), ec.message()));
    fs::rename(temp, link, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(fmt::format("cannot switch {}: {}", link.string(), ec.message()));
    }
    return {};
}

// Gives the link's own text, such as "1.2.0", without resolving it; install_version compares that
// with a folder name. A missing `current`, or one that is not a link, gives nullopt.
std::optional<std::string> current_link(const fs::path& root) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(root / "current", ec);
    if (ec) return std::nullopt;
    return target.string();
}

// Puts a version beside the running one. For a package_dir of /opt/app/1.2.0 and version 1.3.0,
// the root is /opt/app, the result is /opt/app/1.3.0 and `current` then names 1.3.0. Staging
// happens inside the root, so the final rename stays on one file system.
std::expected<fs::path, std::string> install_version(const fs::path& package_dir, const std::string& version,
                                                     const fs::path& package_file, const UnpackPackage& unpack) {
    if (!is_plain_file_name(version)) return std::unexpected(fmt::format("bad version {}", version));
    const fs::path root = package_dir.parent_path();
    // A relative path of one component has no parent to install into, and the folder now in use
    // must not be replaced by its own version.
    if (root.empty() || package_dir.filename() == version) {
        return std::unexpected(fmt::format("cannot install {} beside {}", version, package_dir.string()));
    }
    // Only a folder of version folders is written into: a package that sits
    // anywhere else (a build tree, a folder of other programs) is left alone.
    if (current_link(root) != package_dir.filename().string()) {
        // A missing link compares unequal as well and ends here. After a successful switch the
        // link names the new version, so a second install from the old package_dir is refused too.
        return std::unexpected(fmt::format("{} does not name {}: not an installation of version folders",
                                           (root / "current").string(), package_dir.filename().string()));
    }
    // Unpacked under a name nothing starts, renamed into place once whole.
    std::string staging_text = (root / ("." + version + ".staging-XXXXXX")).string();
    // mkdtemp replaces the X characters inside the string itself, so the path must be taken from
    // it only after this call.
    if (::mkdtemp(staging_text.data()) == nullptr) {
        return std::unexpected(fmt::format("cannot create a folder in {}: {}", root.string(), std::strerror(errno)));
    }
    const fs::path staging = staging_text;
    std::error_code ec;
    // mkdtemp gives access to the owner alone. The folder keeps its mode through the rename, so it
    // is opened here for others to read and enter.
    fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto unpacked = unpack(package_file, staging); !unpacked) {
        cleanup();
        return std::unexpected(fmt::format("cannot unpack {}: {}", version, unpacked.error()));
    }
    const fs::path folder = root / version;
    // A folder of this version left by an attempt that did not start.
    if (fs::exists(fs::symlink_status(folder, ec))) {
        // A rename cannot replace a folder that has content, so the old one is first moved into a
        // fresh folder of its own. That frees the name in one step, where deleting in place could
        // stop halfway.
        std::string aside_text = (root / ("." + version + ".replaced-XXXXXX")).string();
        if (::mkdtemp(aside_text.data()) == nullptr) {
            cleanup();
            return std::unexpected(fmt::format("cannot create a folder in {}: {}", root.string(), std::strerror(errno)));
        }
        fs::rename(folder, fs::path(aside_text) / version, ec);
        if (ec) {
            cleanup();
            return std::unexpected(fmt::format("cannot move {} aside: {}", folder.string(), ec.message()));
        }
        // A failed removal does not stop the install: only the set-aside copy remains, and the
        // next rename sets ec anew.
        fs::remove_all(aside_text, ec);
    }
    fs::rename(staging, folder, ec);
    if (ec) {
        cleanup();
        return std::unexpected(fmt::format("cannot move {} into place: {}", folder.string(), ec.message()));
    }
    // Comes last, so every earlier failure leaves `current` on the old version. If the switch
    // itself fails, the new folder stays and the next attempt moves it aside.
    if (auto switched = switch_current_link(root, version); !switched) return std::unexpected(switched.error());
    return folder;
}

// Adds the version once and rewrites the whole list. A write that fails is ignored, and the
// version may then be offered again.
void note_failed_version(const fs::path& package_dir, const std::string& version) {
    auto versions = failed_versions(package_dir);
    if (std::find(versions.begin(), versions.end(), version) != versions.end()) return;
    versions.push_back(version);
    std::error_code ec;
    fs::create_directories(package_dir / "packages", ec);
    (void)write_owner_only_file(package_dir / "packages" / "failed.json", write_compact(versions));
}

// Only reads: apply.json stays, so another call gives the same answer. A missing file and one that
// does not parse both give nullopt.
std::optional<AppliedUpdate> read_applied_update(const fs::path& package_dir) {
    auto text = read_package_file(package_dir / "packages" / "apply.json");
    if (!text) return std::nullopt;
    auto applied = protocol::from_json_text<AppliedUpdate>(*text);
    if (!applied) return std::nullopt;
    return std::move(*applied);
}

// These exact bytes are what gets signed, down to the last newline; changing the format would
// invalidate every signature made over it. The package itself is covered through its hash.
std::string release_signed_text(std::string_view version, std::string_view sha256_hex_text) {
    return fmt::format("velvary-release\n{}\n{}\n", version, sha256_hex_text);
}

// One bad entry rejects the whole list. The file and version names are checked here because they
// later become parts of paths.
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

// The key's length is checked at load time, so a malformed key stops the creation of a manager
// instead of showing up later as a signature that does not check.
std::expected<Installation, std::string> read_installation(std::string_view text) {
    auto installation = protocol::from_json_text<Installation>(text);
    if (!installation) return std::unexpected(installation.error().text());
    auto key = protocol::decode_base64_strict(installation->public_key);
    if (!key || key->size() != 32) return std::unexpected(std::string("public_key is not a 32-byte Ed25519 key"));
    return std::move(*installation);
}

// Returns -1, 0 or 1. Parts between dots compare as numbers, so 1.10.0 is above 1.9.0; a part that
// is absent counts as 0, so 1.2 equals 1.2.0; and 1.2.0-rc1 is below 1.2.0.
int compare_versions(std::string_view a, std::string_view b) {
    auto split = [](std::string_view v) {
        // Only the first dash splits: 1.2.0-rc-1 has the core 1.2.0 and the tag rc-1.
        const auto dash = v.find('-');
        return std::pair{v.substr(0, dash), dash == std::string_view::npos ? std::string_view{} : v.substr(dash + 1)};
    };
    auto [a_core, a_pre] = split(a);
    auto [b_core, b_pre] = split(b);
    for (;;) {
        if (a_core.empty() && b_core.empty()) break;
        // Cuts the first part off and shortens the rest: "1.2" yields "1" and leaves "2". An
        // exhausted core keeps yielding empty parts, which lets the longer one run to its end.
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
        // from_chars fails on empty text, so an empty part is accepted separately, with na still
        // 0. The end pointer must be reached: "3b" parses as 3 but stops early, so it is compared
        // as text, as is a number too large for the type.
        const bool a_num = pa.empty() || (ra.ec == std::errc{} && ra.ptr == pa.data() + pa.size());
        const bool b_num = pb.empty() || (rb.ec == std::errc{} && rb.ptr == pb.data() + pb.size());
        if (a_num && b_num) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (const int c = pa.compare(pb); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // With equal cores, the version without a tag is the higher one.
    if (a_pre.empty() != b_pre.empty()) return a_pre.empty() ? 1 : -1;
    // Tags are compared as plain text, so beta.1 comes before rc.1.
    const int c = a_pre.compare(b_pre);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Works in two links: the hash ties the package to the release entry, and the signature ties that
// hash and the version to the public key. Both are needed, since the hash alone comes from the
// same feed as the package.
std::expected<void, std::string> verify_release(const Release& release, std::string_view package,
                                                std::string_view public_key_base64) {
    const std::string hash = sha256_hex(package);
    // The test for an empty hash matters when the digest failed: an entry with an empty sha256
    // would otherwise compare equal.
    if (hash.empty() || hash != release.sha256) {
        return std::unexpected(fmt::format("package of {} does not match its SHA-256", release.version));
    }
    auto key = protocol::decode_base64_strict(public_key_base64);
    auto signature = protocol::decode_base64_strict(release.signature);
    // One answer for a malformed key, a malformed signature, a failed OpenSSL call and a wrong
    // signature alike.
    const auto refused = std::unexpected(fmt::format("signature of {} does not check", release.version));
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return refused;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument must be null for Ed25519, which does its own hashing. For the same
    // reason the text is passed in the single call below, not in pieces.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return refused;
    const std::string signed_text = release_signed_text(release.version, release.sha256);
    // Only 1 means a valid signature; 0 and negative results are both refusals, so the result must
    // not be tested as a plain truth value.
    if (EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) != 1) {
        return refused;
    }
    return {};
}

namespace {

// The package folder's install.json, which makes it an installation.
std::expected<Installation, std::string> read_installation_file(const fs::path& package_dir) {
    const fs::path marker = package_dir / "install.json";
    auto text = read_package_file(marker);
    if (!text) return std::unexpected(fmt::format("not an installation ({} is missing)", marker.string()));
    auto installation = read_installation(*text);
    if (!installation)
        return std::unexpected(fmt::format("bad installation file {}: {}", marker.string(), installation.error()));
    return installation;
}

}  // namespace

std::expected<std::shared_ptr<UpdateManager>, std::string> folder_update_manager(const std::string& feed,
                                                                                const fs::path& package_dir,
                                                                                StandInTools tools) {
    auto installation = read_installation_file(package_dir);
    if (!installation) return std::unexpected(installation.error());
    // Downloaded code is run: it comes over verified TLS or from a folder of
    // this computer, and its signature is checked either way.
    if (feed.find("://") != std::string::npos && !is_https(feed)) {
        return std::unexpected(fmt::format("bad release feed {}: only https:// addresses or folders", feed));
    }
    // A relative folder would depend on the directory the program happens to be started from.
    if (!is_https(feed) && !fs::path(feed).is_absolute()) {
        return std::unexpected(fmt::format("bad release feed {}: a folder must be an absolute path", feed));
    }
    return std::make_shared<FolderUpdateManager>(feed, package_dir, std::move(*installation), std::move(tools));
}

std::expected<std::shared_ptr<UpdateManager>, std::string> new_update_manager(const ReleaseSource& source,
                                                                             const fs::path& package_dir,
                                                                             StandInTools tools) {
    // The repository's address is for the framework of Windows; here the
    // releases come from the feed install.json names, or from the test
    // folder, which wins; without either nothing is updated.
    auto installation = read_installation_file(package_dir);
    if (!installation) return std::unexpected(installation.error());
    // An empty test feed counts as not set and falls back to the feed of install.json.
    std::string feed = source.test_feed && !source.test_feed->empty() ? *source.test_feed : installation->feed.value_or("");
    // Caught here so that the message can name the setting; an empty feed would otherwise be
    // reported as a folder that is not absolute.
    if (feed.empty()) {
        return std::unexpected(fmt::format("no release feed on this platform ({} is not set)", update_feed_setting));
    }
    return folder_update_manager(feed, package_dir, std::move(tools));
}

// Handles a start made only to run a hook: exactly the flag, the event and one value for the hook.
// False means the arguments were not such a call, which includes an unknown event.
bool run_framework_startup(std::span<const std::string> args, const FrameworkHooks& hooks) {
    if (args.size() != 3 || args[0] != framework_hook_flag) return false;
    // A pointer keeps two cases apart: null is an unknown event, while a pointer to an empty
    // function is a known event with no handler, which still returns true.
    const std::function<void(std::string_view)>* hook = nullptr;
    if (args[1] == "after-install") hook = &hooks.after_install;
    if (args[1] == "after-update") hook = &hooks.after_update;
    if (args[1] == "before-uninstall") hook = &hooks.before_uninstall;
    if (!hook) return false;
    if (*hook) (*hook)(args[2]);
    return true;
}

}  // namespace velvary::platform
