/*
 * Holds the built-in properties and classes as tables, turns them into Property and Class records,
 * and hashes those records into a fingerprint. build_default_resources expands the names in the
 * tables into full subjects; compute_defaults_fingerprint writes its result as JSON and adds the
 * default documents. The fingerprint thus follows the content and the order of tables and
 * documents alike.
 */
#include "velvary/zorbin/default_ontology.hpp"

#include "velvary/zorbin/blake3.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/resource.hpp"

namespace velvary::zorbin {

namespace {

using K = DataType::Kind;

// shortname becomes the record's own short name, while name goes into its subject URL; the two can
// differ, as in is-a and isA. The views point at string literals, so entries own no text.
struct CoreProperty {
    std::string_view shortname;
    std::string_view name;
    K data_type;
    std::string_view class_type;  // a class name, empty for none
    std::string_view description;
};

// The order is part of the fingerprint.
constexpr CoreProperty core_properties[] = {
    {"shortname", "shortname", K::Slug, "",
     "A short name of lower-case letters, digits and dashes, unique among the resources that share its parent."},
    {"description", "description", K::Markdown, "",
     "A description in Markdown. The first words should say the most."},
    {"is-a", "isA", K::ResourceArray, "Class",
     "The classes this resource is an instance of; they decide which properties it requires and recommends."},
    {"datatype", "datatype", K::ZorbinUrl, "Datatype", "The datatype of the values of a property."},
    {"classtype", "classtype", K::ZorbinUrl, "Class", "The class that a URL value of this property must be an instance of."},
    {"recommends", "recommends", K::ResourceArray, "Property", "The properties that an instance of this class should have."},
    {"constraints", "constraints", K::Json, "",
     "Per-property value constraints of a class: a JSON object keyed by property subject whose values use a subset "
     "of the JSON Schema keywords."},
    {"lens-from", "lensFrom", K::ZorbinUrl, "",
     "The property a lens reads. Together with lens-to and lens-transform it makes up the lens's content-addressed "
     "identity."},
    {"lens-to", "lensTo", K::ZorbinUrl, "",
     "The property a lens writes; the lens belongs to the ontology that owns this property. Together with lens-from "
     "and lens-transform it makes up the lens's content-addressed identity."},
    {"lens-transform", "lensTransform", K::Json, "",
     "How a lens turns a value: a JSON object whose `op` is `rename`, `wrap`, `head`, `map` or `convert`. Together "
     "with lens-from and lens-to it makes up the lens's content-addressed identity."},
    {"requires", "requires", K::ResourceArray, "Property", "The properties that an instance of this class must have."},
    {"parent", "parent", K::ZorbinUrl, "",
     "The parent of this resource. It sets the hierarchy, the navigation and the rights that are inherited."},
    {"drive", "drive", K::ZorbinUrl, "",
     "The drive (top-level resource) this resource belongs to. It is stamped at genesis from the genesis certificate, "
     "so that authorisation finds the drive's grants without walking up the parents."},
    {"allows-only", "allowsOnly", K::ResourceArray, "", "Restricts a property to the listed values, an enumeration."},
    {"is-dynamic", "isDynamic", K::Boolean, "",
     "The value is computed by the server and does not appear in forms."},
    {"is-locked", "isLocked", K::Boolean, "", "The property should not be edited."},
    {"subdomain", "subdomain", K::Slug, "", "The subdomain that identifies a drive on a server."},
    {"initial-drive", "initialDrive", K::ZorbinUrl, "Drive", "The drive that is mapped to the current host."},
    {"personal-drive", "personalDrive", K::ZorbinUrl, "Drive",
     "The agent's personal drive on this server; an agent has at most one."},
    {"shared-with-me", "sharedWithMe", K::ResourceArray, "",
     "Resources this agent can reach through invites or other shares."},
    {"genesis", "genesis", K::String, "",
     "The self-verifying genesis certificate: base64 of a compact byte-encoded certificate (signer public key, "
     "createdAt, nonce, the parent it was created under, drive) whose Ed25519 signature by the creating agent is the "
     "resource's identifier."},
};

// requires_ carries an underscore because requires is a keyword since C++20. Both lists hold names
// as used in property URLs, such as isDynamic, not short names such as is-dynamic.
struct CoreClass {
    std::string_view shortname;
    std::string_view name;
    std::vector<std::string_view> requires_;
    std::vector<std::string_view> recommends;
    std::string_view description;
};

// Built afresh on each call, since the vectors cannot be kept in a constexpr table like the
// properties. The order of the classes enters the fingerprint as well. Names in the lists need not
// appear in core_properties, publicKey being one, and nothing here checks their spelling: a
// mistyped name is simply turned into another URL.
std::vector<CoreClass> core_classes() {
    return {
        {"property", "Property", {"shortname", "datatype", "description"}, {"classtype", "isDynamic", "isLocked", "allowsOnly"},
         "A single field of a class. It needs at least a datatype, a readable description and a shortname."},
        {"class", "Class", {"shortname", "description"}, {"recommends", "requires", "constraints"},
         "An abstract concept that describes the shape of data: its required and recommended properties. Its "
         "identifier starts with an upper-case letter; resources point to it with is-a."},
        {"datatype", "Datatype", {"shortname", "description"}, {},
         "A possible type of value, such as string or integer."},
        {"agent", "Agent", {}, {"publicKey", "name", "description", "personalDrive", "sharedWithMe", "drives"},
         "A user that can create or modify data. For an agent identified by a `did:qv:agent:` subject the public key "
         "follows from the subject."},
        {"lens", "Lens", {"lensFrom", "lensTo", "lensTransform"}, {"description"},
         "Maps the values of one property onto another, so that data stored under an old property shows up under its "
         "replacement. It is identified by the hash of its lensFrom, lensTo and lensTransform and owned by the "
         "ontology that owns lensTo."},
        {"commit", "Commit", {"createdAt", "signature", "signer", "subject"},
         {"destroy", "isGenesis", "previousCommit", "loroUpdate"},
         "A signed envelope around a CRDT update, used to authorise writes. It is not a queryable event log: the "
         "current state lives in the resource's CRDT document."},
    };
}

// Keeps the order of the names; an empty list, as datatype has for its recommended properties,
// gives an empty result.
std::vector<std::string> property_urls(const std::vector<std::string_view>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto name : names) out.push_back(property_url(name));
    return out;
}

}  // namespace

