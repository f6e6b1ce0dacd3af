#pragma once
// Bodies a phone posts to join, pick a profile, claim a seat and set its
// choices, the host's lobby and recovery bodies, and the development
// catalogue's request (also read from a query string).

#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velvary::local_web {

// POST /api/profiles/:id/join
struct JoinSessionRequest {
    std::uint64_t link_revision = 0;
    // The player the phone was bound to before, if any.
    std::optional<json::Uuid> claim;
    std::optional<std::uint8_t> seat;

    friend bool operator==(const JoinSessionRequest&, const JoinSessionRequest&) = default;
};

// POST /api/local-room/join
struct Join {
    std::string code;
    std::string profile;
    std::optional<bool> remember;

    friend bool operator==(const Join&, const Join&) = default;
};

// POST /api/local-room/phone-seat
struct PhoneSeat {
    std::string profile;
    friend bool operator==(const PhoneSeat&, const PhoneSeat&) = default;
};

// POST /api/profiles/:id/remember
struct Remember {
    bool remember = false;
    friend bool operator==(const Remember&, const Remember&) = default;
};

// POST /api/profiles/:id/main-player
struct MainPlayer {
    bool enabled = false;
    friend bool operator==(const MainPlayer&, const MainPlayer&) = default;
};

// POST /api/host/lobby
struct LobbySelection {
    std::string id;
    friend bool operator==(const LobbySelection&, const LobbySelection&) = default;
};

// POST /api/host/recovery
struct Recovery {
    std::string action;
    friend bool operator==(const Recovery&, const Recovery&) = default;
};

namespace dev_catalog {

// POST /api/dev-catalog/next, and the query of GET /api/dev-catalog/room.
struct Request {
    std::string profile;
    std::string game;
    std::string request_id;

    friend bool operator==(const Request&, const Request&) = default;
};

}  // namespace dev_catalog

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::JoinSessionRequest> {
    using R = local_web::JoinSessionRequest;
    static constexpr std::string_view expecting = "struct JoinSessionRequest";
    static constexpr auto fields = std::tuple{
        field("link_revision", &R::link_revision, Read::defaulted),
        field("claim", &R::claim, Read::optional),
        field("seat", &R::seat, Read::optional),
    };
};

template <>
struct RecordOf<local_web::Join> {
    using R = local_web::Join;
    static constexpr std::string_view expecting = "struct Join";
    static constexpr auto fields = std::tuple{
        field("code", &R::code, Read::required),
        field("profile", &R::profile, Read::required),
        field("remember", &R::remember, Read::optional),
    };
};

template <>
struct RecordOf<local_web::PhoneSeat> {
    static constexpr std::string_view expecting = "struct PhoneSeat";
    static constexpr auto fields = std::tuple{field("profile", &local_web::PhoneSeat::profile, Read::required)};
};

template <>
struct RecordOf<local_web::Remember> {
    static constexpr std::string_view expecting = "struct Remember";
    static constexpr auto fields = std::tuple{field("remember", &local_web::Remember::remember, Read::required)};
};

template <>
struct RecordOf<local_web::MainPlayer> {
    static constexpr std::string_view expecting = "struct MainPlayer";
    static constexpr auto fields = std::tuple{field("enabled", &local_web::MainPlayer::enabled, Read::required)};
};

template <>
struct RecordOf<local_web::LobbySelection> {
    // The wire name is the handler's own record name.
    static constexpr std::string_view expecting = "struct Selection";
    static constexpr auto fields = std::tuple{field("id", &local_web::LobbySelection::id, Read::required)};
};

template <>
struct RecordOf<local_web::Recovery> {
    static constexpr std::string_view expecting = "struct Recovery";
    static constexpr auto fields = std::tuple{field("action", &local_web::Recovery::action, Read::required)};
};

template <>
struct RecordOf<local_web::dev_catalog::Request> {
    using R = local_web::dev_catalog::Request;
    static constexpr std::string_view expecting = "struct Request";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::defaulted),
        field("game", &R::game, Read::defaulted),
        field("request_id", &R::request_id, Read::defaulted),
    };
};

}  // namespace velvary::protocol
