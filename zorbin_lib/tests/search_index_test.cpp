/*
 * Checks the text search index: how a resource turns into a batch of storage operations, and how
 * those keep postings, document records and trigrams in line with its text. Most tests index a
 * resource into a memory backend, apply the batch, and index a changed version so that the second
 * batch shows only the differences. Expected keys are built byte by byte and compared exactly. The
 * last test runs on a whole store and covers the first build, the marker left behind, and a
 * rebuild.
 */
#include "velvary/zorbin/query/search_index.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/memory_store.hpp"

namespace velvary::zorbin {
namespace {

using db::StorageTable;

constexpr std::uint8_t t(StorageTable table) { return db::id(table); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Keys are short property names, expanded to full URLs here. A name given twice keeps its last
// value.
Resource make(std::string_view subject, std::initializer_list<std::pair<std::string_view, Value>> values) {
    PropVals pv;
    for (const auto& [k, v] : values) pv.insert_or_assign(property_url(k), v);
    return Resource::from_propvals(Subject::parse(subject), std::move(pv));
}

// A posting key is the kind and token followed by the document id, so a scan on the prefix alone
// finds each document with that word. In these tests title words have kind 0 and description words
// kind 1.
Bytes posting(std::uint8_t kind, std::string_view token, std::string_view subject) {
    Bytes key = posting_key_prefix(kind, token);
    Bytes id = search_id_bytes(search_document_id(subject));
    key.insert(key.end(), id.begin(), id.end());
    return key;
}

// Operations on one table, as (put?, key) pairs.
std::vector<std::pair<bool, Bytes>> ops_on(const std::vector<StorageOp>& batch, StorageTable table) {
    std::vector<std::pair<bool, Bytes>> out;
    for (const auto& op : batch)
        if (op.table == t(table)) out.emplace_back(op.method == StorageOp::put_method, op.key);
    return out;
}

// Later calls compare against what the backend holds, so a test of updates needs the batch
// applied. With apply false the backend stays as it was and only the batch is of interest.
std::vector<StorageOp> index(MemoryBackend& backend, const Resource& r, bool apply = true) {
    std::vector<StorageOp> batch;
    EXPECT_TRUE(index_resource_text(backend, r, batch));
    if (apply) EXPECT_TRUE(backend.apply(batch));
    return batch;
}

TEST(SearchIndex, TitleWordsAndUnchangedReindex) {
    MemoryBackend backend;
    auto r = make("internal:/r", {{"name", Value::string("Hello, hello World")}});
    auto batch = index(backend, r);
    auto postings = ops_on(batch, StorageTable::search_postings_v2);
    ASSERT_EQ(postings.size(), 2u);
    EXPECT_EQ(postings[0], std::pair(true, posting(0, "hello", "internal:/r")));
    EXPECT_EQ(postings[1], std::pair(true, posting(0, "world", "internal:/r")));
    // A posting's value is how often the word occurs in that document. "Hello, hello World" gives
    // hello 2 and world 1 after case and punctuation are dropped, while title_words counts all 3
    // occurrences.
    EXPECT_EQ(batch[0].value, Bytes{2});
    auto doc = read_search_document(backend, search_document_id("internal:/r"), true).value().value();
    EXPECT_EQ(doc.title_words, 3u);
    EXPECT_EQ(doc.subject, "internal:/r");
    EXPECT_EQ(doc.entries, (std::vector<SearchEntry>{{0, 2, "hello"}, {0, 1, "world"}}));
    EXPECT_EQ(SearchDocument::decode(doc.encode(), true), doc);

    // The words and counts match the stored record, so no posting is written again; only the
    // document record is.
    auto again = index(backend, r);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].table, t(StorageTable::search_docs_v2));
}

TEST(SearchIndex, UpdatesAreDifferences) {
    MemoryBackend backend;
    index(backend, make("internal:/r", {{"description", Value::string("red fox")}}));
    auto batch = index(backend, make("internal:/r", {{"description", Value::string("red cat")}}));
    auto postings = ops_on(batch, StorageTable::search_postings_v2);
    EXPECT_EQ(postings, (std::vector<std::pair<bool, Bytes>>{{false, posting(1, "fox", "internal:/r")},
                                                             {true, posting(1, "cat", "internal:/r")}}));
    // The word red is in both texts with the same count, so the second batch does not mention it
    // and its posting from the first one must still be there.
    EXPECT_EQ(backend.get(t(StorageTable::search_postings_v2), posting(1, "red", "internal:/r")), Bytes{1});
}

TEST(SearchIndex, FieldSources) {
    MemoryBackend backend;
    // An empty name is the title: shortname is not tried.
    auto batch = index(backend, make("internal:/a", {{"name", Value::string("")}, {"shortname", Value::string("short")}}),
                       false);
    // The empty title yields no words, and nothing was stored for this resource before, so there
    // is nothing to write or delete.
    EXPECT_TRUE(batch.empty());
    batch = index(backend, make("internal:/b", {{"shortname", Value::string("short")}, {"filename", Value::string("f")}}),
                  false);
    // With no name, shortname becomes the title and is taken before filename.
    EXPECT_EQ(ops_on(batch, StorageTable::search_postings_v2)[0].second, posting(0, "short", "internal:/b"));

    // The English text comes first although the Dutch one is listed first. A link gives no text,
    // so parts of its URL do not become searchable words.
    std::vector<std::pair<Value, std::string>> texts = {
        {Value::localized_text({{"nl", "twee"}, {"en", "one"}}), "one twee"},
        {Value::zorbin_url(Subject::parse("internal:/x")), ""},
        {Value::integer(42), "42"},
        {Value::date("2024-05-17"), "2024-05-17"},
    };
    for (const auto& [value, text] : texts) EXPECT_EQ(search_text_of_value(value), text) << text;
}

TEST(SearchIndex, EmptiedResourcesLoseTheirEntries) {
    MemoryBackend backend;
    index(backend, make("internal:/r", {{"name", Value::string("one two")}}));
    // The stored record lists the words that were indexed, which is how the deletions are known
    // although the new resource has no text. A resource that was never indexed gives an empty
    // batch.
    auto batch = index(backend, make("internal:/r", {}));
    EXPECT_EQ(ops_on(batch, StorageTable::search_postings_v2),
              (std::vector<std::pair<bool, Bytes>>{{false, posting(0, "one", "internal:/r")},
                                                   {false, posting(0, "two", "internal:/r")}}));
    EXPECT_EQ(ops_on(batch, StorageTable::search_docs_v2),
              (std::vector<std::pair<bool, Bytes>>{{false, search_id_bytes(search_document_id("internal:/r"))}}));
    EXPECT_TRUE(index(backend, make("internal:/never", {})).empty());
}

TEST(SearchIndex, TrigramsOfLongTokens) {
    EXPECT_EQ(token_trigrams("abcd"), (std::vector<std::string>{"abc", "bcd"}));
    EXPECT_EQ(token_trigrams("ab"), (std::vector<std::string>{"ab"}));
    // Trigrams count characters, not bytes: three é take six bytes in UTF-8 but form one trigram.
    // A token shorter than three characters comes back whole.
    EXPECT_EQ(token_trigrams("ééé"), (std::vector<std::string>{"ééé"}));
    EXPECT_TRUE(token_trigrams("").empty());

    MemoryBackend backend;
    auto batch = index(backend, make("internal:/r", {{"name", Value::string("abcdefghijkl abcdefghijk abcabcabcabc")}}));
    auto trigrams = ops_on(batch, StorageTable::search_trigrams_v2);
    auto count_for = [&](std::string_view token) {
        return std::count_if(trigrams.begin(), trigrams.end(), [&](const auto& op) {
            std::string key(op.second.begin(), op.second.end());
            // A trigram key is three letters, a zero byte and then the full token, so for these
            // ASCII words the token starts at offset 4.
            return key.size() > 4 && key.substr(4) == token;
        });
    };
    // A token of 12 letters gives 12 - 3 + 1 = 10 trigrams. The one with 11 letters is too short
    // to get any.
    EXPECT_EQ(count_for("abcdefghijkl"), 10);
    EXPECT_EQ(count_for("abcdefghijk"), 0);
    Bytes abc = bytes_of("abc");
    abc.push_back(0);
    abc.insert(abc.end(), {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'});
    // The trigram abc starts at offsets 0, 3, 6 and 9 of abcabcabcabc, and the batch holds one put
    // for each. They share one key, so the table ends up with a single entry.
    EXPECT_EQ(std::count(trigrams.begin(), trigrams.end(), std::pair(true, abc)), 4);
}

// Trigram entries only lead from three letters of a word to the word: a removal or
// an update that drops a long word takes its postings, so the word no longer
// finds the document, and leaves the trigrams where they are.
TEST(SearchIndex, RemovalKeepsTrigramsAndDropsPostings) {
    MemoryBackend backend;
    // Stands for a resource still waiting to be indexed; removing it from the index must clear
    // this marker too.
    ASSERT_TRUE(backend.apply({search_pending_marker_op("internal:/a")}));
    index(backend, make("internal:/a", {{"name", Value::string("extraordinary shared")}}));
    index(backend, make("internal:/b", {{"description", Value::string("extraordinary")}}));
    index(backend, make("internal:/c", {{"name", Value::string("uncharacteristically")}}));
    auto trigram_count = [&] { return backend.scan_prefix(t(StorageTable::search_trigrams_v2), {}).size(); };
    auto postings_of = [&](std::uint8_t kind, std::string_view token) {
        return backend.scan_prefix(t(StorageTable::search_postings_v2), posting_key_prefix(kind, token)).size();
    };
    const std::size_t all = trigram_count();
    // The two words have 13 and 20 letters, so 11 + 18 = 29 entries. Documents a and b share the
    // entries of extraordinary, because a trigram key holds no document id, and "shared" is too
    // short to have any.
    ASSERT_EQ(all, token_trigrams("extraordinary").size() + token_trigrams("uncharacteristically").size());

    std::vector<StorageOp> batch;
    // This only collects operations in the batch; the backend changes when the test applies them.
    ASSERT_TRUE(remove_from_search_index(backend, "internal:/a", batch));
    EXPECT_TRUE(ops_on(batch, StorageTable::search_trigrams_v2).empty());
    EXPECT_EQ(ops_on(batch, StorageTable::plugin_meta),
              (std::vector<std::pair<bool, Bytes>>{{false, bytes_of("search-pending/v1/internal:/a")}}));
    ASSERT_TRUE(backend.apply(batch));
    EXPECT_FALSE(backend.get(t(StorageTable::plugin_meta), bytes_of("search-pending/v1/internal:/a")));
    EXPECT_EQ(postings_of(0, "extraordinary"), 0u);
    EXPECT_EQ(postings_of(1, "extraordinary"), 1u);  // b still has the word
    EXPECT_EQ(trigram_count(), all);

    // The last document with the word goes: its postings go, its trigrams stay.
    batch.clear();
    ASSERT_TRUE(remove_from_search_index(backend, "internal:/b", batch));
    EXPECT_TRUE(ops_on(batch, StorageTable::search_trigrams_v2).empty());
    ASSERT_TRUE(backend.apply(batch));
    EXPECT_EQ(trigram_count(), all);
    EXPECT_EQ(postings_of(1, "extraordinary"), 0u);
    EXPECT_FALSE(backend.get(t(StorageTable::search_docs_v2), search_id_bytes(search_document_id("internal:/b"))));

    // A long word dropped by an update goes the same way.
    batch = index(backend, make("internal:/c", {{"name", Value::string("short")}}));
    EXPECT_TRUE(ops_on(batch, StorageTable::search_trigrams_v2).empty());
    EXPECT_EQ(postings_of(0, "uncharacteristically"), 0u);
    EXPECT_EQ(postings_of(0, "short"), 1u);
    EXPECT_EQ(trigram_count(), all);
}

TEST(SearchIndex, SkipsCommitsAndSharesDidDocuments) {
    MemoryBackend backend;
    // A subject under /commits/ is left out of the index even when it has a name.
    EXPECT_TRUE(index(backend, make("https://h.example/commits/abc", {{"name", Value::string("x")}})).empty());
    // Both spellings have the same canonical form and so the same id. Otherwise one resource could
    // be found twice.
    EXPECT_EQ(search_document_id(Subject::parse("did:qv:X").to_canonical_string()),
              search_document_id(Subject::parse("zorbin:X").to_canonical_string()));
}

TEST(SearchIndex, DocumentsDecodeLeniently) {
    // The values 300 and é each need more than one byte, so the round trip also covers the longer
    // encodings.
    SearchDocument doc{1, 2, 3, 0x0102030405060708ULL, 9, "internal:/r", {{0, 1, "a"}, {2, 300, "bé"}}};
    Bytes bytes = doc.encode();
    EXPECT_EQ(SearchDocument::decode(bytes, true), doc);
    SearchDocument without = doc;
    without.entries.clear();
    // With false the entries are left out, for callers that need only the counts and the subject.
    EXPECT_EQ(SearchDocument::decode(bytes, false), without);
    // Cut inside the last entry: the first one stays.
    Bytes cut(bytes.begin(), bytes.end() - 2);
    auto partial = SearchDocument::decode(cut, true);
    // An entry that cannot be read in full is dropped whole, so no shortened word turns up in its
    // place.
    EXPECT_EQ(partial.entries, (std::vector<SearchEntry>{{0, 1, "a"}}));
    // Cut inside the drive id: it and what follows read as zero or empty.
    Bytes early(bytes.begin(), bytes.begin() + 6);
    auto e = SearchDocument::decode(early, true);
    EXPECT_EQ(e.title_words, 1u);
    EXPECT_EQ(e.drive_id, 0u);
    EXPECT_EQ(e.subject, "");
    EXPECT_TRUE(e.entries.empty());
    // decode returns a plain document and no error, so a first number it cannot use comes out as
    // 0.
    EXPECT_EQ(SearchDocument::decode(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false).title_words, 0u);
}

TEST(SearchIndex, EnsureBuildsOnlyWhenMissing) {
    db_test::FileStore empty(std::nullopt, false);
    ASSERT_TRUE(ensure_search_index(*empty.db));
    // The marker is written even when there was nothing to index, so an empty index can be told
    // from one that was never built.
    EXPECT_EQ(empty.file->get(t(StorageTable::plugin_meta), bytes_of("search_index_v2")), bytes_of("1"));
    EXPECT_TRUE(empty.file->scan_table(t(StorageTable::search_docs_v2)).empty());

    db_test::FileStore store(std::nullopt, false);
    ASSERT_TRUE(store.db->add_resource_opts(make("internal:/r", {{"name", Value::string("findable words")}}), false,
                                            false, true));
    ASSERT_TRUE(ensure_search_index(*store.db));
    EXPECT_EQ(store.file->get(t(StorageTable::search_postings_v2), posting(0, "findable", "internal:/r")), Bytes{1});
    EXPECT_EQ(store.file->get(t(StorageTable::plugin_meta), bytes_of("search_index_v2")), bytes_of("1"));

    // A rebuild starts from empty tables.
    ASSERT_TRUE(store.file->put(t(StorageTable::search_postings_v2), posting(0, "stale", "internal:/gone"), Bytes{1}));
    // No document record lists the stale posting, so comparing resources with their records could
    // not find it. Only emptying the table first removes it.
    ASSERT_TRUE(rebuild_search_index(*store.db));
    EXPECT_FALSE(store.file->get(t(StorageTable::search_postings_v2), posting(0, "stale", "internal:/gone")));
    EXPECT_TRUE(store.file->get(t(StorageTable::search_postings_v2), posting(0, "words", "internal:/r")));
}

}  // namespace
}  // namespace velvary::zorbin
