#pragma once
// Catalogue entries in memory, declared as records: their one strict reader
// (from text or from a parsed value) and their one compact writer come from
// the declarations at the end. The reader checks shape only; validate.hpp
// judges the values.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"

namespace velvary::catalog {

enum class PlayWith : std::uint8_t { controller, phone, controller_and_phone, controller_or_phone };
enum class Price : std::uint8_t { free, pay_what_you_want, paid };
enum class IntegrationLevel : std::uint8_t { certified, integrated, adapter, planned };
enum class RuntimeArgument : std::uint8_t { entry_point, game_directory };

std::string_view name_of(PlayWith value);
std::string_view name_of(Price value);
std::string_view name_of(IntegrationLevel value);
std::string_view name_of(RuntimeArgument value);

struct Players {
    std::uint8_t min = 0;
    std::uint8_t max = 0;
    std::optional<std::uint8_t> best;
    PlayWith play_with = PlayWith::controller;
    std::optional<std::uint8_t> min_phones;

    friend bool operator==(const Players&, const Players&) = default;
};

struct Integration {
    IntegrationLevel level = IntegrationLevel::certified;
    std::optional<std::uint32_t> protocol;
    std::optional<std::string> certified_with;

    friend bool operator==(const Integration&, const Integration&) = default;
};

struct Requirements {
    std::optional<std::uint32_t> disk_mb;
    std::optional<std::uint32_t> ram_mb;
    std::optional<std::string> cpu;
    std::optional<std::string> gpu;

    friend bool operator==(const Requirements&, const Requirements&) = default;
};

struct Download;

struct RuntimeDownload {
    std::string id;
    std::string url;
    std::string sha256;
    std::string entrypoint;
    RuntimeArgument argument = RuntimeArgument::entry_point;

    // The runtime as a download of its own: url, sha256 and entrypoint
    // copied; no size, no runtime, and the argument is not carried.
    Download to_download() const;

    friend bool operator==(const RuntimeDownload&, const RuntimeDownload&) = default;
};

struct Download {
    std::string url;
    std::string sha256;
    std::optional<std::uint32_t> size_mb;
    std::optional<std::string> entrypoint;
    std::optional<RuntimeDownload> runtime;

    friend bool operator==(const Download&, const Download&) = default;
};

struct CatalogEntry {
    std::optional<std::string> schema;  // "$schema" in JSON
    std::string id;
    std::string title;
    std::optional<std::string> tagline;
    std::optional<std::string> developer;
    Players players;
    std::optional<std::uint32_t> match_minutes;
    Price price = Price::free;
    Integration integration;
    std::optional<Requirements> requirements;
    std::optional<std::string> cover;
    std::optional<std::string> icon;
    std::optional<std::string> screenshot;
    std::optional<std::string> emoji;
    std::optional<std::string> color;
    std::vector<std::string> tags;
    std::map<std::string, std::string> links;
    std::map<std::string, Download> downloads;  // keyed by platform
    std::optional<std::string> bundled;

    // One entry, object or array form, then only whitespace. Errors carry
    // the line and column where reading stopped.
    static json::Result<CatalogEntry> read_json(std::string_view text);
    // One entry where the scanner stands, for readers of documents that
    // carry entries; what follows is left to the caller.
    static json::Result<CatalogEntry> read_json(json::Scanner& scanner);
    // The same format from a value parsed earlier (read with
    // value_read_options): a repeated key counts with its last occurrence,
    // members are judged in byte order of their keys, and errors carry no
    // position.
    static json::Result<CatalogEntry> from_json_value(const json::Value& value);

    // Appends the compact text: members in declaration order, absent and
    // empty ones left out, enums by name.
    void write_json(std::string& out) const;
    std::string to_json() const;

    // The download under exactly this platform key.
    const Download* download_for(std::string_view platform) const;
    // The download for the platform this build runs on.
    const Download* own_platform_download() const;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

struct PublishedCatalog {
    std::uint32_t schema = 0;
    std::string revision;
    std::vector<CatalogEntry> games;

    // The whole document, then only whitespace; one bad game fails it all.
    static json::Result<PublishedCatalog> read_json(std::string_view text);

