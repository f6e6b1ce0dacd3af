// When a game's `player_data` may go out: only once the store has answered
// for every save it shows, the answer to a refused save as the error instead.
#include <gtest/gtest.h>

#include "velvary/daemon/services/save_acks.hpp"

namespace velvary::daemon {
namespace {

// The two keys share their owner and differ only in the game, so a case can show that a save out
// for one game leaves the other's data alone.
const SaveAcks::Key ann_board{"local:ann", "board"};
const SaveAcks::Key ann_quiz{"local:ann", "quiz"};

// An aggregate, so that cases can list steps as braces: `{Step::answer, ann_board, 1}` leaves
// `stored` at true, a field that only settle steps read.
struct Step {
    // hold: a `player_data` in a burst; answer: the answer to the game's save.
    enum Kind { sent, refused, hold, answer, settle } kind;
    SaveAcks::Key key;
    std::uint64_t revision = 0;
    bool stored = true;
};

// Runs the steps; gives, per step, whether a `player_data` of that revision
// was held (hold steps) or which holds were answered and how (settle steps).
std::vector<std::string> run(const std::vector<Step>& steps) {
    // Each run starts with fresh state, which lets every case count its holds from #1.
    SaveAcks acks;
    std::vector<std::string> out;
    for (const auto& step : steps) {
        switch (step.kind) {
            case Step::sent:
                // Sent and refused steps add no line to the output, so an expected list can be
                // shorter than its steps.
                save_sent(acks, step.key, step.revision);
                break;
            case Step::refused:
                save_refused(acks, step.key, step.revision);
                break;
            case Step::hold:
            case Step::answer: {
                // Hold and answer steps share one path; this flag decides whether a refusal may be
                // taken and is stored with the hold, so that settling can tell the two apart.
                const bool answers = step.kind == Step::answer;
                // Tried before holding, and only for answers: a successful take uses the refusal
                // up. After a refusal of revision 3, two answers for 3 give "error" and then
                // "sent", while a hold step must leave the refusal in place.
                if (answers && take_refused(acks, step.key, step.revision)) {
                    out.push_back("error");
                } else if (shows_unsettled_save(acks, step.key, step.revision)) {
                    // The fourth argument stays empty because the test follows a hold by the
                    // returned number alone, which settling reports again.
                    out.push_back("held #" + std::to_string(hold_text(acks, step.key, step.revision, {}, answers)));
                } else {
                    // Reached when no save still out covers the revision: with 5 out, data at 4
                    // goes at once, and with 4 out, so does data at 6.
                    out.push_back("sent");
                }
                break;
            }
            case Step::settle: {
                // The word stands even when nothing was waiting, so a settle that releases no hold
                // yields a bare "answered".
                std::string line = "answered";
                // One settle can release several holds, in the order they were made: with #1 at
                // revision 1 and #2 at revision 2, settling 2 releases both, settling 1 only the
                // first. `stored` is looked at first; after a failure, `answers_save` splits
                // "lost" from "shown", so an answer and a burst held at revision 4 give "#1 lost
                // #2 shown".
                for (const auto& r : settle_saves(acks, step.key, step.revision, step.stored))
                    line += " #" + std::to_string(r.hold) + (r.stored ? " stored" : r.answers_save ? " lost" : " shown");
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

TEST(SaveAcks, AnswersWaitForTheStoreAndKeepTheirPairApart) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // One entry for each hold, answer or settle step, in step order.
        std::vector<std::string> expected;
    };
    // The refusal cases together fix its lifetime: an answer of the same revision takes it, a
    // burst or an answer of another revision leaves it, and a later save sent to the store drops
    // it.
    const std::vector<Case> cases = {
        {"nothing sent to the store: sent at once (no store, guests)",
         {{Step::answer, ann_board, 1}},
         {"sent"}},
        {"the ack of a save waits for its commit",
         {{Step::sent, ann_board, 1}, {Step::answer, ann_board, 1}, {Step::settle, ann_board, 1, true},
          {Step::hold, ann_board, 1}},
         {"held #1", "answered #1 stored", "sent"}},
        {"another game's data is not held",
         {{Step::sent, ann_board, 1}, {Step::hold, ann_quiz, 3}},
         {"sent"}},
        {"a later save that took a queued one's place answers for both",
         {{Step::sent, ann_board, 1}, {Step::answer, ann_board, 1}, {Step::sent, ann_board, 2},
          {Step::answer, ann_board, 2}, {Step::settle, ann_board, 2, true}},
         {"held #1", "held #2", "answered #1 stored #2 stored"}},
        {"an answer for an older save leaves the newer one's ack held",
         {{Step::sent, ann_board, 1}, {Step::answer, ann_board, 1}, {Step::sent, ann_board, 2},
          {Step::answer, ann_board, 2}, {Step::settle, ann_board, 1, true}, {Step::settle, ann_board, 2, true}},
         {"held #1", "held #2", "answered #1 stored", "answered #2 stored"}},
        {"a lost save is answered as lost; the next save is its own",
         {{Step::sent, ann_board, 1}, {Step::answer, ann_board, 1}, {Step::sent, ann_board, 2},
          {Step::answer, ann_board, 2}, {Step::settle, ann_board, 1, false}, {Step::settle, ann_board, 2, true}},
         {"held #1", "held #2", "answered #1 lost", "answered #2 stored"}},
        {"data shown by a party update while its save is out waits too",
         {{Step::sent, ann_board, 4}, {Step::answer, ann_board, 4}, {Step::hold, ann_board, 4},
          {Step::settle, ann_board, 4, true}},
         {"held #1", "held #2", "answered #1 stored #2 stored"}},
        {"a lost save's data shown by a burst goes as it is: the party keeps it",
         {{Step::sent, ann_board, 4}, {Step::answer, ann_board, 4}, {Step::hold, ann_board, 4},
          {Step::settle, ann_board, 4, false}, {Step::hold, ann_board, 4}},
         {"held #1", "held #2", "answered #1 lost #2 shown", "sent"}},
        {"data moved under a profile is only shown, whatever the store does",
         {{Step::sent, ann_board, 2}, {Step::hold, ann_board, 2}, {Step::settle, ann_board, 2, false}},
         {"held #1", "answered #1 shown"}},
        {"data older than every save still out is not held",
         {{Step::sent, ann_board, 5}, {Step::hold, ann_board, 4}},
         {"sent"}},
        {"a save refused at once gets the error, once; a burst then shows the party's data",
         {{Step::refused, ann_board, 3}, {Step::answer, ann_board, 3}, {Step::answer, ann_board, 3},
          {Step::hold, ann_board, 3}},
         {"error", "sent", "sent"}},
        {"a refusal is for its own save: a burst of it, or a later save, never takes it",
         {{Step::refused, ann_board, 3}, {Step::hold, ann_board, 3}, {Step::answer, ann_board, 4},
          {Step::answer, ann_board, 3}},
         {"sent", "sent", "error"}},
        {"a later save sent to the store drops a refusal nobody answered",
         {{Step::refused, ann_board, 3}, {Step::sent, ann_board, 4}, {Step::answer, ann_board, 4},
          {Step::settle, ann_board, 4, true}, {Step::answer, ann_board, 3}},
         {"held #1", "answered #1 stored", "sent"}},
        {"a higher revision that came from the store while a save is out is not held",
         {{Step::sent, ann_board, 4}, {Step::hold, ann_board, 6}, {Step::settle, ann_board, 4, true}},
         {"sent", "answered"}},
        {"a refusal is not answered by older data",
         {{Step::refused, ann_board, 3}, {Step::answer, ann_board, 2}, {Step::answer, ann_board, 3}},
         {"sent", "error"}},
    };
    for (const auto& c : cases) {
        // All cases share the one check below, so the name in the trace is what tells which of
        // them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps), c.expected);
    }
}

}  // namespace
}  // namespace velvary::daemon