// Records come out in table order and are built anew for each caller, without touching a store.
std::pair<std::vector<Property>, std::vector<Class>> build_default_resources() {
    std::vector<Property> properties;
    for (const auto& core : core_properties) {
        Property p;
        // Without a class name the field stays as constructed, so a property such as shortname is
        // given no class, while isA gets the URL of Class.
        if (!core.class_type.empty()) p.class_type = class_url(core.class_type);
        p.data_type = core.data_type;
        p.shortname = core.shortname;
        p.subject = property_url(core.name);
        p.description = core.description;
        properties.push_back(std::move(p));
    }
    std::vector<Class> classes;
    for (const auto& core : core_classes()) {
        Class c;
        c.requires_ = property_urls(core.requires_);
        c.recommends = property_urls(core.recommends);
        c.shortname = core.shortname;
        c.description = core.description;
        c.subject = class_url(core.name);
        classes.push_back(std::move(c));
    }
    return {std::move(properties), std::move(classes)};
}

// The hashed bytes are the label, the JSON records, then the name and text of each document, with
// a zero byte after each part. The zero keeps neighbours apart: name ab with text c would
// otherwise hash like name a with text bc.
std::string compute_defaults_fingerprint() {
    // A one-element array carries its length along; a string view made from a plain literal would
    // end before the zero.
    static constexpr unsigned char zero[1] = {0};
    Blake3 hasher;
    // The label goes in first, so the same records hashed under another label give another result.
    hasher.update(std::string_view("zorbin-defaults-fingerprint-v1")).update(zero);
    auto [properties, classes] = build_default_resources();
    // Assembles one JSON array of two arrays by hand, properties first: two properties and one
    // class give [[p,p],[c]]. The comma goes before each record except the first, so none is left
    // trailing.
    std::string records = "[[";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i) records += ',';
        records += properties[i].write_json();
    }
    records += "],[";
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (i) records += ',';
        records += classes[i].write_json();
    }
    records += "]]";
    hasher.update(records).update(zero);
    // Documents are hashed in the order default_documents() lists them, with the file name
    // included, so a rename changes the fingerprint too.
    for (const auto& document : default_documents()) {
        hasher.update(document.file_name).update(zero).update(document.text).update(zero);
    }
    return protocol::hex_text(hasher.finalize());
}

}  // namespace velvary::zorbin
