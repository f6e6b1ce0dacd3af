/*
 * Builds one page of a collection: the members that match a query, with totals and optional
 * aggregates. Settings come first from the properties stored on the collection resource, then from
 * the request's query string, which overrides them. The merged parameters become a store query,
 * and the result is written back as properties of the same resource before a copy is returned. The
 * get hook wraps this work in a task, and the extender at the end ties the hook to the Collection
 * class.
 */
#include "velvary/zorbin/collections.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "velvary/protocol/hex_text.hpp"
#include "velvary/protocol/utf8.hpp"
#include "velvary/zorbin/resources.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/url.hpp"

namespace velvary::zorbin {

namespace {

constexpr std::string_view kTarget = "zorbin_lib::collections";

// Form-encoded (`+` a space), then any byte that starts no UTF-8 sequence as U+FFFD.
std::string form_decode(std::string_view text) { return protocol::lossy_utf8(protocol::percent_decode(text, true)); }

// The texts of the integer reader that the parameters share.
Result<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    // One leading plus is accepted, a minus is not. In a query string a bare plus has already been
    // decoded to a space, so a plus reaches this point only when written as %2B.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return fail("invalid digit found in string");
    }
    std::uint64_t n = 0;
    // The loop goes on after an overflow, so a stray letter further along is still reported as an
    // invalid digit and not as a number too large.
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap. With n at
        // 1844674407370955161, a last digit of 5 gives exactly the maximum, while 6 lowers the
        // bound to 1844674407370955160 and counts as overflow.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else n = n * 10 + d;
    }
    if (overflow) return fail("number too large to fit in target type");
    return n;
}

// Takes the exact lower-case words only; "1", "True" and an empty value are errors.
Result<bool> parse_flag(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::unexpected(ZorbinError::from_parse_bool_error());
}

// A missing property counts as false, but a value of another type is an error.
Result<bool> stored_flag(const Resource& resource, const std::string& property) {
    const Value* value = resource.find(property);
    if (!value) return false;
    if (const bool* b = value->get_if<Value::Kind::Boolean>()) return *b;
    return fail(fmt::format("Value {} is not a Boolean", value->fmt()));
}

std::optional<std::string> stored_text(const Resource& resource, const std::string& property) {
    const Value* value = resource.find(property);
    if (!value) return std::nullopt;
    return value->fmt();
}

// The server part of a subject: scheme, host and port of a web URL, the text
// up to ":/" of an internal one, anything else unchanged.
Subject subject_origin(const Subject& subject) {
    const std::string& text = subject.fmt();
    if (subject.kind() == Subject::Kind::Internal && text.starts_with("internal:")) {
        auto pos = text.find(":/");
        // Keeps the two matched characters, so "internal:/a/b" becomes "internal:/".
        if (pos != std::string::npos) return Subject::parse(std::string_view(text).substr(0, pos + 2));
        return subject;
    }
    if (subject.kind() == Subject::Kind::External) {
        const Url& url = subject.url();
        if ((url.scheme() == "http" || url.scheme() == "https") && url.host()) {
            std::string origin = fmt::format("{}://{}", url.scheme(), *url.host());
            if (url.port()) origin += fmt::format(":{}", *url.port());
            return Subject::parse(origin);
        }
    }
    return subject;
}

std::uint64_t saturating_pages(std::uint64_t total, std::uint64_t page_size) {
    double pages = std::ceil(static_cast<double>(total) / static_cast<double>(page_size));
    // The negated test also catches the NaN of 0 / 0, which gives 0. For 61 items at 30 a page,
    // the quotient of about 2.03 has been rounded up to 3.
    if (!(pages > 0)) return 0;
    // The literal is 2 to the 64th; converting a double that large to a 64-bit integer would be
    // undefined behaviour.
    if (pages >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(pages);
}

// Holds the context until run is called. The context's resource is passed on by reference, so run
// writes the page's properties into it.
class CollectionTask final : public GetHookTask {
public:
    explicit CollectionTask(GetHookContext context) : context_(std::move(context)) {}
    Result<ExtendedResource> run() override {
        if (!context_.store) return fail("No store for the collection request");
        return construct_collection_from_params(*context_.store, context_.request_url, context_.resource,
                                                context_.for_agent);
    }

private:
    GetHookContext context_;
};

}  // namespace

// Splits first and decodes afterwards, so an encoded %26 or %3D stays inside its name or value.
// "a=1&&b" gives a with "1" and b with an empty text; the empty item between them is dropped.
// Order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        if (!item.empty()) {
            auto eq = item.find('=');
            std::string_view name = item.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
            pairs.emplace_back(form_decode(name), form_decode(value));
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
        // last item would be read forever.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

std::string_view request_query(std::string_view url) {
    // The fragment goes first: in "/c#x?page_size=5" the question mark belongs to the fragment,
    // and there is no query.
    auto hash = url.find('#');
    if (hash != std::string_view::npos) url = url.substr(0, hash);
    auto question = url.find('?');
    if (question == std::string_view::npos) return {};
    return url.substr(question + 1);
}

// Changes only the parameters that the query names. Pairs are applied in order, so the last of a
// repeated name wins, and an unknown name is refused. On an error the earlier pairs have already
// been applied, so params must not be used further; construct_collection_from_params drops it.
Result<void> apply_collection_query(CollectionParams& params, std::string_view query) {
    for (auto& [name, value] : form_pairs(query)) {
        if (name == "property") {
            params.property = value;
        } else if (name == "value") {
            params.value = value;
        } else if (name == "drive") {
            params.drive = Subject::parse(value);
        } else if (name == "sort_by") {
            params.sort_by = value;
        } else if (name == "sort_desc" || name == "include_nested" || name == "include_external") {
            auto flag = parse_flag(value);
            if (!flag) return std::unexpected(flag.error());
            (name == "sort_desc" ? params.sort_desc : name == "include_nested" ? params.include_nested
                                                                                : params.include_external) = *flag;
        } else if (name == "page_size" || name == "current_page") {
            auto n = parse_unsigned(value);
            if (!n) return std::unexpected(n.error());
            (name == "page_size" ? params.page_size : params.current_page) = *n;
        } else if (name == "filters") {
            auto parsed = parse_filter_param_json(value);
            if (!parsed) {
                return fail(fmt::format(
                    "Invalid `filters` param (expected JSON array of {{property, value, operator?}}): {}",
                    parsed.error().text()));
            }
            // A later filters parameter replaces the whole list instead of adding to it.
            params.filters.clear();
            for (const auto& f : *parsed) params.filters.push_back(prop_val_from_filter_param(f));
        } else if (name == "aggregation") {
            auto parsed = parse_aggregation_json(value);
            if (!parsed) {
                return fail(fmt::format("Invalid `aggregation` param (expected JSON {{aggregates: [{{property?, "
                                        "function}}], group_by?}}): {}",
                                        parsed.error().text()));
            }
            params.aggregation = std::move(*parsed);
        } else if (name == "expression_filters") {
            auto parsed = parse_expression_filter_json(value);
            if (!parsed) {
                return fail(fmt::format(
                    "Invalid `expression_filters` param (expected JSON array of {{expression, operator?, value}}): {}",
                    parsed.error().text()));
            }
            params.expression_filters = std::move(*parsed);
        } else {
            return fail(fmt::format("Invalid query param: {}", name));
        }
    }
    return {};
}

// Only properties that hold references get special treatment; with no property, or one the store
// cannot give, the text stays as it is. A URL is read against the store's base when there is one.
// The result then passes through normalize_did_subject, even when the text was no URL.
Value normalize_filter_value(Storelike& store, std::string_view text, const std::optional<std::string>& property) {
    Value plain = Value::string(std::string(text));
    if (!property) return plain;
    auto definition = store.get_property(*property);
    if (!definition) return plain;
    auto kind = definition->data_type.kind();
    if (kind != DataType::Kind::ZorbinUrl && kind != DataType::Kind::ResourceArray) return plain;
    std::string normalized(text);
    if (Url::parse(text)) {
        auto base = store.base_url();
        normalized = base ? Subject::parse(text, *base).fmt() : std::string(text);
    }
    return Value::string(normalize_did_subject(normalized));
}

