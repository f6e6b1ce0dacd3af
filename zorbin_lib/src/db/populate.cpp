#include "velvary/zorbin/db/populate.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/default_ontology.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/parse.hpp"

namespace velvary::zorbin::db::populate {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::populate";

enum class Mode { Seed, TopUp };

// A built-in record is written only where the store has nothing for its subject.
template <typename Record>
Result<void> add_missing_record(Db& db, const Record& record, std::string_view parent) {
    if (db.get_propvals_for_url(record.subject)) return {};
    auto resource = record.to_resource();
    if (!resource) return std::unexpected(resource.error());
    if (auto s = resource->set(property_url("parent"), Value::zorbin_url(Subject::parse(parent))); !s) {
        return std::unexpected(s.error());
    }
    return db.add_resource_opts(*resource, false, true, true);
}

// Everything after the batch has begun; an error leaves the batch uncommitted.
Result<void> write_defaults(Db& db, const std::string& fingerprint) {
    auto [properties, classes] = build_default_resources();
    const std::string properties_parent = ontology_url("/properties");
    const std::string classes_parent = ontology_url("/classes");
    for (const auto& property : properties) {
        if (auto s = add_missing_record(db, property, properties_parent); !s) return s;
    }
    for (const auto& c : classes) {
        if (auto s = add_missing_record(db, c, classes_parent); !s) return s;
    }
    ParseOpts options;
    options.save = SaveMode::AddMissing;
    for (const auto& document : default_documents()) {
        auto imported = parse_json_qv_string(document.text, db, options);
        if (!imported) {
            return fail(fmt::format("Failed to import {}: {}", document.file_name, imported.error().message));
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(fingerprint.data());
    return db.set_defaults_fingerprint(std::span(bytes, fingerprint.size()));
}

}  // namespace

Result<void> bootstrap(Db& db) {
    const std::string fingerprint = compute_defaults_fingerprint();
    auto stored = db.get_defaults_fingerprint();
    if (!stored) return std::unexpected(stored.error());
    if (*stored && **stored == fingerprint) {
        log_event(spdlog::level::debug, kTarget, "populate::bootstrap: defaults up to date, skipping");
        return {};
    }
    Mode mode = db.get_propvals_for_url(property_url("shortname")) ? Mode::TopUp : Mode::Seed;
    if (mode == Mode::TopUp) {
        log_event(spdlog::level::info, kTarget,
                  "populate::bootstrap: store was seeded by a different build; adding missing defaults (existing "
                  "values are left untouched)");
    } else {
        log_event(spdlog::level::info, kTarget, "populate::bootstrap: seeding base models and ontologies");
    }
    db.begin_batch();
    if (auto written = write_defaults(db, fingerprint); !written) return written;
    return db.commit_batch();
}

}  // namespace velvary::zorbin::db::populate
