/*
 * Turns CRDT changes, with or without a folded state, into binary blobs and reads them back;
 * frontiers get a small encoding of their own. A blob is a fixed prefix with a checksum, then
 * metadata, then the folded state if there is one, then the changes. Writer and Reader mirror each
 * other field by field, so a change to one needs the same change in the other. Writing runs the
 * same code twice, first to count bytes and then to fill a buffer of that size. Full decoding
 * checks the checksum before it parses, while reading the metadata alone does not look at it.
 */
#include "codec.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "velvary/zorbin/blake3.hpp"

namespace velvary::zorbin::crdt::codec {

// Totals shared by all threads. Relaxed order is enough because no other data is published through
// them. The decoded total grows once a blob's checksum matches, so a blob that fails later in
// parsing is still counted, and decode_meta adds nothing.
std::atomic<std::uint64_t> encoded_total{0};
std::atomic<std::uint64_t> decoded_total{0};

namespace {

constexpr std::array<std::uint8_t, 4> magic{'Q', 'U', 'I', 'L'};
constexpr std::size_t checksum_len = 8;
// 4 + 2 + 8 = 14 bytes: the magic at 0, the format version at 4, the blob kind at 5 and the
// checksum from 6 to 13. read_prefix uses these offsets as plain numbers, so a change of layout
// has to be made there too.
constexpr std::size_t prefix_len = magic.size() + 2 + checksum_len;

std::string fault(std::string_view what) { return fmt::format("{}: {}", engine_name, what); }

// Appends to a buffer, or only counts what it would append. It does not validate: a change without
// operations, for example, would be written here and then refused by Reader. Callers have to pass
// data that keeps the rules Reader enforces.
class Writer {
public:
    // A writer that only counts: what the same writes would take, so a large
    // blob is written into a buffer of its size, never grown and copied.
    static Writer counting() {
        Writer w;
        w.counting_ = true;
        return w;
    }
    std::size_t size() const { return counting_ ? counted_ : out_.size(); }

