/*
 * Decides what a client's phone screen message leads to, without carrying anything out. A handler
 * chosen by message type returns either steps (a change, a broadcast, a delivery) or a refusal
 * text. Checks of form work on the text alone and come first; a declared root then goes to the
 * file system, where it has to resolve to a place inside the game's own folder. Steps can also
 * come back empty, which means the message was accepted and there is nothing to do.
 */
#include "velvary/daemon/declarations/phone_screens.hpp"

#include "velvary/daemon/declarations/declared_text.hpp"

#include <algorithm>
#include <system_error>

namespace velvary::daemon {
namespace {

namespace c = protocol::client;
namespace s = protocol::server;
namespace r = declaration_refusal;
namespace fs = std::filesystem;

using Decision = std::expected<DeclarationSteps, std::string>;

Decision refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Compares whole segments, so `a/../b` is caught while `a/..b` and `...` pass. The last segment
// has no separator behind it and is still compared before the loop ends.
bool has_dot_dot_segment(std::string_view text, std::string_view separators) {
    std::size_t start = 0;
    while (true) {
        const auto end = text.find_first_of(separators, start);
        if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

bool is_android_id(std::string_view id) {
    // Only ASCII is allowed, so bytes and characters agree.
    if (id.empty() || id.size() > 200) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
               ch == '_';
    });
}

// The name limit is 80 bytes, not characters, so a name in accented letters reaches it sooner. A
// download is either an https address or a relative path, and the relative form needs a declared
// root to start from.
bool is_valid_app(const protocol::CompanionApp& app, bool has_root) {
    if (is_blank(app.name) || app.name.size() > 80) return false;
    if (app.android && !is_android_id(*app.android)) return false;
    if (app.download && !app.download->starts_with("https://") &&
        !(has_root && is_safe_relative_path(*app.download)))
        return false;
    return true;
}

// The path resolved through its existing part, without a trailing separator.
std::optional<fs::path> resolved(const fs::path& path, const fs::path& working_directory) {
    std::error_code error;
    auto full = path.is_absolute() ? path : working_directory / path;
    // Links are followed in the part of the path that exists and the rest is only normalized, so a
    // folder that is not there yet still resolves. The error_code overload reports failure without
    // throwing.
    auto result = fs::weakly_canonical(full, error);
    if (error) return std::nullopt;
    result = result.lexically_normal();
    // `/games/foo/` ends in an empty component that would spoil a comparison by components, so it
    // is dropped. The first condition spares the bare root `/`, whose filename is empty too.
    if (result.has_relative_path() && result.filename().empty()) result = result.parent_path();
    return result;
}

// Works by component, so /games/foobar is not inside /games/foo, as a plain string prefix would
// claim. A folder counts as inside itself. Both paths should come from resolved(), since links and
// dot segments are not looked through here.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The first check that fails picks the refusal. An entry is relative to the root and is refused
// without one; a root alone declares nothing, so an entry or an app has to come with it.
Decision declare_companion(const c::DeclareCompanion& m, const ConnectionIdentity& sender,
                           const PhoneScreenView& view) {
    if (sender.role != protocol::ClientRole::game) return refuse(refusal::only_games_declare_screen);
    if (m.root && !is_absolute_root(*m.root)) return refuse(r::root_not_absolute);
    if (m.entry && (!m.root || !is_safe_relative_path(*m.entry))) return refuse(r::bad_entry);
    if (m.app && !is_valid_app(*m.app, m.root.has_value())) return refuse(r::bad_app);
    if (!m.entry && !m.app) return refuse(r::nothing_declared);
    std::optional<std::string> root;
    if (m.root) {
        // The change carries the resolved path, not the text the game sent, so links and the
        // working directory are already settled in it.
        auto inside = resolve_phone_screen_root(*m.root, view.launch, view.working_directory);
        if (!inside) return std::unexpected(std::move(inside.error()));
        root = std::move(*inside);
    }
    DeclarationSteps steps;
    steps.change = declare::SetCompanion{{sender.game, m.entry, std::move(root), m.app}};
    steps.broadcast = true;
    return steps;
}

Decision companion_message(const c::CompanionMessage& m, const ConnectionIdentity& sender,
                           const PhoneScreenView& view) {
    DeclarationSteps steps;
    if (sender.role == protocol::ClientRole::game) {
        // A game speaks for itself, whatever `game` it wrote.
        steps.delivery = ToOverlays{s::CompanionMessage{sender.game, m.player_id, m.data}};
        return steps;
    }
    if (sender.role != protocol::ClientRole::overlay || !m.game || !m.player_id)
        return refuse(refusal::phone_message_needs_target);
    // When the target game is not connected, the steps stay empty: the message is dropped and the
    // overlay gets no refusal.
    if (view.game_connected(*m.game))
        steps.delivery = ToGame{*m.game, s::CompanionMessage{*m.game, m.player_id, m.data}};
    return steps;
}

Decision companion_presence(const c::CompanionPresence& m, const ConnectionIdentity& sender,
                            const PhoneScreenView& view) {
    if (sender.role != protocol::ClientRole::overlay) return refuse(refusal::only_web_server_screens);
    DeclarationSteps steps;
    if (view.game_connected(m.game)) steps.delivery = ToGame{m.game, s::CompanionPresence{m.player_id, m.connected}};
    return steps;
}

}  // namespace

// Both kinds of slash count as separators, and a colon is refused anywhere, which shuts out drive
// paths like `C:x` as well as `scheme:` addresses. Only the text is judged; the file system is not
// asked.
bool is_safe_relative_path(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
    if (text.find(':') != std::string_view::npos) return false;
    return !has_dot_dot_segment(text, "/\\");
}

bool is_absolute_root(std::string_view text) {
    // A NUL would cut the path short where the system reads it.
    return text.starts_with('/') && text.find('\0') == std::string_view::npos;
}

// An explicit cwd wins over the command's folder, and an unusable one gives nullopt instead of
// falling back. Without a cwd, the command /games/foo/run gives /games/foo.
std::optional<fs::path> game_directory(const protocol::LaunchSpec& launch, const fs::path& working_directory) {
    if (launch.cwd) {
        if (launch.cwd->empty() || launch.cwd->find('\0') != std::string::npos) return std::nullopt;
        return resolved(fs::path(*launch.cwd), working_directory);
    }
    if (launch.command.find('\0') != std::string::npos) return std::nullopt;
    const auto folder = fs::path(launch.command).parent_path();
    // A bare name is looked up through PATH: it names no folder of the game.
    if (folder.empty()) return std::nullopt;
    return resolved(folder, working_directory);
}

std::expected<std::string, std::string> resolve_phone_screen_root(std::string_view root,
                                                                  const protocol::LaunchSpec* launch,
                                                                  const fs::path& working_directory) {
    auto outside = std::unexpected(std::string(r::root_outside_game));
    // The `..` check has to see the raw text, because resolving folds such segments away:
    // /games/foo/../foo/web would come out as a plain folder inside the game.
    if (!launch || has_dot_dot_segment(root, "/")) return outside;
    const auto folder = game_directory(*launch, working_directory);
    if (!folder) return outside;
    const auto resolved_root = resolved(fs::path(root), working_directory);
    if (!resolved_root || !lies_inside(*resolved_root, *folder)) return outside;
    return resolved_root->string();
}

// Message types without a branch of their own end in the last one and are refused, so a new phone
// screen message needs a branch here as well as a handler.
Decision decide_phone_screen(const protocol::ClientMessage& message, const ConnectionIdentity& sender,
                             const PhoneScreenView& view) {
    return std::visit(
        [&](const auto& m) -> Decision {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, c::DeclareCompanion>) return declare_companion(m, sender, view);
            else if constexpr (std::is_same_v<M, c::CompanionMessage>) return companion_message(m, sender, view);
            else if constexpr (std::is_same_v<M, c::CompanionPresence>) return companion_presence(m, sender, view);
            else return refuse("");
        },
        message);
}

}  // namespace velvary::daemon
