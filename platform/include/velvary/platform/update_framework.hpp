#pragma once
// The install-and-update framework as the launcher drives it: an update
// manager over a release feed that checks, downloads, tells what is pending
// and applies a pending update once the launcher has exited.
//
// On Linux there is no such framework; the stand-in here reads its releases
// from the feed the installation names (`feed` in `install.json`: a folder,
// or an `https://` address), or from the test folder VELVARY_TEST_UPDATE_FEED,
// and takes the installation from `install.json` in the package folder. Nothing is ever downloaded or applied
// whose SHA-256 or Ed25519 signature does not check against the public key
// of the installation.
//
// An installation keeps each version in a folder of its own beside the
// others, named after the version, and a link `current` beside them that
// names the one to start:
//     <root>/current -> 1.1.0
//     <root>/1.0.0/velvary-launcher, bin/, lobbies/, catalog/, install.json
//     <root>/1.1.0/...
// Applying an update unpacks its package (a tar archive of a version folder,
// compressed with gzip or not) into a new folder and switches `current` to
// it in one rename; the running version's folder is left as it is.

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/record.hpp"

namespace velvary::platform {

namespace fs = std::filesystem;

// A published release of the feed, as its list names it.
struct Release {
    std::string version;
    std::string file;       // the package, a plain file name inside the feed folder
    std::string sha256;     // of the package, lower-case hex
    std::string signature;  // Ed25519 over release_signed_text, standard base64

    friend bool operator==(const Release&, const Release&) = default;
};

// The installation: what is installed and whose key its updates carry.
struct Installation {
    std::string version;
    std::string public_key;  // raw 32-byte Ed25519 key, standard base64
    bool portable = false;
    // Where its releases are published: an absolute folder or an https://
    // address holding releases.json and the packages it names.
    std::optional<std::string> feed;

    friend bool operator==(const Installation&, const Installation&) = default;
};

// What the stand-in's apply left in `<package>/packages/apply.json` for the
// restart: the version, the folder it was installed in, the folder it
// replaces as `current`, and how to start it.
struct AppliedUpdate {
    std::string version;
    std::string package;
    std::string folder;
    std::string previous;
    bool silent = false;
    bool restart = false;
    std::vector<std::string> args;

    friend bool operator==(const AppliedUpdate&, const AppliedUpdate&) = default;
};
}  // namespace velvary::platform

