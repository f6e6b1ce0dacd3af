/*
 * Checks where a client message goes depending on who sent it. JSON texts are parsed and given to
 * sort_client_message, which answers with a party event, a host action, an ignored result or a
 * refusal; outcome() flattens that into one string so that a table can state the answer for four
 * senders. route_by_role is also called directly, to look into the events it builds and at its
 * refusals for messages that need another road. host_action_refusal is a separate step that judges
 * a host action against a view of the current state. The tests share only constant identities and
 * texts.
 */
#include "velvary/daemon/connections/router.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velvary::daemon {
namespace {

namespace ev = core::event;
using protocol::parse_client_message;

// The UUID texts include their JSON quotes. They are macros so that the compiler joins them with
// the string literals on either side, which a std::string constant could not do. Keep the space
// between U and a following quote: without it, U becomes the prefix of a char32_t literal and the
// macro is not used.
#define U "\"11111111-1111-4111-8111-111111111111\""
#define U2 "\"22222222-2222-4222-8222-222222222222\""
// The value for the expected field of the move and remove playlist messages: no entries and
// nothing queued.
#define PLAYLIST "{\"entries\":[],\"queued\":0}"
#define SAMPLE "{\"frames\":1,\"elapsed_us\":2,\"slow_frames\":0,\"max_frame_us\":3}"

// A text that does not parse is reported as a failure but does not stop the test. Next stands in
// for the message so that the caller has something to route, so further mismatches for the same
// text may only be a result of the parse error.
ClientMessage parse(const std::string& text) {
    auto message = parse_client_message(text);
    EXPECT_TRUE(message.has_value()) << text << ": " << (message ? "" : message.error().text());
    return message ? std::move(*message) : ClientMessage{protocol::client::Next{}};
}

// The id "g1" is what the tests below look for in events and host actions sent by this game.
// Message texts name "g2" or "other" instead, so a mix-up of sender and message shows.
const ConnectionIdentity game = ConnectionIdentity::for_game("g1");
const ConnectionIdentity lobby = ConnectionIdentity::for_lobby("lobby1");
// The second argument separates the two overlays: false is a plain overlay, true is the local web
// server, which may send messages that the plain one may not.
const ConnectionIdentity overlay = ConnectionIdentity::for_overlay(3, false);
const ConnectionIdentity web = ConnectionIdentity::for_overlay(4, true);

// "event:<PartyEvent>", "host:<action>", "ignored" or the refusal text itself.
std::string outcome(const MessageRoad& road) {
    // A refusal is returned without a prefix, so it can be compared directly with the text
    // constants below.
    if (auto* r = std::get_if<Refusal>(&road)) return r->text;
    if (std::holds_alternative<Ignored>(road)) return "ignored";
    if (auto* e = std::get_if<core::PartyEvent>(&road)) return "event:" + std::string(core::event_name(*e));
    // HostAction is taken to be the one alternative left. With a further alternative in
    // MessageRoad, std::get would throw here until a branch for it is added above.
    return "host:" + std::string(host_action_name(std::get<HostAction>(road)));
}

// The refusal texts are written out again here and not taken from the router, so a change of
// wording there fails these tests and has to be made in both places.
const std::string party = "games cannot send party commands";
const std::string selected_lobby = "only the selected lobby can send this command";
// Serves twice: a game gets it for its role, and host_action_refusal gives it to an allowed sender
// when the state does not permit a retry.
const std::string retry = "only a local party UI can retry a replacement lobby";
const std::string update = "only the lobby can apply an update";
// Expected for all four senders, the lobby included: no client connection may publish controller
// frames.
const std::string frames = "only the host publishes controller frames";
const std::string participation = "only games declare participation";
const std::string hello = "already said hello";
const std::string save = "only games save player data";
const std::string drives = "only the local web server hands over account drives";
const std::string playtests = "only the local web server reports playtests";
const std::string session_state = "only games report session state";
// Also used twice. A sender that is not a game gets it when the message is sorted, and a game gets
// it from host_action_refusal when its id or session is not the active one.
const std::string room_log = "only the game being played adds to the room log";
const std::string performance = "only games report performance";
const std::string request_overlay = "only games request the overlay; overlays open it directly";
const std::string request_start = "only games report being switched to; overlays use next/play_next";
const std::string settings = "only games declare settings";
const std::string screen = "only games declare a phone screen";
// The lobby and a plain overlay get this text even when both fields are present, as the table
// shows. For the web server it means that one of them is missing.
const std::string phone_message = "companion_message from a phone needs game and player_id";
const std::string requests = "only games declare and answer requests";
const std::string commands = "only the local web server sends game commands";
const std::string actions = "only games declare actions";
const std::string presence = "only the local web server reports phone screens";

// One message and its expected outcome for each sender. For quit_party the four columns read:
// refused to a game, quit_party for the lobby, and recovery_quit for both overlays, so the same
// message can become different actions.
struct Row {
    std::string text;
    std::string from_game, from_lobby, from_overlay, from_web_server;
};

// Every client message, from each kind of sender. "web" is an overlay that
// presented the overlay key.
const std::vector<Row> rows = {
    {R"({"type":"lobby_ready"})", selected_lobby, "host:lobby_ready", selected_lobby, selected_lobby},
    {R"({"type":"quit_party"})", selected_lobby, "host:quit_party", "host:recovery_quit", "host:recovery_quit"},
    {R"({"type":"retry_lobby"})", retry, "host:retry_lobby", "host:retry_lobby", "host:retry_lobby"},
    {R"({"type":"apply_update"})", update, "host:apply_update", update, update},
    {R"({"type":"switch_lobby","lobby":"l2"})", "only the lobby can switch lobbies", "host:switch_lobby",
     "host:switch_lobby", "host:switch_lobby"},
    {R"({"type":"set_phones","players":[]})", party, "event:SetPhones", "event:SetPhones", "event:SetPhones"},
    {R"({"type":"controller_frame","controllers":[]})", frames, frames, frames, frames},
    {R"({"type":"participation","session":)" U R"(,"instant_join":true})", "event:Participation", participation,
     participation, participation},
    {R"({"type":"rumble","session":)" U R"(,"seat":0,"weak":1,"strong":2,"ms":100})", "host:rumble", "ignored",
     "ignored", "ignored"},
    {R"({"type":"controller_input","controller":"ordinal:0"})", "event:ControllerInput", "event:ControllerInput",
     "event:ControllerInput", "event:ControllerInput"},
    {R"({"type":"hello","role":"game","game":"g1"})", hello, hello, hello, hello},
    {R"({"type":"join_party","name":"Ann"})", party, "event:JoinParty", "event:JoinParty", "event:JoinParty"},
    {R"({"type":"join_phone_player","name":"Bo"})", party, "event:JoinPhonePlayer", "event:JoinPhonePlayer",
     "event:JoinPhonePlayer"},
    {R"({"type":"leave_party","player_id":)" U "}", party, "event:LeaveParty", "event:LeaveParty",
     "event:LeaveParty"},
    {R"({"type":"rename_player","player_id":)" U R"(,"name":"Cy"})", party, "event:RenamePlayer",
     "event:RenamePlayer", "event:RenamePlayer"},
    {R"({"type":"set_player_skin_color","player_id":)" U R"(,"skin_color":"#a0a0a0"})", party,
     "event:SetPlayerSkinColor", "event:SetPlayerSkinColor", "event:SetPlayerSkinColor"},
    {R"({"type":"set_player_color","player_id":)" U R"(,"color":"#ff0000"})", party, "event:SetPlayerColor",
     "event:SetPlayerColor", "event:SetPlayerColor"},
    {R"({"type":"set_player_avatar","player_id":)" U R"(,"avatar":"fox"})", party, "event:SetPlayerAvatar",
     "event:SetPlayerAvatar", "event:SetPlayerAvatar"},
    {R"({"type":"set_player_profile","player_id":)" U R"(,"profile":"likes quiz"})", party,
     "event:SetPlayerProfile", "event:SetPlayerProfile", "event:SetPlayerProfile"},
    {R"({"type":"set_couch_position","player_id":)" U R"(,"position":2})", party, "event:SetCouchPosition",
     "event:SetCouchPosition", "event:SetCouchPosition"},
    {R"({"type":"assign_seat","seat":0,"occupant":{"kind":"ai"}})", party, "event:AssignSeat", "event:AssignSeat",
     "event:AssignSeat"},
    {R"({"type":"swap_seats","a":0,"b":1})", party, "event:SwapSeats", "event:SwapSeats", "event:SwapSeats"},
    {R"({"type":"bind_controller","player_id":)" U R"(,"controller":"ordinal:1"})", party, "event:BindController",
     "event:BindController", "event:BindController"},
    {R"({"type":"set_playlist","entries":[]})", party, "event:SetPlaylist", "event:SetPlaylist",
     "event:SetPlaylist"},
    {R"({"type":"move_playlist_entry","expected":)" PLAYLIST R"(,"from":0,"to":1})", party,
     "event:MovePlaylistEntry", "event:MovePlaylistEntry", "event:MovePlaylistEntry"},
    {R"({"type":"remove_playlist_entry","expected":)" PLAYLIST R"(,"index":0})", party, "event:RemovePlaylistEntry",
     "event:RemovePlaylistEntry", "event:RemovePlaylistEntry"},
    {R"({"type":"next"})", party, "event:Next", "event:Next", "event:Next"},
    {R"({"type":"play_next","game":"g2"})", party, "event:PlayNext", "event:PlayNext", "event:PlayNext"},
    {R"({"type":"queue_next","game":"g2"})", party, "event:QueueNext", "event:QueueNext", "event:QueueNext"},
    {R"({"type":"queue_game","game":"g2","first":false})", party, "event:QueueGame", "event:QueueGame",
     "event:QueueGame"},
    {R"({"type":"pause"})", party, "event:Pause", "event:Pause", "event:Pause"},
    {R"({"type":"resume"})", party, "event:Resume", "event:Resume", "event:Resume"},
    {R"({"type":"open_overlay"})", party, "event:OverlayOpened", "event:OverlayOpened", "event:OverlayOpened"},
    {R"({"type":"close_overlay"})", party, "event:OverlayClosed", "event:OverlayClosed", "event:OverlayClosed"},
    {R"({"type":"vote","player_id":)" U R"(,"option":"replay"})", party, "event:Vote", "event:Vote", "event:Vote"},
    {R"({"type":"media_control","action":"play_pause"})", party, "event:MediaControl", "event:MediaControl",
     "event:MediaControl"},
    {R"({"type":"set_setting","game":"g2","key":"k","value":true})", "event:SetSetting", "event:SetSetting",
     "event:SetSetting", "event:SetSetting"},
    {R"({"type":"set_player_setting","game":"g2","player_id":)" U R"(,"key":"k","value":true})",
     "event:SetPlayerSetting", "event:SetPlayerSetting", "event:SetPlayerSetting", "event:SetPlayerSetting"},
    {R"({"type":"save_player_data","player_id":)" U R"(,"data":{"level":3}})", "event:SavePlayerData", save, save,
     save},
    {R"({"type":"control_settings","game":"g2","session":)" U R"(,"expected_revision":0,"player_id":)" U2
     R"(,"action":"set","values":{}})",
     party, "event:ControlSettings", "event:ControlSettings", "event:ControlSettings"},
    {R"({"type":"player_store_drives","url":"ws://127.0.0.1:1/hub","drives":{}})", drives, drives, drives,
     "host:player_store_drives"},
    {R"({"type":"playtests","playtests":[]})", playtests, playtests, playtests, "host:playtests"},
    {R"({"type":"ready","session":)" U "}", "event:SessionReady", session_state, session_state, session_state},
    {R"({"type":"finished","session":)" U "}", "event:SessionFinished", session_state, session_state,
     session_state},
    {R"({"type":"room_log","session":)" U R"(,"text":"hi"})", "host:room_log", room_log, room_log, room_log},
    {R"({"type":"performance","session":)" U R"(,"sample":)" SAMPLE "}", "event:Performance", performance,
     performance, performance},
    {R"({"type":"progress","session":)" U R"(,"percent":5})", "event:SessionProgress", session_state,
     session_state, session_state},
    {R"({"type":"request_overlay"})", "event:OverlayOpened", request_overlay, request_overlay, request_overlay},
    {R"({"type":"request_start"})", "event:RequestStart", request_start, request_start, request_start},
    {R"({"type":"declare_settings","settings":[]})", "event:DeclareSettings", settings, settings, settings},
    {R"({"type":"declare_companion","entry":"index.html"})", "host:phone_screen", screen, screen, screen},
    {R"({"type":"companion_message","game":"g2","player_id":)" U R"(,"data":1})", "host:phone_screen",
     phone_message, phone_message, "host:phone_screen"},
    {R"({"type":"declare_commands","description":"ask","examples":[]})", "host:game_commands", requests, requests,
     requests},
    {R"({"type":"game_command","game":"g2","player_id":)" U R"(,"id":"1","text":"jump"})", commands, commands,
     commands, "host:game_commands"},
    {R"({"type":"command_result","id":"1","ok":true,"message":"done"})", "host:game_commands", requests, requests,
     requests},
    {R"({"type":"declare_actions","actions":[]})", "host:game_commands", actions, actions, actions},
    {R"({"type":"trigger_action","game":"g2","player_id":)" U R"(,"key":"boo"})", commands, commands, commands,
     "host:game_commands"},
    {R"({"type":"companion_presence","game":"g2","player_id":)" U R"(,"connected":true})", presence, presence,
     presence, "host:phone_screen"},
};

TEST(SortClientMessage, EachMessageFromEachSender) {
    // Collects the type tag of each row. The loop at the end goes through all tags of
    // ClientMessage, so a message type added to the protocol without a row here fails the test by
    // its name.
    std::set<std::string> seen;
    for (const auto& row : rows) {
        seen.insert(std::string(protocol::tag_of(parse(row.text))));
        // The text is parsed anew for each sender, so no call can see a message that an earlier
        // call has changed or emptied.
        EXPECT_EQ(outcome(sort_client_message(parse(row.text), game)), row.from_game) << row.text;
        EXPECT_EQ(outcome(sort_client_message(parse(row.text), lobby)), row.from_lobby) << row.text;
        EXPECT_EQ(outcome(sort_client_message(parse(row.text), overlay)), row.from_overlay) << row.text;
        EXPECT_EQ(outcome(sort_client_message(parse(row.text), web)), row.from_web_server) << row.text;
    }
    // The table must speak for every message type.
    for (auto tag : protocol::MessageFamily<ClientMessage>::tags) EXPECT_TRUE(seen.contains(std::string(tag))) << tag;
}

// The first text lacks the game, the second the player. Both parse, so the missing field is found
// in sorting and not in parsing. With both fields present the web server gets host:phone_screen,
// as in the table above.
TEST(SortClientMessage, PhoneMessageFromTheWebServerNeedsGameAndPlayer) {
    for (const char* text : {R"({"type":"companion_message","player_id":)" U R"(,"data":1})",
                             R"({"type":"companion_message","game":"g2","data":1})"}) {
        EXPECT_EQ(outcome(sort_client_message(parse(text), web)), phone_message) << text;
    }
}

// What the role router answers for the messages the handler takes first:
// the same text for every role.
TEST(RouteByRole, DedicatedMessagesAreRefusedForEveryRole) {
    struct Case {
        std::string text;
        std::string refusal;
    };
    // These four texts each answer several message types. Texts that belong to a single type are
    // written in the table itself.
    const std::string lifecycle = "lobby lifecycle requires dedicated routing";
    const std::string phone = "phone screens require dedicated routing";
    const std::string command = "game commands require dedicated routing";
    const std::string store = "account drives and playtests require dedicated routing";
    // Calling route_by_role directly gives other answers than sort_client_message: lobby_ready
    // from the lobby is host:lobby_ready in the big table but a refusal here. Only hello has the
    // same text in both.
    const std::vector<Case> cases = {
        {R"({"type":"lobby_ready"})", lifecycle},
        {R"({"type":"quit_party"})", lifecycle},
        {R"({"type":"retry_lobby"})", lifecycle},
        {R"({"type":"apply_update"})", lifecycle},
        {R"({"type":"switch_lobby","lobby":"l2"})", lifecycle},
        {R"({"type":"controller_frame","controllers":[]})", "controller frames require lobby routing"},
        {R"({"type":"rumble","session":)" U R"(,"seat":0,"weak":1,"strong":2,"ms":100})",
         "rumble requires input routing"},
        {R"({"type":"hello","role":"overlay"})", hello},
        {R"({"type":"player_store_drives","url":"ws://127.0.0.1:1/hub","drives":{}})", store},
        {R"({"type":"playtests","playtests":[]})", store},
        {R"({"type":"room_log","session":)" U R"(,"text":"hi"})", "room log lines require dedicated routing"},
        {R"({"type":"declare_companion","entry":"index.html"})", phone},
        {R"({"type":"companion_message","data":1})", phone},
        {R"({"type":"companion_presence","game":"g2","player_id":)" U R"(,"connected":true})", phone},
        {R"({"type":"declare_commands","description":"ask","examples":[]})", command},
        {R"({"type":"game_command","game":"g2","player_id":)" U R"(,"id":"1","text":"jump"})", command},
        {R"({"type":"command_result","id":"1","ok":true,"message":"done"})", command},
        {R"({"type":"declare_actions","actions":[]})", command},
        {R"({"type":"trigger_action","game":"g2","player_id":)" U R"(,"key":"boo"})", command},
    };
    for (const auto& c : cases) {
        for (const auto* sender : {&game, &lobby, &overlay, &web}) {
            auto routed = route_by_role(parse(c.text), *sender);
            // The error may be read only when there is no event, so a message that is accepted by
            // mistake has to end the test here.
            ASSERT_FALSE(routed.has_value()) << c.text;
            EXPECT_EQ(routed.error(), c.refusal) << c.text;
        }
    }
}

// Routes a text and returns the event as type E. A refusal or an event of another type is recorded
// as a failure and an empty E is returned, so the caller's field checks can still run without
// reading a wrong alternative. E therefore needs a default constructor.
template <class E>
E routed_event(const std::string& text, const ConnectionIdentity& sender) {
    auto routed = route_by_role(parse(text), sender);
    EXPECT_TRUE(routed.has_value()) << text << (routed ? "" : ": " + routed.error());
    // Without this return the next line would dereference a result that holds no event.
    if (!routed) return E{};
    EXPECT_TRUE(std::holds_alternative<E>(*routed)) << text << " gave " << core::event_name(*routed);
    return std::holds_alternative<E>(*routed) ? std::get<E>(std::move(*routed)) : E{};
}

TEST(RouteByRole, AGameSpeaksOnlyForItself) {
    // The message says "other" but the sender is g1, and the sender wins. A game therefore cannot
    // change the settings of another game by naming it.
    EXPECT_EQ(routed_event<ev::SetSetting>(R"({"type":"set_setting","game":"other","key":"k","value":1})", game).game,
              "g1");
    // With no game in the message, the sender's id is filled in.
    EXPECT_EQ(routed_event<ev::SetSetting>(R"({"type":"set_setting","key":"k","value":1})", game).game, "g1");
    EXPECT_EQ(routed_event<ev::SetPlayerSetting>(
                  R"({"type":"set_player_setting","game":"other","player_id":)" U R"(,"key":"k","value":1})", game)
                  .game,
              "g1");
    // Participation, performance, request_start, declare_settings and controller_input are sent
    // here without a game field, so the id in their events can only come from the connection.
    EXPECT_EQ(routed_event<ev::Participation>(R"({"type":"participation","session":)" U R"(,"instant_join":true})",
                                              game)
                  .game,
              "g1");
    EXPECT_EQ(routed_event<ev::Performance>(R"({"type":"performance","session":)" U R"(,"sample":)" SAMPLE "}", game)
                  .game,
              "g1");
    EXPECT_EQ(routed_event<ev::RequestStart>(R"({"type":"request_start"})", game).game, "g1");
    EXPECT_EQ(routed_event<ev::DeclareSettings>(R"({"type":"declare_settings","settings":[]})", game).game, "g1");
    EXPECT_EQ(routed_event<ev::ControllerInput>(R"({"type":"controller_input","controller":"ordinal:0"})", game).game,
              "g1");

    // Only the game comes from the connection; the revision and the data have to arrive as they
    // were sent.
    auto saved = routed_event<ev::SavePlayerData>(
        R"({"type":"save_player_data","player_id":)" U R"(,"data":{"level":3},"expected_revision":7})", game);
    EXPECT_EQ(saved.game, "g1");
    EXPECT_EQ(saved.expected_revision, 7u);
    // The data is compared as compact JSON text, so the expected string has no spaces.
    EXPECT_EQ(json::to_string(saved.data), R"({"level":3})");

    // The host actions of a game carry its own id too.
    auto road = sort_client_message(
        parse(R"({"type":"companion_message","game":"other","player_id":)" U R"(,"data":1})"), game);
    // This is a reference into road, which is why road is a named variable. The log and rumble
    // values below are taken from temporaries and so have to be copies.
    auto& screen = std::get<host::PhoneScreen>(std::get<HostAction>(road));
    // PhoneScreen wraps the client message, and the id "other" inside that message has been
    // replaced by the sender's.
    EXPECT_EQ(std::get<protocol::client::CompanionMessage>(screen.message).game, "g1");
    auto log = std::get<host::RoomLog>(
        std::get<HostAction>(sort_client_message(parse(R"({"type":"room_log","session":)" U R"(,"text":"hi"})"), game)));
    EXPECT_EQ(log.game, "g1");
    EXPECT_EQ(log.text, "hi");
    // The game id is put beside the request, while the seat and the duration are passed on
    // unchanged.
    auto rumble = std::get<host::Rumble>(std::get<HostAction>(sort_client_message(
        parse(R"({"type":"rumble","session":)" U R"(,"seat":2,"weak":1,"strong":2,"ms":100})"), game)));
    EXPECT_EQ(rumble.game, "g1");
    EXPECT_EQ(rumble.request.seat, 2);
    EXPECT_EQ(rumble.request.ms, 100u);
}

// The opposite rule to the test above: the lobby and the overlay have no game of their own, so the
// id in the message is kept as it stands.
TEST(RouteByRole, ThePartySideNamesTheGameItMeans) {
    for (const auto* sender : {&lobby, &overlay}) {
        EXPECT_EQ(routed_event<ev::SetSetting>(R"({"type":"set_setting","game":"g2","key":"k","value":1})", *sender)
                      .game,
                  "g2");
        // A missing game stays nullopt and is not filled in. The same text sent by g1 gives "g1".
        EXPECT_EQ(routed_event<ev::SetSetting>(R"({"type":"set_setting","key":"k","value":1})", *sender).game,
                  std::nullopt);
        EXPECT_EQ(routed_event<ev::SetPlayerSetting>(
                      R"({"type":"set_player_setting","player_id":)" U R"(,"key":"k","value":1})", *sender)
                      .game,
                  std::nullopt);
        // A controller press from the party side belongs to no game, while one sent by a game
        // carries that game's id.
        EXPECT_EQ(
            routed_event<ev::ControllerInput>(R"({"type":"controller_input","controller":"ordinal:0"})", *sender).game,
            std::nullopt);
    }
    // The values 3, 1 and 2 all differ, so swapped fields would show. Index 3 lies outside the
    // empty expected list and is still passed on: routing copies the numbers without comparing
    // them with the list.
    auto moved = routed_event<ev::MovePlaylistEntry>(
        R"({"type":"move_playlist_entry","expected":{"entries":[],"queued":2},"from":3,"to":1})", overlay);
    EXPECT_EQ(moved.from, 3u);
    EXPECT_EQ(moved.to, 1u);
    EXPECT_EQ(moved.expected.queued, 2u);
    auto joined = routed_event<ev::JoinParty>(R"({"type":"join_party","name":"Ann","seat":2,"library":["g2"]})", lobby);
    EXPECT_EQ(joined.name, "Ann");
    EXPECT_EQ(joined.seat, 2);
    EXPECT_EQ(joined.library, std::vector<std::string>{"g2"});
    // The big table sends first as false and checks only the event's name; here true has to reach
    // the event.
    auto queued = routed_event<ev::QueueGame>(R"({"type":"queue_game","game":"g2","first":true})", overlay);
    EXPECT_EQ(queued.game, "g2");
    EXPECT_TRUE(queued.first);
}

// Sorting sees only the message and its sender, so it cannot tell whether a session is still
// active or a recovery is under way. This second check gets those facts in a HostView. It returns
// nullopt when the action may go ahead and the refusal text otherwise.
TEST(HostActionRefusal, StateChecksUnderTheLock) {
    const auto session = json::Uuid::parse("11111111-1111-4111-8111-111111111111");
    ASSERT_TRUE(session.has_value());
    const auto stale = json::Uuid::parse("22222222-2222-4222-8222-222222222222");
    ASSERT_TRUE(stale.has_value());
    struct Case {
        const char* name;
        HostAction action;
        HostView view;
        std::optional<std::string> refusal;
    };
    // Both flags are off and g1 is being played in the first session. The room log cases differ
    // from this view in one value at a time.
    const HostView playing{false, false, "g1", *session};
    // The first flag of a view stands for the lobby API, the second for recovery. RecoveryQuit
    // passes with {false, true} and fails with {true, false}, so recovery decides. RetryLobby
    // fails with either flag alone and passes with both. A room log line needs the game and the
    // session to match, and an empty view has neither, so it is refused. QuitParty and LobbyReady
    // pass even with an empty view.
    const std::vector<Case> cases = {
        {"quit from overlay without recovery", host::RecoveryQuit{}, {true, false, {}, {}},
         "quit is only available through the lobby or its recovery screen"},
        {"quit from overlay in recovery", host::RecoveryQuit{}, {false, true, {}, {}}, std::nullopt},
        {"retry needs both", host::RetryLobby{}, {true, false, {}, {}}, retry},
        {"retry needs lobby api", host::RetryLobby{}, {false, true, {}, {}}, retry},
        {"retry in recovery", host::RetryLobby{}, {true, true, {}, {}}, std::nullopt},
        {"room log of the active session", host::RoomLog{"g1", *session, "x"}, playing, std::nullopt},
        {"room log with a stale session", host::RoomLog{"g1", *stale, "x"}, playing, room_log},
        {"room log of another game", host::RoomLog{"g2", *session, "x"}, playing, room_log},
        {"room log without a session", host::RoomLog{"g1", *session, "x"}, {}, room_log},
        {"lobby quit needs nothing", host::QuitParty{}, {}, std::nullopt},
        {"lobby ready needs nothing", host::LobbyReady{"lobby1"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = host_action_refusal(c.action, c.view);
        // The text is copied into a std::string so that both sides are the same optional type; an
        // allowed action compares nullopt with nullopt.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.refusal) << c.name;
    }
}

}  // namespace
}  // namespace velvary::daemon
