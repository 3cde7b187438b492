#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/ui/Control.h"

namespace rh::test {
namespace {

class ViewTest : public UIKitTest {};

TEST_F(ViewTest, FrameIsTheBoundingBoxOfTheTransformedBounds) {
    auto v = std::make_shared<View>(Rect(10, 20, 100, 50));
    EXPECT_EQ(v->center(), (Point{60, 45}));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    v->setTransform(AffineTransform::rotation(M_PI / 2));
    Rect f = v->frame();
    EXPECT_NEAR(f.width(), 50, 1e-9);
    EXPECT_NEAR(f.height(), 100, 1e-9);
    EXPECT_NEAR(f.midX(), 60, 1e-9);
    // Setting the frame under a transform moves the centre and keeps the bounds.
    v->setFrame(Rect(0, 0, 10, 10));
    EXPECT_EQ(v->center(), (Point{5, 5}));
    EXPECT_EQ(v->bounds().size, (Size{100, 50}));
    v->setTransform(AffineTransform::identity());
    v->setBounds(Rect(5, 5, 40, 40));
    EXPECT_EQ(v->frame(), Rect(-15, -15, 40, 40));
}

TEST_F(ViewTest, AViewAndItsLayerShareOneGeometryAndALayerKeptAfterItsViewKeepsIt) {
    auto v = std::make_shared<View>(Rect(10, 20, 100, 50));
    Layer& layer = v->layer();
    // Set through either, read through both.
    layer.setPosition({70, 40});
    EXPECT_EQ(v->frame(), Rect(20, 15, 100, 50));
    v->setAlpha(0.5);
    v->setHidden(true);
    v->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(layer.opacity(), 0.5);
    EXPECT_TRUE(layer.isHidden());
    EXPECT_EQ(layer.frame(), Rect(-30, -10, 200, 100));
    ASSERT_TRUE(layer.setValueForKeyPath("transform", AffineTransform::identity()));
    EXPECT_TRUE(v->transform().isIdentity());
    EXPECT_EQ(v->frame(), Rect(20, 15, 100, 50));
    std::shared_ptr<Layer> kept = v->layerPtr();
    v->setBounds(Rect(5, 5, 40, 30));
    v.reset();
    // The view is gone; its layer answers with the geometry it last had and still takes changes.
    EXPECT_EQ(kept->delegateView(), nullptr);
    EXPECT_EQ(kept->position(), (Point{70, 40}));
    EXPECT_EQ(kept->bounds(), Rect(5, 5, 40, 30));
    EXPECT_EQ(kept->opacity(), 0.5);
    EXPECT_TRUE(kept->isHidden());
    EXPECT_EQ(kept->frame(), Rect(50, 25, 40, 30));
    kept->setTransform(AffineTransform::scale(0.5, 0.5));
    EXPECT_EQ(kept->frame(), Rect(60, 32.5, 20, 15));
    kept->setFrame(Rect(0, 0, 10, 10));
    EXPECT_EQ(kept->position(), (Point{5, 5}));
    EXPECT_EQ(kept->bounds().size, (Size{40, 30}));

    // A layer made before its view (a kind with a layer of its own) brings what was set on it; the
    // view's frame gives the position and bounds.
    struct OwnLayerView : View {
        OwnLayerView(Rect frame, std::shared_ptr<Layer> layer) : View(frame, std::move(layer)) {}
    };
    auto shape = ShapeLayer::make();
    shape->setOpacity(0.25);
    shape->setTransform(AffineTransform::rotation(M_PI));
    shape->setPosition({1, 2});
    auto own = std::make_shared<OwnLayerView>(Rect(0, 0, 30, 30), shape);
    EXPECT_EQ(own->alpha(), 0.25);
    EXPECT_FALSE(own->transform().isIdentity());
    EXPECT_EQ(own->center(), (Point{15, 15}));
    EXPECT_EQ(shape->position(), (Point{15, 15}));
}

TEST_F(ViewTest, ConvertsPointsThroughBoundsOriginsAndTransforms) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto a = std::make_shared<View>(Rect(100, 100, 100, 100));
    auto b = std::make_shared<View>(Rect(10, 10, 20, 20));
    root->addSubview(a);
    a->addSubview(b);
    EXPECT_EQ(b->convertPointToView({0, 0}, root.get()), (Point{110, 110}));
    a->setBounds(Rect(0, 50, 100, 100));  // scrolled down by 50
    EXPECT_EQ(b->convertPointToView({0, 0}, root.get()), (Point{110, 60}));
    EXPECT_EQ(root->convertPointToView({110, 60}, b.get()), (Point{0, 0}));
    a->setBounds(Rect(0, 0, 100, 100));
    a->setTransform(AffineTransform::scale(2, 2));
    Point p = b->convertPointToView({0, 0}, root.get());
    EXPECT_NEAR(p.x, 70, 1e-9);  // centre 150 + 2 * (10 - 50)
    Point back = b->convertPointFromView(p, root.get());
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
}

TEST_F(ViewTest, SubviewOrderOperations) {
    auto root = std::make_shared<View>();
    auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubviewAtIndex(c, 0);
    auto order = [&] {
        std::string s;
        for (auto& v : root->subviews()) s += v == a ? "a" : v == b ? "b" : "c";
        return s;
    };
    EXPECT_EQ(order(), "cab");
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(order(), "abc");
    root->sendSubviewToBack(b.get());
    EXPECT_EQ(order(), "bac");
    root->insertSubviewAboveSubview(b, a.get());
    EXPECT_EQ(order(), "abc");
    root->insertSubviewBelowSubview(c, a.get());
    EXPECT_EQ(order(), "cab");
    auto other = std::make_shared<View>();
    other->addSubview(a);  // moves
    EXPECT_EQ(order(), "cb");
    EXPECT_EQ(a->superview(), other.get());
    b->removeFromSuperview();
    EXPECT_EQ(order(), "c");
    EXPECT_EQ(b->superview(), nullptr);
}

// A subview taken out from anywhere in the list leaves the others in their order and owned by
// their superview; the one taken out lives on only in the hands of its other owners.
TEST_F(ViewTest, ASubviewRemovedFromAnyPlaceLeavesTheOthersInOrder) {
    struct Case {
        size_t count, removed;
        std::string after;
    };
    for (const Case& c : std::vector<Case>{{5, 0, "1234"}, {5, 2, "0134"}, {5, 4, "0123"}, {2, 0, "1"}, {1, 0, ""}}) {
        SCOPED_TRACE(std::to_string(c.count) + " subviews, taking out " + std::to_string(c.removed));
        auto root = std::make_shared<View>();
        std::vector<std::shared_ptr<View>> subs;
        for (size_t i = 0; i < c.count; ++i) {
            subs.push_back(std::make_shared<View>());
            subs.back()->setTag(int(i));
            root->addSubview(subs.back());
        }
        std::weak_ptr<View> gone = subs[c.removed];
        subs[c.removed]->removeFromSuperview();
        std::string order;
        for (auto& v : root->subviews()) order += std::to_string(v->tag());
        EXPECT_EQ(order, c.after);
        EXPECT_EQ(subs[c.removed]->superview(), nullptr);
        EXPECT_EQ(gone.use_count(), 1) << "held by the test alone";
        subs[c.removed].reset();
        EXPECT_TRUE(gone.expired());
        for (size_t i = 0; i < c.count; ++i)
            if (i != c.removed) {
                EXPECT_EQ(subs[i]->superview(), root.get());
                EXPECT_EQ(subs[i].use_count(), 2) << "the test and the superview";
            }
        // Added again on top, after the removals moved the list.
        auto top = std::make_shared<View>();
        top->setTag(9);
        root->addSubview(top);
        EXPECT_EQ(root->subviews().back(), top);
        EXPECT_EQ(root->subviews().size(), c.count);
    }
}

// The subviews' order under every kind of edit, checked against a vector edited the same way,
// including edits after runs of removals at the front (which leave spent slots the list later
// reuses or drops): insertions at every place, reorders, exchanges, moves within the superview and
// from another one. Each removed view is freed with its last owner; a copy of the list is its own.
TEST_F(ViewTest, SubviewsKeepTheirOrderThroughEveryEditAfterRemovalsAtTheFront) {
    auto root = std::make_shared<View>();
    auto other = std::make_shared<View>();
    std::vector<std::shared_ptr<View>> model;
    int nextTag = 0;
    auto make = [&] {
        auto v = std::make_shared<View>();
        v->setTag(nextTag++);
        return v;
    };
    auto order = [](const auto& list) {
        std::string out;
        for (const auto& v : list) out += std::to_string(v->tag()) + ",";
        return out;
    };
    std::mt19937 random(7);
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Runs of removals at the front and additions on top, as a scrolling list makes them,
        // with every other edit among them.
        const int kind = step % 40 < 20 ? int(random() % 2) : int(random() % 9);
        const size_t n = model.size();
        switch (kind) {
            case 0:  // on top
                model.push_back(make());
                root->addSubview(model.back());
                break;
            case 1:  // the first goes
                if (n == 0) break;
                {
                    std::weak_ptr<View> gone = model.front();
                    model.front()->removeFromSuperview();
                    model.erase(model.begin());
                    EXPECT_TRUE(gone.expired()) << "freed with its last owner";
                }
                break;
            case 2: {  // any one goes
                if (n == 0) break;
                size_t i = random() % n;
                model[i]->removeFromSuperview();
                model.erase(model.begin() + long(i));
                break;
            }
            case 3: {  // in at any place, the front included
                size_t i = random() % (n + 1);
                auto v = make();
                root->insertSubviewAtIndex(v, i);
                model.insert(model.begin() + long(i), v);
                break;
            }
            case 4: {  // below or above a sibling
                if (n == 0) break;
                size_t i = random() % n;
                auto v = make();
                bool above = random() % 2;
                if (above)
                    root->insertSubviewAboveSubview(v, model[i].get());
                else
                    root->insertSubviewBelowSubview(v, model[i].get());
                model.insert(model.begin() + long(i + (above ? 1 : 0)), v);
                break;
            }
            case 5: {  // to the front or the back
                if (n == 0) break;
                size_t i = random() % n;
                auto v = model[i];
                model.erase(model.begin() + long(i));
                if (random() % 2) {
                    root->bringSubviewToFront(v.get());
                    model.push_back(v);
                } else {
                    root->sendSubviewToBack(v.get());
                    model.insert(model.begin(), v);
                }
                break;
            }
            case 6: {  // two exchanged
                if (n == 0) break;
                size_t a = random() % n, b = random() % n;
                root->exchangeSubviewAtIndexWithSubviewAtIndex(a, b);
                std::swap(model[a], model[b]);
                break;
            }
            case 7: {  // moved to another place in the same superview
                if (n == 0) break;
                size_t i = random() % n, to = random() % (n + 1);
                auto v = model[i];
                root->insertSubviewAtIndex(v, to);
                model.erase(model.begin() + long(i));
                if (i < to) --to;
                model.insert(model.begin() + long(std::min(to, model.size())), v);
                break;
            }
            case 8: {  // taken by another superview, then given back on top
                if (n == 0) break;
                size_t i = random() % n;
                auto v = model[i];
                other->addSubview(v);
                model.erase(model.begin() + long(i));
                EXPECT_EQ(v->superview(), other.get());
                root->addSubview(v);
                model.push_back(v);
                break;
            }
        }
        ASSERT_EQ(order(root->subviews()), order(model));
        ASSERT_EQ(root->subviews().size(), model.size());
        if (!model.empty()) {
            EXPECT_EQ(root->subviews().front(), model.front());
            EXPECT_EQ(root->subviews().back(), model.back());
            EXPECT_EQ(root->subviews()[model.size() / 2], model[model.size() / 2]);
        }
    }
    EXPECT_TRUE(other->subviews().empty());
    for (auto& v : model) {
        EXPECT_EQ(v->superview(), root.get());
        EXPECT_EQ(v.use_count(), 2) << "the test and the superview";
    }
    // A copy is a list of its own; reading past the end is refused.
    auto copy = root->subviews();
    ASSERT_FALSE(copy.empty());
    copy.front()->removeFromSuperview();
    EXPECT_EQ(copy.size(), model.size());
    EXPECT_NE(root->subviews().size(), copy.size());
    std::vector<std::shared_ptr<View>> asVector(root->subviews());
    EXPECT_EQ(order(asVector), order(std::vector<std::shared_ptr<View>>(model.begin() + 1, model.end())));
    EXPECT_THROW(root->subviews().at(root->subviews().size()), std::out_of_range);
    std::string reversed;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) reversed = std::to_string((*it)->tag()) + "," + reversed;
    EXPECT_EQ(reversed, order(model));
}

