// velvary-store-bench: the linked-data store beside its floors, in one run.
//
//   velvary-store-bench [--count N] [--brief] [--profile commits|writes|reads]
//
// - Signed commits applied per second (signature, rights and the write into
//   the store file) beside raw Ed25519 verifications per second with OpenSSL.
// - Resource writes and reads per second through the database beside bare
//   SQLite point writes and reads on a table of the same shape (a WITHOUT
//   ROWID table of BLOB keys and values in WAL mode), non-durable
//   (synchronous=NORMAL) and durable (a flush, synchronous=FULL, after every
//   write); reads of every record once, and of a hundred of them again and again.
// - The document engine importing 10,000 changes beside a plain copy of the
//   same bytes.

#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "velvary/protocol/random.hpp"
#include "velvary/zorbin/agent.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/commit_apply_rules.hpp"
#include "velvary/zorbin/commit_signing.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/db/db.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/memory_store.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/values.hpp"

#include "../common/temp_dir.hpp"

namespace velvary::bench {
namespace {

namespace fs = std::filesystem;
namespace z = velvary::zorbin;
using Clock = std::chrono::steady_clock;

struct Options {
    int count = 2000;
    bool brief = false;
    // One kind of operation, again and again, for a profiler: no figures.
    std::string profile;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "velvary-store-bench: %s\nusage: velvary-store-bench [--count N] [--brief] [--profile commits|writes|reads]\n", why.c_str());
    std::exit(2);
}

Options read_options(int argc, char** argv) {
    Options o;
    // An option that needs a value but stands last fails its i + 1 < argc test and ends as an
    // unknown argument.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--brief") {
            o.brief = true;
        } else if (a == "--count" && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // For "12x" strtol stops at the x, so *end is not the terminator. An empty text parses
            // as 0 and falls to v <= 0, and an overflowing one is clamped to a long's limit and
            // falls to the range test.
            if (*end != '\0' || v <= 0 || v > 1000000) usage(std::string("bad count: ") + argv[i]);
            o.count = static_cast<int>(v);
        } else if (a == "--profile" && i + 1 < argc) {
            o.profile = argv[++i];
            // profile() runs writes for whatever is neither "reads" nor "commits", so a misspelt
            // name has to stop here.
            if (o.profile != "commits" && o.profile != "writes" && o.profile != "reads")
                usage("bad profile: " + o.profile);
        } else {
            usage("unknown argument " + a);
        }
    }
    // Applied after the loop, so --brief wins in either order: "--brief --count 500" still runs
    // 20.
    if (o.brief) o.count = 20;
    return o;
}

// Unwraps a result by moving its value out, or throws with `what` in front of the message; main
// prints that and exits with 1. It returns by value, which the range-for in Store relies on: the
// temporary it loops over a member of lives until the loop ends.
template <typename T>
T must(z::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error().message));
    return std::move(*r);
}
void must(z::Result<void> r, const char* what) {
    if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error().message));
}


// Operations per second of `body`, run `n` times.
double per_second(int n, const std::function<void(int)>& body) {
    // The clock covers the loop alone, so callers build their inputs beforehand where these should
    // not count. 2000 calls in 0.5 s give 4000; if the clock shows no time passed, the answer is 0
    // rather than a division by zero.
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) body(i);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? n / seconds : 0;
}

// Keeps about three significant digits for small figures: 1234.6 prints as 1235, 12.34 as 12.3 and
// 0.5 as 0.50.
std::string num(double v) {
    if (v >= 100) return fmt::format("{:.0f}", v);
    if (v >= 10) return fmt::format("{:.1f}", v);
    return fmt::format("{:.2f}", v);
}

// The ratio is ours over floor, or 0 when the floor is 0. The goal is only printed beside it; a
// missed one does not change the exit code.
void row(const char* figure, double ours, double floor, const char* goal) {
    std::printf("  %-34s %12s %12s %7sx   %s\n", figure, num(ours).c_str(), num(floor).c_str(),
                num(floor > 0 ? ours / floor : 0).c_str(), goal);
}

// ------------------------------------------------------------ the database

z::Agent bench_agent() {
    z::Bytes seed(32);
    // A fixed seed gives the same agent on every run. The largest value is 11 + 31 * 5 = 166,
    // which still fits a byte.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(11 + i * 5);
    return must(z::Agent::new_from_private_key(std::nullopt, z::encode_base64_url(seed)), "agent");
}

// A database in its own temporary directory, seeded and ready for the owner's commits. Members are
// destroyed in reverse order, so db and file go before dir; keep dir first, or the directory would
// go while the store is still open in it.
struct Store {
    TempDir dir;
    std::shared_ptr<z::db::KvFileStore> file;
    std::unique_ptr<z::db::Db> db;
    z::Agent owner = bench_agent();