    // Output passes through here, except for the bulk inserts in bytes and text. Those need their
    // own counting branch, or the counted size would fall short of the written one.
    void byte(std::uint8_t b) {
        if (counting_) {
            ++counted_;
            return;
        }
        out_.push_back(b);
    }
    // Seven bits a byte, lowest group first, with the high bit set while more follow. 300 is
    // written as 0xac 0x02: the low seven bits are 0x2c, plus 0x80, and 300 >> 7 leaves 2. A
    // 64-bit value takes at most ten bytes.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            byte(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<std::uint8_t>(v));
    }
    // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3. The shift by 63 gives all ones for a negative number and zero otherwise.
    void zigzag(std::int64_t v) {
        varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void bytes(std::span<const std::uint8_t> b) {
        varint(b.size());
        if (counting_) counted_ += b.size();
        else out_.insert(out_.end(), b.begin(), b.end());
    }
    void text(std::string_view s) {
        varint(s.size());
        if (counting_) counted_ += s.size();
        else out_.insert(out_.end(), s.begin(), s.end());
    }
    // Writes the bit pattern with the low byte first, whatever the byte order of the machine.
    // Negative zero and NaN patterns therefore keep their bits.
    void f64(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void op_id(OpId id) {
        varint(id.peer);
        varint(id.counter);
    }
    // Each pair is laid out just as op_id writes one, and Reader::version relies on this when it
    // reads the pairs with op_id.
    void version(const VersionVector& vv) {
        varint(vv.size());
        for (auto [peer, counter] : vv) {
            varint(peer);
            varint(counter);
        }
    }
    void ids(const std::vector<OpId>& ids) {
        varint(ids.size());
        for (auto id : ids) op_id(id);
    }
    // The tag is the number of the enum value, and Reader::value switches on the literals 0 to 7.
    // Reordering CrdtValue::Kind would therefore change the format: null is 0, boolean 1, floating
    // 2, integer 3, binary 4, text 5, list 6 and map 7.
    void value(const CrdtValue& v) {
        byte(static_cast<std::uint8_t>(v.kind()));
        switch (v.kind()) {
        case CrdtValue::Kind::null: break;
        case CrdtValue::Kind::boolean: byte(*v.if_bool() ? 1 : 0); break;
        case CrdtValue::Kind::floating: f64(*v.if_float()); break;
        case CrdtValue::Kind::integer: zigzag(*v.if_int()); break;
        case CrdtValue::Kind::binary: bytes(*v.if_binary()); break;
        case CrdtValue::Kind::text: text(*v.if_text()); break;
        case CrdtValue::Kind::list:
            varint(v.if_list()->size());
            for (const auto& item : *v.if_list()) value(item);
            break;
        case CrdtValue::Kind::map:
            varint(v.if_map()->size());
            for (const auto& [k, item] : *v.if_map()) {
                text(k);
                value(item);
            }
            break;
        }
    }
    // The first byte tells a named root (0) from a container made by an operation (1). The
    // shortest form is three bytes, for a root with an empty name: tag, length 0, kind. The counts
    // in Reader::folded build on that minimum.
    void container(const ContainerId& c) {
        if (c.root) {
            byte(0);
            text(c.name);
        } else {
            byte(1);
            op_id(c.id);
        }
        byte(static_cast<std::uint8_t>(c.kind));
    }
    // The operation's own id is not written; the enclosing change gives the peer and the starting
    // counter. The container goes first, because the reader checks the operation kind against the
    // container's kind before it reads the rest.
    void op(const Op& o) {
        container(o.container);
        byte(static_cast<std::uint8_t>(o.kind));
        switch (o.kind) {
        case Op::Kind::map_set:
            text(o.key.str());
            value(o.value);
            break;
        case Op::Kind::map_set_container:
            text(o.key.str());
            byte(static_cast<std::uint8_t>(o.child));
            break;
        case Op::Kind::map_delete: text(o.key.str()); break;
        case Op::Kind::list_push: value(o.value); break;
        case Op::Kind::list_push_container: byte(static_cast<std::uint8_t>(o.child)); break;
        case Op::Kind::text_insert:
            // A flag byte tells an insertion after a given element from one that names none, since
            // no op id is set aside to mean "none".
            if (o.after) {
                byte(1);
                op_id(*o.after);
            } else {
                byte(0);
            }
            text(o.text);
            break;
        case Op::Kind::text_delete: op_id(o.target); break;
        }
    }
    void change(const Change& c) {
        varint(c.peer);
        varint(c.start);
        varint(c.lamport);
        // The timestamp is signed, so it goes through zigzag; as a plain varint a small negative
        // value would take ten bytes.
        zigzag(c.timestamp);
        if (c.message) {
            byte(1);
            text(*c.message);
        } else {
            byte(0);
        }
        ids(c.deps);
        varint(c.ops.size());
        for (const auto& o : c.ops) op(o);
    }
    // Lamport first, then peer and counter. The last two have the layout of an op id, and
    // Reader::stamp reads them as one.
    void stamp(const Stamp& s) {
        varint(s.lamport);
        varint(s.peer);
        varint(s.counter);
    }
    // A slot's container is the one its own operation created: only the kind is written.
    void slot(const Slot& s) {
        if (auto c = std::get_if<ContainerId>(&s)) {
            byte(1);
            byte(static_cast<std::uint8_t>(c->kind));
        } else {
            byte(0);
            value(std::get<CrdtValue>(s));
        }
    }
    void change_meta(const std::optional<ChangeMeta>& m) {
        if (!m) {
            byte(0);
            return;
        }
        byte(1);
        op_id(m->id);
        varint(m->len);
        varint(m->lamport);
        zigzag(m->timestamp);
        if (m->message) {
            byte(1);
            text(*m->message);
        } else {
            byte(0);
        }
        ids(m->deps);
    }
    // The version has to come first: the reader checks the frontiers and the stamp of every entry
    // against it as they arrive.
    void folded(const FoldedState& f) {
        version(f.version);
        ids(f.frontiers);
        varint(f.next_lamport);
        varint(f.folded_changes);
        change_meta(f.first);
        change_meta(f.latest);
        const auto& c = f.containers;
        varint(c.maps.size());
        for (const auto& [id, entries] : c.maps) {
            container(id);
            varint(entries.size());
            for (const auto& [key, e] : entries) {
                text(key);
                stamp(e.stamp);
                byte(e.deleted ? 1 : 0);
                // A deleted entry keeps its key and stamp but has no slot in the blob. The reader
                // must look at the flag before it tries to read one.
                if (!e.deleted) slot(e.slot);
            }
        }
        varint(c.lists.size());
        for (const auto& [id, items] : c.lists) {
            container(id);
            varint(items.size());
            for (const auto& item : items) {
                stamp(item.stamp);
                slot(item.slot);
            }
        }
        varint(c.texts.size());
        for (const auto& [id, t] : c.texts) {
            container(id);
            varint(t.elems.size());
            // The element's id is left out because it can be rebuilt from the stamp. The children
            // index is not written either; Reader::folded derives it from the parents.
            for (const auto& [elem_id, e] : t.elems) {
                stamp(e.stamp);
                if (e.parent) {
                    byte(1);
                    op_id(*e.parent);
                } else {
                    byte(0);
                }
                text(e.text);
            }
            ids(std::vector<OpId>(t.deleted.begin(), t.deleted.end()));
        }
    }

    // Gives write_blob the buffer itself, to reserve room in it before writing and to move it out
    // afterwards. In a counting writer it stays empty.
    std::vector<std::uint8_t>& out() { return out_; }

private:
    std::vector<std::uint8_t> out_;
    bool counting_ = false;
    std::size_t counted_ = 0;
};

// Reads from a borrowed span, so the bytes have to outlive the reader. Each read checks what is
// left before it moves the position, and a failed read does not rewind: after an error the reader
// is of no further use. Decoded texts and binaries are copies and do not depend on the span.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    std::size_t remaining() const { return in_.size() - pos_; }
    bool at_end() const { return pos_ == in_.size(); }

    Result<std::uint8_t> byte() {
        if (at_end()) return std::unexpected(fault("blob ends early"));
        return in_[pos_++];
    }
    Result<std::uint64_t> varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            auto b = byte();
            if (!b) return b;
            // The tenth byte sits at shift 63, where one bit of the 64 is left. Any other payload
            // bit there would be lost in the shift, so it is refused; a tenth byte that asks for
            // another one ends the loop and fails as too long.
            if (shift == 63 && (*b & 0x7e) != 0) return std::unexpected(fault("varint too large"));
            v |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
            if ((*b & 0x80) == 0) return v;
        }
        return std::unexpected(fault("varint too long"));
    }
    Result<std::int64_t> zigzag() {
        auto v = varint();
        if (!v) return std::unexpected(v.error());
        // Undoes Writer::zigzag in unsigned arithmetic. The right-hand term is 0 for an even value
        // and all ones for an odd one: 3 gives 1 xor all ones, which is -2.
        return static_cast<std::int64_t>((*v >> 1) ^ (~(*v & 1) + 1));
    }
    // A count of items that take at least min_size bytes each.
    Result<std::size_t> count(std::size_t min_size = 1) {
        auto n = varint();
        if (!n) return std::unexpected(n.error());
        // Limits loops and reserve calls by the bytes that are left, so a short blob cannot ask
        // for a huge allocation. With 10 bytes left and items of at least 5, a count of 3 is
        // refused since 10 / 5 = 2. Dividing avoids the overflow that multiplying the count could
        // cause.
        if (*n > remaining() / min_size) return std::unexpected(fault("count exceeds the blob"));
        return static_cast<std::size_t>(*n);
    }
    // The bound is tested on the full 64-bit value, before the cast to Counter could cut it.
    Result<Counter> counter() {
        auto v = varint();
        if (!v) return std::unexpected(v.error());
        if (*v > max_counter) return std::unexpected(fault("counter out of range"));
        return static_cast<Counter>(*v);
    }
    Result<std::string> text() {
        // With a minimum of one byte per item, a length that passes is no greater than the bytes
        // left, so the range taken below stays inside the span.
        auto n = count();
        if (!n) return std::unexpected(n.error());
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), *n);
        pos_ += *n;
        return s;
    }
    Result<CrdtBinary> bytes() {
        auto n = count();
        if (!n) return std::unexpected(n.error());
        CrdtBinary b(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                     in_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
        pos_ += *n;
        return b;
    }
    Result<double> f64() {
        if (remaining() < 8) return std::unexpected(fault("blob ends early"));
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
        pos_ += 8;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    Result<OpId> op_id() {
        auto peer = varint();
        if (!peer) return std::unexpected(peer.error());
        auto c = counter();
        if (!c) return std::unexpected(c.error());
        return OpId{*peer, *c};
    }
    Result<VersionVector> version() {
        // A pair takes at least two bytes, one for the peer and one for the counter. If a peer
        // comes twice, its last counter stands.
        auto n = count(2);
        if (!n) return std::unexpected(n.error());
        VersionVector vv;
        for (std::size_t i = 0; i < *n; ++i) {
            auto id = op_id();
            if (!id) return std::unexpected(id.error());
            vv[id->peer] = id->counter;
        }
        return vv;
    }
    Result<std::vector<OpId>> ids() {
        auto n = count(2);
        if (!n) return std::unexpected(n.error());
        std::vector<OpId> out;
        out.reserve(*n);
        for (std::size_t i = 0; i < *n; ++i) {
            auto id = op_id();
            if (!id) return std::unexpected(id.error());
            out.push_back(*id);
        }
        return out;
    }
    Result<ContainerKind> kind() {
        auto b = byte();
        if (!b) return std::unexpected(b.error());
        // 2 is the highest container kind known here. The test has to come before the cast, and a
        // new kind needs it raised.
        if (*b > 2) return std::unexpected(fault("unknown container kind"));
        return static_cast<ContainerKind>(*b);
    }
    // Lists and maps read their items at depth + 1, so the limit bounds the recursion and with it
    // the stack a nested value can use. Without it, a blob of list headers inside one another
    // could recurse about as deep as it is long.
    Result<CrdtValue> value(int depth = 0) {
        if (depth > max_value_depth) return std::unexpected(fault("value nested too deeply"));
        auto tag = byte();
        if (!tag) return std::unexpected(tag.error());
        switch (*tag) {
        case 0: return CrdtValue{};
        case 1: {
            auto b = byte();
            if (!b) return std::unexpected(b.error());
            if (*b > 1) return std::unexpected(fault("bad boolean"));
            return CrdtValue{*b == 1};
        }
        case 2: {
            auto d = f64();
            if (!d) return std::unexpected(d.error());
            return CrdtValue{*d};
        }
        case 3: {
            auto i = zigzag();
            if (!i) return std::unexpected(i.error());
            return CrdtValue{*i};
        }
        case 4: {
            auto b = bytes();
            if (!b) return std::unexpected(b.error());
            return CrdtValue{std::move(*b)};
        }
        case 5: {
            auto s = text();
            if (!s) return std::unexpected(s.error());
            return CrdtValue{std::move(*s)};
        }
        case 6: {
            // The smallest item is a null of one byte, so the default minimum fits. A map entry
            // below needs two: the length of an empty key and a null.
            auto n = count();
            if (!n) return std::unexpected(n.error());
            CrdtList list;
            list.reserve(*n);
            for (std::size_t i = 0; i < *n; ++i) {
                auto item = value(depth + 1);
                if (!item) return item;
                list.push_back(std::move(*item));
            }
            return CrdtValue{std::move(list)};
        }
        case 7: {
            auto n = count(2);
            if (!n) return std::unexpected(n.error());
            CrdtMap map;
            for (std::size_t i = 0; i < *n; ++i) {
                auto k = text();
                if (!k) return std::unexpected(k.error());
                auto item = value(depth + 1);
                if (!item) return item;
                // A repeated key is an error rather than a silent choice between the two values.
                if (!map.emplace(std::move(*k), std::move(*item)).second)
                    return std::unexpected(fault("repeated map key"));
            }
            return CrdtValue{std::move(map)};
        }
        default: return std::unexpected(fault("unknown value kind"));
        }
    }
    Result<ContainerId> container() {
        auto tag = byte();
        if (!tag) return std::unexpected(tag.error());
        ContainerId c;
        if (*tag == 0) {
            auto name = text();
            if (!name) return std::unexpected(name.error());
            c.root = true;
            c.name = std::move(*name);
        } else if (*tag == 1) {
            auto id = op_id();
            if (!id) return std::unexpected(id.error());
            c.root = false;
            c.id = *id;
        } else {
            return std::unexpected(fault("unknown container reference"));
        }
        auto k = kind();
        if (!k) return std::unexpected(k.error());
        c.kind = *k;
        return c;
    }
    Result<Op> op() {
        Op o;
        auto c = container();
        if (!c) return std::unexpected(c.error());
        o.container = std::move(*c);
        auto k = byte();
        if (!k) return std::unexpected(k.error());
        // 6 is the last operation kind. The two switches below have no default branch and rely on
        // this test to have let through known kinds only.
        if (*k > 6) return std::unexpected(fault("unknown operation"));
        o.kind = static_cast<Op::Kind>(*k);
        // Refuses, for example, a text insertion aimed at a map before its payload is read, so
        // code that applies operations gets each one with a container of the fitting kind.
        const auto needs = [&](ContainerKind kind) -> Result<void> {
            if (o.container.kind != kind) return std::unexpected(fault("operation does not fit its container"));
            return {};
        };
        Result<void> fits;
        switch (o.kind) {
        case Op::Kind::map_set:
        case Op::Kind::map_set_container:
        case Op::Kind::map_delete: fits = needs(ContainerKind::map); break;
        case Op::Kind::list_push:
        case Op::Kind::list_push_container: fits = needs(ContainerKind::list); break;
        case Op::Kind::text_insert:
        case Op::Kind::text_delete: fits = needs(ContainerKind::text); break;
        }
        if (!fits) return std::unexpected(fits.error());
        switch (o.kind) {
        case Op::Kind::map_set:
        case Op::Kind::map_set_container:
        case Op::Kind::map_delete: {
            auto key = text();
            if (!key) return std::unexpected(key.error());
            // Goes through the shared texts, so a key named by many operations of the blob is held
            // once.
            o.key = keys_.of(*key);
            if (o.kind == Op::Kind::map_set) {
                auto v = value();
                if (!v) return std::unexpected(v.error());
                o.value = std::move(*v);
            } else if (o.kind == Op::Kind::map_set_container) {
                auto ck = kind();
                if (!ck) return std::unexpected(ck.error());
                o.child = *ck;
            }
            break;
        }
        case Op::Kind::list_push: {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            o.value = std::move(*v);
            break;
        }
        case Op::Kind::list_push_container: {
            auto ck = kind();
            if (!ck) return std::unexpected(ck.error());
            o.child = *ck;
            break;
        }
        case Op::Kind::text_insert: {
            auto has_after = byte();
            if (!has_after) return std::unexpected(has_after.error());
            if (*has_after > 1) return std::unexpected(fault("bad text position"));
            if (*has_after == 1) {
                auto id = op_id();
                if (!id) return std::unexpected(id.error());
                o.after = *id;
            }
            auto s = text();
            if (!s) return std::unexpected(s.error());
            o.text = std::move(*s);
            break;
        }
        case Op::Kind::text_delete: {
            auto id = op_id();
            if (!id) return std::unexpected(id.error());
            o.target = *id;
            break;
        }
        }
        return o;
    }
    Result<Change> change() {
        Change c;
        auto peer = varint();
        if (!peer) return std::unexpected(peer.error());
        // This value is reserved and cannot stand for a real peer; the folded version refuses it
        // as well.
        if (*peer == invalid_peer) return std::unexpected(fault("invalid peer id"));
        c.peer = *peer;
        auto start = counter();
        if (!start) return std::unexpected(start.error());
        c.start = *start;
        auto lamport = counter();
        if (!lamport) return std::unexpected(lamport.error());
        c.lamport = *lamport;
        auto ts = zigzag();
        if (!ts) return std::unexpected(ts.error());
        c.timestamp = *ts;
        auto has_message = byte();
        if (!has_message) return std::unexpected(has_message.error());
        if (*has_message > 1) return std::unexpected(fault("bad message flag"));
        if (*has_message == 1) {
            auto m = text();
            if (!m) return std::unexpected(m.error());
            c.message = std::move(*m);
        }
        auto deps = ids();
        if (!deps) return std::unexpected(deps.error());
        c.deps = std::move(*deps);
        // An operation takes at least four bytes.
        auto n = count(4);
        if (!n) return std::unexpected(n.error());
        // Reader does not accept an empty change, so callers can count on at least one operation
        // in each change they get.
        if (*n == 0) return std::unexpected(fault("change without operations"));
        // Keeps the counters and lamports that the operations take up inside the range. counter()
        // has already held start and lamport to max_counter, so the subtraction cannot wrap, while
        // adding could. With start at max_counter - 2, two operations still fit and three do not.
        if (*n > max_counter - c.start || *n > max_counter - c.lamport)
            return std::unexpected(fault("change runs past the counter range"));
        c.ops.reserve(*n);
        for (std::size_t i = 0; i < *n; ++i) {
            auto o = op();
            if (!o) return std::unexpected(o.error());
            c.ops.push_back(std::move(*o));
        }
        return c;
    }
    // An operation the folded version holds: a known peer and a counter below its count.
    Result<Stamp> stamp(const VersionVector& version) {
        auto lamport = counter();
        if (!lamport) return std::unexpected(lamport.error());
        auto id = op_id();
        if (!id) return std::unexpected(id.error());
        // The version holds a count per peer, not a last counter: a count of 5 covers counters 0
        // to 4, so a stamp with counter 5 is refused.
        auto known = version.find(id->peer);
        if (known == version.end() || id->counter >= known->second)
            return std::unexpected(fault("folded entry outside its version"));
        return Stamp{*lamport, id->peer, id->counter};
    }
    // The id passed in is that of the operation whose stamp was just read. The blob gives only a
    // child container's kind, and its id is rebuilt from this one, so the stamp has to be read
    // before the slot.
    Result<Slot> slot(OpId own) {
        auto tag = byte();
        if (!tag) return std::unexpected(tag.error());
        if (*tag == 1) {
            auto k = kind();
            if (!k) return std::unexpected(k.error());
            return Slot{ContainerId::child(own, *k)};
        }
        if (*tag != 0) return std::unexpected(fault("bad folded slot"));
        auto v = value();
        if (!v) return std::unexpected(v.error());
        return Slot{std::move(*v)};
    }
    // The outer Result reports a failed read, the inner optional a change that is simply not
    // recorded. Callers have to test both levels.
    Result<std::optional<ChangeMeta>> change_meta() {
        auto has = byte();
        if (!has) return std::unexpected(has.error());
        if (*has == 0) return std::optional<ChangeMeta>{};
        if (*has != 1) return std::unexpected(fault("bad change flag"));
        ChangeMeta m;
        auto id = op_id();
        if (!id) return std::unexpected(id.error());
        m.id = *id;
        auto len = counter();
        if (!len) return std::unexpected(len.error());
        m.len = *len;
        auto lamport = counter();
        if (!lamport) return std::unexpected(lamport.error());
        m.lamport = *lamport;
        auto ts = zigzag();
        if (!ts) return std::unexpected(ts.error());
        m.timestamp = *ts;
        auto has_message = byte();
        if (!has_message) return std::unexpected(has_message.error());
        if (*has_message > 1) return std::unexpected(fault("bad message flag"));
        if (*has_message == 1) {
            auto text_read = text();
            if (!text_read) return std::unexpected(text_read.error());
            m.message = std::move(*text_read);
        }
        auto deps = ids();
        if (!deps) return std::unexpected(deps.error());
        m.deps = std::move(*deps);
        return std::optional<ChangeMeta>(std::move(m));
    }
    // The folded state has one section for each container kind. A reference of another kind would
    // put, say, a list among the maps, so it is refused here.
    Result<ContainerId> folded_container(ContainerKind expected) {
        auto c = container();
        if (!c) return c;
        if (c->kind != expected) return std::unexpected(fault("folded container of the wrong kind"));
        return c;
    }
    // Reads the sections in the order Writer::folded wrote them and checks each against the
    // version read first. What the blob leaves out, such as element ids and the children index, is
    // rebuilt on the way.
    Result<FoldedState> folded() {
        FoldedState f;
        // Every operation stands in one place only: a container is reached
        // through the one entry its operation made, so reading stays linear.
        std::set<OpId> used;
        const auto once = [&](OpId id) -> Result<void> {
            if (!used.insert(id).second) return std::unexpected(fault("repeated operation in a folded state"));
            return {};
        };
        auto v = version();
        if (!v) return std::unexpected(v.error());
        // A listed peer must have at least one operation. The frontier test below counts on that,
        // as it looks for the operation at count - 1.
        for (auto [peer, count] : *v)
            if (peer == invalid_peer || count == 0) return std::unexpected(fault("bad folded version"));
        f.version = std::move(*v);
        auto heads = ids();
        if (!heads) return std::unexpected(heads.error());
        // The heads are what the version's operations leave without a
        // dependant: each is the last operation of its peer, and a version
        // with operations has at least one. Heads that do not follow from the
        // version would give a document a version its heads do not name.
        for (auto id : *heads) {
            auto known = f.version.find(id.peer);
            if (known == f.version.end() || id.counter >= known->second)
                return std::unexpected(fault("folded frontiers outside their version"));
            // With a count of 5 for a peer, its head can only be counter 4, since 4 + 1 equals the
            // count.
            if (id.counter + 1 != known->second)
                return std::unexpected(fault("folded frontiers that are not the last operations of their peers"));
        }
        if (heads->empty() && !f.version.empty()) return std::unexpected(fault("folded version without heads"));
        // Brings the heads into one order without repeats, so the resulting frontiers do not
        // depend on how the blob listed them.
        std::sort(heads->begin(), heads->end());
        heads->erase(std::unique(heads->begin(), heads->end()), heads->end());
        f.frontiers = std::move(*heads);
        auto next = counter();
        if (!next) return std::unexpected(next.error());
        f.next_lamport = *next;
        auto folded_count = varint();
        if (!folded_count) return std::unexpected(folded_count.error());
        // folded_changes has 32 bits, so a larger number is refused instead of being cut by the
        // cast. It is read as a plain varint because folded changes have no bytes of their own in
        // the blob to measure it against.
        if (*folded_count > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(fault("count exceeds the blob"));
        f.folded_changes = static_cast<std::uint32_t>(*folded_count);
        auto first = change_meta();
        if (!first) return std::unexpected(first.error());
        f.first = std::move(*first);
        auto latest = change_meta();
        if (!latest) return std::unexpected(latest.error());
        f.latest = std::move(*latest);

        auto& c = f.containers;
        // A container reference takes at least three bytes, an entry at least five.
        auto map_count = count(3);
        if (!map_count) return std::unexpected(map_count.error());
        for (std::size_t i = 0; i < *map_count; ++i) {
            auto id = folded_container(ContainerKind::map);
            if (!id) return std::unexpected(id.error());
            // Indexing creates an empty map the first time a container is seen, so entries already
            // present mean that it was listed before.
            auto& entries = c.maps[*id];
            if (!entries.empty()) return std::unexpected(fault("repeated folded container"));
            // Five bytes at least: one for the key's length, three for the stamp and one for the
            // deletion flag.
            auto n = count(5);
            if (!n) return std::unexpected(n.error());
            for (std::size_t k = 0; k < *n; ++k) {
                auto key = text();
                if (!key) return std::unexpected(key.error());
                auto st = stamp(f.version);
                if (!st) return std::unexpected(st.error());
                // This runs for deleted entries too, so an operation cannot stand for a deletion
                // in one place and a value in another.
                if (auto u = once(st->id()); !u) return std::unexpected(u.error());
                auto deleted = byte();
                if (!deleted) return std::unexpected(deleted.error());
                if (*deleted > 1) return std::unexpected(fault("bad deletion flag"));
                MapEntry e;
                e.stamp = *st;
                e.deleted = *deleted == 1;
                if (!e.deleted) {
                    auto sl = slot(st->id());
                    if (!sl) return std::unexpected(sl.error());
                    e.slot = std::move(*sl);
                }
                if (!entries.emplace(std::move(*key), std::move(e)).second)
                    return std::unexpected(fault("repeated map key"));
            }
        }
        auto list_count = count(3);
        if (!list_count) return std::unexpected(list_count.error());
        for (std::size_t i = 0; i < *list_count; ++i) {
            auto id = folded_container(ContainerKind::list);
            if (!id) return std::unexpected(id.error());
            auto& items = c.lists[*id];
            if (!items.empty()) return std::unexpected(fault("repeated folded container"));
            // Three bytes of stamp and at least one of slot. The number only has to be a lower
            // bound; one set too high would refuse valid blobs.
            auto n = count(4);
            if (!n) return std::unexpected(n.error());
            items.reserve(*n);
            for (std::size_t k = 0; k < *n; ++k) {
                auto st = stamp(f.version);
                if (!st) return std::unexpected(st.error());
                if (auto u = once(st->id()); !u) return std::unexpected(u.error());
                auto sl = slot(st->id());
                if (!sl) return std::unexpected(sl.error());
                items.push_back(ListItem{*st, std::move(*sl)});
            }
            // Items are put in stamp order whatever order they arrived in, so two blobs with the
            // same items give the same list.
            std::sort(items.begin(), items.end(), [](const ListItem& a, const ListItem& b) { return a.stamp < b.stamp; });
            for (std::size_t k = 1; k < items.size(); ++k)
                if (items[k - 1].stamp.id() == items[k].stamp.id())
                    return std::unexpected(fault("repeated list item"));
        }
        auto text_count = count(3);
        if (!text_count) return std::unexpected(text_count.error());
        for (std::size_t i = 0; i < *text_count; ++i) {
            auto id = folded_container(ContainerKind::text);
            if (!id) return std::unexpected(id.error());
            auto& t = c.texts[*id];
            if (!t.elems.empty() || !t.deleted.empty()) return std::unexpected(fault("repeated folded container"));
            // Five bytes at least: three for the stamp, one for the parent flag and one for the
            // text's length.
            auto n = count(5);
            if (!n) return std::unexpected(n.error());
            for (std::size_t k = 0; k < *n; ++k) {
                auto st = stamp(f.version);
                if (!st) return std::unexpected(st.error());
                if (auto u = once(st->id()); !u) return std::unexpected(u.error());
                auto has_parent = byte();
                if (!has_parent) return std::unexpected(has_parent.error());
                if (*has_parent > 1) return std::unexpected(fault("bad text position"));
                std::optional<OpId> parent;
                if (*has_parent == 1) {
                    auto p = op_id();
                    if (!p) return std::unexpected(p.error());
                    parent = *p;
                }
                auto content = text();
                if (!content) return std::unexpected(content.error());
                if (!t.elems.emplace(st->id(), TextElem{*st, parent, std::move(*content)}).second)
                    return std::unexpected(fault("repeated text element"));
            }
            // Groups the elements by parent. Those without one gather under the empty optional,
            // which serves as the key for the start of the text.
            for (const auto& [elem_id, e] : t.elems) t.children[e.parent].push_back(elem_id);
            // Siblings are ordered with the greatest stamp first, as the swapped comparison shows.
            // The lookups with at() cannot fail, because the ids in these lists were taken from
            // elems just above.
            for (auto& [parent, kids] : t.children)
                std::sort(kids.begin(), kids.end(),
                          [&](OpId a, OpId b) { return t.elems.at(b).stamp < t.elems.at(a).stamp; });
            auto gone = ids();
            if (!gone) return std::unexpected(gone.error());
            t.deleted.insert(gone->begin(), gone->end());
        }
        return f;
    }

private:
    std::span<const std::uint8_t> in_;
    // Never passes the end of the span, which remaining() needs: its unsigned subtraction would
    // otherwise wrap.
    std::size_t pos_ = 0;
    // A blob's map keys, each text held once however many operations name it.
    SharedTexts keys_;
};

// A blob's changes are given as the changes or as pointers to them.
const Change& change_of(const Change& c) { return c; }
const Change& change_of(const Change* c) { return *c; }

// Works out a blob's metadata from its content. For each peer, start is the lowest counter carried
// and end is one past the highest; start_frontiers names the operations the changes build on that
// the blob does not carry.
template <typename Changes>
BlobMeta meta_of(BlobKind kind, const FoldedState* folded, const Changes& changes) {
    BlobMeta meta;
    meta.kind = kind;
    meta.change_count = static_cast<std::uint32_t>(changes.size());
    bool first = true;
    if (folded) {
        meta.folded = true;
        // The count covers folded changes as well as those written out. decode_blob subtracts the
        // folded ones again to learn how many changes follow.
        meta.change_count += folded->folded_changes;
        for (auto [peer, count] : folded->version) {
            // A folded state holds a peer's operations from the very first, so its range starts at
            // 0 and ends at the count in the version.
            meta.start[peer] = 0;
            meta.end[peer] = count;
        }
        for (const auto* m : {&folded->first, &folded->latest}) {
            if (!*m) continue;
            // The flag makes the first timestamp stand as it is. Compared with the default
            // instead, timestamps 50 and 70 could give a start of 0 rather than 50.
            meta.start_timestamp = first ? (*m)->timestamp : std::min(meta.start_timestamp, (*m)->timestamp);
            meta.end_timestamp = first ? (*m)->timestamp : std::max(meta.end_timestamp, (*m)->timestamp);
            first = false;
        }
    }
    for (const auto& each : changes) {
        const Change& c = change_of(each);
        // try_emplace sets the value for a peer not seen yet and leaves an existing one alone. In
        // that second case the lower start is kept here, and the higher end below.
        auto [s, fresh_s] = meta.start.try_emplace(c.peer, c.start);
        if (!fresh_s) s->second = std::min(s->second, c.start);
        auto [e, fresh_e] = meta.end.try_emplace(c.peer, c.end());
        if (!fresh_e) e->second = std::max(e->second, c.end());
        meta.start_timestamp = first ? c.timestamp : std::min(meta.start_timestamp, c.timestamp);
        meta.end_timestamp = first ? c.timestamp : std::max(meta.end_timestamp, c.timestamp);
        first = false;
    }
    // Per peer, the counter ranges the blob carries, by start.
    std::map<PeerId, std::vector<std::pair<Counter, Counter>>> ranges;
    if (folded)
        for (auto [peer, count] : folded->version) ranges[peer].emplace_back(0, count);
    for (const auto& each : changes) {
        const Change& c = change_of(each);
        ranges[c.peer].emplace_back(c.start, c.end());
    }
    // The binary search in the lambda below needs each peer's ranges sorted by start.
    for (auto& [p, r] : ranges) std::sort(r.begin(), r.end());
    const auto inside = [&](OpId id) {
        auto it = ranges.find(id.peer);
        if (it == ranges.end()) return false;
        const auto& r = it->second;
        // Searching with max_counter as the second part steps past a range that starts exactly at
        // the counter, so the step back lands on it. With ranges 0 to 5 and 8 to 10, ends
        // excluded, counter 8 is found in the second; counter 6 falls back to the first and is not
        // below 5, so it is outside.
        auto pos = std::upper_bound(r.begin(), r.end(), std::pair(id.counter, max_counter));
        if (pos == r.begin()) return false;
        --pos;
        return id.counter < pos->second;
    };
    std::set<OpId> outside;
    for (const auto& each : changes) {
        const Change& c = change_of(each);
        for (auto dep : c.deps)
            if (!inside(dep)) outside.insert(dep);
        // A change also builds on its peer's previous operation, even when deps does not say so. A
        // change starting at counter 12 adds counter 11 of the same peer unless the blob carries
        // it. The test for a start above 0 keeps the subtraction from wrapping.
        if (c.start > 0 && !inside(OpId{c.peer, c.start - 1})) outside.insert(OpId{c.peer, c.start - 1});
    }
    meta.start_frontiers.assign(outside.begin(), outside.end());
    return meta;
}

// The field order has to match read_meta. Kind and the folded flag are missing here because the
// prefix carries them.
void write_meta(Writer& w, const BlobMeta& meta) {
    w.version(meta.start);
    w.version(meta.end);
    w.ids(meta.start_frontiers);
    w.zigzag(meta.start_timestamp);
    w.zigzag(meta.end_timestamp);
    w.varint(meta.change_count);
}

// Both spans point into the blob handed to read_prefix and are valid only as long as its bytes
// are.
struct Prefix {
    BlobKind kind;
    bool folded;
    std::span<const std::uint8_t> checksum;
    std::span<const std::uint8_t> body;
};

Result<Prefix> read_prefix(std::span<const std::uint8_t> blob) {
    // The length test comes first, so the fixed offsets read below exist and the subspans stay in
    // range.
    if (blob.size() < prefix_len || !std::equal(magic.begin(), magic.end(), blob.begin()))
        return std::unexpected(fault("not a document blob"));
    if (blob[4] != format_version && blob[4] != folded_format_version)
        return std::unexpected(fault(fmt::format("unsupported format version {}", blob[4])));
    if (blob[5] != static_cast<std::uint8_t>(BlobKind::snapshot) &&
        blob[5] != static_cast<std::uint8_t>(BlobKind::updates))
        return std::unexpected(fault("unknown blob kind"));
    // The format version alone tells whether a folded state follows the metadata. The checksum is
    // passed on without being compared, which is left to the caller.
    return Prefix{static_cast<BlobKind>(blob[5]), blob[4] == folded_format_version, blob.subspan(6, checksum_len),
                  blob.subspan(prefix_len)};
}

// Gives the full 32 bytes of BLAKE3, of which a blob stores the first checksum_len.
std::array<std::uint8_t, 32> hash_of(std::span<const std::uint8_t> body) {
    return Blake3().update(body).finalize();
}

Result<BlobMeta> read_meta(Reader& r, BlobKind kind) {
    BlobMeta meta;
    meta.kind = kind;
    auto start = r.version();
    if (!start) return std::unexpected(start.error());
    meta.start = std::move(*start);
    auto end = r.version();
    if (!end) return std::unexpected(end.error());
    meta.end = std::move(*end);
    auto frontiers = r.ids();
    if (!frontiers) return std::unexpected(frontiers.error());
    meta.start_frontiers = std::move(*frontiers);
    auto st = r.zigzag();
    if (!st) return std::unexpected(st.error());
    meta.start_timestamp = *st;
    auto et = r.zigzag();
    if (!et) return std::unexpected(et.error());
    meta.end_timestamp = *et;
    auto n = r.varint();
    if (!n) return std::unexpected(n.error());
    // The count is not measured against the bytes left, because folded changes add to it without
    // being in the blob. It only has to fit its 32 bits here; decode_blob checks the remainder
    // once the folded part is known.
    if (*n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(fault("count exceeds the blob"));
    meta.change_count = static_cast<std::uint32_t>(*n);
    return meta;
}

}  // namespace

std::vector<std::uint8_t> encode_blob(BlobKind kind, const std::vector<Change>& changes) {
    return encode_blob(kind, nullptr, changes);
}

namespace {

// Writes the blob's body after room for its prefix, whose checksum is filled
// in last: a large history is held once, not as a body and a blob.
template <typename Changes>
std::vector<std::uint8_t> write_blob(BlobKind kind, const FoldedState* folded, const Changes& changes) {
    const BlobMeta meta = meta_of(kind, folded, changes);
    // Runs once on the counting writer and once on the real one, so it must write the same both
    // times. If the two passes differed, the reserved size would no longer match what is written.
    const auto body = [&](Writer& w) {
        write_meta(w, meta);
        if (folded) w.folded(*folded);
        for (const auto& each : changes) w.change(change_of(each));
    };
    Writer counted = Writer::counting();
    body(counted);
    Writer w;
    // Four bytes more: a store that keeps the blob after its length frames
    // it where it is.
    w.out().reserve(prefix_len + counted.size() + 4);
    for (std::uint8_t b : magic) w.byte(b);
    // A folded state selects its own format version, even when that state is empty; blobs without
    // one keep the plain version.
    w.byte(folded ? folded_format_version : format_version);
    w.byte(static_cast<std::uint8_t>(kind));
    // Holds the place of the checksum. These zeros do not enter the hash, which covers the bytes
    // after the prefix.
    for (std::size_t i = 0; i < checksum_len; ++i) w.byte(0);
    body(w);
    std::vector<std::uint8_t> out = std::move(w.out());
    const auto hash = hash_of(std::span<const std::uint8_t>(out).subspan(prefix_len));
    // Copies the first 8 of the 32 hash bytes to offset 14 - 8 = 6, where read_prefix looks for
    // them.
    std::copy(hash.begin(), hash.begin() + checksum_len,
              out.begin() + static_cast<std::ptrdiff_t>(prefix_len - checksum_len));
    encoded_total.fetch_add(out.size(), std::memory_order_relaxed);
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_blob(BlobKind kind, const FoldedState* folded, const std::vector<Change>& changes) {
    return write_blob(kind, folded, changes);
}

std::vector<std::uint8_t> encode_blob(BlobKind kind, const FoldedState* folded, std::span<const Change* const> changes) {
    return write_blob(kind, folded, changes);
}

// Reads the front of the body and stops, so the cost does not grow with the number of changes or
// the size of the folded state. The result is what the blob states about itself, with neither
// checksum nor changes compared.
Result<BlobMeta> decode_meta(std::span<const std::uint8_t> blob) {
    auto prefix = read_prefix(blob);
    if (!prefix) return std::unexpected(prefix.error());
    Reader r(prefix->body);
    auto meta = read_meta(r, prefix->kind);
    if (meta) meta->folded = prefix->folded;
    return meta;
}

Result<DecodedBlob> decode_blob(std::span<const std::uint8_t> blob) {
    auto prefix = read_prefix(blob);
    if (!prefix) return std::unexpected(prefix.error());
    // The body is hashed before any of it is parsed, so a damaged blob fails with one clear error
    // instead of whichever field happens to break first.
    auto hash = hash_of(prefix->body);
    if (!std::equal(prefix->checksum.begin(), prefix->checksum.end(), hash.begin()))
        return std::unexpected(fault("checksum mismatch"));
    decoded_total.fetch_add(blob.size(), std::memory_order_relaxed);
    Reader r(prefix->body);
    auto meta = read_meta(r, prefix->kind);
    if (!meta) return std::unexpected(meta.error());
    meta->folded = prefix->folded;
    DecodedBlob out;
    if (prefix->folded) {
        auto folded = r.folded();
        if (!folded) return std::unexpected(folded.error());
        out.folded = std::move(*folded);
    }
    // A change takes at least nine bytes.
    const std::uint32_t folded_changes = out.folded ? out.folded->folded_changes : 0;
    // Both numbers are unsigned, so this test has to come before the subtraction. A count of 12
    // with 9 folded changes leaves 3 to read; a count of 5 with 9 would wrap to a huge number.
    if (meta->change_count < folded_changes) return std::unexpected(fault("count exceeds the blob"));
    const std::uint32_t change_count = meta->change_count - folded_changes;
    // Bounds the reserve call below by the bytes that are really there.
    if (change_count > r.remaining() / 9) return std::unexpected(fault("count exceeds the blob"));
    out.changes.reserve(change_count);
    for (std::uint32_t i = 0; i < change_count; ++i) {
        auto c = r.change();
        if (!c) return std::unexpected(c.error());
        out.changes.push_back(std::move(*c));
    }
    // The changes have to use up the body exactly. Leftover bytes mean that the count and the
    // content disagree, and the blob is refused even though its checksum matched.
    if (!r.at_end()) return std::unexpected(fault("trailing bytes after the changes"));
    out.meta = std::move(*meta);
    return out;
}

}  // namespace velvary::zorbin::crdt::codec

namespace velvary::zorbin::crdt {

// Starts with the letter F and the format version, then a count and the ids in the order given.
// One head with peer 1 and counter 300 becomes F, the version, 1, 1, 0xac, 0x02. The local varint
// has to write the same form as Writer::varint, since decode_frontiers reads it with Reader.
std::vector<std::uint8_t> encode_frontiers(const Frontiers& frontiers) {
    std::vector<std::uint8_t> out{'F', codec::format_version};
    std::uint64_t n = frontiers.size();
    const auto varint = [&](std::uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    };
    varint(n);
    for (auto id : frontiers) {
        varint(id.peer);
        varint(id.counter);
    }
    return out;
}

Result<Frontiers> decode_frontiers(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 'F' || bytes[1] != codec::format_version)
        return std::unexpected(codec::fault("not an encoded version"));
    // Reuse the blob reader's bounds: the same varints, counted against what is left.
    codec::Reader r(bytes.subspan(2));
    auto ids = r.ids();
    if (!ids) return std::unexpected(ids.error());
    if (!r.at_end()) return std::unexpected(codec::fault("trailing bytes after the version"));
    // Sorted and without repeats, so encodings that list the same heads in a different order
    // decode to equal frontiers.
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    return std::move(*ids);
}

Result<BlobMeta> decode_blob_meta(std::span<const std::uint8_t> blob) { return codec::decode_meta(blob); }

std::uint64_t blob_bytes_encoded() { return codec::encoded_total.load(std::memory_order_relaxed); }
std::uint64_t blob_bytes_decoded() { return codec::decoded_total.load(std::memory_order_relaxed); }

}  // namespace velvary::zorbin::crdt