// A view whose move callback lets go of the pointer the caller passed (adding) or of its own only
// other owner (removing, the superview's entry goes in the middle of the call) stays alive until
// the call's last callback; then the one left owning it decides.
TEST_F(ViewTest, AViewLetGoOfByItsMoveCallbackLivesUntilTheCallEnds) {
    struct Dropping : View {
        std::shared_ptr<View>* owner = nullptr;
        std::vector<std::string>* log = nullptr;
        void willMoveToSuperview(View*) override {
            if (owner) owner->reset();
        }
        void didMoveToSuperview() override { log->push_back(superview() ? "in" : "out"); }
        ~Dropping() override { log->push_back("freed"); }
    };
    std::vector<std::string> log;
    auto root = std::make_shared<View>();
    std::shared_ptr<View> passed = std::make_shared<Dropping>();
    auto* view = static_cast<Dropping*>(passed.get());
    view->log = &log;
    view->owner = &passed;
    std::weak_ptr<View> watch = passed;
    root->addSubview(passed);  // lets go of `passed` from inside the call
    EXPECT_EQ(passed, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"in"}));
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(root->subviews().size(), 1u);
    EXPECT_EQ(watch.use_count(), 1) << "the superview alone";
    view->owner = nullptr;
    view->removeFromSuperview();  // the superview's entry was the last owner
    EXPECT_EQ(log, (std::vector<std::string>{"in", "out", "freed"}));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(root->subviews().empty());
}

TEST_F(ViewTest, ViewWithTagSearchesDepthFirstIncludingItself) {
    auto root = std::make_shared<View>();
    root->setTag(1);
    auto a = std::make_shared<View>(), deep = std::make_shared<View>(), b = std::make_shared<View>();
    deep->setTag(7);
    b->setTag(7);
    a->addSubview(deep);
    root->addSubview(a);
    root->addSubview(b);
    EXPECT_EQ(root->viewWithTag(1), root);
    EXPECT_EQ(root->viewWithTag(7), deep);
    EXPECT_EQ(root->viewWithTag(99), nullptr);
}

TEST_F(ViewTest, CyclesAndNaNGeometryAreMisuse) {
    auto root = std::make_shared<View>(Rect(0, 0, 10, 10));
    auto child = std::make_shared<View>();
    root->addSubview(child);
    expectMisuse(UIRule::ViewCycle, [&] { root->addSubview(root); });
    expectMisuse(UIRule::ViewCycle, [&] { child->addSubview(root); });
    EXPECT_EQ(root->superview(), nullptr);
    expectMisuse(UIRule::NaNGeometry, [&] { root->setFrame(Rect(NAN, 0, 1, 1)); });
    expectMisuse(UIRule::NaNGeometry, [&] { root->setCenter({0, NAN}); });
    expectMisuse(UIRule::NaNGeometry, [&] { root->setTransform(AffineTransform::scale(NAN, 1)); });
    EXPECT_EQ(root->frame(), Rect(0, 0, 10, 10)) << "refused values leave the view as it was";
}

