#pragma once
// Catalogue entries in memory, with their one strict reader (from text or
// from a parsed value) and their one compact writer. The reader checks shape
// only; validate.hpp judges the values.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/json.hpp"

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
    // The same format from a value parsed earlier. A repeated key counts
    // with its last occurrence, members are judged in byte order of their
    // keys, and errors carry no position.
    static json::Result<CatalogEntry> from_json_value(const json::Value& value);

    // Appends the compact canonical text: members in declaration order,
    // absent and empty ones left out, enums by name.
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

// "[", the entries' canonical texts joined by ",", "]".
void write_catalog_entries_json(std::span<const CatalogEntry> entries, std::string& out);

// Moves each entry that has a download for the own platform, in order, onto
// `installable`; the others are dropped.
void partition_catalog_entries(std::vector<CatalogEntry>&& entries, std::vector<CatalogEntry>& installable);

}  // namespace velvary::catalog
