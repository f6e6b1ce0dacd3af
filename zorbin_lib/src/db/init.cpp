/*
 * Brings an opened database into a usable state and turns lens resources into checked lenses. The
 * opening steps run in a fixed order: migrations and index rebuild, base models, chat logs, search
 * index, and stored lenses last. The first step that returns an error ends the opening. Lens
 * activation finds its subjects through the property-value index, so it relies on the rebuild
 * being complete.
 */
#include "velvary/zorbin/db/init.hpp"

#include <fmt/format.h>

#include "velvary/zorbin/collections.hpp"
#include "velvary/zorbin/db/ai_chat_migration.hpp"
#include "velvary/zorbin/db/canonical_scheme_migration.hpp"
#include "velvary/zorbin/db/chat_migration.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/index_keys_migration.hpp"
#include "velvary/zorbin/db/populate.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/lens_activation.hpp"
#include "velvary/zorbin/query/search_index.hpp"

namespace velvary::zorbin::db {

// Builds a Lens from its resource, failing at the first part that is missing or does not fit. Both
// properties are looked up in the store, since their datatypes are taken from there and not from
// the lens.
Result<Lens> prepare_lens(Db& db, std::string_view lens_subject, const Resource& lens) {
    // Only the lens's own shape and identity here; the datatypes come from the store below.
    auto checked = lens_from_resource(lens_subject, lens.propvals(),
                                      [](std::string_view) -> Result<std::optional<DataType>> { return std::nullopt; });
    if (!checked) return std::unexpected(checked.error());
    auto from = get_normalized_subject(lens, property_url("lensFrom"));
    if (!from) return std::unexpected(from.error());
    auto to = get_normalized_subject(lens, property_url("lensTo"));
    if (!to) return std::unexpected(to.error());
    auto parent = get_normalized_subject(lens, property_url("parent"));
    if (!parent) return std::unexpected(parent.error());
    auto transform_value = lens.get(property_url("lensTransform"));
    if (!transform_value) return std::unexpected(transform_value.error());
    auto transform_json = value_as_json(*transform_value);
    if (!transform_json) return std::unexpected(transform_json.error());
    auto transform = LensTransform::parse(*transform_json);
    if (!transform) return std::unexpected(transform.error());

    auto target = lens_property(db, *to);
    if (!target) return std::unexpected(target.error());
    auto target_parent = get_normalized_subject(*target, property_url("parent"));
    if (!target_parent) return std::unexpected(target_parent.error());
    // A lens whose parent is ontology A fails if its lensTo property has parent B. Only the target
    // is held to this; the source property may belong to another ontology.
    if (*target_parent != *parent) {
        return fail(fmt::format(
            "Lens {} belongs to {}, but {} belongs to {}: a lens only applies within the ontology that owns its target",
            lens_subject, *parent, *to, *target_parent));
    }
    auto source = lens_property(db, *from);
    if (!source) return std::unexpected(source.error());

    Lens out;
    out.subject = std::string(lens_subject);
    out.from = std::move(*from);
    out.to = std::move(*to);
    out.transform = std::move(*transform);
    out.from_datatype = datatype_of(*source);
    out.to_datatype = datatype_of(*target);
    return out;
}

// Returns nothing, so a lens that cannot be loaded or activated does not keep the database from
// opening. Index entries that fail to read are passed over in the same way.
void activate_stored_lenses(Db& db) {
    std::vector<std::string> subjects;
    for (auto& atom : scan_prop_val_sub_index(db, property_url("isA"),
                                              Value::zorbin_url(Subject::parse(class_url("Lens"))))) {
        if (atom) subjects.push_back(atom->subject.fmt());
    }
    for (const auto& text : subjects) {
        auto resource = db.get_resource(Subject::parse(text));
        if (!resource) continue;
        // Judged as a lens stored while the store runs is, so a restart
        // never turns an inactive lens active or the other way round.
        db.try_activate_lens(*resource);
    }
}

// Takes ownership of the database and gives it back only on success; on an error it is destroyed
// on return.
Result<std::unique_ptr<Db>> init_db(std::unique_ptr<Db> db) {
    std::vector<ClassExtender> extenders;
    extenders.push_back(collection_class_extender());
    if (auto s = db->set_class_extenders(std::move(extenders)); !s) return std::unexpected(s.error());
    if (auto s = migrate_canonical_scheme(*db); !s) return std::unexpected(s.error());
    // Has to run before anything that queries the atom indexes, as it empties them and fills them
    // again.
    if (auto s = migrate_index_keys_v2(*db); !s) return std::unexpected(s.error());
    // The rebuild also clears the watched queries table, so the cache is filled only after it.
    db->populate_watched_queries_cache();
    if (auto s = populate::bootstrap(*db); !s) return fail("Failed to populate base models. " + s.error().message);
    if (auto s = migrate_chat_logs(*db); !s) return std::unexpected(s.error());
    if (auto s = migrate_ai_chat_logs(*db); !s) return std::unexpected(s.error());
    if (auto s = ensure_search_index(*db); !s) return std::unexpected(s.error());
    // Runs last, so that it sees whatever resources the steps above have stored.
    activate_stored_lenses(*db);
    return db;
}

}  // namespace velvary::zorbin::db