TEST_F(ViewTest, SetNeedsLayoutCoalescesIntoOneMainQueuePass) {
    struct Counting : View {
        int passes = 0;
        void layoutSubviews() override { ++passes; }
    };
    auto v = std::make_shared<Counting>();
    v->layoutIfNeeded();
    v->passes = 0;
    v->setNeedsLayout();
    v->setNeedsLayout();
    v->setFrame(Rect(0, 0, 50, 50));
    EXPECT_EQ(v->passes, 0) << "layout waits for the main queue";
    runTurn();
    EXPECT_EQ(v->passes, 1);
    v->setNeedsLayout();
    v->layoutIfNeeded();
    v->layoutIfNeeded();
    EXPECT_EQ(v->passes, 2);
    runTurn();
    EXPECT_EQ(v->passes, 2) << "the queued pass finds nothing left to do";
}

// Which views a pass lays out, in order: a view marked, a view a layout resized, a view new in the
// tree (views start marked), and no subview of a view laid out whose subviews were left alone.
TEST_F(ViewTest, ALayoutPassLaysOutTheMarkedViewsAndWalksNoUnmarkedSubtree) {
    struct Recording : View {
        std::string name;
        std::shared_ptr<std::vector<std::string>> passes;
        std::function<void()> during;
        void layoutSubviews() override {
            passes->push_back(name);
            if (during) during();
        }
    };
    auto passes = std::make_shared<std::vector<std::string>>();
    auto make = [&](const char* name) {
        auto v = std::make_shared<Recording>();
        v->name = name;
        v->passes = passes;
        v->setFrame(Rect(0, 0, 100, 100));
        return v;
    };
    auto root = make("root"), a = make("a"), a1 = make("a1"), b = make("b");
    root->addSubview(a);
    root->addSubview(b);
    a->addSubview(a1);
    auto pass = [&](const std::function<void()>& change) {
        passes->clear();
        change();
        root->layoutIfNeeded();
        auto out = *passes;
        runTurn();
        EXPECT_EQ(*passes, out) << "the queued pass finds nothing left to do";
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(pass([] {}), (Names{"root", "a", "a1", "b"}));
    EXPECT_EQ(pass([&] { root->setNeedsLayout(); }), Names{"root"});
    EXPECT_EQ(pass([&] { a1->setNeedsLayout(); }), Names{"a1"});
    EXPECT_EQ(pass([&] { a1->setNeedsLayout(), b->setNeedsLayout(); }), (Names{"a1", "b"}));
    // A layout that resizes a subview lays it out in the same pass; the same frame again does not.
    root->during = [&] { b->setFrame(Rect(0, 0, 100, b->frame().height() + 1)); };
    EXPECT_EQ(pass([&] { root->setNeedsLayout(); }), (Names{"root", "b"}));
    root->during = [&] { b->setFrame(b->frame()); };
    EXPECT_EQ(pass([&] { root->setNeedsLayout(); }), Names{"root"});
    root->during = nullptr;
    // A view new in the tree, a view moved unmarked, a view moved with its own mark.
    auto c = make("c");
    EXPECT_EQ(pass([&] { a->addSubview(c); }), (Names{"a", "c"}));
    EXPECT_EQ(pass([&] { b->addSubview(c); }), (Names{"a", "b"}));
    EXPECT_EQ(pass([&] { c->setNeedsLayout(), a->addSubview(c); }), (Names{"a", "c", "b"}));
    auto c1 = make("c1");
    c->addSubview(c1);
    c->layoutIfNeeded();
    EXPECT_EQ(pass([&] { c1->setNeedsLayout(), b->addSubview(c); }), (Names{"a", "b", "c1"}));
    // A layout that takes out the subview before a marked one steps the pass over that one; it is
    // laid out with its superview's next layout (the queued one: the removal marked the superview).
    auto x = make("x"), y = make("y");
    b->addSubview(x);
    b->addSubview(y);
    b->layoutIfNeeded();
    x->during = [&] { x->removeFromSuperview(); };
    passes->clear();
    x->setNeedsLayout();
    y->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(*passes, Names{"x"});
    runTurn();
    EXPECT_EQ(*passes, (Names{"x", "b", "y"}));
}

TEST_F(ViewTest, ConstraintsApplyEqualitiesAfterLayoutSubviewsAndFollowConstants) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto pinned = std::make_shared<View>();
    auto centred = std::make_shared<View>(Rect(0, 0, 10, 10));
    auto below = std::make_shared<View>(Rect(0, 0, 50, 20));
    root->addSubview(pinned);
    root->addSubview(centred);
    root->addSubview(below);
    root->addConstraints(LayoutConstraint::pinEdges(pinned, root, {10, 20, 30, 40}));
    root->addConstraints(LayoutConstraint::centerWithEqualSize(centred, root));
    auto top = LayoutConstraint::constraintWithItem(below, LayoutAttribute::Top, LayoutRelation::Equal, pinned,
                                                    LayoutAttribute::Bottom, 1, 5);
    top->setIdentifier("belowTop");
    root->addConstraint(top);
    root->layoutIfNeeded();
    EXPECT_EQ(pinned->frame(), Rect(20, 10, 260, 440));
    EXPECT_EQ(centred->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(below->frame(), Rect(0, 455, 50, 20));
    root->constraintWithIdentifier("belowTop")->setConstant(-5);
    runTurn();
    EXPECT_EQ(below->frame().y(), 445);
    root->setFrame(Rect(0, 0, 400, 480));
    runTurn();
    EXPECT_EQ(pinned->frame().width(), 340);
}

TEST_F(ViewTest, AutoresizingFollowsTheSuperviewsSize) {
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto fill = std::make_shared<View>(Rect(10, 10, 80, 80));
    fill->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    auto corner = std::make_shared<View>(Rect(90, 90, 10, 10));
    corner->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleTopMargin);
    root->addSubview(fill);
    root->addSubview(corner);
    root->setFrame(Rect(0, 0, 200, 150));
    EXPECT_EQ(fill->frame(), Rect(10, 10, 180, 130));
    EXPECT_EQ(corner->frame(), Rect(190, 140, 10, 10));
}