namespace velvary::protocol {

template <>
struct RecordOf<platform::Release> {
    static constexpr std::string_view expecting = "struct Release";
    static constexpr auto fields = std::tuple{
        field("version", &platform::Release::version, Read::required),
        field("file", &platform::Release::file, Read::required),
        field("sha256", &platform::Release::sha256, Read::required),
        field("signature", &platform::Release::signature, Read::required),
    };
};

template <>
struct RecordOf<platform::AppliedUpdate> {
    static constexpr std::string_view expecting = "struct AppliedUpdate";
    static constexpr auto fields = std::tuple{
        field("args", &platform::AppliedUpdate::args, Read::required),
        field("folder", &platform::AppliedUpdate::folder, Read::required),
        field("package", &platform::AppliedUpdate::package, Read::required),
        field("previous", &platform::AppliedUpdate::previous, Read::required),
        field("restart", &platform::AppliedUpdate::restart, Read::required),
        field("silent", &platform::AppliedUpdate::silent, Read::required),
        field("version", &platform::AppliedUpdate::version, Read::required),
    };
};

template <>
struct RecordOf<platform::Installation> {
    static constexpr std::string_view expecting = "struct Installation";
    static constexpr auto fields = std::tuple{
        field("version", &platform::Installation::version, Read::required),
        field("public_key", &platform::Installation::public_key, Read::required),
        field("portable", &platform::Installation::portable, Read::defaulted, Write::omit_false),
        field("feed", &platform::Installation::feed, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol

namespace velvary::platform {

// The test-only setting naming the feed folder of the stand-in.
inline constexpr std::string_view update_feed_setting = "VELVARY_TEST_UPDATE_FEED";

// What the signature covers: the version and the package's hash together, so
// a signed package cannot be passed off under another version.
std::string release_signed_text(std::string_view version, std::string_view sha256_hex);

// `releases.json` of a feed folder: a JSON array of releases. Every file name
// must be a plain name (no folder, not "." or ".."), every hash 64 hex digits.
std::expected<std::vector<Release>, std::string> read_release_list(std::string_view text);
// `install.json` of an installation.
std::expected<Installation, std::string> read_installation(std::string_view text);

// Orders version texts: dot-separated numbers, a "-suffix" (a pre-release)
// before the same numbers without one. Answers <0, 0 or >0; unreadable
// numbers compare as text.
int compare_versions(std::string_view a, std::string_view b);

// Checks a package's bytes against a release: the hash, then the signature
// under the key. The error says which failed.
std::expected<void, std::string> verify_release(const Release& release, std::string_view package,
                                                std::string_view public_key_base64);

// Unpacks the package file into `into`, an empty folder that exists.
using UnpackPackage = std::function<std::expected<void, std::string>(const fs::path& package, const fs::path& into)>;
// Fetches one file of an https:// feed whole (certificates verified), at
// most `limit` bytes.
using FetchUrl = std::function<std::expected<std::string, std::string>(const std::string& url, std::size_t limit)>;

// What the stand-in needs of the libraries above it.
struct StandInTools {
    UnpackPackage unpack;
    FetchUrl fetch;
};

// The largest releases.json and package the stand-in reads.
inline constexpr std::size_t max_release_list_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_package_bytes = std::size_t{1} << 30;

// Points `<root>/current` at the folder `<root>/<name>`, through a link made
// under a temporary name and renamed over the old one.
std::expected<void, std::string> switch_current_link(const fs::path& root, const std::string& name);

// Where `<root>/current` points now (the name), if it is a link.
std::optional<std::string> current_link(const fs::path& root);

// Unpacks the package into `<root>/<version>` beside the running version's
// folder (the root is that folder's parent), replacing a folder of that name
// left by an earlier attempt, and switches `current` to it. Answers the new
// folder.
std::expected<fs::path, std::string> install_version(const fs::path& package_dir, const std::string& version,
                                                     const fs::path& package_file, const UnpackPackage& unpack);

std::optional<AppliedUpdate> read_applied_update(const fs::path& package_dir);

// Notes that a version did not start, in `<package>/packages/failed.json`:
// the stand-in offers it no more, so a broken release is not applied again
// at every end of the evening.
void note_failed_version(const fs::path& package_dir, const std::string& version);

struct ApplyOptions {
    bool silent = false;
    bool restart = false;
    std::vector<std::string> restart_args;
};

class UpdateManager {
public:
    virtual ~UpdateManager() = default;
    virtual bool is_portable() const = 0;
    // An error, none (no newer release, or an empty feed), or the newest release.
    virtual std::expected<std::optional<Release>, std::string> check_for_updates() = 0;
    virtual std::expected<void, std::string> download_update(const Release& release) = 0;
    // A downloaded update that still checks, if there is one.
    virtual std::optional<Release> pending_update() = 0;
    // Hands the pending update to the framework's updater, which applies it
    // once this process has exited.
    virtual std::expected<void, std::string> apply_after_exit(const Release& release, const ApplyOptions& options) = 0;
};

// Where the releases come from: the hosted repository's published releases,
// pre-releases included, read without an access token.
struct ReleaseSource {
    std::string repository;
    bool prereleases = true;
    // VELVARY_TEST_UPDATE_FEED as the program's configuration read it (set
    // and not empty): the feed that wins over install.json's.
    std::optional<std::string> test_feed;
};

// The framework's manager with its default options for the installation in
// `package_dir`; fails when that is no installation.
std::expected<std::shared_ptr<UpdateManager>, std::string> new_update_manager(const ReleaseSource& source,
                                                                             const fs::path& package_dir,
                                                                             StandInTools tools = {});

// The stand-in's manager on an explicit feed, a folder or an https://
// address (the test feed and install.json are read by new_update_manager). Downloads go to `<package_dir>/packages/`; an apply
// installs the package as a new version (install_version) and writes
// `packages/apply.json` (AppliedUpdate) for the restart.
std::expected<std::shared_ptr<UpdateManager>, std::string> folder_update_manager(const std::string& feed,
                                                                                const fs::path& package_dir,
                                                                                StandInTools tools = {});

// The framework's start-up: its own invocations of the program (after an
// install or an update, before an uninstall) run a hook and end there.
struct FrameworkHooks {
    std::function<void(std::string_view version)> after_install;
    std::function<void(std::string_view version)> after_update;
    std::function<void(std::string_view version)> before_uninstall;
    // Whether the framework applies a pending update as the program starts.
    bool apply_pending_at_startup = true;
};

// The stand-in's invocation: `--framework-hook <after-install|after-update|
// before-uninstall> <version>`, exactly.
inline constexpr std::string_view framework_hook_flag = "--framework-hook";

// True when the arguments (after the program name) were one of the
// framework's invocations: its hook has run and the program ends. The
// stand-in never applies a pending update at start-up, whatever the hooks say.
bool run_framework_startup(std::span<const std::string> args, const FrameworkHooks& hooks);

}  // namespace velvary::platform