Result<CollectionPage> collect_members(const CollectionParams& params) {
    log_event(spdlog::level::trace, kTarget, "collect_members", {{"subject", params.subject}});
    // Zero is refused here, before the offset check and the page count divide by it.
    if (params.page_size == 0) return fail("Page size must be greater than 0");
    if (!params.store) return fail("No store for the collection request");
    Storelike& store = *params.store;

    Query q;
    q.property = params.property;
    if (params.value) q.value = normalize_filter_value(store, *params.value, params.property);
    q.filters = params.filters;
    // Works on the query's own copy, so params keeps its filters as given. Filters without a
    // property or value, and values that are not strings, pass through unchanged.
    for (auto& f : q.filters) {
        if (!f.property || f.property->empty() || !f.value) continue;
        if (const auto* text = f.value->get_if<Value::Kind::String>()) {
            f.value = normalize_filter_value(store, *text, f.property);
        }
    }
    q.limit = params.page_size;
    q.offset = params.current_page * params.page_size;
    // Dividing back reveals a wrapped product: page 9223372036854775808 at size 2 multiplies to 0,
    // and 0 / 2 is not that page. The offset then becomes the maximum instead of pointing at an
    // early page.
    if (params.page_size != 0 && q.offset / params.page_size != params.current_page) {
        q.offset = std::numeric_limits<std::uint64_t>::max();
    }
    q.sort_by = params.sort_by;
    q.sort_desc = params.sort_desc;
    q.include_external = params.include_external;
    q.include_nested = params.include_nested;
    q.for_agent = params.for_agent;
    q.drive = params.drive;
    q.expression_filters = params.expression_filters;
    q.aggregation = params.aggregation;

    auto result = store.query(q);
    if (!result) return std::unexpected(result.error());

    CollectionPage page;
    page.subject = params.subject;
    page.property = params.property;
    // The page reports the value as asked for, not the normalised form used in the query.
    page.value = params.value;
    page.name = params.name;
    page.sort_by = params.sort_by;
    page.sort_desc = params.sort_desc;
    page.include_nested = params.include_nested;
    page.include_external = params.include_external;
    page.current_page = params.current_page;
    page.page_size = params.page_size;
    page.members = std::move(result->subjects);
    if (params.include_nested) page.members_nested = std::move(result->resources);
    page.total_items = result->count;
    page.total_pages = saturating_pages(page.total_items, params.page_size);
    // Pages count from 0, as the offset shows. Page 0 of an empty collection passes although
    // total_pages is 0; a test with >= would turn an empty collection into an error.
    if (page.current_page > page.total_pages) {
        return fail(fmt::format("Page number out of bounds, got {}, max {}", page.current_page, page.total_pages));
    }
    page.aggregates = std::move(result->aggregates);
    return page;
}

