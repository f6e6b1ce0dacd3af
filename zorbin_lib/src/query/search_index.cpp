/*
 * Maintains a full-text index over resources in three tables: postings per field and token, one
 * row per document, and trigrams that lead to tokens. index_resource_text gathers title,
 * description and body, compares their token counts with the stored document row and adds the
 * differences to a batch that the caller must apply. The document row keeps its own token list, so
 * old postings can be found without the old text. build_search_index fills the tables from all
 * resources and then sets a marker, which ensure_search_index consults to decide whether a build
 * is needed.
 */
#include "velvary/zorbin/query/search_index.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "velvary/zorbin/blake3.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document_text.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/index_keys.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::search";

std::uint8_t table_of(db::StorageTable t) { return db::id(t); }

// Counts UTF-8 characters: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Splits the text into views of one UTF-8 character each. A character ends where the next byte is
// not a continuation byte, or at the end of the text. The views point into the argument, which
// must outlive them.
std::vector<std::string_view> chars_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            out.push_back(text.substr(start, i - start));
            start = i;
        }
    }
    if (text.empty()) out.clear();
    return out;
}

// Appends the document id to the token's prefix, so the postings of one token in one field lie
// next to each other, ordered by id.
Bytes posting_key(std::uint8_t kind, std::string_view token, std::uint64_t doc_id) {
    Bytes key = posting_key_prefix(kind, token);
    Bytes id = search_id_bytes(doc_id);
    key.insert(key.end(), id.begin(), id.end());
    return key;
}

Bytes trigram_key(std::string_view trigram, std::string_view token) {
    Bytes key(trigram.begin(), trigram.end());
    // Trigrams differ in byte length, as a character can take up to four bytes, so a zero byte
    // marks where the trigram ends and the token begins.
    key.push_back(0x00);
    key.insert(key.end(), token.begin(), token.end());
    return key;
}

// Reads a stored document row from front to back. Running out of bytes sets broken instead of
// raising an error, and the caller decides how much of the row to keep.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool broken = false;

    // Cut off, or longer than 5 bytes: 0, and the record is broken from here on.
    std::uint32_t varint() {
        // Collected in 64 bits because five groups of seven bits make 35, more than the result
        // holds; the excess is detected below. The bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
        std::uint64_t value = 0;
        for (int k = 0; k < 5; ++k) {
            if (at >= bytes.size()) {
                broken = true;
                return 0;
            }
            const std::uint8_t b = bytes[at++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
            if (!(b & 0x80)) return value > 0xFFFFFFFFu ? (broken = true, 0) : static_cast<std::uint32_t>(value);
        }
        broken = true;
        return 0;
    }
    std::uint64_t id() {
        // Fewer than eight bytes left make the id 0, and the position moves to the end so that
        // nothing is read from the remainder.
        if (bytes.size() - std::min(at, bytes.size()) < 8) {
            at = bytes.size();
            broken = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | bytes[at++];
        return v;
    }
    std::optional<std::string> text() {
        const bool was_broken = broken;
        const std::uint32_t n = varint();
        if (broken && !was_broken) return std::nullopt;
        // The stored length is compared with the bytes left before anything is copied. A length of
        // 200 with 10 bytes left yields no text and marks the row as broken.
        if (bytes.size() - std::min(at, bytes.size()) < n) {
            at = bytes.size();
            broken = true;
            return std::nullopt;
        }
        std::string out(reinterpret_cast<const char*>(bytes.data() + at), n);
        at += n;
        return out;
    }
};

// Whether the blob holds the document's own version: the same operations, so
// the same state and text. Only the blob's header is read.
bool holds_version_of(std::span<const std::uint8_t> blob, const CrdtDoc& doc) {
    auto meta = decode_crdt_blob_meta(blob);
    return meta && meta->end_version == crdt_version_map(doc);
}

// Finds the text of a resource by trying its sources in turn: the document it carries, or else its
// snapshot, and then the loroUpdate property. An empty text moves on to the next source, and no
// usable source gives an empty body.
std::string body_text(const Resource& resource) {
    // A record that carries its document is read from it: its snapshot is
    // that document exported, so importing it again would read the same text.
    const CrdtDoc* own = !resource.is_commit() && resource.crdt_doc() ? &*resource.crdt_doc() : nullptr;
    if (own) {
        std::string text = crdt_document_text(*own);
        if (!text.empty()) return text;
    } else if (auto snapshot = resource.snapshot_bytes()) {
        if (auto doc = import_crdt_snapshot(*snapshot)) {
            std::string text = crdt_document_text(*doc);
            if (!text.empty()) return text;
        }
    }
    if (const Value* update = resource.find(property_url("loroUpdate"))) {
        if (const auto* bytes = update->get_if<Value::Kind::LoroDoc>()) {
            // A record read from its document carries that document's
            // snapshot here, whose text was just found empty.
            if (own && holds_version_of(*bytes, *own)) return {};
            // The update is imported into a fresh document, so its text is read without changing
            // the resource.
            CrdtDoc doc = new_crdt_doc();
            if (import_crdt_bytes(doc, *bytes)) return crdt_document_text(doc);
        }
    }
    return {};
}

// Counts the tokens of one field. The tokens red, red, car set words to 3 and give two entries,
// car with 1 and red with 2, sorted because they come out of a map.
std::vector<SearchEntry> field_entries(std::uint8_t kind, std::string_view text, std::uint32_t& words) {
    std::map<std::string, std::uint32_t> counts;
    words = 0;
    for (auto& token : tokenize_words(text)) {
        ++words;
        ++counts[std::move(token)];
    }
    std::vector<SearchEntry> out;
    for (auto& [token, count] : counts) out.push_back(SearchEntry{kind, count, token});
    return out;
}

}  // namespace

