#include "velvary/zorbin/crdt/document.hpp"

#include <algorithm>
#include <deque>
#include <bit>
#include <chrono>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include "codec.hpp"
#include "velvary/protocol/random.hpp"

namespace velvary::zorbin::crdt {
namespace {

std::string fault(std::string_view what) { return fmt::format("{}: {}", engine_name, what); }
std::string contradicting_fold() { return fault("folded heads that contradict the document"); }
std::string fold_against_changes() { return fault("folded operations that contradict the document's changes"); }

using codec::Containers;
using codec::FoldedState;
using codec::ListItem;
using codec::MapEntry;
using codec::Stamp;
using codec::TextElem;
using codec::TextState;

// Splits UTF-8 text into code points; a stray byte counts as one.
std::vector<std::string> code_points(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
        if (i + len > s.size()) len = 1;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
                len = 1;
                break;
            }
        out.emplace_back(s.substr(i, len));
        i += len;
    }
    return out;
}

// Containers nested deeper than this read as null (only crafted blobs get there).
constexpr int max_read_depth = 128;

Change slice(const Change& c, Counter from, Counter to) {
    Change out;
    out.peer = c.peer;
    out.start = from;
    out.lamport = c.lamport + (from - c.start);
    out.timestamp = c.timestamp;
    out.message = c.message;
    out.deps = from == c.start ? c.deps : std::vector<OpId>{OpId{c.peer, from - 1}};
    out.ops.assign(c.ops.begin() + (from - c.start), c.ops.begin() + (to - c.start));
    return out;
}

ChangeMeta meta_of(const Change& c) {
    return ChangeMeta{OpId{c.peer, c.start}, static_cast<Counter>(c.ops.size()), c.lamport, c.timestamp, c.message,
                      c.deps};
}

// The earliest change by Lamport number (the first met wins a tie) and the
// latest by (Lamport number of its end, peer).
void keep_first(std::optional<ChangeMeta>& kept, const ChangeMeta& m) {
    if (!kept || m.lamport < kept->lamport) kept = m;
}
void keep_latest(std::optional<ChangeMeta>& kept, const ChangeMeta& m) {
    const auto key = [](const ChangeMeta& x) { return std::tuple(x.lamport + x.len, x.id.peer); };
    if (!kept || key(*kept) < key(m)) kept = m;
}

// What an operation leaves in a slot: its value, or the container it made.
Slot slot_made_by(const Op& op, OpId id) {
    if (op.kind == Op::Kind::map_set || op.kind == Op::Kind::list_push) return op.value;
    return ContainerId::child(id, op.child);
}

bool same_slot(const Slot& a, const Slot& b) {
    if (a.index() != b.index()) return false;
    if (auto v = std::get_if<CrdtValue>(&a)) return same_value(*v, std::get<CrdtValue>(b));
    return std::get<ContainerId>(a) == std::get<ContainerId>(b);
}

// Merging states: every entry keeps the write with the greatest stamp, list
// items and text elements are the union of both sides, deletions too. Both
// states stand for sets of operations, so the result is that of their union.
// Operations `into` already holds (below `known`) are in its state already:
// they are skipped, so that each operation keeps the one place it had.
bool merge_containers(Containers& into, const Containers& from, const VersionVector& known) {
    const auto held = [&](const Stamp& s) {
        auto it = known.find(s.peer);
        return it != known.end() && s.counter < it->second;
    };
    bool changed = false;
    for (const auto& [id, entries] : from.maps) {
        auto& mine = into.maps[id];
        for (const auto& [key, e] : entries) {
            if (held(e.stamp)) continue;
            auto it = mine.find(key);
            if (it != mine.end() && !(it->second.stamp < e.stamp)) continue;
            mine[key] = e;
            changed = true;
        }
    }
    for (const auto& [id, items] : from.lists) {
        auto& mine = into.lists[id];
        for (const auto& item : items) {
            if (held(item.stamp)) continue;
            auto pos = std::lower_bound(mine.begin(), mine.end(), item.stamp,
                                        [](const ListItem& i, const Stamp& s) { return i.stamp < s; });
            if (pos != mine.end() && pos->stamp == item.stamp) continue;
            mine.insert(pos, item);
            changed = true;
        }
    }
    for (const auto& [id, t] : from.texts) {
        auto& mine = into.texts[id];
        for (const auto& [elem_id, e] : t.elems) {
            if (held(e.stamp) || !mine.elems.emplace(elem_id, e).second) continue;
            auto& siblings = mine.children[e.parent];
            auto pos = std::find_if(siblings.begin(), siblings.end(),
                                    [&](OpId s) { return mine.elems.at(s).stamp < e.stamp; });
            siblings.insert(pos, elem_id);
            changed = true;
        }
        for (auto gone : t.deleted) changed = mine.deleted.insert(gone).second || changed;
    }
    return changed;
}

}  // namespace

// A value stands for the one operation that wrote it, NaN included.
bool same_value(const CrdtValue& a, const CrdtValue& b) {
    if (a.kind() != b.kind()) return false;
    if (auto x = a.if_float()) return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.if_float());
    if (auto x = a.if_list()) {
        const auto& y = *b.if_list();
        return x->size() == y.size() && std::equal(x->begin(), x->end(), y.begin(), same_value);
    }
    if (auto x = a.if_map()) return same_values(*x, *b.if_map());
    return a == b;
}

bool same_values(const CrdtMap& a, const CrdtMap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& l, const auto& r) {
               return l.first == r.first && same_value(l.second, r.second);
           });
}

SharedText SharedTexts::of(std::string_view text) {
    if (auto found = held_.find(text); found != held_.end()) return found->second;
    SharedText made{std::string(text)};
    held_.emplace(std::string_view(made.str()), made);
    return made;
}

