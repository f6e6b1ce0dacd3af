// The full-text entries of a store file kept up by its writes: whole-resource
// writes, commits and removals change the words a resource is found by in
// the same transaction as the resource.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "db_test_store.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/query/search_index.hpp"
#include "velvary/zorbin/removal.hpp"

using namespace velvary::zorbin;
using namespace velvary::zorbin::db;
using db_test::FileStore;

namespace {

const std::string name = property_url("name");
const std::string description = property_url("description");
const std::string parent = property_url("parent");

// The subjects of the documents that hold the word in any field.
std::set<std::string> found(FileStore& s, std::string_view word) {
    std::set<std::string> out;
    for (std::uint8_t kind = 0; kind <= 2; ++kind) {
        for (auto& entry : s.file->scan_prefix(id(StorageTable::search_postings_v2), posting_key_prefix(kind, word))) {
            EXPECT_TRUE(entry);
            if (!entry || entry->first.size() < 8) continue;
            std::uint64_t doc = 0;
            for (std::size_t i = entry->first.size() - 8; i < entry->first.size(); ++i) doc = doc << 8 | entry->first[i];
            auto record = read_search_document(*s.file, doc, false);
            EXPECT_TRUE(record && *record) << "a posting without its document";
            if (record && *record) out.insert((*record)->subject);
        }
    }
    return out;
}

bool has_document(FileStore& s, std::string_view canonical) {
    auto record = read_search_document(*s.file, search_document_id(canonical), false);
    return record && record->has_value();
}

std::size_t table_size(FileStore& s, StorageTable table) { return s.file->scan_table(id(table)).size(); }

Resource with(const std::string& subject, std::initializer_list<std::pair<std::string, Value>> values) {
    Resource r(subject);
    for (const auto& [property, value] : values) EXPECT_TRUE(r.set(property, value));
    return r;
}

using Set = std::set<std::string>;

}  // namespace

// With a base URL, a subject on the base's host is keyed rebased; the
// document must be filed under that key or its removal cannot find it.
TEST(DbFullText, WholeResourceWritesAndRemovalsKeepTheWords) {
    struct Case {
        std::optional<std::string> base;
        std::string subject;
    };
    for (const Case& c : {Case{std::nullopt, "https://other.example/lamp"},
                          Case{std::string("https://home.example"), "https://home.example/lamp"}}) {
        SCOPED_TRACE(c.subject);
        FileStore s(c.base);
        const std::string key = s.db->parse_subject(c.subject).to_canonical_string();
        // Not a URL subject: a query lists those only when asked, so no tree holds them.
        const std::string child = "zorbin:lamp-shade";
        const std::string child_key = s.db->parse_subject(child).to_canonical_string();

        ASSERT_TRUE(s.db->add_resource_opts(
            with(c.subject, {{name, Value::string("Brass Lamp")}, {description, Value::string("a red fox")}}), false,
            true, true));
        EXPECT_EQ(found(s, "lamp"), Set{key});
        EXPECT_EQ(found(s, "fox"), Set{key});

        // An overwrite that drops a word is no longer found by it; kept words stay.
        ASSERT_TRUE(s.db->add_resource_opts(
            with(c.subject, {{name, Value::string("Brass Lamp")}, {description, Value::string("a red cat")}}), false,
            true, true));
        EXPECT_EQ(found(s, "fox"), Set{});
        EXPECT_EQ(found(s, "cat"), Set{key});
        EXPECT_EQ(found(s, "red"), Set{key});

        // Without index updates the words are left as they were.
        ASSERT_TRUE(s.db->add_resource_opts(with(c.subject, {{name, Value::string("Iron Lamp")}}), false, false, true));
        EXPECT_EQ(found(s, "iron"), Set{});
        ASSERT_TRUE(s.db->add_resource_opts(with(c.subject, {{name, Value::string("Brass Lamp")}}), false, true, true));

        ASSERT_TRUE(s.db->add_resource_opts(
            with(child, {{name, Value::string("Paper Shade")}, {parent, Value::zorbin_url(s.db->parse_subject(c.subject))}}),
            false, true, true));
        EXPECT_EQ(found(s, "shade"), Set{child_key});

        // Removing the parent takes the words of its whole tree.
        auto removed = s.db->remove_resource(Subject::parse(c.subject));
        ASSERT_TRUE(removed) << removed.error().message;
        EXPECT_EQ(removed->size(), 2u);
        EXPECT_EQ(found(s, "lamp"), Set{});
        EXPECT_EQ(found(s, "shade"), Set{});
        EXPECT_FALSE(has_document(s, key));
        EXPECT_FALSE(has_document(s, child_key));
        EXPECT_EQ(table_size(s, StorageTable::search_postings_v2), 0u);
        EXPECT_EQ(table_size(s, StorageTable::search_docs_v2), 0u);
    }
}