// Writes seven bits per byte, lowest first, with the top bit set while more follow. 300 becomes
// 0xAC 0x02, and values below 128 take one byte. Cursor::varint reads this form.
void push_varint(Bytes& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Writes the highest byte first, so that keys compared byte by byte sort in the numeric order of
// their ids. 258 ends in 0x01 0x02 after six zero bytes.
Bytes search_id_bytes(std::uint64_t id) {
    Bytes out;
    for (int k = 7; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(id >> (8 * k)));
    return out;
}

// Takes the first eight bytes of the BLAKE3 hash as the id. The id depends on the exact text, so
// indexing and removal must pass the same canonical text to reach the same rows.
std::uint64_t search_document_id(std::string_view canonical_text) {
    auto hash = blake3_hash(canonical_text);
    std::uint64_t id = 0;
    for (int k = 0; k < 8; ++k) id = (id << 8) | hash[static_cast<std::size_t>(k)];
    return id;
}

// The order here is the format that decode reads back without any field names: three word counts,
// two ids, the subject, then the counted entries. Both functions have to change together.
Bytes SearchDocument::encode() const {
    Bytes out;
    push_varint(out, title_words);
    push_varint(out, description_words);
    push_varint(out, body_words);
    for (std::uint64_t id : {drive_id, parent_id}) {
        Bytes b = search_id_bytes(id);
        out.insert(out.end(), b.begin(), b.end());
    }
    push_varint(out, static_cast<std::uint32_t>(subject.size()));
    out.insert(out.end(), subject.begin(), subject.end());
    push_varint(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        out.push_back(e.kind);
        push_varint(out, e.count);
        push_varint(out, static_cast<std::uint32_t>(e.token.size()));
        out.insert(out.end(), e.token.begin(), e.token.end());
    }
    return out;
}

// Does not report errors. A damaged row gives a document with whatever was read before the damage,
// and the fields after it are left empty or zero.
SearchDocument SearchDocument::decode(std::span<const std::uint8_t> bytes, bool with_entries) {
    SearchDocument doc;
    Cursor c{bytes};
    doc.title_words = c.varint();
    doc.description_words = c.varint();
    doc.body_words = c.varint();
    doc.drive_id = c.id();
    doc.parent_id = c.id();
    if (auto subject = c.text(); subject && protocol::is_valid_utf8(*subject)) doc.subject = std::move(*subject);
    // The entries come last so that a caller who needs just the counts, ids and subject can stop
    // here and skip decoding the token list.
    if (!with_entries || c.broken) return doc;
    const std::uint32_t n = c.varint();
    // The count is not used to reserve memory, and the loop ends when the bytes run out. An entry
    // joins the list after all its parts were read, so a cut-off last entry is dropped.
    for (std::uint32_t k = 0; k < n && !c.broken; ++k) {
        if (c.at >= bytes.size()) break;
        SearchEntry e;
        e.kind = bytes[c.at++];
        e.count = c.varint();
        if (c.broken) break;
        auto token = c.text();
        if (!token || !protocol::is_valid_utf8(*token)) break;
        e.token = std::move(*token);
        doc.entries.push_back(std::move(e));
    }
    return doc;
}

// Gives the words worth indexing in a value. Links, nested resources and document blobs yield
// nothing, and kinds not named here use their formatted text.
std::string search_text_of_value(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::Date: return value.get<K::Date>();
        case K::Markdown: return value.get<K::Markdown>();
        case K::Slug: return value.get<K::Slug>();
        case K::String: return value.get<K::String>();
        case K::Uri: return value.get<K::Uri>();
        case K::ZorbinUrl:
        case K::ResourceArray:
        case K::NestedResource:
        case K::LoroDoc: return {};
        case K::LocalizedText: {
            std::string out;
            for (const auto& [lang, text] : value.get<K::LocalizedText>()) {
                // The space keeps the last word of one language from running into the first word
                // of the next.
                if (!out.empty()) out += ' ';
                out += text;
            }
            return out;
        }
        default: return value.fmt();
    }
}