    Store() {
        auto opened = must(z::db::KvFileStore::new_file(dir.path() / "store.db", z::db::CompactionOptions{.enabled = false}),
                           "open the store file");
        file = opened.store;
        db = std::make_unique<z::db::Db>(dir.path(), file, std::string("https://bench.example"));
        // The definitions a fresh store holds, so commits find their properties.
        z::MemoryStore ontology;
        for (const auto& r : must(ontology.query(z::Query{}), "ontology").resources)
            must(db->add_resource_opts(r, false, false, true), "seed");
        db->set_agent(owner);
        // Every record sits under one parent that gives the owner the write right.
        z::Resource drive("https://bench.example/drive");
        must(drive.set(z::property_url("write"), z::subjects_from_strings({owner.subject.fmt()})), "set");
        must(db->add_resource_opts(drive, false, true, true), "drive");
        // Flushed here so that the seeding is not left over for the first flush inside a timed
        // loop.
        must(db->flush(), "flush");
    }
};

// Commits use names under /r and plain writes names under /w, so the two never touch the same
// record.
std::string subject(int i) { return fmt::format("https://bench.example/r{}", i); }

// Builds and signs all n commits first and times only save_commit. The subjects are r0 to r(n-1)
// on each call, so both callers pass a fresh Store, where each commit is the first for its record.
double commits_applied(Store& s, int n) {
    std::vector<z::Commit> commits;
    commits.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        z::Resource r(subject(i));
        must(r.set(z::property_url("name"), z::Value::string(fmt::format("record {}", i))), "set");
        // The parent is the drive seeded by Store, which gives the owner the write right; the
        // rights check depends on it.
        must(r.set(z::property_url("parent"), z::Value::zorbin_url(s.db->parse_subject("https://bench.example/drive"))),
             "set");
        commits.push_back(must(z::sign_at(r.commit_builder(), s.owner, *s.db, r), "sign"));
    }
    z::CommitApplyOptions checked;
    // Leaves the schema check out of the figure; the other options keep their defaults.
    checked.check_schema = false;
    return per_second(n, [&](int i) { must(s.db->save_commit(commits[static_cast<std::size_t>(i)], checked), "apply"); });
}

// The floor for commits_applied: keys, messages and signatures are made untimed, then each
// signature is verified once under the clock.
double raw_verifies(int n) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!kctx || EVP_PKEY_keygen_init(kctx) <= 0 || EVP_PKEY_keygen(kctx, &key) <= 0) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(kctx);
    // About the size of a commit's signed text.
    std::vector<std::vector<unsigned char>> messages(static_cast<std::size_t>(n), std::vector<unsigned char>(400));
    std::vector<std::vector<unsigned char>> signatures(static_cast<std::size_t>(n), std::vector<unsigned char>(64));
    for (int i = 0; i < n; ++i) {
        auto& m = messages[static_cast<std::size_t>(i)];
        protocol::fill_random(m);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // In and out: it goes in as the room in the signature buffer, and an Ed25519 signature
        // takes exactly 64 bytes.
        std::size_t len = 64;
        // Ed25519 hashes internally, so OpenSSL wants a null digest here and the one-shot call
        // below instead of update and final.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, signatures[static_cast<std::size_t>(i)].data(), &len, m.data(), m.size());
        EVP_MD_CTX_free(ctx);
    }
    int bad = 0;
    const double rate = per_second(n, [&](int i) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
        const auto& m = messages[static_cast<std::size_t>(i)];
        // Only 1 means a valid signature; 0 and negative results both count as bad.
        if (EVP_DigestVerify(ctx, signatures[static_cast<std::size_t>(i)].data(), 64, m.data(), m.size()) != 1) ++bad;
        EVP_MD_CTX_free(ctx);
    });
    EVP_PKEY_free(key);
    // Checked after the clock has stopped. A rate that includes rejected signatures would be no
    // floor, so the run ends instead.
    if (bad) throw std::runtime_error("a signature did not verify");
    return rate;
}

z::Resource plain_resource(int i) {
    z::Resource r(fmt::format("https://bench.example/w{}", i));
    must(r.set(z::property_url("name"), z::Value::string(fmt::format("written {}", i))), "set");
    must(r.set(z::property_url("description"), z::Value::string(std::string(200, 'x'))), "set");
    return r;
}