Clock system_clock_seconds() {
    return [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

PeerId random_peer_id() {
    return static_cast<PeerId>(protocol::random_below(static_cast<std::uint64_t>(invalid_peer)));
}

struct Document::State {
    PeerId peer = 0;
    Clock clock;
    // The keys of this document's own edits, each text held once.
    SharedTexts keys;

    // History: per peer, its changes by start counter.
    std::map<PeerId, std::vector<Change>> log;
    VersionVector vv;  // includes the uncommitted change's operations
    Lamport next_lamport = 0;
    std::vector<Change> held;  // waiting for dependencies
    std::size_t held_limit = 1'000'000;  // operations
    std::optional<Change> uncommitted;
    // Per peer, the greatest of its counters that a logged change names as a dependency.
    std::map<PeerId, Counter> depended;

    std::map<ContainerId, std::map<std::string, MapEntry>> maps;
    std::map<ContainerId, std::vector<ListItem>> lists;
    std::map<ContainerId, TextState> texts;

    // What came from folded blobs: the state at its version, for which the
    // log need not hold the changes (it keeps those it has). Its heads are
    // kept as the blobs named them, so that it travels on as it came.
    std::optional<FoldedState> base;
    // Where the changes behind the base are kept, read when a caller needs them.
    HistorySource history;

    bool covers_base(const VersionVector& since) const {
        if (!base) return true;
        for (auto [p, count] : base->version) {
            auto it = since.find(p);
            if (it == since.end() || it->second < count) return false;
        }
        return true;
    }

    // The base as it travels: its heads named, as a folded blob needs them.
    FoldedState base_for_export() const {
        FoldedState out = *base;
        if (out.frontiers.empty())
            for (auto [p, count] : out.version) out.frontiers.push_back(OpId{p, count - 1});
        return out;
    }

    std::size_t log_change_count() const {
        std::size_t n = 0;
        for (const auto& [p, changes] : log) n += changes.size();
        return n;
    }

    // The whole document as one folded state (committed changes only).
    FoldedState fold() const {
        FoldedState f;
        f.version = vv;
        std::erase_if(f.version, [](const auto& e) { return e.second == 0; });
        f.frontiers = frontiers();
        f.next_lamport = next_lamport;
        if (base) {
            f.folded_changes = base->folded_changes;
            f.first = base->first;
            f.latest = base->latest;
        }
        for (const auto& [p, changes] : log)
            for (const auto& c : changes) {
                const ChangeMeta m = meta_of(c);
                keep_first(f.first, m);
                keep_latest(f.latest, m);
                // A change the base stands for too is counted once.
                if (!base || !base->version.contains(p) || c.end() > base->version.at(p)) ++f.folded_changes;
            }
        f.containers.maps = maps;
        f.containers.lists = lists;
        f.containers.texts = texts;
        return f;
    }

    // Whether a fold's heads can be true beside what the document holds. A
    // fold names no dependencies, only which of its peers' last operations
    // nothing in it depends on. Where the document's last operation of a
    // peer is the fold's too, both accounts must agree as far as one side
    // holds everything the other does: the same operations have the same
    // heads. Taken in, the fold must leave the document with heads (every
    // set of operations has some), else no state of it could be read again.
    bool fold_fits(const FoldedState& in) const {
        const std::map<PeerId, Counter> deps = depended_with_open();
        const std::set<OpId> fold_heads(in.frontiers.begin(), in.frontiers.end());
        const auto head_here = [&](PeerId p, Counter count) {
            auto it = deps.find(p);
            return it == deps.end() || it->second < count - 1;
        };
        bool doc_within_fold = true;
        for (auto [p, count] : vv) {
            auto it = in.version.find(p);
            if (count > 0 && (it == in.version.end() || it->second < count)) doc_within_fold = false;
        }
        bool fold_within_doc = true;
        for (auto [p, count] : in.version) fold_within_doc = fold_within_doc && known_of(p) >= count;
        for (auto [p, count] : in.version) {
            if (count == 0 || known_of(p) != count) continue;
            const bool fold_says = fold_heads.contains(OpId{p, count - 1});
            const bool doc_says = head_here(p, count);
            if (fold_says && !doc_says && doc_within_fold) return false;
            if (!fold_says && doc_says && fold_within_doc) return false;
        }
        // The heads the document would have afterwards.
        std::map<PeerId, Counter> merged_deps = deps;
        for (auto [p, count] : in.version)
            if (count > 0 && !fold_heads.contains(OpId{p, count - 1})) note_dep(merged_deps, OpId{p, count - 1});
        VersionVector merged = vv;
        for (auto [p, count] : in.version) merged[p] = std::max(merged[p], count);
        bool any_head = false;
        for (auto [p, count] : merged) {
            if (count == 0) continue;
            auto it = merged_deps.find(p);
            any_head = any_head || it == merged_deps.end() || it->second < count - 1;
        }
        if (!any_head && !in.version.empty()) return false;
        // And those of the fold it keeps of what came folded.
        return !base || !merged_heads(*base, in).empty();
    }

    // Whether a fold's account of the operations it shares with the
    // document's changes is theirs. A fold stands for a set of operations
    // that holds everything they depend on. Where it holds operations the
    // document has as changes, it must hold what those depend on, must not
    // name as a head one that they depend on, and must show each of them
    // where it acts, as the change made it. A fold that says otherwise speaks
    // of other operations under the same ids: its account would stand in the
    // folded start beside the changes', and a whole snapshot read back would
    // take it for theirs wherever a change waits for what the fold holds.
    bool fold_agrees_with_changes(const FoldedState& in) const {
        const auto folded = [&](OpId id) {
            auto it = in.version.find(id.peer);
            return it != in.version.end() && id.counter < it->second;
        };
        const std::set<OpId> heads(in.frontiers.begin(), in.frontiers.end());
        struct Held {
            const Op* op;
            Stamp stamp;
        };
        std::map<OpId, Held> shared;
        const auto visit = [&](const Change& c) {
            if (!folded(OpId{c.peer, c.start})) return true;
            for (auto dep : c.deps) {
                if (!folded(dep)) return false;
                if (in.version.at(dep.peer) == dep.counter + 1 && heads.contains(dep)) return false;
            }
            for (Counter k = c.start; k < c.end() && folded(OpId{c.peer, k}); ++k)
                shared.emplace(OpId{c.peer, k},
                               Held{&c.ops[k - c.start], Stamp{c.lamport + (k - c.start), c.peer, k}});
            return true;
        };
        for (const auto& [p, changes] : log)
            for (const auto& c : changes)
                if (!visit(c)) return false;
        if (uncommitted && !visit(*uncommitted)) return false;
        if (shared.empty()) return true;

        const auto& fc = in.containers;
        // What the fold holds under a shared id is what that operation made.
        const auto made_here = [&](const Stamp& s, const ContainerId& c) -> const Held* {
            auto it = shared.find(s.id());
            if (it == shared.end()) return nullptr;
            return it->second.stamp == s && it->second.op->container == c ? &it->second : nullptr;
        };
        for (const auto& [c, entries] : fc.maps)
            for (const auto& [key, e] : entries) {
                if (!shared.contains(e.stamp.id())) continue;
                const Held* h = made_here(e.stamp, c);
                if (!h || h->op->key != key) return false;
                const Op& op = *h->op;
                if (e.deleted != (op.kind == Op::Kind::map_delete)) return false;
                if (!e.deleted && !same_slot(e.slot, slot_made_by(op, e.stamp.id()))) return false;
            }
        for (const auto& [c, items] : fc.lists)
            for (const auto& item : items) {
                if (!shared.contains(item.stamp.id())) continue;
                const Held* h = made_here(item.stamp, c);
                if (!h || !same_slot(item.slot, slot_made_by(*h->op, item.stamp.id()))) return false;
            }
        for (const auto& [c, t] : fc.texts)
            for (const auto& [id, e] : t.elems) {
                if (!shared.contains(id)) continue;
                const Held* h = made_here(e.stamp, c);
                if (!h || h->op->kind != Op::Kind::text_insert || h->op->after != e.parent || h->op->text != e.text)
                    return false;
            }
        // And every shared operation shows where it acts: a map write is
        // there or lost to a later one, a list item or a code point is
        // there, a deleted code point is hidden.
        for (const auto& [id, h] : shared) {
            const Op& op = *h.op;
            switch (op.kind) {
            case Op::Kind::map_set:
            case Op::Kind::map_set_container:
            case Op::Kind::map_delete: {
                auto m = fc.maps.find(op.container);
                if (m == fc.maps.end()) return false;
                auto e = m->second.find(op.key.str());
                if (e == m->second.end() || e->second.stamp < h.stamp) return false;
                break;
            }
            case Op::Kind::list_push:
            case Op::Kind::list_push_container: {
                auto l = fc.lists.find(op.container);
                if (l == fc.lists.end()) return false;
                auto pos = std::lower_bound(l->second.begin(), l->second.end(), h.stamp,
                                            [](const ListItem& i, const Stamp& s) { return i.stamp < s; });
                if (pos == l->second.end() || pos->stamp != h.stamp) return false;
                break;
            }
            case Op::Kind::text_insert:
            case Op::Kind::text_delete: {
                auto t = fc.texts.find(op.container);
                if (t == fc.texts.end()) return false;
                if (op.kind == Op::Kind::text_insert ? !t->second.elems.contains(id)
                                                     : !t->second.deleted.contains(op.target))
                    return false;
                break;
            }
            }
        }
        return true;
    }

    // Why a fold cannot be taken in beside what the document holds, if it cannot.
    std::optional<std::string> fold_conflict(const FoldedState& in) const {
        if (!fold_agrees_with_changes(in)) return fold_against_changes();
        if (!fold_fits(in)) return contradicting_fold();
        return std::nullopt;
    }

    // Takes in a folded state: merged into the current state and into the
    // folded base, whose version grows to cover both. Changes the log holds
    // stay there even where the base now covers them, so a fold of what the
    // document already has as changes never hides them: a fork goes to the
    // changes wherever they alone make up its version. True when it brought
    // anything new.
    Result<bool> absorb_folded(FoldedState incoming) {
        if (auto conflict = fold_conflict(incoming)) return std::unexpected(*conflict);
        bool fresh_ops = false;
        for (auto [p, count] : incoming.version) fresh_ops = fresh_ops || count > known_of(p);
        if (!fresh_ops) return false;
        Containers current{std::move(maps), std::move(lists), std::move(texts)};
        merge_containers(current, incoming.containers, vv);
        maps = std::move(current.maps);
        lists = std::move(current.lists);
        texts = std::move(current.texts);

        for (auto [p, count] : incoming.version) {
            auto& known = vv[p];
            known = std::max(known, count);
        }
        next_lamport = std::max(next_lamport, incoming.next_lamport);
        // Within the folded version, an operation that is not one of its heads
        // has a dependant.
        const std::set<OpId> heads(incoming.frontiers.begin(), incoming.frontiers.end());
        for (auto [p, count] : incoming.version)
            if (!heads.contains(OpId{p, count - 1})) note_dep(depended, OpId{p, count - 1});

        if (!base) base = FoldedState{};
        base->frontiers = merged_heads(*base, incoming);
        merge_containers(base->containers, incoming.containers, base->version);
        for (auto [p, count] : incoming.version) {
            auto& known = base->version[p];
            known = std::max(known, count);
        }
        base->next_lamport = std::max(base->next_lamport, incoming.next_lamport);
        base->folded_changes = std::max(base->folded_changes, incoming.folded_changes);
        if (incoming.first) keep_first(base->first, *incoming.first);
        if (incoming.latest) keep_latest(base->latest, *incoming.latest);
        return true;
    }

    // Whether the log's changes alone make up every operation of the version.
    bool log_builds(const VersionVector& version) const {
        for (auto [p, count] : version) {
            Counter reached = 0;
            if (auto it = log.find(p); it != log.end())
                for (const auto& c : it->second) {
                    if (c.start > reached || reached >= count) break;
                    reached = std::max(reached, c.end());
                }
            if (reached < count) return false;
        }
        return true;
    }

    // The heads of two folds together: a peer's last operation is a head
    // unless a side that holds it as its last says something depends on it.
    static Frontiers merged_heads(const FoldedState& held, const FoldedState& incoming) {
        const auto heads_of = [](const FoldedState& f) {
            std::set<OpId> out(f.frontiers.begin(), f.frontiers.end());
            if (out.empty())
                for (auto [p, count] : f.version) out.insert(OpId{p, count - 1});
            return out;
        };
        const std::set<OpId> held_heads = heads_of(held);
        const std::set<OpId> incoming_heads = heads_of(incoming);
        VersionVector version = held.version;
        for (auto [p, count] : incoming.version) version[p] = std::max(version[p], count);
        Frontiers out;
        for (auto [p, count] : version) {
            const OpId last{p, count - 1};
            bool head = true;
            if (auto it = held.version.find(p); it != held.version.end() && it->second == count)
                head = head && held_heads.contains(last);
            if (auto it = incoming.version.find(p); it != incoming.version.end() && it->second == count)
                head = head && incoming_heads.contains(last);
            if (head) out.push_back(last);
        }
        return out;
    }

    // ------------------------------------------------------------ applying

    void apply_op(const Op& op, OpId id, Lamport lamport) {
        Stamp stamp{lamport, id.peer, id.counter};
        switch (op.kind) {
        case Op::Kind::map_set:
        case Op::Kind::map_set_container:
        case Op::Kind::map_delete: {
            auto& entries = maps[op.container];
            auto it = entries.find(op.key.str());
            if (it != entries.end() && !(it->second.stamp < stamp)) return;
            MapEntry entry;
            entry.stamp = stamp;
            if (op.kind == Op::Kind::map_delete) {
                entry.deleted = true;
            } else if (op.kind == Op::Kind::map_set) {
                entry.slot = op.value;
            } else {
                entry.slot = ContainerId::child(id, op.child);
            }
            entries[op.key.str()] = std::move(entry);
            return;
        }
        case Op::Kind::list_push:
        case Op::Kind::list_push_container: {
            auto& items = lists[op.container];
            ListItem item{stamp, op.kind == Op::Kind::list_push ? Slot{op.value} : Slot{ContainerId::child(id, op.child)}};
            auto pos = std::lower_bound(items.begin(), items.end(), stamp,
                                        [](const ListItem& i, const Stamp& s) { return i.stamp < s; });
            if (pos != items.end() && pos->stamp == stamp) return;
            items.insert(pos, std::move(item));
            return;
        }
        case Op::Kind::text_insert: {
            auto& t = texts[op.container];
            if (!t.elems.emplace(id, TextElem{stamp, op.after, op.text}).second) return;
            auto& siblings = t.children[op.after];
            // Newest first: descending by stamp.
            auto pos = std::find_if(siblings.begin(), siblings.end(),
                                    [&](OpId s) { return t.elems[s].stamp < stamp; });
            siblings.insert(pos, id);
            return;
        }
        case Op::Kind::text_delete: texts[op.container].deleted.insert(op.target); return;
        }
    }

    // The visible code points of a text in order.
    std::vector<OpId> text_order(const ContainerId& c) const {
        std::vector<OpId> out;
        auto it = texts.find(c);
        if (it == texts.end()) return out;
        const auto& t = it->second;
        // Preorder walk without recursion; an element placed after one that never
        // arrived (crafted blobs only) stays unreachable.
        std::vector<OpId> stack;
        const auto push_children = [&](const std::optional<OpId>& parent) {
            auto ch = t.children.find(parent);
            if (ch == t.children.end()) return;
            for (auto r = ch->second.rbegin(); r != ch->second.rend(); ++r) stack.push_back(*r);
        };
        push_children(std::nullopt);
        std::set<OpId> seen;
        while (!stack.empty()) {
            OpId id = stack.back();
            stack.pop_back();
            if (!seen.insert(id).second) continue;
            if (!t.deleted.contains(id)) out.push_back(id);
            push_children(id);
        }
        return out;
    }

    bool deps_known(const Change& c) const {
        const auto known = [&](OpId id) {
            auto it = vv.find(id.peer);
            return it != vv.end() && it->second > id.counter;
        };
        for (auto dep : c.deps)
            if (!known(dep)) return false;
        return true;
    }

    Counter known_of(PeerId p) const {
        auto it = vv.find(p);
        return it == vv.end() ? 0 : it->second;
    }

    void record(Change c) {
        for (std::size_t i = 0; i < c.ops.size(); ++i)
            apply_op(c.ops[i], OpId{c.peer, c.start + static_cast<Counter>(i)}, c.lamport + static_cast<Lamport>(i));
        vv[c.peer] = c.end();
        next_lamport = std::max<Lamport>(next_lamport, c.lamport + static_cast<Lamport>(c.ops.size()));
        note_deps(depended, c);
        log[c.peer].push_back(std::move(c));
    }

    // Applies what can be applied; the rest is held. True when a change of
    // `fresh` is still held afterwards.
    ImportStatus absorb(std::vector<Change> fresh) {
        commit(std::nullopt);
        ImportStatus status;
        std::vector<std::pair<Change, bool>> queue;
        for (auto& c : held) queue.emplace_back(std::move(c), false);
        held.clear();
        for (auto& c : fresh) queue.emplace_back(std::move(c), true);
        // What is left of the given changes is empty: it goes before they are
        // sorted into the log (a large import does not hold it meanwhile).
        std::vector<Change>().swap(fresh);
        // Each peer's log grows once by what may join it, not by doubling:
        // a long history is not held twice while it is taken in.
        std::map<PeerId, std::size_t> arriving;
        for (const auto& [c, is_fresh] : queue) ++arriving[c.peer];
        const auto by_lamport = [](const auto& a, const auto& b) { return a.first.lamport < b.first.lamport; };
        bool progress = true;
        while (progress) {
            progress = false;
            std::vector<std::pair<Change, bool>> rest;
            // Lower Lamport numbers first: their dependants tend to follow.
            // A blob's changes mostly come in that order already.
            if (!std::is_sorted(queue.begin(), queue.end(), by_lamport))
                std::stable_sort(queue.begin(), queue.end(), by_lamport);
            for (auto& [c, is_fresh] : queue) {
                Counter known = known_of(c.peer);
                if (c.end() <= known) continue;  // already held by the document
                if (c.start > known || !deps_known(c)) {
                    rest.emplace_back(std::move(c), is_fresh);
                    continue;
                }
                auto& peer_log = log[c.peer];
                auto& left = arriving[c.peer];
                if (peer_log.size() == peer_log.capacity()) peer_log.reserve(peer_log.size() + left);
                if (left > 0) --left;
                record(c.start == known ? std::move(c) : slice(c, known, c.end()));
                status.applied = true;
                progress = true;
            }
            queue = std::move(rest);
        }
        // Keep one copy of each held change, and no more than held_limit
        // operations: those with the highest Lamport numbers, furthest from
        // applying, go first (a sender can send them again).
        std::set<std::tuple<PeerId, Counter, Counter>> seen;
        std::size_t ops = 0;
        for (auto& [c, is_fresh] : queue) {
            // A change given again while it was held still counts as waiting.
            status.pending = status.pending || is_fresh;
            if (!seen.insert({c.peer, c.start, c.end()}).second) continue;
            if (ops + c.ops.size() > held_limit) continue;
            ops += c.ops.size();
            held.push_back(std::move(c));
        }
        return status;
    }

    // ------------------------------------------------------------ editing

    Change& open_change() {
        if (!uncommitted) {
            Change c;
            c.peer = peer;
            c.start = known_of(peer);
            c.lamport = next_lamport;
            c.deps = frontiers();
            uncommitted = std::move(c);
        }
        return *uncommitted;
    }

    Result<OpId> add_local(Op op) {
        if ((op.kind == Op::Kind::map_set || op.kind == Op::Kind::list_push) && value_depth(op.value) > max_value_depth)
            return std::unexpected(fault("value nested too deeply"));
        Change& c = open_change();
        if (c.end() >= max_counter || c.lamport + c.ops.size() >= max_counter)
            return std::unexpected(fault("the counter range is used up"));
        OpId id{peer, c.end()};
        Lamport lamport = c.lamport + static_cast<Lamport>(c.ops.size());
        apply_op(op, id, lamport);
        c.ops.push_back(std::move(op));
        vv[peer] = c.end();
        next_lamport = std::max<Lamport>(next_lamport, lamport + 1);
        return id;
    }

    void commit(std::optional<std::string> message) {
        if (!uncommitted) return;
        Change c = std::move(*uncommitted);
        uncommitted.reset();
        if (c.ops.empty()) return;
        c.timestamp = clock ? clock() : 0;
        c.message = std::move(message);
        // Its operations were applied as they were made.
        note_deps(depended, c);
        log[c.peer].push_back(std::move(c));
    }

    // ------------------------------------------------------------ versions

    static void note_dep(std::map<PeerId, Counter>& into, OpId dep) {
        auto [it, fresh] = into.try_emplace(dep.peer, dep.counter);
        if (!fresh) it->second = std::max(it->second, dep.counter);
    }
    static void note_deps(std::map<PeerId, Counter>& into, const Change& c) {
        for (auto dep : c.deps) note_dep(into, dep);
    }

    // What the operations depend on, the uncommitted change's dependencies included.
    std::map<PeerId, Counter> depended_with_open() const {
        std::map<PeerId, Counter> out = depended;
        if (uncommitted) note_deps(out, *uncommitted);
        return out;
    }

    Frontiers frontiers() const {
        // The last operation of each peer is a head unless another change depends on it.
        const std::map<PeerId, Counter> deps = depended_with_open();
        Frontiers out;
        for (auto [p, end] : vv) {
            if (end == 0) continue;
            auto it = deps.find(p);
            if (it != deps.end() && it->second >= end - 1) continue;
            out.push_back(OpId{p, end - 1});
        }
        return out;
    }

    const Change* change_holding(OpId id) const {
        if (uncommitted && uncommitted->peer == id.peer && uncommitted->start <= id.counter &&
            id.counter < uncommitted->end())
            return &*uncommitted;
        auto it = log.find(id.peer);
        if (it == log.end()) return nullptr;
        const auto& changes = it->second;
        auto pos = std::upper_bound(changes.begin(), changes.end(), id.counter,
                                    [](Counter c, const Change& ch) { return c < ch.start; });
        if (pos == changes.begin()) return nullptr;
        --pos;
        return id.counter < pos->end() ? &*pos : nullptr;
    }

    VersionVector closure(const Frontiers& heads) const {
        VersionVector out;
        std::vector<OpId> work(heads.begin(), heads.end());
        while (!work.empty()) {
            OpId id = work.back();
            work.pop_back();
            if (id.counter >= known_of(id.peer)) continue;  // unknown operations bring nothing
            Counter have = out.contains(id.peer) ? out[id.peer] : 0;
            if (have > id.counter) continue;
            out[id.peer] = id.counter + 1;
            // Every change of that peer from `have` up to the operation brings its dependencies.
            for (Counter c = have; c <= id.counter;) {
                const Change* ch = change_holding(OpId{id.peer, c});
                if (!ch) break;
                if (ch->start >= have) work.insert(work.end(), ch->deps.begin(), ch->deps.end());
                c = ch->end();
            }
        }
        return out;
    }

    // The same changes, each one where the log holds it: only the parts of a
    // change cut at the bounds are made, in slices. What a large export
    // writes is then not copied first.
    std::vector<const Change*> changes_in_place_between(const VersionVector& from, std::deque<Change>& slices) const {
        std::vector<const Change*> out;
        for (const auto& [p, changes] : log) {
            Counter lo = from.contains(p) ? from.at(p) : 0;
            Counter hi = known_of(p);
            for (const auto& c : changes) {
                Counter a = std::max(lo, c.start), b = std::min(hi, c.end());
                if (a >= b) continue;
                if (a == c.start && b == c.end()) {
                    out.push_back(&c);
                } else {
                    slices.push_back(slice(c, a, b));
                    out.push_back(&slices.back());
                }
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const Change* a, const Change* b) {
            return std::tie(a->lamport, a->peer, a->start) < std::tie(b->lamport, b->peer, b->start);
        });
        return out;
    }

    std::vector<Change> changes_between(const VersionVector& from, const VersionVector* to) const {
        std::vector<Change> out;
        for (const auto& [p, changes] : log) {
            Counter lo = from.contains(p) ? from.at(p) : 0;
            Counter hi = known_of(p);
            if (to) hi = std::min(hi, to->contains(p) ? to->at(p) : Counter{0});
            for (const auto& c : changes) {
                Counter a = std::max(lo, c.start), b = std::min(hi, c.end());
                if (a >= b) continue;
                out.push_back(a == c.start && b == c.end() ? c : slice(c, a, b));
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) {
            return std::tie(a.lamport, a.peer, a.start) < std::tie(b.lamport, b.peer, b.start);
        });
        return out;
    }

    // ------------------------------------------------------------ reading

    CrdtValue value_of(const Slot& slot, int depth) const {
        if (auto v = std::get_if<CrdtValue>(&slot)) return *v;
        return deep(std::get<ContainerId>(slot), depth + 1);
    }

    CrdtValue deep(const ContainerId& c, int depth) const {
        if (depth > max_read_depth) return CrdtValue{};
        switch (c.kind) {
        case ContainerKind::map: {
            CrdtMap out;
            if (auto it = maps.find(c); it != maps.end())
                for (const auto& [k, e] : it->second)
                    if (!e.deleted) out.emplace(k, value_of(e.slot, depth));
            return out;
        }
        case ContainerKind::list: {
            CrdtList out;
            if (auto it = lists.find(c); it != lists.end())
                for (const auto& item : it->second) out.push_back(value_of(item.slot, depth));
            return out;
        }
        case ContainerKind::text: return text_of(c);
        }
        return CrdtValue{};
    }

    std::string text_of(const ContainerId& c) const {
        std::string out;
        auto it = texts.find(c);
        if (it == texts.end()) return out;
        for (auto id : text_order(c)) out += it->second.elems.at(id).text;
        return out;
    }
};

Document::Document(PeerId peer, Clock clock) : state_(std::make_unique<State>()) {
    state_->peer = peer == invalid_peer ? 0 : peer;
    state_->clock = std::move(clock);
}
Document::Document(const Document& other) : state_(std::make_unique<State>(*other.state_)) {}
Document& Document::operator=(const Document& other) {
    if (this != &other) state_ = std::make_unique<State>(*other.state_);
    return *this;
}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

PeerId Document::peer() const { return state_->peer; }

Result<void> Document::set_peer(PeerId peer) {
    if (peer == invalid_peer) return std::unexpected(fault("invalid peer id"));
    state_->commit(std::nullopt);
    state_->peer = peer;
    return {};
}

void Document::set_clock(Clock clock) { state_->clock = std::move(clock); }

namespace {
Result<void> expect_kind(const ContainerId& c, ContainerKind kind, std::string_view what) {
    if (c.kind != kind) return std::unexpected(fault(fmt::format("container is not a {}", what)));
    return {};
}
}  // namespace

Result<void> Document::map_set(const ContainerId& map, std::string_view key, CrdtValue value) {
    if (auto k = expect_kind(map, ContainerKind::map, "map"); !k) return k;
    Op op;
    op.container = map;
    op.kind = Op::Kind::map_set;
    op.key = state_->keys.of(key);
    op.value = std::move(value);
    auto id = state_->add_local(std::move(op));
    if (!id) return std::unexpected(id.error());
    return {};
}

Result<ContainerId> Document::map_set_container(const ContainerId& map, std::string_view key, ContainerKind kind) {
    if (auto k = expect_kind(map, ContainerKind::map, "map"); !k) return std::unexpected(k.error());
    Op op;
    op.container = map;
    op.kind = Op::Kind::map_set_container;
    op.key = state_->keys.of(key);
    op.child = kind;
    auto id = state_->add_local(std::move(op));
    if (!id) return std::unexpected(id.error());
    return ContainerId::child(*id, kind);
}

Result<void> Document::map_delete(const ContainerId& map, std::string_view key) {
    if (auto k = expect_kind(map, ContainerKind::map, "map"); !k) return k;
    Op op;
    op.container = map;
    op.kind = Op::Kind::map_delete;
    op.key = state_->keys.of(key);
    auto id = state_->add_local(std::move(op));
    if (!id) return std::unexpected(id.error());
    return {};
}

Result<void> Document::list_push(const ContainerId& list, CrdtValue value) {
    if (auto k = expect_kind(list, ContainerKind::list, "list"); !k) return k;
    Op op;
    op.container = list;
    op.kind = Op::Kind::list_push;
    op.value = std::move(value);
    auto id = state_->add_local(std::move(op));
    if (!id) return std::unexpected(id.error());
    return {};
}

Result<ContainerId> Document::list_push_container(const ContainerId& list, ContainerKind kind) {
    if (auto k = expect_kind(list, ContainerKind::list, "list"); !k) return std::unexpected(k.error());
    Op op;
    op.container = list;
    op.kind = Op::Kind::list_push_container;
    op.child = kind;
    auto id = state_->add_local(std::move(op));
    if (!id) return std::unexpected(id.error());
    return ContainerId::child(*id, kind);
}

Result<void> Document::text_insert(const ContainerId& text, std::size_t pos, std::string_view content) {
    if (auto k = expect_kind(text, ContainerKind::text, "text"); !k) return k;
    auto order = state_->text_order(text);
    if (pos > order.size()) return std::unexpected(fault("text position out of range"));
    std::optional<OpId> after;
    if (pos > 0) after = order[pos - 1];
    for (auto& cp : code_points(content)) {
        Op op;
        op.container = text;
        op.kind = Op::Kind::text_insert;
        op.after = after;
        op.text = std::move(cp);
        auto id = state_->add_local(std::move(op));
        if (!id) return std::unexpected(id.error());
        after = *id;
    }
    return {};
}

Result<void> Document::text_delete(const ContainerId& text, std::size_t pos, std::size_t len) {
    if (auto k = expect_kind(text, ContainerKind::text, "text"); !k) return k;
    auto order = state_->text_order(text);
    if (pos > order.size() || len > order.size() - pos) return std::unexpected(fault("text range out of range"));
    for (std::size_t i = pos; i < pos + len; ++i) {
        Op op;
        op.container = text;
        op.kind = Op::Kind::text_delete;
        op.target = order[i];
        auto id = state_->add_local(std::move(op));
        if (!id) return std::unexpected(id.error());
    }
    return {};
}

void Document::commit(std::optional<std::string> message) { state_->commit(std::move(message)); }

bool Document::has_uncommitted() const { return state_->uncommitted && !state_->uncommitted->ops.empty(); }

std::optional<Slot> Document::map_get(const ContainerId& map, std::string_view key) const {
    auto it = state_->maps.find(map);
    if (it == state_->maps.end()) return std::nullopt;
    auto e = it->second.find(std::string(key));
    if (e == it->second.end() || e->second.deleted) return std::nullopt;
    return e->second.slot;
}

std::vector<std::pair<std::string, Slot>> Document::map_entries(const ContainerId& map) const {
    std::vector<std::pair<std::string, Slot>> out;
    if (auto it = state_->maps.find(map); it != state_->maps.end())
        for (const auto& [k, e] : it->second)
            if (!e.deleted) out.emplace_back(k, e.slot);
    return out;
}

std::vector<Slot> Document::list_items(const ContainerId& list) const {
    std::vector<Slot> out;
    if (auto it = state_->lists.find(list); it != state_->lists.end())
        for (const auto& item : it->second) out.push_back(item.slot);
    return out;
}

std::string Document::text(const ContainerId& text) const { return state_->text_of(text); }

CrdtValue Document::deep_value(const ContainerId& container) const { return state_->deep(container, 0); }

CrdtValue Document::slot_value(const Slot& slot) const { return state_->value_of(slot, 0); }

CrdtMap Document::whole_value() const {
    std::set<ContainerId> roots;
    for (const auto& [c, m] : state_->maps)
        if (c.root) roots.insert(c);
    for (const auto& [c, l] : state_->lists)
        if (c.root) roots.insert(c);
    for (const auto& [c, t] : state_->texts)
        if (c.root) roots.insert(c);
    CrdtMap out;
    for (const auto& c : roots) {
        auto v = state_->deep(c, 0);
        const bool empty = (v.if_map() && v.if_map()->empty()) || (v.if_list() && v.if_list()->empty()) ||
                           (v.if_text() && v.if_text()->empty());
        if (!empty) out[c.name] = std::move(v);
    }
    return out;
}

VersionVector Document::version() const { return state_->vv; }

Frontiers Document::frontiers() const { return state_->frontiers(); }

std::vector<ChangeMeta> Document::changes() const {
    std::vector<ChangeMeta> out;
    // Of the folded changes only the first and the latest are known.
    if (state_->base) {
        if (state_->base->first) out.push_back(*state_->base->first);
        if (state_->base->latest && !(state_->base->first && state_->base->first->id == state_->base->latest->id))
            out.push_back(*state_->base->latest);
    }
    for (const auto& [p, changes] : state_->log)
        for (const auto& c : changes) out.push_back(meta_of(c));
    return out;
}

std::optional<ChangeMeta> Document::latest_change() const {
    std::optional<ChangeMeta> best;
    if (state_->base && state_->base->latest) best = state_->base->latest;
    for (const auto& [p, changes] : state_->log)
        for (const auto& c : changes) keep_latest(best, meta_of(c));
    return best;
}

std::size_t Document::pending_change_count() const { return state_->held.size(); }

void Document::set_held_op_limit(std::size_t ops) { state_->held_limit = ops; }

VersionVector Document::version_of(const Frontiers& frontiers) const { return state_->closure(frontiers); }

std::vector<std::uint8_t> Document::export_snapshot() {
    load_history();
    state_->commit(std::nullopt);
    std::deque<Change> slices;
    const auto changes = state_->changes_in_place_between({}, slices);
    // What could not be had again of a folded start travels as its state.
    if (state_->base) {
        const FoldedState base = state_->base_for_export();
        return codec::encode_blob(BlobKind::snapshot, &base, changes);
    }
    return codec::encode_blob(BlobKind::snapshot, nullptr, changes);
}

std::vector<std::uint8_t> Document::export_state() {
    state_->commit(std::nullopt);
    if (state_->base || state_->log_change_count() > fold_after) {
        const FoldedState folded = state_->fold();
        return codec::encode_blob(BlobKind::snapshot, &folded, std::vector<Change>{});
    }
    return codec::encode_blob(BlobKind::snapshot, state_->changes_between({}, nullptr));
}

std::vector<std::uint8_t> Document::export_updates_since(const VersionVector& since) {
    state_->commit(std::nullopt);
    if (!state_->covers_base(since)) {
        load_history();
        // A base that stays (its changes are not to be had) travels as its
        // state, with the changes after it.
        if (state_->base) {
            const FoldedState base = state_->base_for_export();
            std::deque<Change> slices;
            return codec::encode_blob(BlobKind::updates, &base, state_->changes_in_place_between(since, slices));
        }
    }
    std::deque<Change> slices;
    return codec::encode_blob(BlobKind::updates, nullptr, state_->changes_in_place_between(since, slices));
}

std::vector<std::uint8_t> Document::export_updates_since(const Frontiers& since) {
    state_->commit(std::nullopt);
    return export_updates_since(state_->closure(since));
}

void Document::set_history_source(HistorySource source) { state_->history = std::move(source); }

bool Document::has_folded_base() const { return state_->base.has_value(); }

bool Document::load_history() {
    if (!state_->base || !state_->history) return !state_->base;
    state_->commit(std::nullopt);
    auto blobs = state_->history();
    if (blobs.empty()) return false;
    Document whole(state_->peer, state_->clock);
    whole.state_->held_limit = state_->held_limit;
    (void)whole.import_all(blobs);
    // Changes first, so that none of them is taken for part of a fold; what
    // the kept blobs do not cover stays folded: the document never loses what
    // it holds.
    (void)whole.state_->absorb(state_->changes_between({}, nullptr));
    // Kept blobs that contradict the fold are not taken for its history.
    if (!whole.state_->absorb_folded(state_->base_for_export())) return false;
    (void)whole.state_->absorb(state_->held);
    // The source is read again only while a base remains.
    whole.state_->history = std::move(state_->history);
    state_ = std::move(whole.state_);
    return !state_->base;
}

Result<ImportStatus> Document::import_all(std::span<const std::vector<std::uint8_t>> blobs) {
    std::vector<Change> changes;
    std::vector<FoldedState> folded;
    std::optional<std::string> first_error;
    for (const auto& blob : blobs) {
        auto decoded = codec::decode_blob(blob);
        if (!decoded) {
            if (!first_error) first_error = decoded.error();
            continue;
        }
        if (decoded->folded) folded.push_back(std::move(*decoded->folded));
        for (auto& c : decoded->changes) changes.push_back(std::move(c));
    }
    // All changes at once, each applied as soon as what it depends on is
    // there, before any fold: a fold that stands for changes some blob holds
    // then brings nothing and hides none of them. What waits for a fold is
    // taken once the folds are in.
    auto first = state_->absorb(changes);
    bool folded_news = false;
    state_->commit(std::nullopt);
    // A fold that does not fit what is taken so far is passed over like a blob that does not read.
    for (auto& f : folded) {
        auto news = state_->absorb_folded(std::move(f));
        if (!news && !first_error) first_error = news.error();
        folded_news = (news && *news) || folded_news;
    }
    auto status = state_->absorb(std::move(changes));
    status.applied = status.applied || first.applied || folded_news;
    if (first_error && !status.applied) return std::unexpected(*first_error);
    return status;
}

// A blob's changes are taken before its folded state, so a fold standing for
// changes the document holds (or the blob carries) hides none of them: the
// fold adds only what no change gives, and a fork goes to the changes
// wherever they alone make up its version.
Result<ImportStatus> Document::import(std::span<const std::uint8_t> blob) {
    auto decoded = codec::decode_blob(blob);
    if (!decoded) return std::unexpected(decoded.error());
    return import_decoded(std::move(*decoded));
}

Result<ImportStatus> Document::import(std::vector<std::uint8_t>&& blob) {
    auto decoded = codec::decode_blob(blob);
    if (!decoded) return std::unexpected(decoded.error());
    std::vector<std::uint8_t>().swap(blob);
    return import_decoded(std::move(*decoded));
}

Result<ImportStatus> Document::import_decoded(codec::DecodedBlob decoded) {
    if (!decoded.folded) return state_->absorb(std::move(decoded.changes));
    // A refused fold leaves the document as it was: alone it is judged
    // before anything changes; beside changes, which are taken first, the
    // document is kept to go back to.
    std::unique_ptr<State> kept;
    if (decoded.changes.empty()) {
        if (auto conflict = state_->fold_conflict(*decoded.folded)) return std::unexpected(*conflict);
    } else {
        kept = std::make_unique<State>(*state_);
    }
    // The changes before the fold, so that a fold standing for changes the
    // blob carries hides none of them; those that wait for the fold are
    // taken once it is in.
    auto first = state_->absorb(decoded.changes);
    state_->commit(std::nullopt);
    const auto folded_news = state_->absorb_folded(std::move(*decoded.folded));
    if (!folded_news) {
        if (kept) state_ = std::move(kept);
        return std::unexpected(folded_news.error());
    }
    auto status = state_->absorb(std::move(decoded.changes));
    status.applied = status.applied || first.applied || *folded_news;
    return status;
}

Result<ImportStatus> Document::import_changes(std::vector<Change> changes) {
    for (const auto& c : changes)
        if (c.ops.empty() || c.peer == invalid_peer || c.end() > max_counter)
            return std::unexpected(fault("malformed change"));
    return state_->absorb(std::move(changes));
}

Document Document::fork_at(const Frontiers& frontiers) {
    state_->commit(std::nullopt);
    // Behind a folded start the changes that name the version's dependencies
    // are in the history: read first, so that none of them is missed.
    if (!state_->covers_base(state_->closure(frontiers))) load_history();
    return fork_at(state_->closure(frontiers));
}

Document Document::fork_at(const VersionVector& version) {
    state_->commit(std::nullopt);
    if (!state_->covers_base(version)) load_history();
    VersionVector closed;
    Frontiers heads;
    for (auto [p, end] : version)
        if (end > 0) heads.push_back(OpId{p, end - 1});
    closed = state_->closure(heads);
    Document out(random_peer_id(), state_->clock);
    out.state_->held_limit = state_->held_limit;
    out.state_->absorb(state_->changes_between({}, &closed));
    // Where the changes alone do not make up the version, it reaches into the
    // fold, which cannot be gone behind: the fork gets all of it.
    if (state_->base && !state_->log_builds(closed)) {
        (void)out.state_->absorb_folded(state_->base_for_export());
        (void)out.state_->absorb({});
    }
    return out;
}

int value_depth(const CrdtValue& value) {
    // Without recursion: a crafted value may nest far deeper than the stack allows.
    int deepest = 0;
    std::vector<std::pair<const CrdtValue*, int>> work{{&value, 0}};
    while (!work.empty()) {
        auto [v, d] = work.back();
        work.pop_back();
        if (d > max_value_depth) return d;
        deepest = std::max(deepest, d);
        if (auto l = v->if_list())
            for (const auto& item : *l) work.emplace_back(&item, d + 1);
        if (auto m = v->if_map())
            for (const auto& [k, item] : *m) work.emplace_back(&item, d + 1);
    }
    return deepest;
}

std::string debug_text(const CrdtValue& value) {
    switch (value.kind()) {
    case CrdtValue::Kind::null: return "null";
    case CrdtValue::Kind::boolean: return *value.if_bool() ? "true" : "false";
    case CrdtValue::Kind::floating: return fmt::format("{}f", *value.if_float());
    case CrdtValue::Kind::integer: return fmt::format("{}", *value.if_int());
    case CrdtValue::Kind::binary: return fmt::format("<{} bytes>", value.if_binary()->size());
    case CrdtValue::Kind::text: return fmt::format("\"{}\"", *value.if_text());
    case CrdtValue::Kind::list: {
        std::string out = "[";
        for (const auto& item : *value.if_list()) out += (out.size() > 1 ? "," : "") + debug_text(item);
        return out + "]";
    }
    case CrdtValue::Kind::map: {
        std::string out = "{";
        for (const auto& [k, item] : *value.if_map()) out += (out.size() > 1 ? "," : "") + k + ":" + debug_text(item);
        return out + "}";
    }
    }
    return "?";
}

}  // namespace velvary::zorbin::crdt
