/*
 * Implements the ownership, lookup, equality and key sorting of a JSON tree whose arrays and
 * objects hold their children by value. Destruction, copying, comparison and sorting walk the tree
 * with a heap-allocated work list, so nesting depth does not consume the call stack. Move
 * assignment and the copy constructor both lean on the destructor's flattening or on shallow
 * copies to keep that property. Objects are ordered member lists that may repeat a key, and both
 * lookup and sorting let the last one win.
 */
#include "velvary/protocol/json.hpp"

#include <algorithm>

namespace velvary::json {

namespace {

// True only for a non-empty container. Scalars and empty containers return false, so callers
// handle them on the spot instead of queuing them.
bool has_children(const Value& v) {
    if (v.is_array()) return !v.as_array().empty();
    if (v.is_object()) return !v.as_object().empty();
    return false;
}

// Moves the children of a container out into `pending` and leaves it empty.
void take_children(Value& v, std::vector<Value>& pending) {
    if (v.is_array()) {
        auto& a = v.as_array();
        for (auto& child : a) {
            // Leaves stay behind for clear() to destroy; their destructor returns at once, so that
            // adds no depth.
            if (has_children(child)) pending.push_back(std::move(child));
        }
        a.clear();
    } else if (v.is_object()) {
        auto& o = v.as_object();
        for (auto& member : o) {
            if (has_children(member.second)) pending.push_back(std::move(member.second));
        }
        o.clear();
    }
}

// A copy of `v` whose containers hold null placeholders (keys copied).
Value shallow_copy(const Value& v) {
    if (v.is_array()) return Value(Array(v.as_array().size()));
    if (v.is_object()) {
        Object o;
        o.reserve(v.as_object().size());
        for (const auto& member : v.as_object()) o.emplace_back(member.first, Value());
        return Value(std::move(o));
    }
    Value out;
    out.data = v.data;  // scalar alternatives only: no recursion
    return out;
}

}  // namespace

// Non-negative input is stored as unsigned, so 5 becomes a uint64 and -5 stays an int64. Equality
// compares kinds first, so one number must not end up under two of them.
Value::Value(std::int64_t i) {
    if (i >= 0) {
        data = static_cast<std::uint64_t>(i);
    } else {
        data = i;
    }
}

Value::~Value() {
    // Deep trees are flattened into a work list so destruction never recurses
    // more than one level.
    if (!has_children(*this)) return;
    std::vector<Value> pending;
    take_children(*this, pending);
    while (!pending.empty()) {
        // The move empties the slot before pop_back destroys it. After take_children, v is an
        // empty container too, so its own destructor stops at the first check.
        Value v = std::move(pending.back());
        pending.pop_back();
        take_children(v, pending);
    }
}

// Copies level by level: each destination container gets its full size first, then its
// placeholders are overwritten in place. Nothing is resized afterwards, so the queued pointers
// stay valid.
Value::Value(const Value& other) : data(Null{}) {
    *this = shallow_copy(other);
    if (!has_children(other)) return;
    std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
    while (!work.empty()) {
        auto [src, dst] = work.back();
        work.pop_back();
        if (src->is_array()) {
            const auto& s = src->as_array();
            auto& d = dst->as_array();
            for (std::size_t i = 0; i < s.size(); ++i) {
                d[i] = shallow_copy(s[i]);
                if (has_children(s[i])) work.emplace_back(&s[i], &d[i]);
            }
        } else {
            const auto& s = src->as_object();
            auto& d = dst->as_object();
            for (std::size_t i = 0; i < s.size(); ++i) {
                d[i].second = shallow_copy(s[i].second);
                if (has_children(s[i].second)) work.emplace_back(&s[i].second, &d[i].second);
            }
        }
    }
}

Value::Value(Value&& other) noexcept : data(std::move(other.data)) {}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The full copy is made before the old tree is released, so assigning a node's own
        // descendant to it works.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (!has_children(*this)) {
        // Nothing of this tree can hold `other`.
        data = std::move(other.data);
        return *this;
    }
    {
        // `other` may live inside this tree: take it out before the old tree
        // goes, and let the old tree go through the flattening destructor.
        Storage incoming = std::move(other.data);
        Value old;
        // The swap leaves this node null, so the next assignment has no old tree to destroy; old
        // releases it when the block ends.
        old.data.swap(data);
        data = std::move(incoming);
    }
    return *this;
}

// Scans backwards so the last repeated key wins: {"a":1,"a":2} yields 2. The result points into
// this tree, and is null for a non-object or a missing key.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& o = as_object();
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

// Kinds must match, so unsigned 1 differs from floating 1.0. Member order counts as well:
// {"a":1,"b":2} and {"b":2,"a":1} are unequal unless both go through sort_keys first. A NaN makes
// its tree unequal even to itself.
bool operator==(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case Kind::null: break;
            case Kind::boolean:
                if (x->as_bool() != y->as_bool()) return false;
                break;
            case Kind::unsigned_int:
                if (x->as_u64() != y->as_u64()) return false;
                break;
            case Kind::signed_int:
                if (x->as_i64() != y->as_i64()) return false;
                break;
            case Kind::floating:
                if (x->as_f64() != y->as_f64()) return false;
                break;
            case Kind::string:
                if (x->as_string() != y->as_string()) return false;
                break;
            case Kind::array: {
                const auto& xa = x->as_array();
                const auto& ya = y->as_array();
                if (xa.size() != ya.size()) return false;
                for (std::size_t i = 0; i < xa.size(); ++i) work.emplace_back(&xa[i], &ya[i]);
                break;
            }
            case Kind::object: {
                const auto& xo = x->as_object();
                const auto& yo = y->as_object();
                if (xo.size() != yo.size()) return false;
                for (std::size_t i = 0; i < xo.size(); ++i) {
                    if (xo[i].first != yo[i].first) return false;
                    work.emplace_back(&xo[i].second, &yo[i].second);
                }
                break;
            }
        }
    }
    return true;
}

Value sort_keys(Value value) {
    std::vector<Value*> work{&value};
    while (!work.empty()) {
        Value* v = work.back();
        work.pop_back();
        if (v->is_array()) {
            for (auto& child : v->as_array()) {
                if (has_children(child)) work.push_back(&child);
            }
        } else if (v->is_object()) {
            auto& o = v->as_object();
            // Stable sort keeps repeated keys in text order; the last of each
            // run is the one that stays.
            std::stable_sort(o.begin(), o.end(),
                             [](const Member& x, const Member& y) { return x.first < y.first; });
            std::size_t kept = 0;
            for (std::size_t i = 0; i < o.size(); ++i) {
                // For sorted keys a, a, b, index 0 is skipped, index 1 moves to slot 0 and index 2
                // to slot 1; kept ends at 2 and one member is erased.
                if (i + 1 < o.size() && o[i + 1].first == o[i].first) continue;
                if (kept != i) o[kept] = std::move(o[i]);
                ++kept;
            }
            o.erase(o.begin() + static_cast<std::ptrdiff_t>(kept), o.end());
            // Child pointers are taken only after sorting and erasing, since both move members
            // around.
            for (auto& member : o) {
                if (has_children(member.second)) work.push_back(&member.second);
            }
        }
    }
    return value;
}

}  // namespace velvary::json
