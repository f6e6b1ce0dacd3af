/*
 * Judges entries that have already been read. Small predicates test single texts, the check_
 * functions append the problems of one part of an entry to a shared list, and
 * validate_catalog_entry runs them in a fixed order that sets the order of the messages. Local and
 * hosted entries share that path and differ in the paid-game rules. check_hosted_entry runs it for
 * each game and then adds the rules that concern the published list.
 */
#include <fmt/format.h>

#include <set>

#include "velvary/catalog/validate.hpp"
#include "velvary/protocol/white_space.hpp"

namespace velvary::catalog {

bool is_kebab_case(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

bool is_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

namespace {

bool is_https(std::string_view text) { return text.starts_with("https://"); }

bool is_platform_key(std::string_view key) { return key == "linux" || key == "windows" || key == "mac"; }

// Each rule is tested on its own, so one wrong number can give several problems: min 3, max 2,
// best 3 reports both max and best.
void check_players(const Players& p, Problems& out) {
    if (p.min < 1) out.emplace_back("players.min must be >= 1");
    if (p.max < p.min) out.emplace_back("players.max must be >= players.min");
    if (p.best && (*p.best < p.min || *p.best > p.max)) out.emplace_back("players.best must be within min..=max");
    if (p.min_phones) {
        if (*p.min_phones < 1 || *p.min_phones > p.max) out.emplace_back("players.min_phones must be within 1..=max");
        if (p.play_with == PlayWith::controller) {
            out.emplace_back("players.min_phones needs a play_with that uses phones");
        }
    }
}

void check_integration(const Integration& in, Problems& out) {
    switch (in.level) {
        case IntegrationLevel::certified:
            if (!in.protocol) out.emplace_back("certified entries must state integration.protocol");
            if (!in.certified_with) out.emplace_back("certified entries must state integration.certified_with");
            break;
        case IntegrationLevel::integrated:
            if (!in.protocol) out.emplace_back("integrated entries must state integration.protocol");
            break;
        // For these two levels the protocol is optional: its presence and its absence are both
        // accepted.
        case IntegrationLevel::adapter:
        case IntegrationLevel::planned:
            if (in.certified_with) out.emplace_back("only certified entries may claim certified_with");
            break;
    }
}

// The map yields its keys in byte order, so problems come out by platform as linux, mac, windows,
// whatever the order in the file.
void check_downloads(const std::map<std::string, Download>& downloads, Problems& out) {
    for (const auto& [key, d] : downloads) {
        if (!is_platform_key(key)) {
            out.push_back(fmt::format("unknown download platform '{}' (use linux/windows/mac)", key));
        }
        if (!is_https(d.url)) out.push_back(fmt::format("{} download url must be https", key));
        if (!is_sha256(d.sha256)) out.push_back(fmt::format("{} sha256 must be 64 hex chars", key));
        // An archive with an empty entrypoint is reported twice, here as missing and below as no
        // relative path. Without an archive only the second applies.
        if (is_supported_archive(d) && (!d.entrypoint || d.entrypoint->empty())) {
            out.push_back(fmt::format(
                "{} download is an archive \u2014 entrypoint required (which file inside it to run)", key));
        }
        if (d.runtime) {
            const auto& rt = *d.runtime;
            if (!is_kebab_case(rt.id)) out.emplace_back("runtime id must be lowercase kebab-case");
            if (!is_https(rt.url)) out.emplace_back("runtime url must be https");
            if (!is_sha256(rt.sha256)) out.emplace_back("runtime sha256 must be 64 hex chars");
            if (!is_relative_archive_path(rt.entrypoint)) {
                out.emplace_back("runtime entrypoint must be a relative path within the archive");
            }
        }
        // Applies to plain files too: an entrypoint may be left out there, but one that is given
        // must be a proper path.
        if (d.entrypoint && !is_relative_archive_path(*d.entrypoint)) {
            out.push_back(fmt::format("{} entrypoint must be a relative path within the archive", key));
        }
    }
}

bool is_art(std::string_view text) { return is_https(text) || decode_png_data_uri(text).has_value(); }

}  // namespace

bool is_supported_archive(const Download& download) {
    std::string lower = download.url;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.ends_with(".zip") || lower.ends_with(".tgz") || lower.ends_with(".tar.gz");
}

bool is_relative_archive_path(std::string_view path) {
    if (path.empty() || path.find(':') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // With no slash left, npos as the length takes the rest of the path. "bin/run" gives
        // "bin", then "run". "/run" starts with an empty piece and "bin/" ends with one, so both
        // are refused.
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        // After a final slash this equals path.size(), which substr still accepts and answers with
        // an empty piece.
        start = slash + 1;
    }
}

Problems validate_catalog_entry(const CatalogEntry& entry, std::string_view file_name, bool hosted) {
    Problems out;
    if (!is_kebab_case(entry.id)) out.emplace_back("id must be lowercase kebab-case");
    // The file name is compared with the id as written, even when the id itself has just been
    // reported.
    if (file_name != entry.id + ".json") out.push_back(fmt::format("filename must be {}.json", entry.id));
    if (protocol::is_blank(entry.title)) out.emplace_back("title must not be empty");
    check_players(entry.players, out);
    check_integration(entry.integration, out);
    check_downloads(entry.downloads, out);
    if (entry.price == Price::paid) {
        // A local paid game needs a link and may have no downloads. A hosted one needs at least
        // one of the two, so downloads without links pass there.
        if (!hosted && !entry.downloads.empty()) {
            out.emplace_back("paid games use links (stores), never direct downloads");
        }
        if (entry.links.empty() && !(hosted && !entry.downloads.empty())) {
            out.emplace_back("paid games must link to where they're sold");
        }
    }
    for (const auto& [name, url] : entry.links) {
        if (!is_https(url)) out.push_back(fmt::format("link '{}' must be https", url));
    }
    const std::pair<std::string_view, const std::optional<std::string>*> art[] = {
        {"cover", &entry.cover}, {"icon", &entry.icon}, {"screenshot", &entry.screenshot}};
    for (const auto& [field, value] : art) {
        // Absent art passes; the first dereference reaches the optional, the second its text.
        if (*value && !is_art(**value)) {
            out.push_back(
                fmt::format("{} must be an https URL or PNG data URI (up to 256 KiB and 1024\u00D71024)", field));
        }
    }
    return out;
}

Problems validate_local_catalog_entry(const CatalogEntry& entry, std::string_view file_name) {
    return validate_catalog_entry(entry, file_name, false);
}

std::optional<Problems> check_hosted_entry(std::span<const CatalogEntry> games) {
    std::set<std::string> seen;
    Problems out;
    for (const auto& game : games) {
        // The file name is built from the game's own id, so the file name rule cannot fail here.
        auto own = validate_catalog_entry(game, game.id + ".json", true);
        out.insert(out.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
        // Of two games with the same id only the later one is reported. An id refused here is not
        // remembered, which changes no verdict because the list already holds a problem.
        if (game.id == "demo-game" || game.id == "lobby" || game.bundled || seen.contains(game.id)) {
            out.push_back(fmt::format("{}: duplicate or protected hosted entry", game.id));
        } else {
            seen.insert(game.id);
        }
        for (const auto& [key, d] : game.downloads) {
            if (!is_https(d.url)) out.push_back(fmt::format("{}: hosted downloads must use HTTPS", game.id));
        }
    }
    // Callers test the optional itself, so an empty list must not be returned as a value.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace velvary::catalog