    friend bool operator==(const PublishedCatalog&, const PublishedCatalog&) = default;
};

// "[", the entries' compact texts joined by ",", "]".
void write_catalog_entries_json(std::span<const CatalogEntry> entries, std::string& out);

// Moves each entry that has a download for the own platform, in order, onto
// `installable`; the others are dropped.
void partition_catalog_entries(std::vector<CatalogEntry>&& entries, std::vector<CatalogEntry>& installable);

}  // namespace velvary::catalog

// ---------------------------------------------------------------- declarations

namespace velvary::protocol {

template <>
struct EnumOf<catalog::PlayWith> {
    static constexpr std::array<std::string_view, 4> names{"controller", "phone", "controller_and_phone",
                                                           "controller_or_phone"};
};
template <>
struct EnumOf<catalog::Price> {
    static constexpr std::array<std::string_view, 3> names{"free", "pay_what_you_want", "paid"};
};
template <>
struct EnumOf<catalog::IntegrationLevel> {
    static constexpr std::array<std::string_view, 4> names{"certified", "integrated", "adapter", "planned"};
};
template <>
struct EnumOf<catalog::RuntimeArgument> {
    static constexpr std::array<std::string_view, 2> names{"entry_point", "game_directory"};
};

// Catalogue records refuse keys they do not know, in every reading mode.
template <>
struct RecordOf<catalog::Players> {
    using P = catalog::Players;
    static constexpr std::string_view expecting = "struct Players";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("min", &P::min, Read::required),
        field("max", &P::max, Read::required),
        field("best", &P::best, Read::optional, Write::omit_absent),
        field("play_with", &P::play_with, Read::defaulted, Write::omit_default),
        field("min_phones", &P::min_phones, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<catalog::Integration> {
    using I = catalog::Integration;
    static constexpr std::string_view expecting = "struct Integration";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("level", &I::level, Read::required),
        field("protocol", &I::protocol, Read::optional, Write::omit_absent),
        field("certified_with", &I::certified_with, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<catalog::Requirements> {
    using R = catalog::Requirements;
    static constexpr std::string_view expecting = "struct Requirements";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("disk_mb", &R::disk_mb, Read::optional, Write::omit_absent),
        field("ram_mb", &R::ram_mb, Read::optional, Write::omit_absent),
        field("cpu", &R::cpu, Read::optional, Write::omit_absent),
        field("gpu", &R::gpu, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<catalog::RuntimeDownload> {
    using R = catalog::RuntimeDownload;
    static constexpr std::string_view expecting = "struct RuntimeDownload";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("id", &R::id, Read::required),
        field("url", &R::url, Read::required),
        field("sha256", &R::sha256, Read::required),
        field("entrypoint", &R::entrypoint, Read::required),
        field("argument", &R::argument, Read::defaulted),
    };
};

template <>
struct RecordOf<catalog::Download> {
    using D = catalog::Download;
    static constexpr std::string_view expecting = "struct Download";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("url", &D::url, Read::required),
        field("sha256", &D::sha256, Read::required),
        field("size_mb", &D::size_mb, Read::optional, Write::omit_absent),
        field("entrypoint", &D::entrypoint, Read::optional, Write::omit_absent),
        field("runtime", &D::runtime, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<catalog::CatalogEntry> {
    using E = catalog::CatalogEntry;
    static constexpr std::string_view expecting = "struct CatalogEntry";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("$schema", &E::schema, Read::optional, Write::omit_absent),
        field("id", &E::id, Read::required),
        field("title", &E::title, Read::required),
        field("tagline", &E::tagline, Read::optional, Write::omit_absent),
        field("developer", &E::developer, Read::optional, Write::omit_absent),
        field("players", &E::players, Read::required),
        field("match_minutes", &E::match_minutes, Read::optional, Write::omit_absent),
        field("price", &E::price, Read::required),
        field("integration", &E::integration, Read::required),
        field("requirements", &E::requirements, Read::optional, Write::omit_absent),
        field("cover", &E::cover, Read::optional, Write::omit_absent),
        field("icon", &E::icon, Read::optional, Write::omit_absent),
        field("screenshot", &E::screenshot, Read::optional, Write::omit_absent),
        field("emoji", &E::emoji, Read::optional, Write::omit_absent),
        field("color", &E::color, Read::optional, Write::omit_absent),
        field("tags", &E::tags, Read::defaulted, Write::omit_empty),
        field("links", &E::links, Read::defaulted, Write::omit_empty),
        field("downloads", &E::downloads, Read::defaulted, Write::omit_empty),
        field("bundled", &E::bundled, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<catalog::PublishedCatalog> {
    using C = catalog::PublishedCatalog;
    static constexpr std::string_view expecting = "struct PublishedCatalog";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("schema", &C::schema, Read::required),
        field("revision", &C::revision, Read::required),
        field("games", &C::games, Read::required),
    };
};

}  // namespace velvary::protocol

namespace velvary::catalog {

// How a catalogue entry is read from a parsed value.
inline constexpr protocol::ReadOptions value_read_options{
    .sorted_keys = true, .long_array_fewer = true, .unit_only_null = true};

}  // namespace velvary::catalog