// Cuts a token into overlapping groups of three characters, counted as characters and not bytes:
// "abcd" gives "abc" and "bcd". A shorter token is returned whole, and an empty one gives nothing.
std::vector<std::string> token_trigrams(std::string_view token) {
    auto chars = chars_of(token);
    if (chars.empty()) return {};
    if (chars.size() < 3) return {std::string(token)};
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
        out.push_back(std::string(chars[i]) + std::string(chars[i + 1]) + std::string(chars[i + 2]));
    }
    return out;
}

// The closing zero byte ends the token, so a scan with the prefix for "car" does not also meet the
// postings of "cart".
Bytes posting_key_prefix(std::uint8_t kind, std::string_view token) {
    Bytes key;
    // Kinds above 2 are filed under 0, so a key starts with 0, 1 or 2.
    key.push_back(kind > 2 ? 0 : kind);
    key.insert(key.end(), token.begin(), token.end());
    key.push_back(0x00);
    return key;
}

// Keeps two outcomes apart: a failed read is an error, while a missing row is a success holding an
// empty optional.
Result<std::optional<SearchDocument>> read_search_document(const StorageBackend& backend, std::uint64_t doc_id,
                                                           bool with_entries) {
    auto stored = backend.read(table_of(db::StorageTable::search_docs_v2), search_id_bytes(doc_id));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<SearchDocument>{};
    return std::optional<SearchDocument>{SearchDocument::decode(**stored, with_entries)};
}

// Removes the postings named by the entries and the document row. Trigram rows stay, because their
// key holds a token and no document id, so other documents may rely on them.
void search_removal_ops(std::uint64_t doc_id, const std::vector<SearchEntry>& entries, std::vector<StorageOp>& batch) {
    for (const auto& e : entries) {
        batch.push_back(StorageOp::remove(table_of(db::StorageTable::search_postings_v2), posting_key(e.kind, e.token, doc_id)));
    }
    batch.push_back(StorageOp::remove(table_of(db::StorageTable::search_docs_v2), search_id_bytes(doc_id)));
}

Result<void> index_resource_text(const StorageBackend& backend, const Resource& resource,
                                 std::vector<StorageOp>& batch) {
    return index_resource_text(backend, resource, resource.subject().to_canonical_string(), batch);
}

