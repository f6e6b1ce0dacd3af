// Every variant of both families, built from its declaration with each
// combination of its optional and defaulted fields present or absent, written,
// and read back from the written text, from the array form and from an object
// with its keys in another order. The same declarations give the refusals
// every body must show: a repeated key, a missing required key, too few and
// too many elements.

#include "messages_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

using namespace velvary::protocol;
namespace json = velvary::json;

namespace {

// ---------------------------------------------------------------- sample values

// Sample<Kind>::make(seed): a value of the kind that differs from the
// value-initialised one, so that a present field is told from an absent one.
template <class K>
struct Sample;

// Declared ahead because Sample<kind::Record<R>> and Sample<kind::Tagged<V>> call it, while its
// definition further down uses Sample in turn. The default mask has every bit set, so a call
// without one gives every field a sample.
template <DeclaredRecord R>
R sample_record(unsigned seed, std::uint64_t present = ~std::uint64_t{0});

template <>
struct Sample<kind::Bool> {
    // The seed is ignored: false is the value-initialised bool, so true is the one value that can
    // mark a field as present.
    static bool make(unsigned) { return true; }
};
template <>
struct Sample<kind::U8> {
    // Stays within 248 to 255, so it is never 0 and sits at the top of the range; seed 10 gives
    // 253.
    static std::uint8_t make(unsigned seed) { return static_cast<std::uint8_t>(255 - seed % 8); }
};
template <>
struct Sample<kind::U16> {
    static std::uint16_t make(unsigned seed) { return static_cast<std::uint16_t>(65535 - seed % 16); }
};
template <>
struct Sample<kind::U32> {
    static std::uint32_t make(unsigned seed) { return 4294967295u - seed % 16; }
};
template <>
struct Sample<kind::U64> {
    // These values lie above the signed 64-bit range and none of them is exactly a double, so a
    // detour through either type would change them and break the round trip.
    static std::uint64_t make(unsigned seed) { return 18446744073709551615ull - seed % 16; }
};
template <>
struct Sample<kind::Index> {
    static std::uint64_t make(unsigned seed) { return 18446744073709551615ull - seed % 16; }
};
template <>
struct Sample<kind::I16> {
    // Runs from -32768 to -32753. The remainder is cast to int so that the sum is done in signed
    // arithmetic.
    static std::int16_t make(unsigned seed) { return static_cast<std::int16_t>(-32768 + static_cast<int>(seed % 16)); }
};
template <>
struct Sample<kind::I64> {
    // The minimum is spelled as a subtraction because 9223372036854775808 does not fit in a signed
    // 64-bit literal, and the minus sign applies only after the literal is read.
    static std::int64_t make(unsigned seed) { return -9223372036854775807ll - 1 + static_cast<std::int64_t>(seed % 16); }
};
template <>
struct Sample<kind::F64> {
    // The fraction is .5 for every seed, which a double holds exactly, so the value can be
    // compared with == after the round trip.
    static double make(unsigned seed) { return 2.5 + seed; }
};
template <>
struct Sample<kind::String> {
    // Quotes, a backslash, control characters and non-ASCII text all survive.
    static std::string make(unsigned seed) { return "s" + std::to_string(seed) + " \"q\" \\ \n\x01 \xc3\xa9"; }
};
template <>
struct Sample<kind::SharedString> {
    static SharedText make(unsigned seed) { return Sample<kind::String>::make(seed); }
};
template <>
struct Sample<kind::UuidText> {
    static json::Uuid make(unsigned seed) {
        json::Uuid id;
        // Fills a0, a1 and so on, then the last byte takes the low eight bits of the seed. Seed 5
        // gives a0a1a2a3-a4a5-a6a7-a8a9-aaabacadae05; the other bytes keep the value apart from a
        // blank id even when the seed is 0.
        for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
        id.bytes[15] = static_cast<std::uint8_t>(seed);
        return id;
    }
};
template <>
struct Sample<kind::Any> {
    static Value make(unsigned seed) {
        // Keys stand out of alphabetical order at both levels, and the numbers include a negative
        // zero and the largest unsigned 64-bit integer.
        const std::string text = R"({"z":[1,-2,2.5,-0.0,null,true,"\u00e9",)" + std::to_string(seed) +
                                 R"(],"a":{"c":"x","b":{}},"m":18446744073709551615})";
        // The parse result is dereferenced unchecked, since the text is fixed apart from the
        // digits of the seed. A mistake made while editing the literal would surface here and not
        // as a test failure.
        return json::sort_keys(*json::parse(text));
    }
};
template <>
struct Sample<kind::WholeNumber> {
    // Gives 3 to 6, never the 0 of a value-initialised member.
    static std::uint64_t make(unsigned seed) { return 3 + seed % 4; }
};
template <>
struct Sample<kind::SettingValueKind> {
    // The remainder picks the type, so three neighbouring seeds cover a boolean, a negative
    // integer and a string. The string holds a digit on purpose: it must come back as text and not
    // as the number 1.
    static SettingValue make(unsigned seed) {
        switch (seed % 3) {
            case 0:
                return true;
            case 1:
                return std::int64_t{-7};
            default:
                return std::string("1");
        }
    }
};
template <class K>
struct Sample<kind::List<K>> {
    // Two elements, so that order and separators are exercised and the list never equals the empty
    // default.
    static typename kind::List<K>::type make(unsigned seed) { return {Sample<K>::make(seed), Sample<K>::make(seed + 1)}; }
};
template <class K>
struct Sample<kind::Optional<K>> {
    // The optional is always filled; the none case arises when sample_record skips the whole
    // field.
    static typename kind::Optional<K>::type make(unsigned seed) { return Sample<K>::make(seed); }
};
template <class Key, class K>
struct Sample<kind::Map<Key, K>> {
    static typename kind::Map<Key, K>::type make(unsigned seed) {
        typename kind::Map<Key, K>::type map;
        // The pair with the later key goes in first, and keys and values are crossed: the key of
        // seed + 1 gets the value of seed. The key kind must give different keys for neighbouring
        // seeds to yield two pairs.
        map.emplace(Sample<Key>::make(seed + 1), Sample<K>::make(seed));
        map.emplace(Sample<Key>::make(seed), Sample<K>::make(seed + 1));
        return map;
    }
};
template <class K, std::size_t N>
struct Sample<kind::FixedArray<K, N>> {
    static typename kind::FixedArray<K, N>::type make(unsigned seed) {
        typename kind::FixedArray<K, N>::type out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = Sample<K>::make(seed + static_cast<unsigned>(i));
        return out;
    }
};
template <class A, class B>
struct Sample<kind::Pair<A, B>> {
    static typename kind::Pair<A, B>::type make(unsigned seed) { return {Sample<A>::make(seed), Sample<B>::make(seed + 1)}; }
};
template <UnitEnum E>
struct Sample<kind::Enum<E>> {
    static E make(unsigned seed) {
        // Never returns enumerator 0 when there is a choice, since a value-initialised enum equals
        // it. With four names the results are 1, 2 and 3, and seed 5 gives 1 + 5 % 3 = 3. The cast
        // relies on enumerators numbered from 0 in the order of the names. A single name has to
        // use 0, which also avoids a remainder by zero.
        constexpr std::size_t n = EnumOf<E>::names.size();
        return static_cast<E>(n == 1 ? 0 : 1 + seed % (n - 1));
    }
};
template <DeclaredRecord R>
struct Sample<kind::Record<R>> {
    // No mask is passed on, so a nested record has all its fields given; only the fields of the
    // message body itself go through the combinations.
    static R make(unsigned seed) { return sample_record<R>(seed); }
};
// The seed picks the variant, so nested tagged values vary between combinations.
template <TaggedRecord V>
struct Sample<kind::Tagged<V>> {
    static V make(unsigned seed) {
        constexpr std::size_t n = std::variant_size_v<V>;
        V out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((seed % n == I
                        ? (out = V(std::in_place_index<I>, sample_record<std::variant_alternative_t<I, V>>(seed)), true)
                        : false) ||
                   ...);
        }(std::make_index_sequence<n>{});
        return out;
    }
};

