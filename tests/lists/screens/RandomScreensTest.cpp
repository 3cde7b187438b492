// Random sequences of refreshes, load-mores, deletions and pulls over real lists, with the screens
// going on and off the window: strict mode throws on any inconsistent batch, and after every step
// each screen in the window shows exactly its list's rows.
#include <random>

#include "ListScreensTestSupport.h"
#include "lists/NQCompoundFetchedResultsController.h"

namespace rh::test {
namespace {

// Each of 25 seeds builds one plain list and a compound of two more, then puts a table and a grid
// over the plain list and another pair over the compound. Eighty random steps follow; each changes
// a list, pulls a screen, toggles a view or lets time pass. After a step the test runs a turn,
// lays out the views still in the window and compares them with their lists. A probe hides the
// screen's concrete type behind closures, so tables and grids go through the same loop. All
// choices come from one generator, so adding or reordering a draw changes every later step of a
// seed.
struct ScreenProbe {
    std::string name;
    std::shared_ptr<ViewController> controller;
    ListView* view = nullptr;
    std::function<std::string(const UITestDriver&)> mismatch;
    // Pulls to refresh (nullptr when the screen's list would refresh off the main thread).
    std::function<void()> pull;
};

class RandomScreensTest : public UIKitTest {
protected:
    std::mt19937 rng_;
    // Gives 0 to n - 1. An empty range also gives 0, without a draw, so callers check for
    // emptiness before they index with the result.
    size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }

    // Gives 0 to 8 rows with ids from r0 to r11. Ids are drawn with replacement: successive
    // batches overlap, and one batch may hold the same id twice.
    NQObjectArray randomRows() {
        NQObjectArray rows;
        const size_t n = below(9);
        for (size_t i = 0; i < n; ++i) rows.push_back(itemRow("r" + std::to_string(below(12)), int(below(3))));
        return rows;
    }
    std::shared_ptr<ScriptedArrayList> arrayList() {
        auto list = std::make_shared<ScriptedArrayList>();
        list->compareById = true;
        list->nextRefresh = randomRows();
        return list;
    }
    // `canPull` also decides whether the screen refreshes on its first load. The skip flag is set
    // before the view is first asked for here.
    template <class Screen>
    ScreenProbe newerProbe(std::string name, std::shared_ptr<NQBaseFetchedResultsController> list, bool canPull) {
        auto screen = std::make_shared<Screen>();
        screen->setShouldSkipRefreshOnFirstLoad(!canPull);
        screen->setFetchedResultsController(list);
        window_->addSubview(screen->view());
        // The raw list view pointer relies on the controller stored beside it to keep the screen
        // alive.
        ScreenProbe probe{std::move(name), screen, &screen->listView(), {}, {}};
        probe.mismatch = [screen, list](const UITestDriver& d) { return visibleRowsMismatch(screen->listView(), d, *list); };
        if (canPull) probe.pull = [screen] { screen->pullToRefreshHandler(); };
        return probe;
    }
    // One random step on one of the lists or screens.
    void step(std::vector<std::shared_ptr<ScriptedArrayList>>& lists, std::vector<ScreenProbe>& screens,
              std::string& trace) {
        auto& list = lists[below(lists.size())];
        // Values 5 and 6 both reach the default, so waiting is twice as likely as any other
        // action.
        switch (below(7)) {
            case 0:
                list->nextRefresh = randomRows();
                if (below(6) == 0) list->failure = Error::cancelled();
                trace += "refresh ";
                list->refreshWithCompletion({});
                break;
            case 1:
                list->nextMore = randomRows();
                list->merge = below(2) == 0;
                trace += "more ";
                list->loadMoreWithCompletion({});
                break;
            case 2: {
                NQObjectArray shown = list->fetchedObjects();
                // Nothing to delete: the step ends here, since index 0 of an empty array would be
                // out of bounds.
                if (shown.empty()) break;
                NQObjectArray gone{shown[below(shown.size())]};
                // The second pick may repeat the first, and must when one row is shown, so
                // deletions with duplicates are covered too.
                if (below(2)) gone.push_back(shown[below(shown.size())]);
                trace += "delete ";
                list->deleteObjects(gone);
                break;
            }
            case 3: {
                auto& probe = screens[below(screens.size())];
                if (!probe.pull) break;
                // Traced before the call, so that if the pull throws, the failure message already
                // names it.
                trace += "pull(" + probe.name + ") ";
                list->nextRefresh = randomRows();
                probe.pull();
                break;
            }
            case 4: {
                auto& probe = screens[below(screens.size())];
                auto view = probe.controller->view();
                if (view->window()) {
                    // The probe's controller keeps the screen alive while its view is out of the
                    // window, so a later step can put it back.
                    view->removeFromSuperview();
                    trace += "off(" + probe.name + ") ";
                } else {
                    window_->addSubview(view);
                    trace += "on(" + probe.name + ") ";
                }
                break;
            }
            default:
                // Advances by 0 to 0.35: a draw of 7 gives 7 * 0.05.
                advance(0.05 * double(below(8)));
                trace += "wait ";
                break;
        }
    }
};

TEST_F(RandomScreensTest, TheScreensAlwaysShowTheirListsRows) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        rng_.seed(seed);
        window_ = std::make_shared<Window>();
        window_->makeKeyAndVisible();
        // The driver holds a raw pointer to the window, so it is rebuilt whenever the window is
        // replaced.
        driver_ = UITestDriver(window_.get());

        auto plain = arrayList();
        auto first = arrayList(), second = arrayList();
        auto stack = NQCompoundFetchedResultsController::initWithFetchedResultsControllers({first, second});
        std::vector<std::shared_ptr<ScriptedArrayList>> lists{plain, first, second};
        std::vector<ScreenProbe> screens;
        screens.push_back(newerProbe<RowTable>("table", plain, true));
        screens.push_back(newerProbe<RowGrid>("grid on a copy", plain->syncedFetchedResultsController(), true));
        // The stack refreshes on its queue's threads: its screens are driven through its members
        // only (no refresh on load, no pulls).
        screens.push_back(newerProbe<RowTable>("stack table", stack, false));
        screens.push_back(newerProbe<RowGrid>("stack grid on a copy", stack->syncedFetchedResultsController(), false));
        runTurn();

        std::string trace;
        for (int i = 0; i < 80; ++i) {
            ASSERT_NO_THROW(step(lists, screens, trace)) << trace;
            runTurn();
            for (auto& probe : screens) {
                // Screens off the window are not compared here; they are checked once they return,
                // at the latest after the last step.
                if (!probe.view->window()) continue;
                probe.view->layoutIfNeeded();
                ASSERT_EQ(probe.mismatch(driver_), "") << probe.name << " after: " << trace;
            }
        }
        // Longer than any single random wait. Then every screen goes back on the window, so
        // changes made while it was off must show as well.
        advance(1);
        for (auto& probe : screens) {
            if (!probe.view->window()) window_->addSubview(probe.controller->view());
            probe.view->layoutIfNeeded();
            EXPECT_EQ(probe.mismatch(driver_), "") << probe.name << " after: " << trace;
        }
    }
}

}  // namespace
}  // namespace rh::test