double db_writes(Store& s, int n, bool durable) {
    std::vector<z::Resource> resources;
    // Built before timing, so the figure holds the store's work and not the making of resources. A
    // durable call numbers its records from n: with n = 200 it writes w200 to w399.
    for (int i = 0; i < n; ++i) resources.push_back(plain_resource(i + (durable ? n : 0)));
    return per_second(n, [&](int i) {
        must(s.db->add_resource_opts(resources[static_cast<std::size_t>(i)], false, true, true), "write");
        // Inside the timed body, so every durable write pays for its own flush, as each bare write
        // does under synchronous=FULL.
        if (durable) must(s.db->flush(), "flush");
    });
}

// Reads of n records, or n reads of the first `recent` of them again and
// again, the way the daemon reads the records of the players in a room.
double db_reads(Store& s, int n, int recent = 0) {
    // recent = 0 means all n records, each read once. With n = 2000 and recent = 100, i % distinct
    // goes 20 times over w0 to w99; with n = 20 it is cut to 20. The records must have been
    // written by a non-durable db_writes of at least that many.
    const int distinct = recent > 0 ? std::min(recent, n) : n;
    std::vector<z::Subject> subjects;
    for (int i = 0; i < distinct; ++i) subjects.push_back(z::Subject::parse(fmt::format("https://bench.example/w{}", i)));
    return per_second(n, [&](int i) { must(s.db->get_resource(subjects[static_cast<std::size_t>(i % distinct)]), "read"); });
}

// ------------------------------------------------------------ bare SQLite

