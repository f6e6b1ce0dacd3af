/*
 * Installs catalogue games ahead of play, one at a time, in an order that can change while the
 * pass runs. A PrewarmHandle sends commands into a channel, and prewarm_eligible_games drains them
 * between installs through reorder_prewarm_queue, so a command takes effect at the next pick. A
 * game that fails moves to failed_entries and is tried again when a Prioritize command names it.
 * Progress leaves through a separate, optional status channel.
 */
#include "velvary/installer/prewarm.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "velvary/catalog/load.hpp"
#include "velvary/installer/catalog_files.hpp"

namespace velvary::installer {

using protocol::InstallState;

void PrewarmHandle::prioritize(const std::string& game) const {
    sender_.send(PrewarmCommand{PrewarmCommand::Prioritize{game}});
}

void PrewarmHandle::set_party_size(std::uint8_t players) const {
    sender_.send(PrewarmCommand{PrewarmCommand::PartySize{players}});
}

std::pair<PrewarmHandle, PrewarmReceiver> prewarm_queue_channel() {
    auto [sender, receiver] = PrewarmChannel::make();
    return {PrewarmHandle(std::move(sender)), std::move(receiver)};
}

std::pair<StatusSender, StatusReceiver> install_status_channel() { return StatusChannel::make(); }

// Without a sender this returns an empty sink; otherwise the sink owns the sender for as long as
// it lives.
StatusSink status_sink(std::optional<StatusSender> sender) {
    if (!sender) return {};
    return [sender = std::move(*sender)](protocol::InstallStatus status) { sender.send(std::move(status)); };
}

void report_entry_status(const std::optional<StatusSender>& sender, const catalog::CatalogEntry& entry, InstallState state,
                         std::optional<std::string> label) {
    if (!sender) return;
    sender->send(protocol::InstallStatus{entry.id, entry.title, state, std::nullopt, std::move(label)});
}

// Lower sorts earlier. With min 2, max 6 and best 4, a party of 4 gives 0, a party of 3 gives 1
// and a party of 7 gives 2.
int prewarm_sort_key(const catalog::Players& players, std::uint8_t party_size) {
    if (players.best && *players.best == party_size) return 0;
    if (players.min <= party_size && party_size <= players.max) return 1;
    return 2;
}

// Applies a whole batch of commands at once: the party size first, then the bumps, so that a
// bumped game ends up ahead of the sorted order. The pending command was already taken off the
// channel, so it is collected before the rest to keep the order of sending.
void reorder_prewarm_queue(PrewarmQueue& queue, std::optional<PrewarmCommand> pending, PrewarmReceiver& commands,
                           const InstallerLog& log) {
    std::optional<std::uint8_t> size;
    std::vector<std::string> bumps;
    auto collect = [&](PrewarmCommand command) {
        if (auto* bump = std::get_if<PrewarmCommand::Prioritize>(&command.command)) {
            bumps.push_back(std::move(bump->game));
        } else {
            // The last size wins, while bumps add up.
            size = std::get<PrewarmCommand::PartySize>(command.command).players;
        }
    };
    if (pending) collect(std::move(*pending));
    std::optional<PrewarmCommand> next;
    while (commands.try_receive(next) == PrewarmReceiver::Poll::item) collect(std::move(*next));

    // Size 0 leaves the order alone, and it also cancels an earlier size in the same batch: 3 then
    // 0 sorts nothing.
    if (size && *size != 0) {
        if (queue.waiting.size() >= 2) {
            // The stable sort keeps games with equal keys in their present order.
            std::stable_sort(queue.waiting.begin(), queue.waiting.end(), [&](const auto& a, const auto& b) {
                return prewarm_sort_key(a.players, *size) < prewarm_sort_key(b.players, *size);
            });
        }
        log_line(log, LogLevel::info, installer_log_target, "prewarm: reordered for the party's size",
                 {{"players", fmt::format("{}", *size)}});
    }
    // Bumps run in the order sent, so the last one ends in front: bumping a, then b, gives b, a
    // and the rest.
    for (const auto& id : bumps) {
        if (auto failed = queue.failed_entries.find(id); failed != queue.failed_entries.end()) {
            // Back in the queue, the failed game is found by the search below like any waiting
            // one.
            queue.waiting.push_front(std::move(failed->second));
            queue.failed_entries.erase(failed);
        }
        auto found = std::find_if(queue.waiting.begin(), queue.waiting.end(), [&](const auto& e) { return e.id == id; });
        // The id may be unknown or already picked for install; neither is an error.
        if (found == queue.waiting.end()) continue;
        // Moves one game and keeps the others in order: a, b, c with c bumped becomes c, a, b.
        std::rotate(queue.waiting.begin(), found, std::next(found));
        log_line(log, LogLevel::info, installer_log_target, "prewarm: bumped to the front of the queue", {{"game", id}});
    }
}

namespace {

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

}  // namespace

void prewarm_eligible_games(PrewarmPass pass) {
    auto loaded = installer::load_catalog(pass.catalog_dir, pass.published);
    if (!loaded) {
        log_line(pass.log, LogLevel::warn, installer_log_target, "catalogue invalid, skipping prewarm",
                 {{"problems", joined(loaded.error())}});
        return;
    }
    // Only games with a download for this host can be installed ahead.
    PrewarmQueue queue;
    for (auto& entry : *loaded) {
        if (entry.download_for(install_platform)) queue.waiting.push_back(std::move(entry));
    }
    if (queue.waiting.empty()) return;
    log_line(pass.log, LogLevel::info, installer_log_target, "prewarming eligible games",
             {{"count", fmt::format("{}", queue.waiting.size())}});
    for (const auto& entry : queue.waiting) report_entry_status(pass.status, entry, InstallState::queued);

    const EntryInstaller install = pass.install ? pass.install : [&](const auto& entry, const auto& root, StatusSink sink) {
        return install_catalog_entry(entry, root, std::move(sink), pass.limits);
    };
    // Looked at between installs; a pass without this callback runs until the queue is done.
    auto stopping = [&] { return pass.stopping && pass.stopping(); };

    std::optional<PrewarmCommand> pending;
    while (!stopping()) {
        if (queue.waiting.empty()) {
            // With nothing failed, or no channel to ask for a retry, the queue can't fill again,
            // so the pass ends.
            if (queue.failed_entries.empty() || !pass.commands) break;
            pending = pass.commands->receive();
            if (!pending) break;
        }
        if (pass.commands) reorder_prewarm_queue(queue, std::move(pending), *pass.commands, pass.log);
        // A moved-from optional still holds a value, so without this reset the spent command would
        // be collected again on the next turn.
        pending.reset();
        // The command may have been a party size or an id that hasn't failed, which leaves nothing
        // to install yet.
        if (queue.waiting.empty()) continue;

        catalog::CatalogEntry entry = std::move(queue.waiting.front());
        queue.waiting.pop_front();
        // The first round of reports ran once, before the loop; this one also covers a game coming
        // back from failed_entries.
        report_entry_status(pass.status, entry, InstallState::queued);
        auto installed = install(entry, pass.install_dir, status_sink(pass.status));
        if (!installed) {
            log_line(pass.log, LogLevel::warn, installer_log_target, "prewarm failed",
                     {{"game", entry.id}, {"error", install_error_display(installed.error())}});
            // The id is copied out first, because the entry holding it is moved in the next call.
            std::string id = entry.id;
            queue.failed_entries.insert_or_assign(std::move(id), std::move(entry));
        }
    }
}

}  // namespace velvary::installer
