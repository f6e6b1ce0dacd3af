#include "velvary/daemon/shell/snapshot_text.hpp"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {

namespace {

using protocol::PartySnapshot;
using protocol::Player;

// The record writer's loop, with a hook that may write a field's value
// itself (true) or leave it to the field's own writer (false).
template <class R, class Hook>
void write_record_with(std::string& out, const R& record, Hook&& hook) {
    out += '{';
    bool first = true;
    protocol::for_each_field<R>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        static_assert(!F::flattened);
        const auto& value = record.*f.member;
        if (f.write == protocol::Write::omit_default) {
            if (protocol::detail::omitted(f, value, protocol::detail::record_defaults<R>().*f.member)) return;
        } else if (protocol::detail::omitted(f, value, value)) {
            return;
        }
        if (!first) out += ',';
        first = false;
        json::write_escaped_json_string(out, f.key);
        out += ':';
        if (!hook(out, f, value)) F::kind::write(out, value);
    });
    out += '}';
}

// What the message adds around the snapshot's record.
struct Frame {
    std::string before;
    std::string after;
};

const Frame& party_state_frame() {
    static const Frame frame = [] {
        const std::string whole = protocol::server_message_to_json(protocol::server::PartyState{});
        std::string record;
        protocol::write_party_snapshot(record, PartySnapshot{});
        const std::size_t at = whole.rfind(record);
        return Frame{whole.substr(0, at), whole.substr(at + record.size())};
    }();
    return frame;
}

}  // namespace

template <class T>
const std::string& SnapshotTextCache::KeptPart<T>::text_of(const T& now) {
    if (!written || !(now == value)) {
        value = now;
        text.clear();
        protocol::kind_for<T>::write(text, now);
        written = true;
    }
    return text;
}

void SnapshotTextCache::write_players(std::string& out, const std::vector<Player>& players) {
    ++pass_;
    out += '[';
    bool first = true;
    for (const Player& player : players) {
        if (!first) out += ',';
        first = false;
        KeptPlayer& kept = players_[player.id];
        if (kept.pass == 0 || !(kept.value == player)) {
            const bool same_avatar = kept.pass != 0 && kept.value.avatar == player.avatar;
            kept.value = player;
            kept.text.clear();
            write_record_with(kept.text, player, [&](std::string& o, const auto& f, const auto& value) {
                using M = std::remove_cvref_t<decltype(value)>;
                if constexpr (std::is_same_v<M, std::optional<protocol::SharedText>>) {
                    // Only an avatar that is there reaches here (an absent one is omitted).
                    if (f.member == &Player::avatar && value) {
                        if (!same_avatar) {
                            kept.avatar_text.clear();
                            json::write_escaped_json_string(kept.avatar_text, value->view());
                        }
                        o += kept.avatar_text;
                        return true;
                    }
                }
                return false;
            });
        }
        kept.pass = pass_;
        out += kept.text;
    }
    out += ']';
    // Players who left take their records with them.
    std::erase_if(players_, [&](const auto& entry) { return entry.second.pass != pass_; });
}

std::shared_ptr<std::string> SnapshotTextCache::free_buffer() {
    // A handful covers a text being written to slow peers while a newer one
    // waits behind it; past that a text is made fresh and not kept.
    constexpr std::size_t kept_buffers = 4;
    for (auto& buffer : buffers_) {
        if (buffer.use_count() == 1) {
            // The last other holder let go on its own thread: see its reads
            // finished before this one writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            buffer->clear();
            return buffer;
        }
    }
    auto buffer = std::make_shared<std::string>();
    if (buffers_.size() < kept_buffers) buffers_.push_back(buffer);
    return buffer;
}

std::shared_ptr<const std::string> SnapshotTextCache::party_state_text(const PartySnapshot& snapshot) {
    const Frame& frame = party_state_frame();
    std::shared_ptr<std::string> buffer = free_buffer();
    std::string& out = *buffer;
    out.reserve(last_size_ + last_size_ / 8 + 256);
    out += frame.before;
    write_record_with(out, snapshot, [&](std::string& o, const auto& f, const auto& value) {
        using M = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<M, std::vector<Player>>) {
            write_players(o, value);
            return true;
        } else if constexpr (std::is_same_v<M, std::vector<protocol::GameMeta>>) {
            o += library_.text_of(value);
            return true;
        } else if constexpr (std::is_same_v<M, protocol::PlaylistSnapshot>) {
            o += playlist_.text_of(value);
            return true;
        } else if constexpr (std::is_same_v<M, std::vector<protocol::GameSettings>>) {
            o += settings_.text_of(value);
            return true;
        } else if constexpr (std::is_same_v<M, std::vector<protocol::ActivityEntry>>) {
            o += activity_.text_of(value);
            return true;
        } else {
            (void)f;
            return false;
        }
    });
    out += frame.after;
    last_size_ = out.size();
    return buffer;
}

}  // namespace velvary::daemon
