#pragma once
// The web server's own small records read from JSON text (the player-memory
// file, a profile, the cloud's ticket reply, a game's live-control token
// file) and from a query string (the phone-screen socket's). Each reader
// takes the scanner standing before one value and leaves it just after.

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/local_web/codec.hpp"
#include "velvary/local_web/profile.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::local_web {

// players.json: the device's remembered profiles. Holds profile texts.
struct Memory {
    std::string device;
    std::map<std::string, Profile> profiles;
    std::optional<std::string> main_profile;
    bool main_initialized = false;

    friend bool operator==(const Memory&, const Memory&) = default;
};

// Written by a running game: where its live control listens and the token it wants.
struct TokenFile {
    std::string url;
    std::string token;

    friend bool operator==(const TokenFile&, const TokenFile&) = default;
};

// The query of /api/companion/ws.
struct CompanionQuery {
    std::string profile;
    std::optional<std::string> game;

    friend bool operator==(const CompanionQuery&, const CompanionQuery&) = default;
};

Result<Memory> read_memory_json(json::Scanner& sc);
Result<Profile> read_profile_json(json::Scanner& sc);
Result<Ticket> read_ticket_json(json::Scanner& sc);
Result<TokenFile> read_token_file_json(json::Scanner& sc);
// The raw query string (without `?`); a refusal is the server's 400 answer.
Answer<CompanionQuery> read_companion_query(std::string_view query);

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::Memory> {
    using R = local_web::Memory;
    static constexpr std::string_view expecting = "struct Memory";
    static constexpr auto fields = std::tuple{
        field("device", &R::device, Read::required),
        field("profiles", &R::profiles, Read::required),
        field("main_profile", &R::main_profile, Read::optional, Write::null_absent),
        field("main_initialized", &R::main_initialized, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::TokenFile> {
    using R = local_web::TokenFile;
    static constexpr std::string_view expecting = "struct TokenFile";
    static constexpr auto fields = std::tuple{
        field("url", &R::url, Read::required),
        field("token", &R::token, Read::required),
    };
};

template <>
struct RecordOf<local_web::CompanionQuery> {
    using R = local_web::CompanionQuery;
    static constexpr std::string_view expecting = "struct CompanionQuery";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("game", &R::game, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol
