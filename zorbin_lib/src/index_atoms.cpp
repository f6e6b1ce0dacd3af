#include "velvary/zorbin/index_atoms.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "velvary/zorbin/log.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::uint8_t kSep = 0xFF;
constexpr std::uint8_t reference_table = 4;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::size_t next_sep(std::span<const std::uint8_t> key, std::size_t from) {
    for (std::size_t i = from; i < key.size(); ++i)
        if (key[i] == kSep) return i;
    return std::string::npos;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The part from `from` to the next separator (or the end) and where that separator is.
std::pair<std::span<const std::uint8_t>, std::size_t> part(std::span<const std::uint8_t> key, std::size_t from) {
    std::size_t sep = next_sep(key, from);
    return {key.subspan(from, (sep == std::string::npos ? key.size() : sep) - from), sep};
}

std::vector<std::string> value_texts(const Value& value) {
    auto list = value.to_string_list();
    return list ? std::move(*list) : std::vector<std::string>{};
}

}  // namespace

std::vector<IndexAtom> to_indexable_atoms(const Atom& atom) {
    std::vector<std::string> texts = value_texts(atom.value);
    if (texts.empty()) {
        log_event(spdlog::level::trace, "zorbin_lib::atoms",
                  "to_indexable_atoms: no reference strings for property " + atom.property);
        return {};
    }
    log_event(spdlog::level::trace, "zorbin_lib::atoms",
              fmt::format("to_indexable_atoms: found {} reference strings for property {}", texts.size(),
                          atom.property));
    std::vector<IndexAtom> out;
    out.reserve(texts.size());
    for (auto& text : texts) out.push_back(IndexAtom{atom.subject, atom.property, text, text});
    return out;
}

bool is_reference_value(std::string_view text) {
    static constexpr std::string_view prefixes[] = {"http://", "https://", "did:qv:", "zorbin:", "internal:"};
    bool prefixed = false;
    for (auto prefix : prefixes) prefixed = prefixed || text.starts_with(prefix);
    if (!prefixed) return false;
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
    }
    return true;
}

Bytes reference_index_key(const IndexAtom& atom) {
    Bytes out;
    append(out, atom.ref_val);
    out.push_back(kSep);
    Bytes property = shorten_property_url(atom.property);
    out.insert(out.end(), property.begin(), property.end());
    out.push_back(kSep);
    if (atom.sort_val != atom.ref_val) append(out, atom.sort_val);
    out.push_back(kSep);
    append(out, atom.subject.fmt());
    return out;
}

void push_reference_index_op(const IndexAtom& atom, std::vector<StorageOp>& batch) {
    if (is_reference_value(atom.ref_val)) batch.push_back(StorageOp::put(reference_table, reference_index_key(atom), {}));
}

Result<IndexAtom> parse_reference_key(std::span<const std::uint8_t> key) {
    auto [ref, s1] = part(key, 0);
    if (!protocol::is_valid_utf8(ref)) return fail("Can't parse ref_val into string");
    if (s1 == std::string::npos) return fail("Invalid key for prop_val_sub_index");
    auto [property_part, s2] = part(key, s1 + 1);
    auto property = expand_property_key(property_part);
    if (!property) return std::unexpected(property.error());
    if (s2 == std::string::npos) return fail("Invalid key for prop_val_sub_index");
    auto [sort, s3] = part(key, s2 + 1);
    if (!protocol::is_valid_utf8(sort)) return fail("Can't parse sort_val into string");
    if (s3 == std::string::npos) return fail("Invalid key for prop_val_sub_index");
    auto [subject, s4] = part(key, s3 + 1);
    if (!protocol::is_valid_utf8(subject)) return fail("Can't parse subject into string");
    IndexAtom atom{Subject::parse(text_of(subject)), std::move(*property), text_of(ref), text_of(sort)};
    if (atom.sort_val.empty()) atom.sort_val = atom.ref_val;
    return atom;
}

std::optional<Bytes> reference_index_prefix(const Value& value, const std::optional<std::string>& property) {
    std::vector<std::string> texts = value_texts(value);
    if (texts.empty()) return std::nullopt;
    Bytes prefix;
    append(prefix, texts.front());
    prefix.push_back(kSep);
    if (property) {
        Bytes short_property = shorten_property_url(*property);
        prefix.insert(prefix.end(), short_property.begin(), short_property.end());
        prefix.push_back(kSep);
    }
    return prefix;
}

std::vector<Result<IndexAtom>> scan_reference_index(Storelike& store, const Value& value,
                                                    const std::optional<std::string>& property) {
    auto prefix = reference_index_prefix(value, property);
    if (!prefix) return {};
    std::vector<Result<IndexAtom>> out;
    for (auto& item : store.backend().scan_prefix(reference_table, *prefix)) {
        if (!item) {
            out.push_back(std::unexpected(item.error()));
            continue;
        }
        out.push_back(parse_reference_key(item->first));
    }
    return out;
}

}  // namespace velvary::zorbin
