// A feed's body as the catalogue refresh judges it: the document, the
// hosted checks, and the playtest form checks that keep each game's
// directories inside the install directory.
#include "fuzz_support.hpp"

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/catalog_refresh.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/installer/playtest.hpp"

using namespace velvary;

// Reads a published catalogue, runs the refresh check twice for the same answer, and tests what an
// accepted document must hold. The games are then walked whether or not that check passed, and
// those without a form problem must yield paths that stay in their own directories.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto published = catalog::PublishedCatalog::read_json(fuzz::as_text(data, size));
    if (!published) return 0;
    const auto checked = installer::check_published_catalog(*published);
    if (checked) {
        fuzz::check(published->schema == 1, "a document of another schema passed");
        fuzz::check(published->revision.size() == 64, "a short revision passed", published->revision);
    }
    fuzz::check(installer::check_published_catalog(*published) == checked, "the check is not repeatable");
    const std::filesystem::path root = "/install";
    for (const auto& game : published->games) {
        // A value here means a problem was found, so such a game is left out.
        if (installer::playtest_form_problem(game)) continue;
        const auto* download = game.download_for(installer::install_platform);
        // Has to come before the directory is built, which dereferences the pointer.
        fuzz::check(download != nullptr, "a build without a Windows download passed");
        const auto dir = installer::game_version_dir(installer::playtest_root(root), game.id, *download);
        // The directory must sit exactly two levels below the playtest root: root/a/v passes,
        // while root/a/b/v has root/a as its grandparent and fails.
        fuzz::check(dir.parent_path().parent_path() == installer::playtest_root(root), "a build's directory left its area",
                    dir.string());
        if (auto entry = installer::entry_path(dir, *download)) {
            // Normalizing comes first, because dir/a/../../x would otherwise give a relative path
            // that begins with "a" and look contained.
            const auto relative = entry->lexically_normal().lexically_relative(dir);
            fuzz::check(!relative.empty() && *relative.begin() != "..", "an entry file left its directory", entry->string());
        }
    }
    return 0;
}
