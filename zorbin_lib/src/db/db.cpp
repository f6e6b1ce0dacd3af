/*
 * Reads and writes a database's records in a key-value backend. Subject text from a caller is
 * parsed, against the base URL if one is set, and turned into a canonical string whose bytes are
 * the table key, so a read finds a record only if it derives the same key as the write did.
 * Loading decodes the stored property values and takes a missing drive hint from a separate
 * mapping table; push_resource_write_ops prepares the reverse as a list of operations that the
 * caller must write. The agent is guarded by its own mutex, while the commit observer and drive
 * admission change only in a writer's turn.
 */
#include "velvary/zorbin/db/db.hpp"

#include <array>

#include <fmt/format.h>

#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/db/kv_store.hpp"
#include "velvary/zorbin/db/store_codec.hpp"
#include "velvary/zorbin/db/tables.hpp"
#include "velvary/zorbin/durable_flush.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::zorbin::db {

namespace {

Bytes key_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Borrows the bytes without copying them, so the view must not outlive the buffer behind the span.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Invalid UTF-8 gives nullopt instead of repaired text, so callers that pass the result on report
// such a value just as they report an absent one.
std::optional<std::string> utf8_text(const Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (!protocol::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Begins with a space because it is appended directly to the word "item" or to the text of a key.
constexpr std::string_view corrupt_advice =
    " from database. DB is possibly corrupt, could be due to an update or a lack of migrations. Restore to a previous "
    "version, export your data and import your data again.";

}  // namespace

Db::Db(std::filesystem::path store_dir, std::shared_ptr<StorageBackend> backend, std::optional<std::string> base_url)
    : storage_(std::move(backend)), store_dir_(std::move(store_dir)), base_url_(std::move(base_url)) {}

// ---------------------------------------------------------------- metadata

std::optional<std::string> Db::get_active_drive() const {
    auto value = backend().read(id(StorageTable::plugin_meta), key_bytes(meta_key::active_drive));
    // A failed read and a missing entry both come back as nullopt, so a caller cannot tell a
    // storage error from a drive that was never set.
    if (!value || !*value) return std::nullopt;
    return utf8_text(**value);
}

Result<WriteReport> Db::set_active_drive(std::string_view drive) {
    if (auto put = backend().put(id(StorageTable::plugin_meta), key_bytes(meta_key::active_drive), key_bytes(drive)); !put)
        return std::unexpected(put.error());
    WriteReport report;
    // Once the put has succeeded the new value is in the store, so a failing flush is not returned
    // as an error of the call. It travels in the report, and a caller that needs the value on disk
    // must look at flush_error.
    if (auto flushed = backend().flush(); !flushed) report.flush_error = flushed.error();
    return report;
}

Result<std::optional<std::string>> Db::get_defaults_fingerprint() const {
    auto value = backend().read(id(StorageTable::plugin_meta), key_bytes(meta_key::defaults_fingerprint));
    // Unlike get_active_drive, this keeps a storage error apart from a missing fingerprint: the
    // first is the error of the Result, the second an empty optional inside a successful one.
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::string>{};
    return utf8_text(**value);
}

Result<void> Db::set_defaults_fingerprint(std::span<const std::uint8_t> fingerprint) {
    // Only a put, with no flush of its own, so success here does not report on durability the way
    // a WriteReport does.
    return backend().put(id(StorageTable::plugin_meta), key_bytes(meta_key::defaults_fingerprint),
                         Bytes(fingerprint.begin(), fingerprint.end()));
}

Result<WriteReport> Db::save_compaction_record(const CompactionRecord& record) {
    std::string text = write_compaction_record_json(record);
    if (auto put = backend().put(id(StorageTable::plugin_meta), key_bytes(meta_key::store_compaction_last),
                                 key_bytes(text));
        !put)
        return std::unexpected(put.error());
    WriteReport report;
    if (auto flushed = backend().flush(); !flushed) report.flush_error = flushed.error();
    return report;
}

// ---------------------------------------------------------------- agent and subjects

Result<Agent> Db::require_agent() const {
    std::lock_guard lock(agent_mutex_);
    if (!agent_) return fail("No agent set. Call db.setup() or db.load_agent_from_secret() first.");
    // Hands out a copy made under the lock, so the caller's agent stays unchanged when set_agent
    // later replaces the stored one.
    return *agent_;
}

void Db::set_agent(Agent agent) {
    std::lock_guard lock(agent_mutex_);
    agent_ = std::move(agent);
}

Subject Db::parse_subject(std::string_view text) const {
    if (base_url_) return Subject::parse(text, *base_url_);
    return Subject::parse(text);
}

// Derives three forms of one subject: parsed with this database's base URL, the canonical string
// used as table key, and that key parsed again without a base. The result is returned by value, so
// it stays valid after its cache slot is overwritten.
Db::KeyedSubject Db::keyed_subject(const Subject& subject) const {
    // A few entries per thread, keyed by the base URL too, since several
    // databases may share a thread.
    struct Entry {
        std::string base;
        std::string text;
        std::optional<KeyedSubject> keyed;
    };
    thread_local std::array<Entry, 4> recent;
    thread_local std::size_t next = 0;
    // The newline stands for "no base URL", so that a database without one does not pick up
    // entries made by a database whose base is an empty string.
    const std::string_view base = base_url_ ? std::string_view(*base_url_) : std::string_view("\n");
    for (Entry& entry : recent) {
        if (entry.keyed && entry.text == subject.fmt() && entry.base == base) return *entry.keyed;
    }
    Entry& entry = recent[next];
    // Slots are replaced in turn, whatever their last use: with four slots, misses fill 0, 1, 2
    // and 3, and the fifth miss overwrites slot 0.
    next = (next + 1) % recent.size();
    Subject parsed = parse_subject(subject.fmt());
    std::string key = parsed.to_canonical_string();
    Subject keyed = Subject::parse(key);
    entry.base = std::string(base);
    entry.text = subject.fmt();
    entry.keyed = KeyedSubject{std::move(parsed), std::move(key), std::move(keyed)};
    return *entry.keyed;
}

bool Db::has_propvals_for_url(std::string_view subject) const {
    // Fetches and decodes the whole record, so false covers a missing record as well as one that
    // could not be read or decoded.
    return get_propvals(key_bytes(parse_subject(subject).to_canonical_string())).has_value();
}


std::shared_ptr<const LensRegistry> Db::active_lens_registry() const {
    auto registry = registries_.lenses().snapshot();
    // An empty registry is reported as null too, so callers need one check to learn that no lens
    // is active.
    if (!registry || registry->by_subject().empty()) return nullptr;
    return registry;
}

// ---------------------------------------------------------------- commit observer and drive admission

// The observer and the admission change only in a turn of the writer and are
// read only inside commits, which hold it: the writer orders both.
void Db::set_commit_observer(std::function<void(const AppliedCommit&)> observer) {
    auto turn = write_turn();
    commit_observer_ = std::move(observer);
}

void Db::notify_commit_observer(const AppliedCommit& applied) {
    if (commit_observer_) commit_observer_(applied);
}

void Db::set_drive_admission(std::shared_ptr<DrivePolicy> admission) {
    auto turn = write_turn();
    // Kept for the database's life: a reference handed out earlier stays good.
    if (admission) admissions_.push_back(std::move(admission));
}

DrivePolicy& Db::drive_policy() {
    // The admission added last wins; until one is added, the Storelike default applies.
    if (!admissions_.empty()) return *admissions_.back();
    return Storelike::drive_policy();
}

// ---------------------------------------------------------------- stored resource records

Result<PropVals> Db::get_propvals(std::span<const std::uint8_t> key) const {
    // The key is used exactly as given, so the caller must already have brought the subject into
    // its canonical form.
    auto value = backend().read(id(StorageTable::resources_v3), Bytes(key.begin(), key.end()));
    if (!value) return std::unexpected(value.error());
    if (!*value) {
        return std::unexpected(not_found_error(fmt::format("Resource {} not found", protocol::lossy_utf8(as_text(key)))));
    }
    return decode_propvals(**value);
}

Result<std::pair<std::string, PropVals>> Db::get_propvals_by_subject(std::string_view text) const {
    std::string key = normalize_did_subject(text);
    auto propvals = get_propvals(key_bytes(key));
    if (!propvals) return std::unexpected(propvals.error());
    // The normalized key is returned with the values so that the caller learns the name the record
    // is stored under, which may differ from the text it passed in.
    return std::pair<std::string, PropVals>(std::move(key), std::move(*propvals));
}

std::optional<Bytes> Db::get_crdt_snapshot(std::string_view text) const {
    auto value = backend().read(id(StorageTable::loro_snapshots), key_bytes(normalize_did_subject(text)));
    if (!value || !*value) return std::nullopt;
    return std::move(**value);
}

std::optional<std::string> Db::get_did_mapping(std::string_view text) const {
    auto value = backend().read(id(StorageTable::did_mapping), key_bytes(normalize_did_subject(text)));
    if (!value || !*value) return std::nullopt;
    return utf8_text(**value);
}

Result<Resource> Db::load_resource(std::string_view text) const {
    // Counts attempts, including loads that fail below. Relaxed order is enough for a counter that
    // orders no other memory access.
    resource_loads_.fetch_add(1, std::memory_order_relaxed);
    Subject subject = parse_subject(text);
    std::string key = normalize_did_subject(subject.to_canonical_string());
    auto propvals = get_propvals(key_bytes(key));
    if (!propvals) return std::unexpected(propvals.error());
    // The mapping is consulted only for a DID that came without a drive hint, so a hint given by
    // the caller takes precedence over the stored one. Without a mapping the subject simply stays
    // unhinted.
    if (subject.kind() == Subject::Kind::Did && !subject.drive_hint()) {
        if (auto drive = get_did_mapping(key)) subject = subject.with_drive_hint(*drive);
    }
    return Resource::from_propvals(std::move(subject), std::move(*propvals));
}

ResourceScan Db::all_resources(bool include_external) const {
    return ResourceScan(backend().scan_table(id(StorageTable::resources_v3)), include_external, base_url_);
}

std::optional<Result<Resource>> ResourceScan::next() {
    // Entries that resource_from_stored filters out are skipped inside the loop, so one call may
    // pass several of them. The first unreadable or undecodable entry is returned as an error and
    // sets stopped_, after which each further call gives nullopt, as at the normal end.
    while (!stopped_ && at_ < entries_.size()) {
        auto& entry = entries_[at_++];
        if (!entry) {
            stopped_ = true;
            return Result<Resource>(std::unexpected(ZorbinError::other_error(
                "Could not deserialize item" + std::string(corrupt_advice) + " " + entry.error().message)));
        }
        auto resource = resource_from_stored(entry->first, entry->second, include_external_, base_url_);
        if (!resource) {
            stopped_ = true;
            return Result<Resource>(std::unexpected(undecodable_record_error(entry->first, resource.error().message)));
        }
        if (*resource) return Result<Resource>(std::move(**resource));
    }
    return std::nullopt;
}

ZorbinError undecodable_record_error(std::span<const std::uint8_t> key, std::string_view why) {
    // Which record and why: the one who restores the store needs both.
    return ZorbinError::other_error("Could not deserialize item " + protocol::lossy_utf8(as_text(key)) +
                                    std::string(corrupt_advice) + ". " + std::string(why));
}

// There are three outcomes: an error for a record that does not decode, an empty optional for an
// external one the caller did not ask for, and otherwise the resource.
Result<std::optional<Resource>> resource_from_stored(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> value, bool include_external,
                                                     const std::optional<std::string>& base_url) {
    std::string text = protocol::lossy_utf8(as_text(key));
    Subject subject = base_url ? Subject::parse(text, *base_url) : Subject::parse(text);
    // Filtering comes before decoding, so a damaged external record cannot end a scan that leaves
    // external resources out.
    if (!include_external && subject.kind() == Subject::Kind::External) return std::optional<Resource>{};
    auto propvals = decode_propvals(value);
    if (!propvals) return std::unexpected(propvals.error());
    return std::optional<Resource>(Resource::from_propvals(std::move(subject), std::move(*propvals)));
}

// Only appends to ops and writes nothing itself. If encoding fails, the drive mapping may already
// have been appended, so the caller must discard the list on error.
Result<void> push_resource_write_ops(const Db& db, const Resource& resource, std::vector<StorageOp>& ops) {
    const Db::KeyedSubject keyed = db.keyed_subject(resource.subject());
    const Subject& subject = keyed.parsed;
    const std::string& key = keyed.key;
    // Works on a copy, because canonicalizing the values and dropping a property below must not
    // show in the caller's resource.
    PropVals copy = resource.propvals();
    for (auto& [property, value] : copy) canonicalize_value_subjects(value);
    if (subject.kind() == Subject::Kind::Did && subject.drive_hint()) {
        // Stored under the same key as the record, which is how load_resource finds the hint again
        // when it is asked for the bare DID.
        ops.push_back(StorageOp::put(id(StorageTable::did_mapping), key_bytes(key), key_bytes(*subject.drive_hint())));
    }
    bool is_commit = subject.kind() == Subject::Kind::Did && did_subject_kind(subject.fmt()) == DidSubjectKind::commit;
    // Commit records keep their update as part of what was committed. Other resources lose the
    // property here; save_commit stores their document state in the snapshot table instead.
    if (!is_commit) copy.erase(property_url("loroUpdate"));
    auto encoded = encode_propvals(copy);
    if (!encoded) return std::unexpected(encoded.error());
    ops.push_back(StorageOp::put(id(StorageTable::resources_v3), key_bytes(key), std::move(*encoded)));
    return {};
}

Result<std::unique_ptr<Db>> open_db(const std::filesystem::path& store_dir, const std::filesystem::path& file,
                                    const CompactionOptions& options, std::optional<std::string> base_url) {
    auto opened = KvFileStore::new_file(file, options);
    if (!opened) return std::unexpected(opened.error());
    auto db = std::make_unique<Db>(store_dir, opened->store, std::move(base_url));
    if (opened->compaction.kind == CompactionOutcome::Kind::Compacted && opened->compaction.record) {
        auto saved = db->save_compaction_record(*opened->compaction.record);
        // The store is already open and usable here, so trouble with recording the compaction is
        // logged and does not make opening fail.
        if (!saved) {
            log_event(spdlog::level::warn, "zorbin_lib::db", "Could not record the startup compaction: " + saved.error().message);
        } else if (saved->flush_error) {
            log_event(spdlog::level::warn, "zorbin_lib::db",
                      "The startup compaction record is written but not yet on disk: " + saved->flush_error->message);
        }
    }
    return db;
}

}  // namespace velvary::zorbin::db