// A long token that repeats one trigram files it once and is found by it;
// an overwrite that keeps the token leaves its entries, one that drops it
// takes its postings (the word no longer finds the record) and leaves the
// trigram entry, which only leads from three letters to the word.
TEST(DbFullText, ARepeatedTrigramIsFiledOnceAndFound) {
    FileStore s(std::string("https://home.example"));
    const std::string subject = "https://home.example/hum";
    const std::string key = s.db->parse_subject(subject).to_canonical_string();
    const std::string hum(40, 'm');
    auto trigram_rows = [&] {
        std::vector<std::string> out;
        for (auto& entry : s.file->scan_table(id(StorageTable::search_trigrams_v2))) {
            EXPECT_TRUE(entry);
            if (entry) out.emplace_back(entry->first.begin(), entry->first.end());
        }
        return out;
    };
    const std::string mmm_row = std::string("mmm") + '\0' + hum;

    ASSERT_TRUE(s.db->add_resource_opts(with(subject, {{description, Value::string(hum + " and " + hum)}}), false, true, true));
    EXPECT_EQ(found(s, hum), Set{key});
    EXPECT_EQ(trigram_rows(), std::vector<std::string>{mmm_row});
    EXPECT_EQ(s.file->count_entries(id(StorageTable::search_trigrams_v2)).value(), 1u);

    ASSERT_TRUE(s.db->add_resource_opts(with(subject, {{description, Value::string(hum + " still")}}), false, true, true));
    EXPECT_EQ(found(s, hum), Set{key});
    EXPECT_EQ(trigram_rows(), std::vector<std::string>{mmm_row});

    ASSERT_TRUE(s.db->add_resource_opts(with(subject, {{description, Value::string("quiet")}}), false, true, true));
    EXPECT_EQ(found(s, hum), Set{});
    EXPECT_EQ(found(s, "quiet"), Set{key});
    EXPECT_EQ(trigram_rows(), std::vector<std::string>{mmm_row});
    EXPECT_EQ(s.file->count_entries(id(StorageTable::search_trigrams_v2)).value(), 1u);

    // Written again, the word files the same trigram entry once more.
    ASSERT_TRUE(s.db->add_resource_opts(with(subject, {{description, Value::string(hum)}}), false, true, true));
    EXPECT_EQ(found(s, hum), Set{key});
    EXPECT_EQ(trigram_rows(), std::vector<std::string>{mmm_row});
}

// The free removal on a store that is a database goes the same way.
TEST(DbFullText, TheStoreInterfacesRemovalDropsTheWords) {
    FileStore s(std::string("https://home.example"));
    const std::string subject = "https://home.example/note";
    ASSERT_TRUE(s.db->add_resource_opts(with(subject, {{name, Value::string("Shopping note")}}), false, true, true));
    EXPECT_EQ(found(s, "shopping").size(), 1u);
    Storelike& store = *s.db;
    ASSERT_TRUE(remove_resource(store, s.db->parse_subject(subject)));
    EXPECT_EQ(found(s, "shopping"), Set{});
    EXPECT_EQ(table_size(s, StorageTable::search_docs_v2), 0u);
}

TEST(DbFullText, CommitsKeepTheWords) {
    FileStore s(std::string("https://home.example"));
    Agent owner = db_test::test_agent(1);
    s.db->set_agent(owner);
    MillisClock clock = [&] { return s.now; };
    auto sign = [&](Resource& r) {
        auto commit = sign_at(r.commit_builder(), owner, *s.db, r, clock);
        EXPECT_TRUE(commit) << commit.error().message;
        s.now += 1000;
        return *commit;
    };
    const std::string doc = "https://home.example/recipe";
    const std::string key = s.db->parse_subject(doc).to_canonical_string();

    Resource r(doc);
    ASSERT_TRUE(r.set(name, Value::string("Plum Cake")));
    ASSERT_TRUE(r.set(description, Value::string("with cinnamon")));
    ASSERT_TRUE(r.set(property_url("write"), subjects_from_strings({owner.subject.fmt()})));
    auto created = r.save(*s.db, sign(r));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(found(s, "plum"), Set{key});
    EXPECT_EQ(found(s, "cinnamon"), Set{key});
    // A commit record is not a document.
    EXPECT_FALSE(has_document(s, created->commit_resource.subject().to_canonical_string()));

    ASSERT_TRUE(r.set(description, Value::string("with nutmeg")));
    ASSERT_TRUE(r.save(*s.db, sign(r)));
    EXPECT_EQ(found(s, "cinnamon"), Set{});
    EXPECT_EQ(found(s, "nutmeg"), Set{key});
    EXPECT_EQ(found(s, "plum"), Set{key});

    // Found again after the file is reopened: the words were written with the commit.
    s.reopen();
    EXPECT_EQ(found(s, "nutmeg"), Set{key});

    Resource doomed = s.db->get_resource(Subject::parse(doc)).value();
    doomed.commit_builder().destroy = true;
    CommitApplyOptions options;
    options.check_schema = false;
    auto destroyed = s.db->save_commit(sign(doomed), options);
    ASSERT_TRUE(destroyed) << destroyed.error().message;
    EXPECT_EQ(found(s, "plum"), Set{});
    EXPECT_EQ(found(s, "nutmeg"), Set{});
    EXPECT_FALSE(has_document(s, key));
}
