#pragma once
// The prewarm queue: one walk (a pass) through the catalogue's games that
// have a download for this host, installing them one at a time in the background.
// The daemon steers the start-up pass through its PrewarmHandle: the
// party's size moves the games that play best with that many, then those
// that can be played by that many, to the front, and a game the party asks
// for is bumped to the very front. Commands are applied only between two
// installs; an install that has begun is never interrupted. Progress goes
// out as InstallStatus reports on the install-status channel. A pass blocks
// for its whole run: callers give it a thread of its own.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/channel.hpp"
#include "velvary/installer/download.hpp"
#include "velvary/installer/error.hpp"
#include "velvary/installer/install.hpp"
#include "velvary/installer/log.hpp"
#include "velvary/installer/records.hpp"
#include "velvary/protocol/records/install.hpp"

namespace velvary::installer {

struct PrewarmCommand {
    struct Prioritize {
        std::string game;
        friend bool operator==(const Prioritize&, const Prioritize&) = default;
    };
    struct PartySize {
        std::uint8_t players = 0;
        friend bool operator==(const PartySize&, const PartySize&) = default;
    };
    std::variant<Prioritize, PartySize> command;
    friend bool operator==(const PrewarmCommand&, const PrewarmCommand&) = default;
};

using PrewarmChannel = Channel<PrewarmCommand>;
using PrewarmReceiver = PrewarmChannel::Receiver;

// The daemon's sending end; a command sent after the pass has ended goes
// nowhere, without a word.
class PrewarmHandle {
public:
    // Tied to no pass.
    PrewarmHandle() = default;
    explicit PrewarmHandle(PrewarmChannel::Sender sender) : sender_(std::move(sender)) {}
    void prioritize(const std::string& game) const;
    void set_party_size(std::uint8_t players) const;

private:
    PrewarmChannel::Sender sender_;
};

std::pair<PrewarmHandle, PrewarmReceiver> prewarm_queue_channel();

using StatusChannel = Channel<protocol::InstallStatus>;
using StatusSender = StatusChannel::Sender;
using StatusReceiver = StatusChannel::Receiver;

std::pair<StatusSender, StatusReceiver> install_status_channel();
// A sink that sends on the channel; nothing without a sender.
StatusSink status_sink(std::optional<StatusSender> sender);
// The entry's id and title with the state, no percent.
void report_entry_status(const std::optional<StatusSender>& sender, const catalog::CatalogEntry& entry,
                         protocol::InstallState state, std::optional<std::string> label = std::nullopt);

struct PrewarmQueue {
    // Still to install, front first.
    std::deque<catalog::CatalogEntry> waiting;
    // Failed during this pass and not bumped since, by id.
    std::map<std::string, catalog::CatalogEntry> failed_entries;
};

// 0 when the entry plays best with exactly `party_size`, 1 when that many
// can play it, else 2; lower comes first.
int prewarm_sort_key(const catalog::Players& players, std::uint8_t party_size);

// Applies the pending command and every command already queued, never
// waiting: the last party size of the batch (not 0) sorts `waiting` stably,
// then each bumped id moves to the front, a failed one back into `waiting`.
void reorder_prewarm_queue(PrewarmQueue& queue, std::optional<PrewarmCommand> pending, PrewarmReceiver& commands,
                           const InstallerLog& log);

// Installs one entry under the root, reporting on the sink.
using EntryInstaller = std::function<std::expected<InstalledGame, InstallError>(
    const catalog::CatalogEntry& entry, const std::filesystem::path& root, StatusSink sink)>;

struct PrewarmPass {
    std::filesystem::path catalog_dir;
    // The published catalogue merged over the directory's entries.
    std::optional<std::filesystem::path> published;
    std::filesystem::path install_dir;
    // The start-up pass takes the daemon's commands; a refresh's pass has none.
    std::optional<PrewarmReceiver> commands;
    std::optional<StatusSender> status;
    InstallerLog log;
    // Empty: install_catalog_entry with `limits`.
    EntryInstaller install;
    DownloadLimits limits;
    // Asked between two installs; true ends the pass (the daemon is stopping).
    std::function<bool()> stopping;
};

// One pass, from loading the catalogue to the last install. With commands,
// a pass whose failed games could still be bumped waits for the next one.
void prewarm_eligible_games(PrewarmPass pass);

}  // namespace velvary::installer