// Adds operations to the batch and writes nothing itself. The comparison is made against the
// stored row, so operations already waiting in the batch for the same document are not seen.
Result<void> index_resource_text(const StorageBackend& backend, const Resource& resource,
                                 std::string_view canonical_text, std::vector<StorageOp>& batch) {
    const Subject& subject = resource.subject();
    // Commits are kept out of the index, recognised by their subject, by a path containing
    // /commits/ or by the resource itself.
    if (subject.is_commit() || subject.fmt().find("/commits/") != std::string::npos || resource.is_commit()) {
        return {};
    }
    SearchDocument doc;
    doc.subject = std::string(canonical_text);
    const std::uint64_t id = search_document_id(doc.subject);
    // The entries are needed here, as they are the record of which postings exist for this
    // document.
    auto old = read_search_document(backend, id, true);
    if (!old) return std::unexpected(old.error());

    std::string title;
    for (std::string_view name : {"name", "shortname", "filename"}) {
        if (const Value* v = resource.find(property_url(name))) {
            title = search_text_of_value(*v);
            // The first property present supplies the title, even if its text is empty; shortname
            // is consulted when name is absent, and filename when both are.
            break;
        }
    }
    std::string description;
    if (const Value* v = resource.find(property_url("description"))) description = search_text_of_value(*v);
    std::string body = body_text(resource);

    // A resource without any text gets no document row, and if it had one, its row and postings
    // are removed.
    if (title.empty() && description.empty() && body.empty()) {
        if (*old) search_removal_ops(id, (*old)->entries, batch);
        return {};
    }
    // Drive and parent are stored as the ids their own subjects hash to, so they can be compared
    // with document ids without keeping the texts.
    if (auto drive = resource.get_drive()) doc.drive_id = search_document_id(drive->to_canonical_string());
    if (const Value* parent = resource.find(property_url("parent"))) {
        doc.parent_id = search_document_id(Subject::parse(parent->fmt()).to_canonical_string());
    }
    // The numbers 0, 1 and 2 become the first byte of the posting keys. The pointers let
    // field_entries write its word totals straight into the document.
    for (auto [kind, text, words] : {std::tuple{std::uint8_t{0}, &title, &doc.title_words},
                                     std::tuple{std::uint8_t{1}, &description, &doc.description_words},
                                     std::tuple{std::uint8_t{2}, &body, &doc.body_words}}) {
        auto entries = field_entries(kind, *text, *words);
        doc.entries.insert(doc.entries.end(), entries.begin(), entries.end());
    }

    const auto postings = table_of(db::StorageTable::search_postings_v2);
    // The maps and sets below hold views of tokens owned by the old row and by doc.entries, so
    // neither list may change from here on.
    std::map<std::pair<std::uint8_t, std::string_view>, std::uint32_t> before;
    if (*old) {
        for (const auto& e : (*old)->entries) before[{e.kind, e.token}] = e.count;
        std::set<std::pair<std::uint8_t, std::string_view>> now;
        for (const auto& e : doc.entries) now.insert({e.kind, e.token});
        for (const auto& e : (*old)->entries) {
            // A token that is still in the same field is kept; one that moved from title to body
            // loses its title posting and gains a body posting below.
            if (now.contains({e.kind, e.token})) continue;
            batch.push_back(StorageOp::remove(postings, posting_key(e.kind, e.token, id)));
        }
    }
    std::vector<std::string_view> long_tokens;
    for (const auto& e : doc.entries) {
        auto found = before.find({e.kind, e.token});
        // A posting whose count is unchanged is already right in the store, so editing one word of
        // a long text does not rewrite all its postings.
        if (found != before.end() && found->second == e.count) continue;
        Bytes count;
        push_varint(count, e.count);
        batch.push_back(StorageOp::put(postings, posting_key(e.kind, e.token, id), std::move(count)));
        // Trigrams are needed just for new or changed postings, and for tokens that reach the
        // minimum length in characters.
        if (char_count(e.token) >= search_trigram_min_chars) long_tokens.push_back(e.token);
    }
    // A token found in both title and body appears twice. Sorting brings the copies together,
    // which std::unique needs, and its trigrams are then written once.
    std::sort(long_tokens.begin(), long_tokens.end());
    long_tokens.erase(std::unique(long_tokens.begin(), long_tokens.end()), long_tokens.end());
    for (auto token : long_tokens) {
        for (const auto& t : token_trigrams(token)) {
            batch.push_back(StorageOp::put(table_of(db::StorageTable::search_trigrams_v2), trigram_key(t, token), Bytes{}));
        }
    }
    // The row is written even if no posting changed, since the subject, drive or parent may
    // differ. It must list the new entries, or the next update would compare against stale ones.
    batch.push_back(StorageOp::put(table_of(db::StorageTable::search_docs_v2), search_id_bytes(id), doc.encode()));
    return {};
}

