#include "velvary/daemon/devices/music_rules.hpp"

#include <gtest/gtest.h>

namespace velvary::daemon {
namespace {

using platform::MediaReading;

MusicReading music(std::string title, std::string artist, std::string source, bool playing) {
    return MediaReading{std::move(title), std::move(artist), std::move(source), playing};
}

TEST(MusicWatcher, ReportsOnlyChanges) {
    struct Step {
        std::string_view name;
        MusicReading reading;
        std::optional<MusicReading> reported;
    };
    const Step steps[] = {
        {"silence at start", std::nullopt, std::nullopt},
        {"paused elsewhere while nothing shown", music("Song", "Band", "app.a", false), std::nullopt},
        {"music starts", music("Song", "Band", "app.a", true), music("Song", "Band", "app.a", true)},
        {"same again", music("Song", "Band", "app.a", true), std::nullopt},
        {"paused in the app shown", music("Song", "Band", "app.a", false), music("Song", "Band", "app.a", false)},
        {"paused in another app", music("Other", "", "app.b", false), MusicReading{}},
        {"stays silent", music("Other", "", "app.b", false), std::nullopt},
        {"plays again", music("Song", "Band", "app.a", true), music("Song", "Band", "app.a", true)},
        {"only the artist differs", music("Song", "Band II", "app.a", true), music("Song", "Band II", "app.a", true)},
        {"another app plays", music("Song", "Band II", "app.b", true), music("Song", "Band II", "app.b", true)},
        {"query failed", std::nullopt, MusicReading{}},
        {"back after the failure", music("Song", "Band II", "app.b", true), music("Song", "Band II", "app.b", true)},
    };
    MusicWatcher watcher;
    for (const Step& s : steps) {
        EXPECT_EQ(watcher.step(s.reading), s.reported) << s.name;
    }
    EXPECT_EQ(watcher.last(), music("Song", "Band II", "app.b", true));
}

}  // namespace
}  // namespace velvary::daemon
