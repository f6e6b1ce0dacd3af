/*
 * Pairs the plain structs that a client sends with RecordOf specialisations that list their wire
 * keys, member pointers and read and write rules as compile-time data. No parsing or sending
 * happens here. The structs live in the client namespace and their records in the enclosing one,
 * where RecordOf can be specialised. A new member therefore takes two edits, one in the struct and
 * one in its field list. Bodies without members come from two macros that are fed the same list of
 * names.
 */
#pragma once
// How a connection introduces itself, how a game reports on its sessions, and
// the commands of the lobby and overlays for the lobby's life and the running
// session.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace velvary::protocol::client {

// Bodies without fields: extra keys are ignored, an array form takes no element.
#define VELVARY_UNIT_MESSAGE(Name)                                   \
    struct Name {                                                    \
        friend bool operator==(const Name&, const Name&) = default; \
    }
// Each use expands to an empty struct, and the semicolon here ends it because the macro leaves it
// off. With no members to compare, two values of one such type are always equal, so the type alone
// carries the meaning.
VELVARY_UNIT_MESSAGE(LobbyReady);
VELVARY_UNIT_MESSAGE(QuitParty);
VELVARY_UNIT_MESSAGE(RetryLobby);
VELVARY_UNIT_MESSAGE(ApplyUpdate);
VELVARY_UNIT_MESSAGE(Next);
// Pause and Resume also exist in the server namespace, where they carry a session. These two carry
// none, so qualify the names wherever both namespaces are in use.
VELVARY_UNIT_MESSAGE(Pause);
VELVARY_UNIT_MESSAGE(Resume);
VELVARY_UNIT_MESSAGE(OpenOverlay);
VELVARY_UNIT_MESSAGE(CloseOverlay);
VELVARY_UNIT_MESSAGE(RequestOverlay);
VELVARY_UNIT_MESSAGE(RequestStart);
#undef VELVARY_UNIT_MESSAGE

struct Hello {
    // The record marks the key as required, so this default serves values built in code and not
    // messages that leave the role out.
    ClientRole role = ClientRole::game;
    // A game's own id; the lobby gives the selected lobby's id.
    std::optional<std::string> game;
    // The launch token handed to a process the daemon started, echoed back.
    std::optional<std::string> token;
    // Optional members compare by presence first: a Hello without a token differs from one whose
    // token is an empty string.
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct SwitchLobby {
    std::string lobby;
    friend bool operator==(const SwitchLobby&, const SwitchLobby&) = default;
};

struct Participation {
    SessionId session;
    bool instant_join = false;
    friend bool operator==(const Participation&, const Participation&) = default;
};

struct Ready {
    SessionId session;
    friend bool operator==(const Ready&, const Ready&) = default;
};

struct Finished {
    SessionId session;
    friend bool operator==(const Finished&, const Finished&) = default;
};

struct Progress {
    SessionId session;
    // Whole steps only, so one third done is stored as 33. The type itself spans 0 to 255, and
    // neither the struct nor its record narrows that to 100.
    std::uint8_t percent = 0;
    std::optional<std::string> label;
    friend bool operator==(const Progress&, const Progress&) = default;
};

struct Performance {
    SessionId session;
    // The sample travels as one nested value under its own key, so a change to what is measured
    // belongs in PerformanceSample and leaves this body alone.
    PerformanceSample sample;
    friend bool operator==(const Performance&, const Performance&) = default;
};

struct RoomLog {
    SessionId session;
    std::string text;
    friend bool operator==(const RoomLog&, const RoomLog&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol {

// `#Name` turns the argument into a string that joins the literal before it, so LobbyReady gives
// "unit variant ClientMessage::LobbyReady". The empty tuple is what declares that the body has no
// fields.
#define VELVARY_UNIT_MESSAGE_RECORD(Name)                                                       \
    template <>                                                                                 \
    struct RecordOf<client::Name> {                                                             \
        static constexpr std::string_view expecting = "unit variant ClientMessage::" #Name;     \
        static constexpr auto fields = std::tuple{};                                            \
    }
// Keep this list in step with the one that declares the structs. A name found only here does not
// compile, because client::Name is missing; a name found only there leaves a struct without a
// record.
VELVARY_UNIT_MESSAGE_RECORD(LobbyReady);
VELVARY_UNIT_MESSAGE_RECORD(QuitParty);
VELVARY_UNIT_MESSAGE_RECORD(RetryLobby);
VELVARY_UNIT_MESSAGE_RECORD(ApplyUpdate);
VELVARY_UNIT_MESSAGE_RECORD(Next);
VELVARY_UNIT_MESSAGE_RECORD(Pause);
VELVARY_UNIT_MESSAGE_RECORD(Resume);
VELVARY_UNIT_MESSAGE_RECORD(OpenOverlay);
VELVARY_UNIT_MESSAGE_RECORD(CloseOverlay);
VELVARY_UNIT_MESSAGE_RECORD(RequestOverlay);
VELVARY_UNIT_MESSAGE_RECORD(RequestStart);
#undef VELVARY_UNIT_MESSAGE_RECORD

template <>
struct RecordOf<client::Hello> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Hello";
    // The quoted key is independent of the member it points to: renaming a member leaves the wire
    // format as it was, while changing the string changes the protocol.
    static constexpr auto fields = std::tuple{
        field("role", &client::Hello::role, Read::required),
        field("game", &client::Hello::game, Read::optional, Write::omit_absent),
        field("token", &client::Hello::token, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<client::SwitchLobby> {
    // Spelled by hand, unlike the text the macro builds, so renaming a body means changing this
    // string as well.
    static constexpr std::string_view expecting = "struct variant ClientMessage::SwitchLobby";
    static constexpr auto fields = std::tuple{
        field("lobby", &client::SwitchLobby::lobby, Read::required),
    };
};

template <>
struct RecordOf<client::Participation> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Participation";
    static constexpr auto fields = std::tuple{
        field("session", &client::Participation::session, Read::required),
        field("instant_join", &client::Participation::instant_join, Read::required),
    };
};

template <>
struct RecordOf<client::Ready> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Ready";
    static constexpr auto fields = std::tuple{
        field("session", &client::Ready::session, Read::required),
    };
};

template <>
struct RecordOf<client::Finished> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Finished";
    static constexpr auto fields = std::tuple{
        field("session", &client::Finished::session, Read::required),
    };
};

template <>
struct RecordOf<client::Progress> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Progress";
    // A report without a label is written without that key, while percent has no such rule and is
    // required on reading even when it is 0.
    static constexpr auto fields = std::tuple{
        field("session", &client::Progress::session, Read::required),
        field("percent", &client::Progress::percent, Read::required),
        field("label", &client::Progress::label, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<client::Performance> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Performance";
    static constexpr auto fields = std::tuple{
        field("session", &client::Performance::session, Read::required),
        field("sample", &client::Performance::sample, Read::required),
    };
};

template <>
struct RecordOf<client::RoomLog> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::RoomLog";
    static constexpr auto fields = std::tuple{
        field("session", &client::RoomLog::session, Read::required),
        field("text", &client::RoomLog::text, Read::required),
    };
};

}  // namespace velvary::protocol
