// The older screens over real older lists and the loopback double: the in-memory list (and a
// synced copy of it) and two fetch-backed lists over the server-data store, through random
// sequences of refreshes, load-mores, deletions and pulls, with the screens going on and off the
// window. Strict mode throws on any inconsistent batch; after every step each screen in the window
// shows exactly its list's rows.
#include <random>

#include "ListScreensTestSupport.h"
#include "lists/OlderListsTestSupport.h"

namespace rh::test {
namespace {

// Text for a row, used both as the screens' label and as the expected value in
// visibleRowsMismatch, so the two sides agree on what a row looks like. A negative id gives an
// empty string.
std::string userLabel(const NQObject& row) {
    const int64_t id = olderUserId(row);
    return id < 0 ? std::string() : std::to_string(id);
}

class OlderListScreensServerTest : public OlderListServerTest {
protected:
    std::mt19937 rng_;
    // A random index from 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the
    // largest size_t; the result is then 0, which is no valid index into an empty container.
    size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }
    // Ids for one scripted page: up to seven draws from 1 to 15, with repeats dropped, so draws of
    // 3, 9, 3 give {3, 9}. The page can be empty, and the small range makes successive pages
    // overlap.
    std::vector<int64_t> randomIds() {
        std::vector<int64_t> ids;
        for (size_t i = 0, n = below(8); i < n; ++i) {
            const int64_t id = int64_t(1 + below(15));
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return ids;
    }
};

TEST_F(OlderListScreensServerTest, RandomSequencesKeepTheScreensEqualToTheirLists) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Reseeding makes a round depend on its seed alone, so the seed in the trace is enough to
        // repeat it.
        rng_.seed(seed);
        auto window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        UITestDriver driver(window.get());

        auto answered = std::make_shared<AnsweredUsersList>();
        auto image = RHOnceFetchResultsController::imageFetchResultsController(answered);
        // An older list has one delegate: each screen gets a list of its own; the two fetch-backed
        // lists read the same store, so a page one of them brings reaches both.
        auto stored = std::make_shared<StoredUsersList>();
        auto storedToo = std::make_shared<StoredUsersList>();
        struct Probe {
            std::string name;
            std::shared_ptr<ViewController> controller;
            ListView* view;
            std::shared_ptr<RHFetchResultsController> list;
            std::function<void()> pull;
        };
        std::vector<Probe> probes;
        const auto addTable = [&](std::string name, std::shared_ptr<RHFetchResultsController> list) {
            auto table = std::make_shared<OlderRowTable>();
            table->label = userLabel;
            table->shouldInitWithInfiniteScroll = true;
            table->setFetchedResultsController(list);
            window->addSubview(table->view());
            // The probe shares ownership of the table, which keeps the raw view pointer usable
            // while the screen is off the window.
            probes.push_back({std::move(name), table, table->tableView().get(), list, [table] { table->pullToRefreshHandler(); }});
        };
        const auto addGrid = [&](std::string name, std::shared_ptr<RHFetchResultsController> list) {
            auto grid = std::make_shared<OlderRowGrid>();
            grid->label = userLabel;
            grid->initialParams();
            // Without this the grid would refresh on load, before any step has scripted an answer.
            grid->notPreload = true;
            grid->setFetchedResultsController(list);
            window->addSubview(grid->view());
            probes.push_back({std::move(name), grid, grid->collectionView().get(), list, [grid] { grid->pullToRefreshHandler(); }});
        };
        addTable("table", answered);
        addGrid("grid on the copy", image);
        addTable("stored table", stored);
        addGrid("stored grid", storedToo);

        std::string trace;
        for (int i = 0; i < 18; ++i) {
            auto& probe = probes[below(probes.size())];
            const bool storedList = probe.list == stored || probe.list == storedToo;
            // Five equally likely steps; the value 4 falls to the default, which moves the screen
            // on or off the window.
            switch (below(5)) {
                case 0:
                    script(randomIds());
                    trace += "refresh(" + probe.name + ") ";
                    refresh(*probe.list);
                    break;
                case 1:
                    script(randomIds());
                    trace += "more(" + probe.name + ") ";
                    loadMore(*probe.list);
                    break;
                case 2: {
                    // Only the in-memory list is deleted from. Picking the grid on the copy also
                    // deletes from the original, so the change has to travel through the copy to
                    // reach that grid.
                    if (storedList) break;
                    NQObjectArray shown = answered->fetchedObjects();
                    if (shown.empty()) break;
                    trace += "delete ";
                    answered->deleteObject(shown[below(shown.size())]);
                    break;
                }
                case 3: {
                    script(randomIds());
                    trace += "pull(" + probe.name + ") ";
                    // Counted before the pull, so the wait ends only when the pull itself has sent
                    // a request; the drain then leaves time for its answer.
                    const size_t before = requestsTo();
                    probe.pull();
                    ASSERT_TRUE(waitFor([&] { return requestsTo() > before; }));
                    drain(0.1);
                    break;
                }
                default: {
                    auto view = probe.controller->view();
                    if (view->window()) {
                        view->removeFromSuperview();
                        trace += "off(" + probe.name + ") ";
                    } else {
                        window->addSubview(view);
                        trace += "on(" + probe.name + ") ";
                    }
                    break;
                }
            }
            for (auto& p : probes) {
                // A screen off the window may lag behind its list, so it is compared only once it
                // is back.
                if (!p.view->window()) continue;
                p.view->layoutIfNeeded();
                // Stops the test at the first mismatch, so the trace ends with the step that
                // caused it.
                ASSERT_EQ(visibleRowsMismatch(*p.view, driver, *p.list, userLabel), "") << p.name << " after: " << trace;
            }
        }
        // Screens still off the window are put back, so changes they received while away are
        // checked too. EXPECT lets every screen report.
        for (auto& p : probes) {
            if (!p.view->window()) window->addSubview(p.controller->view());
            p.view->layoutIfNeeded();
            EXPECT_EQ(visibleRowsMismatch(*p.view, driver, *p.list, userLabel), "") << p.name << " after: " << trace;
        }
    }
}

}  // namespace
}  // namespace rh::test
