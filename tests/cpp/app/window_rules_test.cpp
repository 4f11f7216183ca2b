/*
 * Table-driven checks of two rules: which edit actions the context menu offers, given whether the
 * spot is editable and whether text is selected, and how RendererRecovery answers each renderer
 * end by its time. Each recovery case starts from a fresh RendererRecovery and feeds its end times
 * in order, so what the cases exercise is the state carried from one call to the next.
 */
#include <gtest/gtest.h>

#include "app/edit_menu.h"
#include "app/renderer_recovery.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

TEST(EditMenu, OnlyEditingWhereThereIsSomethingToEditOrCopy) {
    using Actions = std::vector<QWebEnginePage::WebAction>;
    // One menu case: where the menu opens, the two flags passed to editMenuActions, and the exact
    // actions expected, in order.
    struct Case {
        const char* where;
        bool editable;
        bool selection;
        Actions actions;
    } cases[] = {
        {"plain page", false, false, {}},
        {"selected text on the page", false, true, {QWebEnginePage::Copy}},
        {"text field", true, false,
         {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste}},
        {"text selected in a field", true, true,
         {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste}},
    };
    // The case's description goes into the failure message, so a mismatch names the case that
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(editMenuActions(c.editable, c.selection), c.actions) << c.where;
    }
}

TEST(RendererRecovery, LoadsAgainAFewTimesWithinTheWindowThenGivesUpForGood) {
    using Step = RendererRecovery::Step;
    using Time = std::chrono::steady_clock::time_point;
    struct Case {
        const char* name;
        // The cases put the window between 299 s and 300 s: with ends at 0, 100 and 200 s, a
        // fourth end at 299 s gives up, while one at 300 s loads again.
        std::vector<std::chrono::seconds> ends;  // since the start
        std::vector<Step> steps;
    } cases[] = {
        {"one end", {10s}, {Step::LoadAgain}},
        {"ends in quick succession",
         {1s, 2s, 3s, 4s, 5s},
         {Step::LoadAgain, Step::LoadAgain, Step::LoadAgain, Step::GiveUp, Step::GiveUp}},
        {"ends spread wider than the window",
         {0s, 120s, 240s, 360s, 480s, 600s},
         {Step::LoadAgain, Step::LoadAgain, Step::LoadAgain, Step::LoadAgain, Step::LoadAgain,
          Step::LoadAgain}},
        {"a fourth end just inside the window",
         {0s, 100s, 200s, 299s},
         {Step::LoadAgain, Step::LoadAgain, Step::LoadAgain, Step::GiveUp}},
        {"a fourth end just past the window",
         {0s, 100s, 200s, 300s},
         {Step::LoadAgain, Step::LoadAgain, Step::LoadAgain, Step::LoadAgain}},
        {"given up, it stays given up however long after",
         {0s, 1s, 2s, 3s, 3600s},
         {Step::LoadAgain, Step::LoadAgain, Step::LoadAgain, Step::GiveUp, Step::GiveUp}},
    };
    for (const auto& c : cases) {
        RendererRecovery recovery;
        std::vector<Step> steps;
        // Time(end) is a steady_clock time point that far from the clock's epoch, so the offsets
        // are exact and the test never waits.
        for (const auto end : c.ends) steps.push_back(recovery.rendererEnded(Time(end)));
        EXPECT_EQ(steps, c.steps) << c.name;
        // gaveUp() must match the last step: it is true exactly when the final answer was GiveUp,
        // which the last case shows still holds an hour later.
        EXPECT_EQ(recovery.gaveUp(), c.steps.back() == Step::GiveUp) << c.name;
    }
}

}  // namespace
}  // namespace hw
