#pragma once
// Quilt, the replicated document engine of the linked-data library.
//
// A document is a set of named root containers (maps, lists, texts) that may
// hold nested containers. Every edit is an operation with an id (peer,
// counter); operations are grouped into changes that carry their causal
// dependencies, a Lamport number, a timestamp in seconds and an optional
// message. The state depends only on the set of changes a document holds,
// never on the order they arrived in:
// - a map key holds the write with the greatest (Lamport, peer, counter);
// - a list is append-only, its items ordered by (Lamport, peer, counter);
// - a text is a tree of code points, each inserted after another one, the
//   siblings ordered newest first; deletions hide code points.
// A change whose dependencies are missing is held back and applied once they arrive.

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velvary/zorbin/crdt/value.hpp"

namespace velvary::zorbin::crdt {

namespace codec {
struct DecodedBlob;
}

template <typename T>
using Result = std::expected<T, std::string>;

enum class ContainerKind : std::uint8_t { map = 0, list = 1, text = 2 };

// A root container by name and kind, or a nested one by the operation that created it.
// Every operation names its container: the members are laid out to keep it
// small, and ordered by root, name, id and kind.
struct ContainerId {
    std::string name;  // roots only
    OpId id;           // nested only
    bool root = true;
    ContainerKind kind = ContainerKind::map;

    static ContainerId root_of(std::string name, ContainerKind kind) {
        ContainerId out;
        out.name = std::move(name);
        out.kind = kind;
        return out;
    }
    static ContainerId child(OpId id, ContainerKind kind) {
        ContainerId out;
        out.id = id;
        out.root = false;
        out.kind = kind;
        return out;
    }

    friend bool operator==(const ContainerId&, const ContainerId&) = default;
    friend std::strong_ordering operator<=>(const ContainerId& a, const ContainerId& b) {
        if (auto c = a.root <=> b.root; c != 0) return c;
        if (auto c = a.name <=> b.name; c != 0) return c;
        if (auto c = a.id <=> b.id; c != 0) return c;
        return a.kind <=> b.kind;
    }
};

// Per peer, how many of its operations are known (the next counter expected).
using VersionVector = std::map<PeerId, Counter>;
// The operations that no other known operation depends on; sorted, without repeats.
using Frontiers = std::vector<OpId>;

// A map key, its text shared by the copies: a long history names the same
// few keys again and again, and each operation would otherwise hold its own.
class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

    const std::string& str() const { return text_ ? *text_ : empty(); }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }

private:
    static const std::string& empty() {
        static const std::string none;
        return none;
    }
    std::shared_ptr<const std::string> text_;
};

// The key texts of one run of decoding or editing, each held once.
class SharedTexts {
public:
    SharedText of(std::string_view text);

private:
    std::map<std::string_view, SharedText, std::less<>> held_;
};

struct Op {
    enum class Kind : std::uint8_t {
        map_set = 0,
        map_set_container = 1,
        map_delete = 2,
        list_push = 3,
        list_push_container = 4,
        text_insert = 5,
        text_delete = 6,
    };
    // Laid out without gaps: a long history holds many.
    ContainerId container;
    SharedText key;                          // map operations
    CrdtValue value;                         // map_set, list_push
    std::string text;                        // text_insert: one code point
    std::optional<OpId> after;               // text_insert: inserted after that code point, else first
    OpId target;                             // text_delete
    Kind kind = Kind::map_set;
    ContainerKind child = ContainerKind::map;  // *_container

    friend bool operator==(const Op&, const Op&) = default;
};

// Operations peer:start, peer:start+1, ... made in one commit.
struct Change {
    PeerId peer = 0;
    Counter start = 0;
    Lamport lamport = 0;         // of the first operation; each next one is one more
    std::int64_t timestamp = 0;  // seconds since the Unix epoch
    std::optional<std::string> message;
    std::vector<OpId> deps;      // besides peer:start-1, which every change after the first depends on
    std::vector<Op> ops;

    Counter end() const { return start + static_cast<Counter>(ops.size()); }
    OpId last_id() const { return OpId{peer, end() - 1}; }
    friend bool operator==(const Change&, const Change&) = default;
};

// What a change says about itself, without its operations.
struct ChangeMeta {
    OpId id;  // its first operation
    Counter len = 0;
    Lamport lamport = 0;
    std::int64_t timestamp = 0;
    std::optional<std::string> message;
    std::vector<OpId> deps;
};

enum class BlobKind : std::uint8_t { snapshot = 1, updates = 2 };

// The header of a blob, readable without checking its checksum.
struct BlobMeta {
    BlobKind kind = BlobKind::updates;
    VersionVector start;  // per peer in the blob, the first counter it carries
    VersionVector end;    // per peer in the blob, the counter after the last one it carries
    Frontiers start_frontiers;  // dependencies outside the blob
    std::int64_t start_timestamp = 0;
    std::int64_t end_timestamp = 0;
    std::uint32_t change_count = 0;
    // The blob carries a folded state: the whole document up to `end` for
    // the peers it names, without their changes.
    bool folded = false;
};

struct ImportStatus {
    // Some changes of this blob wait for changes the document does not have.
    bool pending = false;
    // Some changes were new to the document.
    bool applied = false;
};

// Seconds since the Unix epoch; tests inject their own.
using Clock = std::function<std::int64_t()>;
Clock system_clock_seconds();
// A peer id drawn from the operating system's random source (never invalid_peer).
PeerId random_peer_id();

