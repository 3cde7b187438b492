#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"
#include "support/TestHome.h"
#include "widgets/SharedWidgets.h"

namespace rh {
namespace {

class SharedWidgetsTest : public test::TestHomeTest {
protected:
    void TearDown() override {
        SignInGate::setChecker(nullptr);
        TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    }
};

TEST_F(SharedWidgetsTest, RoundsPaddingAndInsets) {
    auto round = std::make_shared<RHRoundButton>(Rect(0, 0, 80, 30));
    EXPECT_EQ(round->layer().cornerRadius(), 15);
    round->setFrame(Rect(0, 0, 80, 40));
    EXPECT_EQ(round->layer().cornerRadius(), 15);  // styled once
    EXPECT_TRUE(round->layer().masksToBounds());
    EXPECT_EQ(RHFilletView(Rect(0, 0, 10, 10)).layer().cornerRadius(), 4);
    EXPECT_EQ(RHRoundView(Rect(0, 0, 10, 10)).layer().cornerRadius(), 5);
    RHBorderedButton bordered(Rect(0, 0, 60, 20));
    EXPECT_EQ(bordered.layer().borderWidth(), 1);
    EXPECT_EQ(bordered.layer().cornerRadius(), 10);

    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    RHPaddingLabel label;
    label.setText("abcde");
    Size own = label.Label::intrinsicContentSize();
    label.padding = Size(16, 8);
    EXPECT_EQ(label.intrinsicContentSize(), Size(own.width + 16, own.height + 8));

    RHTappedLabel tapped(Rect(0, 0, 100, 20));
    tapped.insets = EdgeInsets{2, 4, 2, 4};
    EXPECT_EQ(tapped.textDrawingRect(), Rect(4, 2, 92, 16));
    EXPECT_EQ(tapped.layer().cornerRadius(), 2);

    RHTextField field(Rect(0, 0, 200, 30));
    EXPECT_EQ(field.textRectForBounds(field.bounds()), Rect(10, 0, 180, 30));
    EXPECT_EQ(field.editingRectForBounds(field.bounds()), Rect(10, 0, 180, 30));
}

TEST_F(SharedWidgetsTest, TappedImageViewAsksTheGateThenGuards) {
    auto view = std::make_shared<RHTappedImageView>(Rect(0, 0, 40, 40));
    int gateAsked = 0, avatar = 0, image = 0;
    bool signedIn = false;
    SignInGate::setChecker([&] {
        ++gateAsked;
        return signedIn;
    });
    view->avatarTappedBlock = [&] { ++avatar; };
    view->imageTapped = [&](RHTappedImageView&) { ++image; };
    view->handleTap();
    EXPECT_EQ(gateAsked, 1);
    EXPECT_EQ(avatar, 0);  // only the gate ran
    EXPECT_TRUE(view->isUserInteractionEnabled());

    signedIn = true;
    view->handleTap();
    EXPECT_EQ(avatar, 1);
    EXPECT_EQ(image, 0);  // the avatar block wins
    EXPECT_FALSE(view->isUserInteractionEnabled());
    RunLoop::main().advance(1.05);
    EXPECT_TRUE(view->isUserInteractionEnabled());

    view->avatarTappedBlock = nullptr;
    view->noNeedLogin = true;
    view->handleTap();
    EXPECT_EQ(gateAsked, 2);
    EXPECT_EQ(image, 1);

    SignInGate::setChecker(nullptr);
    EXPECT_FALSE(SignInGate::checkLoginStatus());  // unset: no
}

TEST_F(SharedWidgetsTest, TheSpinnerTurnsOnOneTimer) {
    auto spinner = std::make_shared<RHActivityIndicator>(Rect(0, 0, 20, 20));
    EXPECT_NE(spinner->spinnerView()->image(), nullptr);
    spinner->startAnnimation();
    spinner->startAnnimation();  // one timer only
    EXPECT_TRUE(spinner->isAnnimating());
    spinner->stopAnnimation();
    EXPECT_FALSE(spinner->isAnnimating());
    spinner->startAnnimation();
    std::weak_ptr<RHActivityIndicator> weak = spinner;
    spinner.reset();  // the timer does not keep it
    EXPECT_TRUE(weak.expired());
    RunLoop::main().advance(1.5);
}

TEST_F(SharedWidgetsTest, DebugMenuSectionsFromMethodNames) {
    auto sections = debugMenuSections({"debugShowInfoInQuickAccess", "debugClearCacheInCacheTools",
                                       "debugAResetInCacheTools", "notAMenuItem", "debugNoSection",
                                       "debugLogInInInNetwork"});
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "QuickAccess");
    EXPECT_EQ(sections[0].title, "Quick Access");
    ASSERT_EQ(sections[0].items.size(), 1u);
    EXPECT_EQ(sections[0].items[0].first, "Show Info");
    EXPECT_EQ(sections[0].items[0].second, "debugShowInfoInQuickAccess");
    EXPECT_EQ(sections[1].name, "CacheTools");
    ASSERT_EQ(sections[1].items.size(), 2u);
    EXPECT_EQ(sections[1].items[0].second, "debugAResetInCacheTools");  // by method name
    EXPECT_EQ(sections[2].name, "Network");
    EXPECT_EQ(sections[2].items[0].first, "Log In In");  // the last "In" separates
}

}  // namespace
}  // namespace rh
