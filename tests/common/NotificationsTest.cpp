/*
 * Checks two ways of posting and observing named notifications on top of the shared default
 * centre. One has a fixed set of declared operations; the other derives an operation from its
 * text, such as "postSomethingNewNotification", and remembers the names it has resolved. Both must
 * reach observers added directly to the centre, which shows that they share its names. The centre
 * and the resolved names outlive a test, so the fixture resets the names and the tests remove
 * their observers.
 */
#include <gtest/gtest.h>

#include "common/NotificationCenterAddition.h"
#include "common/NotificationCenterAutoSysthesis.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class NotificationsTest : public test::TestHomeTest {
protected:
    // A name resolved by an earlier test would still count as known, and the check that an
    // operation is absent before first use would fail.
    void SetUp() override { NotificationCenterAutoSysthesis::resetForTesting(); }
    void TearDown() override { NotificationCenterAutoSysthesis::resetForTesting(); }
    std::vector<Notification> received_;
    NotificationCenter::Handler record() {
        // The handler captures the fixture, so it must be removed from the shared centre before
        // the fixture is destroyed.
        return [this](const Notification& n) { received_.push_back(n); };
    }
};

// A target observed through a member function, in contrast to the fixture, which observes through
// a handler. It keeps the object of each notification in order of arrival.
struct Screen {
    std::vector<Value> objects;
    void loginChanged(const Notification& n) { objects.push_back(n.object); }
};

TEST_F(NotificationsTest, DeclaredOperationsPostThroughTheDefaultCentre) {
    Screen screen;
    NotificationCenterAddition::registerUserLoginStatusChangeNotificationWithSelector(&Screen::loginChanged, &screen);
    NotificationCenterAddition::postUserLoginStatusChangeNotification(Value("skipped"));
    NotificationCenterAddition::postUserLoginStatusChangeNotification();
    // The argument of the post arrives as the notification's object, and a post without one is
    // still delivered, carrying an empty Value.
    EXPECT_EQ(screen.objects, (std::vector<Value>{Value("skipped"), Value()}));

    // An observer added the ordinary way hears the generated post, and the reverse.
    NotificationCenter::defaultCenter().addObserver(this, "KlippetUploadSuccess", record());
    NotificationCenterAddition::postKlippetUploadSuccessNotification(Value(true));
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].name, "KlippetUploadSuccess");
    EXPECT_EQ(received_[0].object, Value(true));
    EXPECT_TRUE(received_[0].userInfo.isNull());

    NotificationCenterAddition::registerNewFeedsNumberNotificationWithSelector(record(), this);
    // The reverse direction: the observer was registered through the declared operation and the
    // post goes straight to the centre.
    NotificationCenter::defaultCenter().post("NewFeedsNumber", Value(3));
    NotificationCenterAddition::postNewFeedsNumberNotification();
    // The count includes the upload notification from above, so the two new ones sit at positions
    // 1 and 2. ASSERT stops the test before those are read out of range.
    ASSERT_EQ(received_.size(), 3u);
    EXPECT_EQ(received_[1].object, Value(3));
    EXPECT_TRUE(received_[2].object.isNull());
    NotificationCenter::defaultCenter().removeObserver(this);
    // The screen is a local object, so its registration has to end before it goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(&screen);
}

// Both order and spelling are compared. A name is the key that joins posts to observers, so it has
// to stay exactly as written, NewNotifactionNumber included.
TEST_F(NotificationsTest, DeclaredNamesInOrder) {
    EXPECT_EQ(NotificationCenterAddition::declaredNames(),
              (std::vector<std::string>{"PauseAllPlayingItemExceptThis", "NewFeedsNumber", "NewFeedsPopularNumber",
                                        "NewFeedsForMeNumber", "UserLoginStatusChange", "NewNotifactionNumber",
                                        "BackgroundUploadingDone", "KlippetCellStatusChange",
                                        "KlippetUploadSuccess"}));
}

TEST_F(NotificationsTest, OnDemandOperationsAreCreatedOnFirstUse) {
    EXPECT_FALSE(NotificationCenterAutoSysthesis::respondsToOperation("postUserDidLoginNotification:"));
    // Registering once makes the whole family for UserDidLogin available: post with and without an
    // object, register and unregister. The colons in the texts below mark where arguments go.
    NotificationCenterAutoSysthesis::registerUserDidLoginNotificationWithTarget(this, record());
    for (const char* op : {"postUserDidLoginNotification", "postUserDidLoginNotification:",
                           "registerUserDidLoginNotificationWithTarget:selector:",
                           "unregisterUserDidLoginNotificationWithTarget:"}) {
        EXPECT_TRUE(NotificationCenterAutoSysthesis::respondsToOperation(op)) << op;
    }
    NotificationCenterAutoSysthesis::postUserDidLoginNotification(Value("user"));
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].name, "UserDidLogin");
    EXPECT_EQ(received_[0].object, Value("user"));

    NotificationCenterAutoSysthesis::unregisterUserDidLoginNotificationWithTarget(this);
    NotificationCenterAutoSysthesis::postUserDidLoginNotification(Value("again"));
    EXPECT_EQ(received_.size(), 1u);
    // Unregistering removes the observer but not the resolved name, and using the name several
    // times lists it once.
    EXPECT_EQ(NotificationCenterAutoSysthesis::resolvedNames(), std::vector<std::string>{"UserDidLogin"});

    // Any name of the right shape works, and reaches observers added the ordinary way.
    NotificationCenter::defaultCenter().addObserver(this, "SomethingNew", record());
    // The name is what stands between "post" and "Notification", here "SomethingNew".
    EXPECT_TRUE(NotificationCenterAutoSysthesis::performPost("postSomethingNewNotification").ok());
    EXPECT_EQ(received_.size(), 2u);
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(NotificationsTest, OnDemandFailsCleanlyForNamesOfNoShape) {
    // Listens under the empty name, so a post that wrongly got through for "postNotification"
    // would show up in received_.
    NotificationCenter::defaultCenter().addObserver(this, "", record());
    const char* bad[] = {
        "postNotification",                            // empty name
        "postNotification:",                           // empty name
        "registerNotificationWithTarget:selector:",    // empty name
        "sendUserDidLoginNotification",                // no shape
        "postuserDidLoginNotification",                // lower-case name cannot be reached
        "registerUserDidLoginNotificationWithSelector:target:",  // declared-surface shape only
        "",
    };
    for (const char* op : bad) {
        EXPECT_FALSE(NotificationCenterAutoSysthesis::performPost(op).ok()) << op;
        // Each text is tried as a registration too, since
        // "registerNotificationWithTarget:selector:" would fail as a post whatever its name was.
        EXPECT_FALSE(NotificationCenterAutoSysthesis::performRegister(op, this, record()).ok()) << op;
    }
    // A shape used with the wrong form fails too.
    EXPECT_FALSE(NotificationCenterAutoSysthesis::performPost("postUserDidLogoutNotification:").ok());
    // The name is fine but the operation is a post, so it can't be used to unregister.
    EXPECT_FALSE(NotificationCenterAutoSysthesis::performUnregister("postUserDidLogoutNotification", this).ok());
    EXPECT_TRUE(received_.empty());
    // Extracting the name is more lenient than performing the operation: it raises the first
    // letter, so "userDidLogin" becomes "UserDidLogin", while the same text is refused as a post
    // above.
    EXPECT_EQ(NotificationCenterAutoSysthesis::extractNotificationNameFromSelecter("postuserDidLoginNotification"),
              "UserDidLogin");
    NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace
}  // namespace rh