// --- Hit testing ---

struct HitCase {
    std::string name;
    std::function<void(View& target)> change;
    Point point;
    bool targetHit;
};

TEST_F(ViewTest, HitTestingFollowsThePlatformsRules) {
    std::vector<HitCase> cases = {
        {"visible target", [](View&) {}, {50, 50}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, {50, 50}, false},
        {"alpha under 0.01", [](View& v) { v.setAlpha(0.009); }, {50, 50}, false},
        {"alpha 0.01", [](View& v) { v.setAlpha(0.01); }, {50, 50}, true},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }, {50, 50}, false},
        {"outside the bounds", [](View&) {}, {150, 50}, false},
        {"outside the parent's bounds, even unclipped", [](View& v) { v.setFrame(Rect(250, 0, 100, 100)); }, {300, 50}, false},
        {"bounds origin moved, inside", [](View& v) { v.setBounds(Rect(40, 40, 100, 100)); }, {95, 95}, true},
        {"bounds origin moved, at the right edge", [](View& v) { v.setBounds(Rect(-40, -40, 100, 100)); }, {100, 50}, false},
        {"scaled down, inside", [](View& v) { v.setTransform(AffineTransform::scale(0.5, 0.5)); }, {30, 30}, true},
        {"scaled down, outside", [](View& v) { v.setTransform(AffineTransform::scale(0.5, 0.5)); }, {20, 20}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<View>(Rect(0, 0, 200, 200));
        auto parent = std::make_shared<View>(Rect(0, 0, 200, 200));
        auto target = std::make_shared<View>(Rect(0, 0, 100, 100));
        root->addSubview(parent);
        parent->addSubview(target);
        c.change(*target);
        View* hit = root->hitTest(c.point, nullptr);
        EXPECT_EQ(hit == target.get(), c.targetHit) << (hit ? hit->className() : "nothing");
    }
}

