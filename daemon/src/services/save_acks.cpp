#include "velvary/daemon/services/save_acks.hpp"

namespace velvary::daemon {

void save_sent(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision) {
    acks.unsettled[key].insert(revision);
    // An earlier refusal whose answer never came (the data moved under a
    // profile, not a game's save) has nothing left to answer.
    acks.refused.erase(key);
}

void save_refused(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision) {
    acks.refused.insert_or_assign(key, revision);
}

bool take_refused(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision) {
    auto refused = acks.refused.find(key);
    if (refused == acks.refused.end() || refused->second != revision) return false;
    acks.refused.erase(refused);
    return true;
}

// Only a revision that was itself handed to the store is unsettled: one
// above it that is not among them came from the store (a sync), and the
// store answers for saves in order, so a settled one was stored.
bool shows_unsettled_save(const SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision) {
    auto pending = acks.unsettled.find(key);
    return pending != acks.unsettled.end() && pending->second.contains(revision);
}

std::uint64_t hold_text(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision, ConnectionOutbox outbox,
                        bool answers_save) {
    const std::uint64_t id = acks.next_hold++;
    acks.held.emplace(id, SaveAcks::Held{key, revision, std::move(outbox), answers_save, false, {}});
    return id;
}

std::uint64_t hold_after_answer(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision,
                                ConnectionOutbox outbox, const protocol::PlayerId& player) {
    const std::uint64_t id = acks.next_hold++;
    acks.held.emplace(id, SaveAcks::Held{key, revision, std::move(outbox), false, true, player});
    return id;
}

std::vector<Released> settle_saves(SaveAcks& acks, const SaveAcks::Key& key, std::uint64_t revision, bool stored) {
    if (auto pending = acks.unsettled.find(key); pending != acks.unsettled.end()) {
        auto& revisions = pending->second;
        revisions.erase(revisions.begin(), revisions.upper_bound(revision));
        if (revisions.empty()) acks.unsettled.erase(pending);
    }
    // A held text is answered by the first answer that covers its revision:
    // the save of that revision, or a later one that took its place.
    std::vector<Released> out;
    for (auto it = acks.held.begin(); it != acks.held.end();) {
        if (it->second.key == key && it->second.revision <= revision) {
            out.push_back(Released{it->first, std::move(it->second.outbox), stored, it->second.revision,
                                   it->second.answers_save, it->second.after_answer, it->second.player});
            it = acks.held.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

}  // namespace velvary::daemon