// The blobs a document was built from, read again when the changes behind a
// folded start are needed: a store keeps a record's state folded for its
// everyday reads and its whole history beside it.
using HistorySource = std::function<std::vector<std::vector<std::uint8_t>>()>;

// A reference to a slot's content while reading: a plain value or a nested container.
using Slot = std::variant<CrdtValue, ContainerId>;

class Document {
public:
    explicit Document(PeerId peer = random_peer_id(), Clock clock = system_clock_seconds());
    Document(const Document&);
    Document& operator=(const Document&);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    PeerId peer() const;
    // Commits what is pending first; the new peer continues after its own known operations.
    Result<void> set_peer(PeerId peer);
    void set_clock(Clock clock);

    // Editing. Each edit joins the pending change, which commit() closes.
    Result<void> map_set(const ContainerId& map, std::string_view key, CrdtValue value);
    Result<ContainerId> map_set_container(const ContainerId& map, std::string_view key, ContainerKind kind);
    Result<void> map_delete(const ContainerId& map, std::string_view key);
    Result<void> list_push(const ContainerId& list, CrdtValue value);
    Result<ContainerId> list_push_container(const ContainerId& list, ContainerKind kind);
    // Positions and lengths count Unicode code points.
    Result<void> text_insert(const ContainerId& text, std::size_t pos, std::string_view content);
    Result<void> text_delete(const ContainerId& text, std::size_t pos, std::size_t len);
    // Closes the pending change (if it holds any operation) with this message and the clock's time.
    void commit(std::optional<std::string> message = std::nullopt);
    bool has_uncommitted() const;

    // Reading (pending edits included).
    std::optional<Slot> map_get(const ContainerId& map, std::string_view key) const;
    std::vector<std::pair<std::string, Slot>> map_entries(const ContainerId& map) const;
    std::vector<Slot> list_items(const ContainerId& list) const;
    std::string text(const ContainerId& text) const;
    // The container with every nested container replaced by its plain value.
    CrdtValue deep_value(const ContainerId& container) const;
    CrdtValue slot_value(const Slot& slot) const;
    // Every root container that holds anything, by name, as its deep value.
    CrdtMap whole_value() const;

    // Versions count the uncommitted operations too; the change log holds committed changes only.
    VersionVector version() const;
    Frontiers frontiers() const;
    std::vector<ChangeMeta> changes() const;
    // The change with the greatest (Lamport, peer); none without changes.
    std::optional<ChangeMeta> latest_change() const;
    // Changes held back for missing dependencies.
    std::size_t pending_change_count() const;
    // At most this many operations wait for their dependencies (default a million);
    // beyond it the changes with the highest Lamport numbers are dropped.
    void set_held_op_limit(std::size_t ops);

    // The version that a set of operations and everything before them make up.
    VersionVector version_of(const Frontiers& frontiers) const;

    // Blobs in the engine's binary format. A snapshot holds every change the
    // document has (read from its history source first when it started
    // folded), so any earlier version can be had from it again; what no
    // source gives back stays folded in it (one entry per key, its stamp
    // kept). Updates since a version behind a folded start carry that state.
    std::vector<std::uint8_t> export_snapshot();
    // The state alone, for the everyday copy a store keeps: folded once the
    // document holds more than fold_after changes, so its size follows the
    // state and not the history. Importing it gives the same values, version
    // and heads.
    static constexpr std::size_t fold_after = 8;
    std::vector<std::uint8_t> export_state();
    std::vector<std::uint8_t> export_updates_since(const VersionVector& since);
    std::vector<std::uint8_t> export_updates_since(const Frontiers& since);
    Result<ImportStatus> import(std::span<const std::uint8_t> blob);
    // The same for bytes the caller is done with: they are let go once read,
    // before their changes are taken in, so a large blob and the document it
    // makes are not held at once. Bytes that do not read are left as they are.
    Result<ImportStatus> import(std::vector<std::uint8_t>&& blob);
    Result<ImportStatus> import_changes(std::vector<Change> changes);
    // Many blobs at once, their changes applied together (in any order they
    // come); a blob that does not read is passed over, and refused only when
    // nothing else was taken.
    Result<ImportStatus> import_all(std::span<const std::vector<std::uint8_t>> blobs);

    // Where the changes behind a folded start can be read again; copies keep it.
    void set_history_source(HistorySource source);
    bool has_folded_base() const;
    // Reads the history source when the document starts folded: true when it
    // now holds every change from the start.
    bool load_history();

    // A new document with the history up to that version (and what it depends on),
    // under a fresh peer id; this one keeps its values (it reads its history
    // source first when the version lies behind its folded start).
    Document fork_at(const Frontiers& frontiers);
    Document fork_at(const VersionVector& version);

private:
    struct State;
    Result<ImportStatus> import_decoded(codec::DecodedBlob decoded);
    std::unique_ptr<State> state_;
};

// Frontiers in their own small binary form, for versions that travel or are stored.
std::vector<std::uint8_t> encode_frontiers(const Frontiers& frontiers);
Result<Frontiers> decode_frontiers(std::span<const std::uint8_t> bytes);

// Reads a blob's header without checking its checksum.
Result<BlobMeta> decode_blob_meta(std::span<const std::uint8_t> blob);

// Bytes of blobs written and read (checksum checked) since the process
// started: tests and benchmarks use them to see that a document's cost
// follows its state, not its history.
std::uint64_t blob_bytes_encoded();
std::uint64_t blob_bytes_decoded();

}  // namespace velvary::zorbin::crdt
