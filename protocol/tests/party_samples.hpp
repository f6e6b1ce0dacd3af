/*
 * Supplies JSON fragments and one large snapshot text for tests to parse or to splice into their
 * own inputs. The small strings are complete JSON values, and the snapshot is joined from them
 * when the program starts, so they must stay defined above it. The same player id recurs in its
 * presence, player, seat, vote and phone parts, so changing that one constant keeps them in step.
 */
#pragma once
// Sample texts shared by the party record tests.

#include <string>

namespace velvary::protocol::testing {

// The JSON quotes are part of the value, so it is spliced in bare; adding quotes around it would
// break the text. Lower case matters, because ids are written back that way and tests use this
// same string as expected output.
inline const std::string id = "\"0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9\"";
// Quoted like `id`. The snapshot gives it to both the active and the warm session.
inline const std::string session_id = "\"aa000000-0000-4000-8000-0000000000bb\"";

// All three fields are filled and stand in the order in which the writer puts them out, so this
// text can serve as expected output as well as input.
inline const std::string sample_app = "{\"name\":\"Dice\",\"android\":\"com.example.dice\",\"download\":\"https://example.com/d.apk\"}";

// A snapshot with all 25 fields present, as written. Readers check no
// invariants, so it holds both a warm session and a warming entry.
inline const std::string full_party_text =
    "{\"onboarding_error\":\"could not start\",\"game_issues\":[{\"game\":\"quiz\",\"kind\":\"closed\"}],"
    "\"presence\":[{\"player_id\":" + id + ",\"state\":\"sleeping\"}],"
    "\"players\":[{\"id\":" + id + ",\"name\":\"Ann\",\"couch\":0}],"
    "\"seats\":[{\"index\":0,\"occupant\":{\"kind\":\"local\",\"player_id\":" + id + "},\"controller\":\"ordinal:0\"}],"
    "\"playlist\":{\"entries\":[{\"game\":\"dice\",\"title\":\"Dice\"},{\"game\":\"quiz\",\"title\":\"Quiz\"}],"
    "\"current\":0,\"queued\":1},"
    "\"active_session\":{\"id\":" + session_id + ",\"game\":\"dice\",\"phase\":\"running\",\"diagnostics\":{\"active_ms\":5,"
    "\"paused_ms\":0,\"rounds_reported\":1}},"
    "\"warm_session\":{\"id\":" + session_id + ",\"game\":\"quiz\",\"phase\":\"ready\",\"diagnostics\":{\"active_ms\":0,"
    "\"paused_ms\":0,\"rounds_reported\":0},\"progress\":100},"
    "\"next_game_index\":0,\"history\":[\"quiz\",\"dice\"],"
    "\"vote\":{\"open\":false,\"positions\":[[" + id + ",\"next_game\"]],\"decided\":\"next_game\"},"
    "\"overlay_open\":true,\"library\":[{\"id\":\"dice\",\"title\":\"Dice\",\"play_with\":\"phone\"}],"
    "\"connected_games\":[\"dice\"],\"warming\":{\"game\":\"quiz\",\"title\":\"Quiz\"},"
    "\"settings\":[{\"game\":\"dice\",\"revision\":1,\"can_undo\":true,\"specs\":[{\"key\":\"fast\",\"label\":\"Fast\","
    "\"kind\":\"toggle\",\"default\":true}],\"values\":{\"fast\":false}}],"
    "\"installs\":[{\"game\":\"quiz\",\"title\":\"Quiz\",\"state\":\"downloading\",\"percent\":40}],"
    "\"now_playing\":{\"title\":\"Song\",\"playing\":true,\"source\":\"player.exe\"},"
    "\"phones\":[" + id + "],"
    "\"companions\":[{\"game\":\"dice\",\"entry\":\"index.html\",\"root\":\"C:\\\\games\\\\dice\",\"app\":" + sample_app + "}],"
    "\"commands\":[{\"game\":\"dice\",\"description\":\"Say a number\",\"examples\":[\"roll 3\"],\"mcp\":\"C:\\\\t\\\\m.json\"}],"
    "\"actions\":[{\"game\":\"dice\",\"actions\":[{\"key\":\"reroll\",\"label\":\"Reroll\",\"description\":\"Again\","
    "\"confirm\":true}]}],"
    "\"update_ready\":\"1.4.0\",\"lobbies\":[{\"id\":\"lobby\",\"title\":\"Lobby\",\"current\":true},"
    "{\"id\":\"arcade\",\"title\":\"Arcade\"}],"
    "\"activity\":[{\"id\":7,\"at\":1700000000,\"kind\":\"game_started\",\"text\":\"Dice started\",\"game\":\"dice\"}]}";


}  // namespace velvary::protocol::testing