// The view answering for a point in a three-level tree whose middle view has a subview: its edges
// (the top and left ones in, the bottom and right ones out), its flags, its bounds' origin, a
// transform, and a middle view of a type that widens its touch area through pointInside alone.
TEST_F(ViewTest, AViewWithSubviewsAnswersByItsEdgesFlagsAndOwnPointInside) {
    class WideTouch : public View {
    public:
        using View::View;
        bool pointInside(Point p, const Event*) const override { return bounds().insetBy(-20, -20).contains(p); }
    };
    struct Case {
        std::string name;
        bool wide;
        std::function<void(View& middle)> change;
        Point point;
        std::string answer;  // "root", "middle" or "child"
    };
    std::vector<Case> cases = {
        {"top-left corner, on the child", false, [](View&) {}, {100, 100}, "child"},
        {"inside, beside the child", false, [](View&) {}, {199.5, 149.5}, "middle"},
        {"on the right edge", false, [](View&) {}, {200, 120}, "root"},
        {"on the bottom edge", false, [](View&) {}, {120, 150}, "root"},
        {"just above", false, [](View&) {}, {120, 99.75}, "root"},
        {"just left", false, [](View&) {}, {99.75, 120}, "root"},
        {"hidden", false, [](View& v) { v.setHidden(true); }, {110, 110}, "root"},
        {"alpha under 0.01", false, [](View& v) { v.setAlpha(0.005); }, {110, 110}, "root"},
        {"interaction off", false, [](View& v) { v.setUserInteractionEnabled(false); }, {110, 110}, "root"},
        {"bounds origin moved", false, [](View& v) { v.setBounds(Rect(-60, -10, 100, 50)); }, {120, 120}, "middle"},
        {"bounds origin moved, on the child", false, [](View& v) { v.setBounds(Rect(-60, -10, 100, 50)); }, {170, 120}, "child"},
        {"scaled up, on the child", false, [](View& v) { v.setTransform(AffineTransform::scale(2, 2)); }, {60, 80}, "child"},
        {"scaled up, beside the child", false, [](View& v) { v.setTransform(AffineTransform::scale(2, 2)); }, {240, 160}, "middle"},
        {"wide touch area, outside the bounds", true, [](View&) {}, {90, 120}, "middle"},
        {"wide touch area, past it", true, [](View&) {}, {79, 120}, "root"},
        {"wide touch area, on the child", true, [](View&) {}, {110, 110}, "child"},
        {"wide touch area, hidden", true, [](View& v) { v.setHidden(true); }, {110, 110}, "root"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<View>(Rect(0, 0, 300, 300));
        auto back = std::make_shared<View>(Rect(0, 0, 300, 40));  // a sibling behind, not under the points
        std::shared_ptr<View> middle = c.wide ? std::make_shared<WideTouch>(Rect(100, 100, 100, 50))
                                              : std::make_shared<View>(Rect(100, 100, 100, 50));
        auto child = std::make_shared<View>(Rect(0, 0, 50, 50));
        root->addSubview(back);
        root->addSubview(middle);
        middle->addSubview(child);
        c.change(*middle);
        View* hit = root->hitTest(c.point, nullptr);
        std::string answer = hit == root.get() ? "root" : hit == middle.get() ? "middle" : hit == child.get() ? "child"
                                                                                                              : "other";
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(ViewTest, FrontSubviewWinsAndAPassThroughOverrideLetsTouchesFallThrough) {
    class PassThrough : public View {
    public:
        using View::View;
        View* hitTest(Point p, const Event* e) override {
            View* hit = View::hitTest(p, e);
            return hit == this ? nullptr : hit;  // the view itself passes; its subviews still take touches
        }
    };
    auto root = std::make_shared<View>(Rect(0, 0, 200, 200));
    auto back = std::make_shared<View>(Rect(0, 0, 200, 200));
    auto overlay = std::make_shared<PassThrough>(Rect(0, 0, 200, 200));
    auto button = std::make_shared<View>(Rect(0, 0, 50, 50));
    root->addSubview(back);
    root->addSubview(overlay);
    overlay->addSubview(button);
    EXPECT_EQ(root->hitTest({100, 100}, nullptr), back.get());
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), button.get());
}

TEST_F(ViewTest, WindowMembershipAndFocusFollowTheTree) {
    auto vc = std::make_shared<ViewController>();
    show(vc);
    auto view = std::make_shared<View>();
    EXPECT_EQ(view->window(), nullptr);
    vc->view()->addSubview(view);
    EXPECT_EQ(view->window(), window_.get());
    view->removeFromSuperview();
    EXPECT_EQ(view->window(), nullptr);
}

TEST_F(ViewTest, DumpIsStableIndentedText) {
    auto vc = std::make_shared<ViewController>();
    show(vc);
    auto label = std::make_shared<Label>(Rect(10, 20, 100, 20));
    label->setText("Hello");
    label->setAccessibilityIdentifier("greeting");
    auto hidden = std::make_shared<View>(Rect(0, 0, 5, 5));
    hidden->setHidden(true);
    hidden->setTag(4);
    vc->view()->addSubview(label);
    vc->view()->addSubview(hidden);
    EXPECT_EQ(driver_.dumpViews(),
              "Window frame=(0,0,375,667) key\n"
              "  View frame=(0,0,375,667)\n"
              "    Label #greeting frame=(10,20,100,20) text=\"Hello\"\n"
              "    View frame=(0,0,5,5) tag=4 hidden\n");
}

}  // namespace
}  // namespace rh::test
