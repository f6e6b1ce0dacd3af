/*
 * Checks the decisions on phone-screen declarations, relayed messages and presence by calling
 * decide_phone_screen directly, with no daemon running. Each test builds a message, a sender and a
 * view of the surroundings, then compares the returned steps, or the refusal text, with the
 * expected ones. Declarations go through declare and use Tree, a real folder tree, because whether
 * a root lies inside the game depends on resolving symlinks on disk. Messages and presence go
 * through Relay, whose set of connected games decides whether anything is delivered. Cases are
 * mostly table rows, and the trace names the row that failed.
 */
#include "velvary/daemon/declarations/phone_screens.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace velvary::daemon {
namespace {

namespace c = protocol::client;
namespace s = protocol::server;
namespace fs = std::filesystem;
namespace r = declaration_refusal;

const json::Uuid ann_id = *json::Uuid::parse("00000000-0000-0000-0000-0000000000a1");
const auto quiz = ConnectionIdentity::for_game("quiz");
const auto lobby = ConnectionIdentity::for_lobby("lobby");
// This identity plays the web server: messages and presence from phones are accepted from it,
// while a screen declaration from it is refused.
const auto web = ConnectionIdentity::for_overlay(7, true);

// A real folder tree: games/quiz/phone inside the game, a folder beside it
// whose name starts with the game's, and a secret folder outside.
struct Tree {
    // The root of the temporary tree, in resolved form; the destructor removes everything below
    // it.
    fs::path base;
    fs::path game;
    Tree() {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer and not a literal.
        std::string pattern = (fs::temp_directory_path() / "velvary-phone-XXXXXX").string();
        // The temporary directory may itself be reached through a symlink. Resolving it here lets
        // the tests compare stored roots as plain text with paths built from base.
        base = fs::canonical(mkdtemp(pattern.data()));
        game = base / "games" / "quiz";
        fs::create_directories(game / "phone" / "pages");
        // Its path begins with the text of the game's path, so a check comparing string prefixes
        // without regard to segments would wrongly let it in.
        fs::create_directories(base / "games" / "quiz-other");
        fs::create_directories(base / "secret");
        // By name this lies inside the game, but it resolves to the secret folder outside.
        fs::create_directory_symlink(base / "secret", game / "escape");
        // The link leads to phone and not to quiz itself. A launch whose cwd is this link
        // therefore has phone as its directory, and the game folder above it counts as outside.
        fs::create_directory_symlink(game / "phone", base / "games" / "quiz-link");
        std::ofstream(game / "quiz.bin") << "game";
    }
    ~Tree() {
        // The error code overload keeps a failed cleanup from throwing out of the destructor.
        // remove_all deletes symlinks without following them.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // The command stays quiz.bin in the game folder whatever the cwd, so a cwd pointing elsewhere
    // shows that the cwd takes precedence over the command's directory.
    protocol::LaunchSpec spec_with_cwd(const fs::path& cwd) const {
        return {(game / "quiz.bin").string(), {}, cwd.string(), {}};
    }
};

// A null launch means that no launch spec is known for the game. The working directory matters
// when the spec has a relative command and no cwd.
std::expected<DeclarationSteps, std::string> declare(const c::DeclareCompanion& m, const protocol::LaunchSpec* launch,
                                                     const ConnectionIdentity& sender = quiz,
                                                     const fs::path& working_directory = "/") {
    PhoneScreenView view{launch, working_directory, [](const std::string&) { return true; }};
    return decide_phone_screen(m, sender, view);
}

void expect_refused(const std::expected<DeclarationSteps, std::string>& result, std::string_view text) {
    // error() may be read only when there is no value, so this check must be fatal. It leaves just
    // this helper, and the calling test carries on with its next case.
    ASSERT_FALSE(result.has_value()) << "expected refusal " << text;
    EXPECT_EQ(result.error(), text);
}

TEST(SafeRelativePath, Table) {
    struct Case {
        std::string_view text;
        bool safe;
    };
    // Dots count only when they make up a whole segment: "a..b/c" passes, while "a/.." is refused
    // even though it ends at the starting folder. Backslashes and a drive letter are refused on
    // every platform, and the empty path is refused too.
    const std::vector<Case> cases = {
        {"index.html", true},        {"pages//./index.html", true}, {"apk/app.apk", true},
        {"a..b/c", true},            {"", false},                   {"..\\secret.html", false},
        {"pages/../../x.html", false}, {"/index.html", false},      {"\\index.html", false},
        {"C:index.html", false},     {"..", false},                 {"a/..", false},
    };
    for (const auto& tc : cases) EXPECT_EQ(is_safe_relative_path(tc.text), tc.safe) << tc.text;
}

TEST(DeclareCompanion, RefusalsOfTheForm) {
    Tree tree;
    // The cwd is the game folder, so the usual root is acceptable and each refusal comes from the
    // defect the row is named after.
    const auto spec = tree.spec_with_cwd(tree.game);
    const std::string root = (tree.game / "phone").string();
    const protocol::CompanionApp named{"Quiz", std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        ConnectionIdentity sender;
        c::DeclareCompanion message;
        std::string_view refusal;
    };
    // The lobby and overlay rows carry a declaration that would be accepted from a game, so their
    // refusal rests on the sender alone. The NUL is added as a one-character string because a
    // literal would end at it. An empty Android id is refused, although leaving the id out is
    // allowed. A download without the lower-case https prefix is treated as a path below the root,
    // so it needs a root and may not climb out of it.
    const std::vector<Case> cases = {
        {"from the lobby", lobby, {root, "index.html", std::nullopt}, refusal::only_games_declare_screen},
        {"from an overlay", web, {root, "index.html", std::nullopt}, refusal::only_games_declare_screen},
        {"relative root", quiz, {"games/quiz", "index.html", std::nullopt}, r::root_not_absolute},
        {"drive-letter root", quiz, {"C:\\games\\quiz\\phone", "index.html", std::nullopt}, r::root_not_absolute},
        {"backslash root", quiz, {"\\games\\quiz", "index.html", std::nullopt}, r::root_not_absolute},
        {"empty root", quiz, {"", "index.html", std::nullopt}, r::root_not_absolute},
        {"root with a NUL", quiz, {root + std::string(1, '\0') + "x", "index.html", std::nullopt},
         r::root_not_absolute},
        {"entry without root", quiz, {std::nullopt, "index.html", std::nullopt}, r::bad_entry},
        {"entry climbing out", quiz, {root, "..\\secret.html", std::nullopt}, r::bad_entry},
        {"entry climbing twice", quiz, {root, "pages/../../x.html", std::nullopt}, r::bad_entry},
        {"absolute entry", quiz, {root, "/index.html", std::nullopt}, r::bad_entry},
        {"backslash entry", quiz, {root, "\\index.html", std::nullopt}, r::bad_entry},
        {"drive entry", quiz, {root, "C:index.html", std::nullopt}, r::bad_entry},
        {"blank app name", quiz, {std::nullopt, std::nullopt, protocol::CompanionApp{" \u00a0", {}, {}}}, r::bad_app},
        {"81-byte app name", quiz, {std::nullopt, std::nullopt, protocol::CompanionApp{std::string(81, 'n'), {}, {}}},
         r::bad_app},
        {"android id with a dash", quiz,
         {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", "com.quiz-app", {}}}, r::bad_app},
        {"android id of 201", quiz,
         {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", std::string(201, 'a'), {}}}, r::bad_app},
        {"empty android id", quiz, {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", "", {}}}, r::bad_app},
        {"plain http download", quiz,
         {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", {}, "http://quiz.example/app.apk"}}, r::bad_app},
        {"upper-case https download", quiz,
         {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", {}, "HTTPS://quiz.example/app.apk"}},
         r::bad_app},
        {"in-root download without root", quiz,
         {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", {}, "apk/app.apk"}}, r::bad_app},
        {"escaping download", quiz, {root, std::nullopt, protocol::CompanionApp{"Quiz", {}, "../app.apk"}}, r::bad_app},
        {"only a root", quiz, {root, std::nullopt, std::nullopt}, r::nothing_declared},
        {"nothing at all", quiz, {std::nullopt, std::nullopt, std::nullopt}, r::nothing_declared},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        expect_refused(declare(tc.message, &spec, tc.sender), tc.refusal);
    }
}

// Each row pairs a message with the screen that should be stored. The game id comes from the
// sender, as the message has no field for it.
TEST(DeclareCompanion, AcceptedDeclarationsStoredForTheSender) {
    Tree tree;
    const auto spec = tree.spec_with_cwd(tree.game);
    const std::string root = (tree.game / "phone").string();
    struct Case {
        const char* name;
        c::DeclareCompanion message;
        protocol::CompanionScreen stored;
    };
    // An accepted entry is stored as written, so "pages//./index.html" keeps its empty and dot
    // segments. The root is stored in resolved form and loses its trailing slash. An https
    // download needs no root, while "apk/app.apk" is accepted because one is given.
    const std::vector<Case> cases = {
        {"root and entry", {root, "index.html", std::nullopt}, {"quiz", "index.html", root, std::nullopt}},
        {"entry with empty and dot segments", {root, "pages//./index.html", std::nullopt},
         {"quiz", "pages//./index.html", root, std::nullopt}},
        {"trailing separator on root", {root + "/", "index.html", std::nullopt},
         {"quiz", "index.html", root, std::nullopt}},
        {"app with only a name", {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", {}, {}}},
         {"quiz", std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", {}, {}}}},
        {"https download without root",
         {std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", "com.quiz_app.v2", "https://q.example/a.apk"}},
         {"quiz", std::nullopt, std::nullopt, protocol::CompanionApp{"Quiz", "com.quiz_app.v2", "https://q.example/a.apk"}}},
        {"in-root download with root", {root, std::nullopt, protocol::CompanionApp{"Quiz", {}, "apk/app.apk"}},
         {"quiz", std::nullopt, root, protocol::CompanionApp{"Quiz", {}, "apk/app.apk"}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto result = declare(tc.message, &spec);
        ASSERT_TRUE(result.has_value()) << result.error();
        // The complete steps are compared, so a stray delivery or a missing broadcast fails the
        // case as surely as a wrong screen.
        DeclarationSteps expected;
        expected.change = declare::SetCompanion{tc.stored};
        expected.broadcast = true;
        EXPECT_EQ(*result, expected);
    }

    // Stored, then replaced by the game's next declaration.
    GameCommandsTable commands;
    GameActionsTable actions;
    CompanionsTable companions;
    for (const auto& tc : cases) {
        auto result = declare(tc.message, &spec);
        apply_declaration_change(std::move(*result->change), commands, actions, companions);
    }
    // Six declarations from one game leave one entry. The last row has no entry page, unlike the
    // first, so equality also shows that a declaration replaces the earlier one whole and is not
    // merged into it.
    ASSERT_EQ(companions.size(), 1u);
    EXPECT_EQ(companions.at("quiz"), cases.back().stored);
}

TEST(DeclareCompanion, RootMustLieInsideTheGameDirectory) {
    Tree tree;
    const auto in_cwd = tree.spec_with_cwd(tree.game);
    // No cwd: the directory of the command.
    const protocol::LaunchSpec by_command{(tree.game / "quiz.bin").string(), {}, std::nullopt, {}};
    // A relative command is found from the daemon's working directory.
    const protocol::LaunchSpec relative_command{"games/quiz/quiz.bin", {}, std::nullopt, {}};
    // A cwd reached through a symlink is compared resolved.
    const protocol::LaunchSpec linked_cwd = tree.spec_with_cwd(tree.base / "games" / "quiz-link");
    // With neither a cwd nor a directory part in the command there is no folder to measure the
    // root against, so even a root inside the real game is refused.
    const protocol::LaunchSpec bare_command{"python3", {"quiz.py"}, std::nullopt, {}};

    struct Case {
        const char* name;
        const protocol::LaunchSpec* launch;
        fs::path root;
        // Empty means the row expects a refusal; otherwise this is the resolved root that should
        // be stored.
        std::optional<fs::path> stored;
    };
    const fs::path game = tree.game;
    // A folder that does not exist yet is accepted below the cwd, but "escape/later" is refused,
    // so the symlink in the existing part is still followed. A dot-dot segment is refused even
    // where the path comes back inside. The linked root is stored as game/phone, the place it
    // really leads to. With the linked cwd, the game folder is the parent of phone and so lies
    // outside.
    const std::vector<Case> cases = {
        {"below the cwd", &in_cwd, game / "phone", game / "phone"},
        {"the cwd itself", &in_cwd, game, game},
        {"not yet existing below the cwd", &in_cwd, game / "phone" / "later", game / "phone" / "later"},
        {"below the command's directory", &by_command, game / "phone" / "pages", game / "phone" / "pages"},
        {"relative command", &relative_command, game / "phone", game / "phone"},
        {"symlinked cwd, real root", &linked_cwd, game / "phone" / "pages", game / "phone" / "pages"},
        {"symlinked cwd, linked root", &linked_cwd, tree.base / "games" / "quiz-link", game / "phone"},
        {"outside the game", &in_cwd, tree.base / "secret", std::nullopt},
        {"the parent folder", &in_cwd, tree.base / "games", std::nullopt},
        {"sibling sharing the name's start", &in_cwd, tree.base / "games" / "quiz-other", std::nullopt},
        {"symlink escaping the game", &in_cwd, game / "escape", std::nullopt},
        {"below a symlink escaping the game", &in_cwd, game / "escape" / "later", std::nullopt},
        {"dot-dot back inside", &in_cwd, game / "phone" / ".." / "phone", std::nullopt},
        {"dot-dot out", &in_cwd, game / ".." / "quiz-other", std::nullopt},
        {"cwd sibling of the linked one", &linked_cwd, game, std::nullopt},
        {"no launch spec", nullptr, game / "phone", std::nullopt},
        {"bare command name", &bare_command, game / "phone", std::nullopt},
        {"root /", &in_cwd, "/", std::nullopt},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Passing base as the working directory is what makes the relative command
        // games/quiz/quiz.bin lead to the game's folder; the other rows use absolute paths or have
        // no directory at all.
        auto result = declare(c::DeclareCompanion{tc.root.string(), "index.html", std::nullopt}, tc.launch, quiz,
                              tree.base);
        if (!tc.stored) {
            expect_refused(result, r::root_outside_game);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(result->change);
        const auto& screen = std::get<declare::SetCompanion>(*result->change).screen;
        // The root is compared as text, so a root left in its symlinked spelling would fail here
        // even though it names the same folder.
        EXPECT_EQ(screen.root, tc.stored->string());
    }
}

struct Relay {
    // quiz is the one connected game; the tests use cards as the name of a game that is not there.
    std::set<std::string> connected{"quiz"};
    std::expected<DeclarationSteps, std::string> decide(const protocol::ClientMessage& m,
                                                        const ConnectionIdentity& sender) const {
        // The launch is null because relaying does not depend on where the game's files are, and
        // deliveries still succeed without it.
        PhoneScreenView view{nullptr, "/", [this](const std::string& g) { return connected.contains(g); }};
        return decide_phone_screen(m, sender, view);
    }
};

TEST(CompanionMessage, FromAGameGoesToEveryOverlayUnderItsOwnId) {
    Relay relay;
    const auto data = *json::parse(R"({"score":[1,2]})");
    struct Case {
        const char* name;
        std::optional<std::string> game;
        std::optional<json::Uuid> player;
    };
    // The first row names cards and the second names no game, yet both are expected under quiz.
    // The id comes from the sending connection, so a game cannot speak in another game's name.
    const std::vector<Case> cases = {
        {"to all phones, naming another game", "cards", std::nullopt},
        {"to one phone", std::nullopt, ann_id},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto result = relay.decide(c::CompanionMessage{tc.game, tc.player, data}, quiz);
        ASSERT_TRUE(result.has_value()) << result.error();
        DeclarationSteps expected;
        expected.delivery = ToOverlays{s::CompanionMessage{"quiz", tc.player, data}};
        EXPECT_EQ(*result, expected);
    }
}

TEST(CompanionMessage, FromAPhoneGoesToItsGame) {
    Relay relay;
    const auto data = *json::parse(R"("tap")");
    // From the web server the direction is reversed: the game named in the message becomes the
    // target, and the player id tells that game whose phone spoke.
    auto result = relay.decide(c::CompanionMessage{"quiz", ann_id, data}, web);
    ASSERT_TRUE(result.has_value()) << result.error();
    DeclarationSteps expected;
    expected.delivery = ToGame{"quiz", s::CompanionMessage{"quiz", ann_id, data}};
    EXPECT_EQ(*result, expected);

    // A game that is not connected is no error. The call succeeds with empty steps, so the message
    // is simply dropped and the phone's side gets no refusal.
    result = relay.decide(c::CompanionMessage{"cards", ann_id, data}, web);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, DeclarationSteps{});

    // A phone's message needs both the game and the player, and leaving out either gives the same
    // refusal. The lobby gets it too, even with both filled in, because of who it is.
    expect_refused(relay.decide(c::CompanionMessage{"quiz", std::nullopt, data}, web), refusal::phone_message_needs_target);
    expect_refused(relay.decide(c::CompanionMessage{std::nullopt, ann_id, data}, web), refusal::phone_message_needs_target);
    expect_refused(relay.decide(c::CompanionMessage{"quiz", ann_id, data}, lobby), refusal::phone_message_needs_target);
}

TEST(CompanionPresence, OnlyFromTheWebServerToAConnectedGame) {
    Relay relay;
    auto result = relay.decide(c::CompanionPresence{"quiz", ann_id, true}, web);
    ASSERT_TRUE(result.has_value()) << result.error();
    DeclarationSteps expected;
    expected.delivery = ToGame{"quiz", s::CompanionPresence{ann_id, true}};
    EXPECT_EQ(*result, expected);

    // Presence for an absent game is dropped in the same way as a message, with empty steps and no
    // refusal.
    result = relay.decide(c::CompanionPresence{"cards", ann_id, false}, web);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, DeclarationSteps{});

    // The game may not report presence even about its own phones, so what it learns of arrivals
    // and departures comes from the web server.
    expect_refused(relay.decide(c::CompanionPresence{"quiz", ann_id, true}, quiz), refusal::only_web_server_screens);
    expect_refused(relay.decide(c::CompanionPresence{"quiz", ann_id, true}, lobby), refusal::only_web_server_screens);
}

}  // namespace
}  // namespace velvary::daemon