// Edits the resource in place, one property after another, so a failure part of the way leaves the
// earlier ones set.
Result<ExtendedResource> construct_collection_from_params(Storelike& store, std::string_view request_url,
                                                          Resource& resource, const ForAgent& for_agent) {
    log_event(spdlog::level::trace, kTarget, "construct_collection_from_params",
              {{"subject", resource.subject().fmt()}});
    CollectionParams params;
    params.store = &store;
    params.for_agent = for_agent;

    params.property = stored_text(resource, property_url("collection/property"));
    if (const Value* size = resource.find(property_url("collection/pageSize"))) {
        auto n = size->to_int();
        if (!n) return std::unexpected(n.error());
        // A negative stored size falls back to the default. A stored 0 is kept, and
        // collect_members refuses it unless the query string gives another size.
        params.page_size = *n < 0 ? default_collection_page_size : static_cast<std::uint64_t>(*n);
    }
    params.value = stored_text(resource, property_url("collection/value"));
    params.name = stored_text(resource, property_url("name"));
    auto nested = stored_flag(resource, property_url("collection/includeNested"));
    if (!nested) return std::unexpected(nested.error());
    params.include_nested = *nested;
    auto external = stored_flag(resource, property_url("collection/includeExternal"));
    if (!external) return std::unexpected(external.error());
    params.include_external = *external;

    // Noted separately, so that the default further down does not replace a drive named in the
    // request.
    bool drive_given = false;
    for (const auto& pair : form_pairs(request_query(request_url))) drive_given = drive_given || pair.first == "drive";
    // Must follow the reading of the stored properties, or they would overwrite the request's own
    // choices.
    if (auto applied = apply_collection_query(params, request_query(request_url)); !applied) {
        return std::unexpected(applied.error());
    }
    params.subject = resource.subject().fmt();
    // The default drive comes from the collection's own subject, not from the URL of the request.
    if (!drive_given) params.drive = subject_origin(resource.subject());

    auto page = collect_members(params);
    if (!page) return std::unexpected(page.error());

    if (auto r = set_validated(resource, store, property_url("collection/members"),
                                   subjects_from_strings(page->members));
        !r)
        return std::unexpected(r.error());
    if (page->property) {
        if (auto r = set_from_text(resource, store, property_url("collection/property"), *page->property); !r)
            return std::unexpected(r.error());
    }
    if (page->include_nested) {
        if (auto r = set_from_text(resource, store, property_url("collection/includeNested"), "true"); !r)
            return std::unexpected(r.error());
    }
    if (page->include_external) {
        if (auto r = set_from_text(resource, store, property_url("collection/includeExternal"), "true"); !r)
            return std::unexpected(r.error());
    }
    if (page->value) {
        if (auto r = set_from_text(resource, store, property_url("collection/value"), *page->value); !r)
            return std::unexpected(r.error());
    }
    if (page->name) {
        if (auto r = set_from_text(resource, store, property_url("name"), *page->name); !r)
            return std::unexpected(r.error());
    }
    // Stored integers are signed, so a count above 9223372036854775807 is held at that value and
    // cannot turn negative.
    auto as_integer = [](std::uint64_t n) {
        return Value::integer(n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : static_cast<std::int64_t>(n));
    };
    if (auto r = set_validated(resource, store, property_url("collection/totalMembers"),
                                   as_integer(page->total_items));
        !r)
        return std::unexpected(r.error());
    if (!page->aggregates.empty()) {
        if (auto r = resource.set(property_url("collection/aggregates"),
                                  Value::json_value(aggregate_results_json(page->aggregates)));
            !r)
            return std::unexpected(r.error());
    }
    if (auto r = set_validated(resource, store, property_url("isA"),
                                   subjects_from_strings({class_url("Collection")}));
        !r)
        return std::unexpected(r.error());
    if (auto r = set_validated(resource, store, property_url("collection/totalPages"),
                                   as_integer(page->total_pages));
        !r)
        return std::unexpected(r.error());
    if (auto r = set_validated(resource, store, property_url("collection/currentPage"),
                                   as_integer(page->current_page));
        !r)
        return std::unexpected(r.error());
    if (auto r = set_validated(resource, store, property_url("collection/pageSize"), as_integer(page->page_size));
        !r)
        return std::unexpected(r.error());

    // The caller keeps its own resource, so a copy goes out; the nested members are moved, as page
    // is not used again.
    return ExtendedResource{resource.clone(), std::move(page->members_nested)};
}

std::unique_ptr<GetHookTask> collection_get_hook(GetHookContext context) {
    return std::make_unique<CollectionTask>(std::move(context));
}

ClassExtender collection_class_extender() {
    ClassExtender extender;
    extender.name = "collection";
    extender.set_classes({class_url("Collection")});
    // Built once and shared by the extenders returned from here; the state of a request lives in
    // its task, not in the hook.
    static const auto hook = std::make_shared<const GetHook>(collection_get_hook);
    extender.get_hook = hook;
    return extender;
}

}  // namespace velvary::zorbin