// Wider than may_end_early: `profile` of set_player_profile, for one, may be missing from an
// object but not from the end of an array.
bool loose(Read read) { return read != Read::required; }

// Required fields always get a sample; bit i of `present` decides the i-th
// field that may be left out.
template <DeclaredRecord R>
R sample_record(unsigned seed, std::uint64_t present) {
    R record{};
    unsigned position = 0;
    unsigned loose_seen = 0;
    for_each_field<R>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        bool given = true;
        // The mask moves on only at loose fields. With three of them, a mask of 2 gives the second
        // and leaves the first and third value-initialised. The shift must stay below 64, which
        // bounds the number of loose fields in a record.
        if (loose(f.read)) given = (present >> loose_seen++) & 1;
        if (given) record.*f.member = Sample<typename F::kind>::make(seed + position);
        // Counts skipped fields too, so a field's sample depends on the seed and its place but not
        // on which other fields are present.
        ++position;
    });
    return record;
}

// The exponent for the number of combinations, so it must count by the same test that
// sample_record uses to consume mask bits.
template <DeclaredRecord R>
std::size_t loose_count() {
    std::size_t n = 0;
    for_each_field<R>([&](const auto& f) { n += loose(f.read) ? 1 : 0; });
    return n;
}

// ---------------------------------------------------------------- the forms of one body

