// velvary-save-bench: what a save of one player record costs as its history grows.
//
//   velvary-save-bench [--sizes 1024,4096] [--prior 1,100,1000] [--window N] [--brief]
//
// One player store in a temporary directory (its own agent, drive and record
// index, as the daemon opens it), one record of one owner and game saved over
// and over through upsert_player_game, each save a new value of the given size
// (random letters and digits, as a game's saved JSON text) and the next
// revision, each flushed as the store task flushes it. For each count of
// prior saves the figure is the median time of the next `window` saves, with
// the work they did: bytes the document codec wrote and read and bytes
// compressed for the store file, per save. File growth per save is the store
// file's size after the last save less its size after the first 100 (so the
// file's first pages and the genesis are left out), over the saves between,
// against the saved value's size; the store is closed at both points, so its
// write-ahead log is in the file (and the saves after the 100th follow a
// restart, which is where the cost used to stay high). Last, the store is
// opened again and the record read: its state alone (what a save reads), then
// its whole history (what a fork behind that state reads); and once more, the
// hub's pull of the record served (what a sync pass sends of it).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "velvary/store/hub_sync.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/store/records.hpp"
#include "velvary/store/store_db.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/db/store_codec.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/values.hpp"

#include "../common/temp_dir.hpp"

namespace velvary::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::size_t> sizes{1024, 4096};
    std::vector<int> prior{1, 100, 1000};
    int window = 20;
    bool brief = false;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "velvary-save-bench: %s\nusage: velvary-save-bench [--sizes 1024,4096] [--prior 1,100,1000] "
                 "[--window N] [--brief]\n",
                 why.c_str());
    std::exit(2);
}

std::vector<long> numbers(const std::string& text) {
    std::vector<long> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long v = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v < 0 || v > 1'000'000) usage("bad number: " + item);
        out.push_back(v);
    }
    if (out.empty()) usage("an empty list");
    return out;
}

Options read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--brief") {
            o.brief = true;
        } else if (a == "--sizes" && i + 1 < argc) {
            o.sizes.clear();
            for (long v : numbers(argv[++i])) {
                if (v < 16 || v > 65536) usage("a size is 16 to 65536 bytes");
                o.sizes.push_back(static_cast<std::size_t>(v));
            }
        } else if (a == "--prior" && i + 1 < argc) {
            o.prior.clear();
            for (long v : numbers(argv[++i])) o.prior.push_back(static_cast<int>(v));
        } else if (a == "--window" && i + 1 < argc) {
            auto v = numbers(argv[++i]);
            if (v.size() != 1 || v[0] < 1) usage("bad window");
            o.window = static_cast<int>(v[0]);
        } else {
            usage("unknown argument " + a);
        }
    }
    if (o.brief) {
        // Past the point where a record's history is folded, and no further.
        o.sizes = {1024};
        o.prior = {1, 12};
        o.window = 2;
    }
    std::sort(o.prior.begin(), o.prior.end());
    return o;
}


std::uintmax_t size_of(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string random_text(std::mt19937_64& rng, std::size_t bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out = "\"";
    while (out.size() + 1 < bytes) out.push_back(alphabet[rng() % alphabet.size()]);
    return out + "\"";
}

std::uint64_t work_done() {
    return zorbin::crdt::blob_bytes_encoded() + zorbin::crdt::blob_bytes_decoded() + zorbin::db::deflated_bytes();
}

std::string num(double v) {
    if (v >= 100) return fmt::format("{:.0f}", v);
    if (v >= 10) return fmt::format("{:.1f}", v);
    return fmt::format("{:.2f}", v);
}

struct Window {
    double median_ms = 0;
    double work_bytes = 0;
};

void run_size(const Options& o, std::size_t bytes) {
    TempDir dir;
    store::OpenStoreOptions open;
    open.durable_flush = false;
    std::optional<store::PlayerStore> st;
    const auto reopen = [&] {
        st.reset();
        auto opened = store::open_store_db(dir.path(), open);
        if (!opened) throw std::runtime_error("open the store: " + opened.error());
        st.emplace(std::move(*opened));
    };
    reopen();
    const fs::path file = dir.path() / std::string(store::store_file_name);

    std::mt19937_64 rng(bytes);
    std::uint64_t revision = 0;
    std::vector<double> times;
    std::vector<std::uint64_t> work;
    const auto save = [&] {
        store::PropertyValues values;
        values.emplace_back(store::data_property(), zorbin::Value::string(random_text(rng, bytes)));
        values.emplace_back(store::data_revision_property(), zorbin::Value::integer(static_cast<std::int64_t>(++revision)));
        const auto w = work_done();
        const auto start = Clock::now();
        auto saved = store::upsert_player_game(std::move(values), *st, "local:bench", "bench-game");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        work.push_back(work_done() - w);
        if (!saved) throw std::runtime_error("save: " + saved.error());

    };
    // The record's creation is a save of its own (the genesis); the windows follow it.
    save();
    std::vector<Window> windows;
    const int growth_from = std::min(100, o.prior.back());
    std::uintmax_t size_from = 0;
    for (int prior : o.prior) {
        while (static_cast<int>(times.size()) < prior) {
            save();
            // Closed, the store folds its write-ahead log into the file; opened
            // again, it goes on from what it stored.
            if (static_cast<int>(times.size()) == growth_from) {
                st.reset();
                size_from = size_of(file);
                reopen();
            }
        }
        std::vector<double> slice;
        std::uint64_t w = 0;
        for (int i = 0; i < o.window; ++i) {
            save();
            slice.push_back(times.back());
            w += work.back();
        }
        std::sort(slice.begin(), slice.end());
        windows.push_back(Window{slice[slice.size() / 2], static_cast<double>(w) / o.window});
    }
    st.reset();
    const int saves_between = static_cast<int>(times.size()) - growth_from;
    const double growth = saves_between > 0 ? (static_cast<double>(size_of(file)) - size_from) / saves_between : 0;

    // Opening the record afresh: its state alone, as a save reads it, and
    // then its whole history, as a fork behind the state reads it.
    reopen();
    const std::string subject = st->record_index.begin()->second;
    const auto open_start = Clock::now();
    auto record = st->db->get_resource(zorbin::Subject::parse(subject));
    const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
    if (!record || !record->crdt_doc()) throw std::runtime_error("the record does not read back");
    const auto whole_start = Clock::now();
    const auto whole = zorbin::export_crdt_snapshot(*record->crdt_doc());
    const double whole_ms = std::chrono::duration<double, std::milli>(Clock::now() - whole_start).count();
    const auto meta = zorbin::crdt::decode_blob_meta(whole);
    const std::uint32_t changes = meta ? meta->change_count : 0;

    // Serving the hub's pull of the record, in a store opened afresh (nothing
    // of it read yet): the record with its whole history, read for it alone.
    reopen();
    const auto serve_start = Clock::now();
    const auto served = store::pull_entries(*st->db, {subject}, {subject});
    const double serve_ms = std::chrono::duration<double, std::milli>(Clock::now() - serve_start).count();
    if (served.size() != 1) throw std::runtime_error("the pull is not served");
    const auto served_meta = zorbin::crdt::decode_blob_meta(served.front().data);
    if (!served_meta || served_meta->folded || served_meta->change_count != changes)
        throw std::runtime_error("the pull is not served with the whole history");
    st.reset();

    std::printf(" record of %zu bytes\n", bytes);
    std::printf("  %-14s %12s %16s %10s\n", "prior saves", "ms a save", "work a save (B)", "vs first");
    for (std::size_t i = 0; i < windows.size(); ++i) {
        std::printf("  %-14d %12s %16s %9sx\n", o.prior[i], num(windows[i].median_ms).c_str(),
                    num(windows[i].work_bytes).c_str(),
                    num(windows[0].median_ms > 0 ? windows[i].median_ms / windows[0].median_ms : 0).c_str());
    }
    std::printf("  file growth per save over the last %d saves: %s bytes, %sx the value\n", saves_between,
                num(growth).c_str(), num(growth / static_cast<double>(bytes)).c_str());
    std::printf("  opening the record (%u changes): %s ms; its whole history (%zu bytes): %s ms more\n", changes,
                num(open_ms).c_str(), whole.size(), num(whole_ms).c_str());
    std::printf("  serving a pull of the record: %s ms, %zu bytes\n", num(serve_ms).c_str(), served.front().data.size());
}

}  // namespace
}  // namespace velvary::bench

int main(int argc, char** argv) {
    using namespace velvary::bench;
    const Options o = read_options(argc, argv);
    spdlog::set_level(spdlog::level::warn);
    // The bench store holds no class definitions, so every save warns that it
    // cannot check the record's class: only errors are shown.
    velvary::zorbin::set_log_sink([](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
        if (level >= spdlog::level::err)
            std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                         static_cast<int>(line.size()), line.data());
    });
    std::printf("velvary-save-bench: one record saved again and again; median of %d saves a figure\n", o.window);
    try {
        for (std::size_t bytes : o.sizes) run_size(o, bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velvary-save-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
