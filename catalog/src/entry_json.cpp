// The catalogue records are declared in entry.hpp; text mode, the parsed
// value reader and the writer are the record layer's.

#include "velvary/catalog/entry.hpp"

#include "velvary/platform/own_platform.hpp"
#include "velvary/protocol/text_reader.hpp"

namespace velvary::catalog {

using json::Result;

namespace {

// Text mode refuses the unknown keys the declarations refuse.
constexpr protocol::TextOptions text_options{.refuse_unknown = true};

}  // namespace

// The switch to text goes through one shared function for all four enums, so a new enumerator
// needs its name added to the matching `names` array in entry.hpp, at the position of its value.
std::string_view name_of(PlayWith value) { return protocol::wire_name(value); }
std::string_view name_of(Price value) { return protocol::wire_name(value); }
std::string_view name_of(IntegrationLevel value) { return protocol::wire_name(value); }
std::string_view name_of(RuntimeArgument value) { return protocol::wire_name(value); }

Result<CatalogEntry> CatalogEntry::read_json(std::string_view text) {
    return protocol::from_json_text<CatalogEntry>(text, {}, text_options);
}

// Advances the caller's scanner past one entry, so a loop over array elements can call this once
// per element. A failure leaves the scanner inside the entry.
Result<CatalogEntry> CatalogEntry::read_json(json::Scanner& scanner) {
    protocol::TextSource source(scanner, text_options);
    return protocol::read_text<CatalogEntry>(source);
}

// A repeated member is no error here: `{"id":"a","id":"b",...}` reads with id "b", while text mode
// refuses it as a duplicate field.
Result<CatalogEntry> CatalogEntry::from_json_value(const json::Value& value) {
    return protocol::read<CatalogEntry>(value, value_read_options);
}

Result<PublishedCatalog> PublishedCatalog::read_json(std::string_view text) {
    return protocol::from_json_text<PublishedCatalog>(text, {}, text_options);
}

void CatalogEntry::write_json(std::string& out) const { protocol::write(out, *this); }

std::string CatalogEntry::to_json() const { return protocol::to_json(*this); }

// Adds to what `out` already holds. The comma goes before each entry but the first, so no entries
// give "[]".
void write_catalog_entries_json(std::span<const CatalogEntry> entries, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.push_back(',');
        entries[i].write_json(out);
    }
    out.push_back(']');
}

// The key is copied into a std::string because the map's default ordering has no lookup by
// string_view. The pointer refers into `downloads` and lasts only as long as that element.
const Download* CatalogEntry::download_for(std::string_view platform) const {
    const auto it = downloads.find(std::string(platform));
    return it == downloads.end() ? nullptr : &it->second;
}

const Download* CatalogEntry::own_platform_download() const { return download_for(platform::own_platform_key); }

Download RuntimeDownload::to_download() const {
    Download out;
    out.url = url;
    out.sha256 = sha256;
    // Sets the optional even when the runtime's entrypoint is an empty string.
    out.entrypoint = entrypoint;
    return out;
}

void partition_catalog_entries(std::vector<CatalogEntry>&& entries, std::vector<CatalogEntry>& installable) {
    for (auto& entry : entries) {
        if (entry.own_platform_download() != nullptr) installable.push_back(std::move(entry));
    }
    // Moved-from and dropped entries are both still in the vector here.
    entries.clear();
}

}  // namespace velvary::catalog
