#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rh {
namespace {

struct Database {
    int id = 0;
};

TEST(NotificationCenterTest, DeliversSynchronouslyInRegistrationOrderWithObjectAndUserInfo) {
    NotificationCenter center;
    std::vector<std::string> calls;
    int a, b, c;
    center.addObserver(&b, "Changed", [&](const Notification& n) { calls.push_back("b:" + n.userInfo["k"].stringValue()); });
    center.addObserver(&a, "Changed", [&](const Notification& n) { calls.push_back("a:" + n.object.stringValue()); });
    center.addObserver(&c, "Other", [&](const Notification&) { calls.push_back("c"); });
    center.post("Changed", Value("obj"), Value{{"k", Value("v")}});
    EXPECT_EQ(calls, (std::vector<std::string>{"b:v", "a:obj"}));
}

TEST(NotificationCenterTest, SenderFilterMatchesOnlyThatLiveObject) {
    auto db1 = std::make_shared<Database>();
    auto db2 = std::make_shared<Database>();
    struct Case {
        const char* what;
        Value object;
        bool filteredCalled;
    };
    const Case cases[] = {
        {"same database", Value::reference(db1), true},
        {"other database", Value::reference(db2), false},
        {"no object", Value(), false},
        {"plain value", Value(int64_t(42)), false},
        {"copy of the reference", Value(Value::reference(db1)), true},
    };
    for (const Case& c : cases) {
        NotificationCenter center;
        int filtered = 0, any = 0;
        int t1, t2;
        center.addObserver(&t1, "DidUpdate", db1.get(), [&](const Notification&) { ++filtered; });
        center.addObserver(&t2, "DidUpdate", [&](const Notification&) { ++any; });
        center.post("DidUpdate", c.object);
        EXPECT_EQ(filtered, c.filteredCalled ? 1 : 0) << c.what;
        EXPECT_EQ(any, 1) << c.what;
    }
}

TEST(NotificationCenterTest, ObjectAndUserInfoCarryLiveObjects) {
    NotificationCenter center;
    auto db = std::make_shared<Database>();
    db->id = 7;
    auto changes = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"users/1"});
    std::shared_ptr<Database> seenDb;
    std::shared_ptr<std::vector<std::string>> seenChanges;
    int t;
    center.addObserver(&t, "DidUpdate", [&](const Notification& n) {
        seenDb = n.object.ifReference<Database>();
        seenChanges = n.userInfo["notifications"].ifReference<std::vector<std::string>>();
    });
    Value info = Value::dictionary();
    info.set("notifications", Value::reference(changes));
    center.post("DidUpdate", Value::reference(db), info);
    EXPECT_EQ(seenDb, db);
    EXPECT_EQ(seenChanges, changes);
}

TEST(NotificationCenterTest, ObserverRemovedDuringPostIsNotCalledAfterwards) {
    NotificationCenter center;
    std::vector<std::string> calls;
    int first, second, third;
    center.addObserver(&first, "N", [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(&second);  // later in this very post
    });
    center.addObserver(&second, "N", [&](const Notification&) { calls.push_back("second"); });
    center.addObserver(&third, "N", [&](const Notification&) {
        calls.push_back("third");
        center.removeObserver(&third, "N");  // itself
    });
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    calls.clear();
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(NotificationCenterTest, ObserverAddedDuringPostWaitsForTheNextPost) {
    NotificationCenter center;
    int calls = 0, late = 0;
    int t, lateTarget;
    center.addObserver(&t, "N", [&](const Notification&) {
        if (calls++ == 0) center.addObserver(&lateTarget, "N", [&](const Notification&) { ++late; });
    });
    center.post("N");
    EXPECT_EQ(late, 0);
    center.post("N");
    EXPECT_EQ(late, 1);
}

TEST(NotificationCenterTest, HandlersMayPostReentrantly) {
    NotificationCenter center;
    std::vector<std::string> calls;
    int t;
    center.addObserver(&t, "Outer", [&](const Notification&) {
        calls.push_back("outer-begin");
        center.post("Inner");
        calls.push_back("outer-end");
    });
    center.addObserver(&t, "Inner", [&](const Notification&) { calls.push_back("inner"); });
    center.post("Outer");
    EXPECT_EQ(calls, (std::vector<std::string>{"outer-begin", "inner", "outer-end"}));
}

TEST(NotificationCenterTest, RemovalByNameKeepsTheTargetsOtherNames) {
    NotificationCenter center;
    int a = 0, b = 0, other = 0;
    int t, u;
    center.addObserver(&t, "A", [&](const Notification&) { ++a; });
    center.addObserver(&t, "B", [&](const Notification&) { ++b; });
    center.addObserver(&u, "A", [&](const Notification&) { ++other; });
    center.removeObserver(&t, "A");
    center.post("A");
    center.post("B");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(other, 1);
    center.removeObserver(&t);
    center.post("B");
    EXPECT_EQ(b, 1);
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenterTest, RepeatedSetUpAfterRemovalLeavesOneObservation) {
    NotificationCenter center;
    int calls = 0;
    int t;
    for (int i = 0; i < 3; ++i) {
        center.removeObserver(&t);
        center.addObserver(&t, "Login", [&](const Notification&) { ++calls; });
    }
    center.post("Login");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, EmptyNameObservesEveryNotification) {
    NotificationCenter center;
    std::vector<std::string> names;
    int t;
    center.addObserver(&t, "", [&](const Notification& n) { names.push_back(n.name); });
    center.post("A");
    center.post("B");
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace rh