struct Entry {
    std::string key;
    std::string value;  // as the field's kind writes it
    Read read;
    bool absent;  // equal to the value-initialised member
};

// Flattens a body into key and value text in declaration order. The text builders below work on
// these entries alone, so tests can drop, reorder or repeat fields without touching the typed
// body.
template <DeclaredRecord Body>
std::vector<Entry> entries_of(const Body& body) {
    static const Body blank{};
    (void)blank;  // unused by bodies without fields
    std::vector<Entry> out;
    for_each_field<Body>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        // An entry pairs one key with one value, which would not describe a flattened field.
        static_assert(!F::flattened, "message bodies have no flattened fields");
        std::string value;
        F::kind::write(value, body.*f.member);
        // Absence is judged by comparison with the blank body, so it is only as good as the
        // samples: one equal to the default would count as absent.
        out.push_back({std::string(f.key), std::move(value), f.read, body.*f.member == blank.*f.member});
    });
    return out;
}

// A field that may be missing from the end of an array: it has a default.
bool may_end_early(Read read) { return read == Read::optional || read == Read::defaulted; }

// The result includes the surrounding quotes, so callers add none.
std::string json_text(std::string_view text) {
    std::string out;
    json::write_escaped_json_string(out, text);
    return out;
}

// Keys are not written here, so position alone carries the meaning. `count` leaves out trailing
// fields and must not exceed the number of entries; 0 gives an array with just the tag.
std::string array_text(std::string_view tag, const std::vector<Entry>& entries, std::size_t count) {
    std::string out = "[" + json_text(tag);
    for (std::size_t i = 0; i < count; ++i) out += "," + entries[i].value;
    return out + "]";
}

// Keys in reverse order behind an unknown key; optional fields given as null
// when none, defaulted fields left out when they hold their default.
std::string shuffled_object_text(std::string_view tag, const std::vector<Entry>& entries) {
    // The unknown value is nested and contains the string "type", so a reader has to skip it whole
    // without taking it for the tag. The real tag comes last, after every field has gone past.
    std::string out = R"({"unknown_key":[{"deep":[1,{"x":null}]},"type"])";
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->read == Read::defaulted && it->absent) continue;
        out += "," + json_text(it->key) + ":" + it->value;
    }
    return out + R"(,"type":)" + json_text(tag) + "}";
}

// `extra` goes in just before the closing brace and must bring its own leading comma.
std::string object_text(std::string_view tag, const std::vector<Entry>& entries, std::string_view extra = "") {
    std::string out = R"({"type":)" + json_text(tag);
    for (const auto& e : entries) out += "," + json_text(e.key) + ":" + e.value;
    return out + std::string(extra) + "}";
}