// Removes a document by its text alone, without the resource, using the entries kept in its row.
// If there is no row, just the pending marker is removed.
Result<void> remove_from_search_index(const StorageBackend& backend, std::string_view canonical_text,
                                      std::vector<StorageOp>& batch) {
    const std::uint64_t id = search_document_id(canonical_text);
    auto old = read_search_document(backend, id, true);
    if (!old) return std::unexpected(old.error());
    if (*old) search_removal_ops(id, (*old)->entries, batch);
    batch.push_back(StorageOp::remove(table_of(db::StorageTable::plugin_meta),
                                      to_bytes(std::string(search_pending_prefix) + std::string(canonical_text))));
    return {};
}

// Makes the key from the same prefix and text that remove_from_search_index deletes, so the
// subject given here must be the canonical text for the two to meet.
StorageOp search_pending_marker_op(std::string_view subject) {
    return StorageOp::put(table_of(db::StorageTable::plugin_meta),
                          to_bytes(std::string(search_pending_prefix) + std::string(subject)), to_bytes("1"));
}

Result<void> build_search_index(db::Db& db) {
    log_event(spdlog::level::info, kTarget, "Building full-text search index");
    StorageBackend& backend = db.backend();
    // The tables are emptied first, so each resource is indexed as new and nothing remains from
    // resources that are gone.
    for (auto t : {db::StorageTable::search_postings_v2, db::StorageTable::search_docs_v2,
                   db::StorageTable::search_trigrams_v2}) {
        if (auto r = backend.clear_table(table_of(t)); !r) return r;
    }
    auto scan = db.all_resources(true);
    std::uint64_t n = 0;
    while (auto next = scan.next()) {
        if (!*next) return std::unexpected(next->error());
        // A fresh batch per resource keeps memory use bounded by a single resource, and an error
        // leaves the earlier ones applied.
        std::vector<StorageOp> batch;
        if (auto r = index_resource_text(backend, **next, batch); !r) return r;
        if (auto r = db.apply_transaction(batch); !r) return r;
        // Zero is a multiple of both intervals, so without this test the first resource would
        // already log progress and flush.
        if (n != 0) {
            if (n % 1000 == 0) log_event(spdlog::level::info, kTarget, fmt::format("Search index: {} resources", n));
            if (n % 10000 == 0) {
                if (auto r = backend.flush(); !r) return r;
            }
        }
        ++n;
    }
    // The marker is written after the scan has ended, so a build that stops with an error does not
    // reach it.
    if (auto r = backend.put(table_of(db::StorageTable::plugin_meta), to_bytes(search_index_marker_key), to_bytes("1"));
        !r) {
        return r;
    }
    log_event(spdlog::level::info, kTarget, "Full-text search index finished");
    return {};
}

Result<void> rebuild_search_index(db::Db& db) {
    StorageBackend& backend = db.backend();
    for (auto t : {db::StorageTable::search_postings_v2, db::StorageTable::search_docs_v2,
                   db::StorageTable::search_trigrams_v2}) {
        if (auto r = backend.clear_table(table_of(t)); !r) return r;
    }
    (void)backend.remove(table_of(db::StorageTable::plugin_meta), to_bytes(search_index_marker_key));
    return build_search_index(db);
}

// Does nothing if the marker is present. Without it, a store that has resources but no document
// rows is built from scratch, while an empty store just gets the marker.
Result<void> ensure_search_index(db::Db& db) {
    StorageBackend& backend = db.backend();
    auto marker = backend.read(table_of(db::StorageTable::plugin_meta), to_bytes(search_index_marker_key));
    if (!marker) return std::unexpected(marker.error());
    if (*marker) return {};
    auto docs = backend.count_entries(table_of(db::StorageTable::search_docs_v2));
    auto resources = backend.count_entries(table_of(db::StorageTable::resources_v3));
    // A failed count is taken as no resources, which avoids a rebuild; a failed count of document
    // rows, in contrast, is treated like an empty table.
    const std::uint64_t resource_count = resources ? *resources : 0;
    if ((!docs || *docs == 0) && resource_count > 0) {
        log_event(spdlog::level::info, kTarget,
                  fmt::format("Search index missing on a store with {} resources; rebuilding", resource_count));
        return build_search_index(db);
    }
    return backend.put(table_of(db::StorageTable::plugin_meta), to_bytes(search_index_marker_key), to_bytes("1"));
}

}  // namespace velvary::zorbin