class Bare {
public:
    explicit Bare(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL");
        exec("CREATE TABLE IF NOT EXISTS t (k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL) WITHOUT ROWID");
        // Prepared once and reused by every call, so parsing SQL is not part of the floor.
        prepare(&put_, "INSERT OR REPLACE INTO t (k, v) VALUES (?1, ?2)");
        prepare(&get_, "SELECT v FROM t WHERE k = ?1");
    }
    ~Bare() {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        sqlite3_finalize(put_);
        sqlite3_finalize(get_);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    void put(const std::string& k, const std::string& v) {
        // SQLITE_STATIC makes SQLite keep the pointer without a copy, so k and v must live until
        // the step is done. They do, as the caller's arguments, and the next call binds new ones
        // before it steps.
        sqlite3_bind_blob(put_, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        sqlite3_bind_blob(put_, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        if (sqlite3_step(put_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        // A statement has to be reset before it can be bound again; without this the next put
        // would fail.
        sqlite3_reset(put_);
    }
    std::size_t get(const std::string& k) {
        sqlite3_bind_blob(get_, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        std::size_t size = 0;
        // The column belongs to the current row and must be read before the reset. A missing key
        // gives no row and leaves the size 0.
        if (sqlite3_step(get_) == SQLITE_ROW) size = static_cast<std::size_t>(sqlite3_column_bytes(get_, 0));
        sqlite3_reset(get_);
        return size;
    }

private:
    void prepare(sqlite3_stmt** s, const char* sql) {
        if (sqlite3_prepare_v2(db_, sql, -1, s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
};

// Values the size of a stored record of plain_resource.
double bare_writes(Bare& b, int n, bool durable) {
    // The setting belongs to the connection and stays until changed, so each call sets its own. No
    // transaction is opened, so each put commits alone: in WAL mode FULL syncs the log at each
    // commit, while NORMAL leaves syncing to checkpoints.
    b.exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    const std::string value(260, 'v');
    // Numbers its keys just as db_writes does, so both sides write the same names in the same
    // order.
    return per_second(n, [&](int i) { b.put(fmt::format("https://bench.example/w{}", i + (durable ? n : 0)), value); });
}

double bare_reads(Bare& b, int n, int recent = 0) {
    const int distinct = recent > 0 ? std::min(recent, n) : n;
    std::size_t total = 0;
    const double rate =
        per_second(n, [&](int i) { total += b.get(fmt::format("https://bench.example/w{}", i % distinct)); });
    // Missing keys add 0, so a total of 0 means that no read found a value and the rate would say
    // nothing.
    if (total == 0) throw std::runtime_error("bare reads found nothing");
    return rate;
}

// ------------------------------------------------------------ the document engine

void crdt_import(int changes) {
    z::crdt::Document source;
    const auto root = z::crdt::ContainerId::root_of("root", z::crdt::ContainerKind::map);
    // Each set is committed by itself, giving as many changes as rounds, but over only 64 keys. Of
    // 10,000 changes k0 gets 157, the last with the value 9984, so the import has to settle many
    // writes to one key.
    for (int i = 0; i < changes; ++i) {
        if (auto r = source.map_set(root, fmt::format("k{}", i % 64), z::crdt::CrdtValue(static_cast<std::int64_t>(i))); !r)
            throw std::runtime_error(r.error());
        source.commit();
    }
    // An empty version vector stands for a reader that has seen nothing, so the export holds every
    // change.
    const auto blob = source.export_updates_since(z::crdt::VersionVector{});
    const auto start = Clock::now();
    z::crdt::Document target;
    if (auto r = target.import(blob); !r) throw std::runtime_error(r.error());
    const double import_s = std::chrono::duration<double>(Clock::now() - start).count();
    // Equal versions show that all the changes arrived; a partial import would look fast.
    if (target.version() != source.version()) throw std::runtime_error("the import lost changes");
    const auto copy_start = Clock::now();
    std::vector<std::uint8_t> copy(blob.size());
    std::memcpy(copy.data(), blob.data(), blob.size());
    // The volatile read uses the copied bytes, so the compiler cannot drop the copy as unused.
    // Allocating and zeroing the vector is timed along with it.
    volatile std::uint8_t sink = copy.empty() ? 0 : copy[copy.size() / 2];
    (void)sink;
    const double copy_s = std::chrono::duration<double>(Clock::now() - copy_start).count();
    // These are times, not rates, so the ratio reads the other way from the rows above: it says
    // how many times longer the import takes than the copy, and smaller is better.
    std::printf("  %-34s %12s %12s %7sx   (%zu bytes; times in us)\n", fmt::format("import of {} changes", changes).c_str(),
                num(import_s * 1e6).c_str(), num(copy_s * 1e6).c_str(), num(copy_s > 0 ? import_s / copy_s : 0).c_str(),
                blob.size());
}

// Ten rounds of one kind of operation on fresh stores (reads: of records
// not read before, each round reading them all once), for perf.
int profile(const Options& o) {
    spdlog::set_level(spdlog::level::warn);
    const int n = o.count;
    if (o.profile == "reads") {
        Store s;
        // The records are written once and the same store serves all ten rounds; a profile will
        // show this setup beside the reads.
        db_writes(s, n, false);
        must(s.db->flush(), "flush");
        // More records than the cache of built resources holds, read in
        // order, so every read misses it.
        if (n <= static_cast<int>(z::db::ResourceCache::default_capacity)) usage("--profile reads needs --count above 1024");
        for (int round = 0; round < 10; ++round) db_reads(s, n);
        return 0;
    }
    for (int round = 0; round < 10; ++round) {
        // A new store each round, since commits_applied and db_writes use the same names every
        // time and would otherwise meet their own records. The rates they return are dropped.
        Store s;
        if (o.profile == "commits") {
            commits_applied(s, n);
        } else {
            db_writes(s, n, false);
        }
    }
    return 0;
}

int run(const Options& o) {
    if (!o.profile.empty()) return profile(o);
    // The store's opening lines would break up the table.
    spdlog::set_level(spdlog::level::warn);
    const int n = o.count;
    std::printf("velvary-store-bench: %d operations a figure\n", n);
    std::printf("  %-34s %12s %12s %8s   %s\n", "figure (per second)", "ours", "floor", "ratio", "goal");
    {
        // Each block has its own store, destroyed at the brace, so the commits leave nothing
        // behind for the writes and reads below.
        Store s;
        row("signed commits applied", commits_applied(s, n), raw_verifies(n), ">= 0.5x raw Ed25519 verify");
    }
    {
        Store s;
        TempDir bare_dir;
        Bare bare(bare_dir.path() / "bare.db");
        // The writes come first because the reads further down look up the same w0 to w(n-1) in
        // both databases.
        const double w = db_writes(s, n, false), bw = bare_writes(bare, n, false);
        row("resource writes", w, bw, ">= 0.5x bare SQLite");
        // Flushed writes are far slower, so a tenth is run: 200 for a count of 2000, 2 for
        // --brief, and at least 1 when the count is below 10.
        const double dw = db_writes(s, std::max(1, n / 10), true), bdw = bare_writes(bare, std::max(1, n / 10), true);
        row("resource writes, durable", dw, bdw, ">= 0.5x bare SQLite");
        must(s.db->flush(), "flush");
        row("resource reads", db_reads(s, n), bare_reads(bare, n), ">= 0.5x bare SQLite");
        row("resource reads, 100 records again", db_reads(s, n, 100), bare_reads(bare, n, 100), ">= 0.5x bare SQLite");
    }
    crdt_import(o.brief ? 200 : 10000);
    return 0;
}

}  // namespace
}  // namespace velvary::bench

int main(int argc, char** argv) {
    try {
        // usage() leaves through std::exit with 2 and does not pass the handler below, so 1 means
        // that a benchmark failed and 2 that the arguments were wrong.
        return velvary::bench::run(velvary::bench::read_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velvary-store-bench: %s\n", e.what());
        return 1;
    }
}