// Wording for an array that is too short; in_sequence_text has the one for an array that is too
// long. Only 1 takes the singular, so 0 reads "0 elements".
std::string with_elements_text(std::string_view expecting, std::size_t n) {
    return std::string(expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string in_sequence_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Turns both outcomes into one string, so a single comparison covers them and a failure shows the
// wrong error or the message that was wrongly accepted.
template <class Message>
std::string error_or_written(const Result<Message>& message, std::string (*write)(const Message&)) {
    if (!message) return "error: " + message.error().text();
    return write(*message);
}

// The wire keys and their order per tag, every field given.
using KeyTable = std::map<std::string_view, std::vector<std::string_view>>;

// Written out by hand as a check independent of the declarations, from which entries_of takes its
// own order. A tag left out here is skipped by the key comparison, while a tag the family does not
// know fails the test.
const KeyTable client_keys{
    {"join_party", {"name", "seat", "color", "avatar", "library"}},
    {"join_phone_player", {"name", "color", "avatar"}},
    {"leave_party", {"player_id"}},
    {"rename_player", {"player_id", "name"}},
    {"set_player_skin_color", {"player_id", "skin_color"}},
    {"set_player_color", {"player_id", "color"}},
    {"set_player_avatar", {"player_id", "avatar"}},
    {"set_player_profile", {"player_id", "profile"}},
    {"set_couch_position", {"player_id", "position"}},
    {"set_phones", {"players"}},
    {"assign_seat", {"seat", "occupant"}},
    {"swap_seats", {"a", "b"}},
    {"bind_controller", {"player_id", "controller"}},
    {"controller_input", {"session", "controller"}},
    {"rumble", {"session", "seat", "weak", "strong", "ms"}},
    {"controller_frame", {"controllers"}},
    {"set_playlist", {"entries"}},
    {"move_playlist_entry", {"expected", "from", "to"}},
    {"remove_playlist_entry", {"expected", "index"}},
    {"play_next", {"game"}},
    {"queue_next", {"game"}},
    {"queue_game", {"game", "first"}},
    {"vote", {"player_id", "option"}},
    {"media_control", {"action"}},
    {"declare_settings", {"settings"}},
    {"set_setting", {"game", "key", "value"}},
    {"set_player_setting", {"game", "player_id", "key", "value"}},
    {"control_settings", {"game", "session", "expected_revision", "player_id", "action", "values"}},
    {"declare_companion", {"root", "entry", "app"}},
    {"companion_message", {"game", "player_id", "data"}},
    {"companion_presence", {"game", "player_id", "connected"}},
    {"declare_actions", {"actions"}},
    {"trigger_action", {"game", "player_id", "key"}},
    {"declare_commands", {"description", "examples", "mcp"}},
    {"game_command", {"game", "player_id", "id", "text"}},
    {"command_result", {"id", "ok", "message"}},
    {"save_player_data", {"player_id", "data", "expected_revision"}},
    {"player_store_drives", {"url", "drives"}},
    {"playtests", {"playtests"}},
};

// Some tags occur in both families with different keys: `companion_presence` has `game` only in
// the client table, `command_result` only in this one. `prepare` has no row, so its keys are
// checked against its declaration only.
const KeyTable server_keys{
    {"controller_frame", {"controllers"}},
    {"settings_accepted", {"game", "session", "revision"}},
    {"setting_changed", {"game", "key", "value"}},
    {"player_settings", {"game", "player_id", "values"}},
    {"companion_message", {"game", "player_id", "data"}},
    {"companion_presence", {"player_id", "connected"}},
    {"action_triggered", {"key", "player_id"}},
    {"game_command", {"game", "player_id", "id", "text"}},
    {"command_result", {"game", "id", "ok", "message"}},
    {"player_data", {"game", "player_id", "data", "revision"}},
};

// Text that is no object yields one marker key, which then shows up in the failed comparison.
std::vector<std::string> keys_of(const std::string& written) {
    std::vector<std::string> keys;
    auto value = json::parse(written);
    if (!value || !value->is_object()) return {"<not an object>"};
    for (const auto& member : value->as_object()) keys.push_back(member.first);
    return keys;
}

// ---------------------------------------------------------------- one variant

template <class Message, std::size_t I>
void check_variant(Result<Message> (*parse)(std::string_view), std::string (*write)(const Message&),
                   const KeyTable& table) {
    using Body = std::variant_alternative_t<I, Message>;
    const std::string_view tag = MessageFamily<Message>::tags[I];
    // Three loose fields make 8 combinations and so 32 runs; each further loose field doubles the
    // work.
    const std::size_t combinations = std::size_t{1} << loose_count<Body>();
    SCOPED_TRACE(std::string(tag));

    // Four seeds per combination, so that every variant of a nested tagged value turns up.
    for (std::size_t run = 0; run < 4 * combinations; ++run) {
        // Run 13 has mask 3, which gives the first two loose fields, and seed 13. The four seeds
        // of a combination are consecutive, which covers nested tagged values of up to four
        // variants.
        const std::size_t present = run / 4;
        const Message message(std::in_place_index<I>, sample_record<Body>(static_cast<unsigned>(run), present));
        const std::string written = write(message);
        SCOPED_TRACE("combination " + std::to_string(present) + ": " + written);

        auto back = parse(written);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_TRUE(*back == message);

        // `type` first, then a run of the fields in declaration order, every
        // required one among them.
        const auto keys = keys_of(written);
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.front(), "type");
        const auto entries = entries_of(std::get<I>(message));
        // Walks both lists in step. If join_party writes only name and avatar, `next` passes over
        // seat and color, which must not be required, stops at avatar, and the loop after this one
        // checks library.
        std::size_t next = 0;
        for (std::size_t k = 1; k < keys.size(); ++k) {
            while (next < entries.size() && entries[next].key != keys[k]) {
                EXPECT_NE(entries[next].read, Read::required) << "required field not written: " << entries[next].key;
                ++next;
            }
            ASSERT_LT(next, entries.size()) << "key out of order or unknown: " << keys[k];
            ++next;
        }
        for (; next < entries.size(); ++next)
            EXPECT_NE(entries[next].read, Read::required) << "required field not written: " << entries[next].key;

        // Array form: every element, then with the trailing fields that have a
        // default dropped while they hold it.
        EXPECT_EQ(error_or_written(parse(array_text(tag, entries, entries.size())), write), written);
        // Only a trailing run can go: a join_party with just name and color keeps null for seat
        // and shrinks from 5 elements to 3.
        std::size_t shortest = entries.size();
        while (shortest > 0 && entries[shortest - 1].absent && may_end_early(entries[shortest - 1].read)) --shortest;
        EXPECT_EQ(error_or_written(parse(array_text(tag, entries, shortest)), write), written);

        // Object form in another key order, with an unknown key and nulls for none.
        EXPECT_EQ(error_or_written(parse(shuffled_object_text(tag, entries)), write), written);
    }

    // The refusals, from a body with every field given.
    const Message full(std::in_place_index<I>, sample_record<Body>(0));
    const auto entries = entries_of(std::get<I>(full));
    const std::size_t n = entries.size();

    // Needs the body with everything given, because fields left at their default may be missing
    // from the written text.
    if (auto it = table.find(tag); it != table.end()) {
        std::vector<std::string> expected_keys{"type"};
        for (auto key : it->second) expected_keys.emplace_back(key);
        EXPECT_EQ(keys_of(write(full)), expected_keys);
    }

    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("field " + entries[i].key);
        // The second occurrence is refused before its value is read.
        EXPECT_EQ(error_or_written(parse(object_text(tag, entries, "," + json_text(entries[i].key) + ":{\"no\":1}")), write),
                  "error: duplicate field `" + entries[i].key + "`");
        if (entries[i].read == Read::required) {
            // A copy, so that the next round starts from the complete list again.
            auto without = entries;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            EXPECT_EQ(error_or_written(parse(object_text(tag, without)), write),
                      "error: missing field `" + entries[i].key + "`");
        }
    }
    // An array that ends early fails at the first field from there on that
    // has no default, counting its position; with none left it reads.
    for (std::size_t length = 0; length < n; ++length) {
        // For controller_input with no elements, `session` is passed over and the error reports
        // length 1, the place of `controller`.
        std::size_t needed = length;
        while (needed < n && may_end_early(entries[needed].read)) ++needed;
        if (needed == n) continue;
        SCOPED_TRACE("elements " + std::to_string(length));
        EXPECT_EQ(error_or_written(parse(array_text(tag, entries, length)), write),
                  "error: invalid length " + std::to_string(needed) + ", expected " +
                      with_elements_text(RecordOf<Body>::expecting, n));
    }
    // The extra element goes in before the closing bracket. The tag is not counted, so a body of
    // five fields reports length 6.
    auto surplus = array_text(tag, entries, n);
    surplus.insert(surplus.size() - 1, ",null");
    EXPECT_EQ(error_or_written(parse(surplus), write),
              "error: invalid length " + std::to_string(n + 1) + ", expected " + in_sequence_text(n));
}

template <class Message>
void check_every_variant(Result<Message> (*parse)(std::string_view), std::string (*write)(const Message&),
                         const KeyTable& table) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (check_variant<Message, I>(parse, write, table), ...);
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
    // Without this reverse check, a misspelt tag in the table would never be looked up and its row
    // would go untested.
    for (const auto& entry : table) {
        bool known = false;
        for (auto t : MessageFamily<Message>::tags) known = known || t == entry.first;
        EXPECT_TRUE(known) << entry.first;
    }
}

}  // namespace

TEST(GeneratedMessages, EveryClientVariantInEveryCombination) {
    check_every_variant<ClientMessage>(parse_client_message, client_message_to_json, client_keys);
}

TEST(GeneratedMessages, EveryServerVariantInEveryCombination) {
    check_every_variant<ServerMessage>(parse_server_message, server_message_to_json, server_keys);
}
