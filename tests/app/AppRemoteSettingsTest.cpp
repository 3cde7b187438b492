// The remote settings from the app's launch on: the launch step installs the newer own-API client's
// error handler and the fetcher, so a fetch stores what the service sends (defaults until then), a
// failed fetch stores nothing and reaches the handler, and a later fetch wins key by key.
#include "AppStartup.h"
#include "../api/ApiTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "api/RHOClient.h"

namespace rh::test {
namespace {

// Unlike the delegate's fixture, this leaves AppStartup::launch() to each test, so that what the
// launch installs is part of what the test checks.
class AppRemoteSettingsTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        serveNewerDataLayer();
    }
    void TearDown() override {
        ApiServerTest::TearDown();
        resetServices();
    }
    static std::shared_ptr<RHConfigParametersViewModel> settings() { return RHConfigParametersViewModel::sharedInstance(); }
};

// Three fetches build up one set of values: a stays 1 from the first, b becomes 2 with the second,
// and c goes from 3 to 4 with the third.
TEST_F(AppRemoteSettingsTest, DefaultsFirstThenFetchedValuesAndALaterFetchWinsKeyByKey) {
    AppStartup::launch();
    ASSERT_TRUE(RHOClient::socialClient()->errorHandler()) << "the launch installs the handler";
    EXPECT_EQ(settings()->video_length(), 15);
    EXPECT_FALSE(settings()->explore_first_enable());
    EXPECT_FALSE(settings()->split_feeds_tab_enabled());

    // Moves video_length() from its default of 15 to 30. The text "true", not a JSON boolean, is
    // enough to turn explore_first_enable() on.
    double_->setConfigItem("parameters", Value{{"video-length", 30}, {"skip-login", "true"}, {"a", 1}, {"b", 1}});
    settings()->fetchParametersFromServer();
    ASSERT_TRUE(waitFor([] { return settings()->video_length() == 30; }));
    EXPECT_TRUE(settings()->explore_first_enable());
    EXPECT_EQ(settings()->getItemByKeyInParameters("a"), Value(1));
    // Read before the next fetch, while there is exactly one request. The size is asserted because
    // sent[0] on an empty list would be undefined.
    const auto sent = double_->service().requestsTo("rest/v2/config");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("key"), "parameters");
    EXPECT_TRUE(sent[0].header("slider-show-cookie").empty());

    double_->setConfigItem("parameters", Value{{"b", 2}, {"c", 3}});
    settings()->fetchParametersFromServer();
    // Waits on a key no earlier item had. Waiting on one already stored could end before the new
    // answer arrives; the third fetch uses d for the same reason.
    ASSERT_TRUE(waitFor([] { return settings()->getItemByKeyInParameters("c") == Value(3); }));
    double_->setConfigItem("parameters", Value{{"c", 4}, {"d", 5}});
    settings()->fetchParametersFromServer();
    ASSERT_TRUE(waitFor([] { return settings()->getItemByKeyInParameters("d") == Value(5); }));
    EXPECT_EQ(settings()->getItemByKeyInParameters("a"), Value(1)) << "keys the later item lacks stay";
    EXPECT_EQ(settings()->getItemByKeyInParameters("b"), Value(2));
    EXPECT_EQ(settings()->getItemByKeyInParameters("c"), Value(4));
    EXPECT_EQ(settings()->video_length(), 30);
    EXPECT_TRUE(alerts_->alerts().empty());
}

TEST_F(AppRemoteSettingsTest, AFailedFetchStoresNothingAndReachesTheHandler) {
    AppStartup::launch();
    double_->answer("GET", "rest/v2/config", ServiceDouble::failure("50001", "Settings are resting", "Oops"));
    settings()->fetchParametersFromServer();
    // The alert is the visible sign that the failure reached the handler, so it is also what the
    // test waits for.
    ASSERT_TRUE(waitFor([this] { return !alerts_->alerts().empty(); }));
    const auto alert = alerts_->alerts().front();
    EXPECT_EQ(alert.message, "Settings are resting");
    // Leaves time for a late store, so that the checks for unchanged values mean something.
    drain(0.1);
    EXPECT_EQ(settings()->video_length(), 15);
    // The raw item is missing, which shows that the 15 above is the default and not a stored
    // value.
    EXPECT_TRUE(settings()->getItemByKeyInParameters("video-length").isNull());
    // Content that is not a JSON object stores nothing either.
    double_->setConfigItem("parameters", Value("[1, 2]"));
    // Puts the normal config answer back in place of the failure, so the next fetch succeeds with
    // the content set above.
    double_->serveDataLayer();
    settings()->fetchParametersFromServer();
    // This fetch should change nothing, so there is no value to wait for: the test waits for the
    // second request, then gives its answer time to arrive.
    ASSERT_TRUE(waitFor([this] { return double_->service().requestsTo("rest/v2/config").size() == 2; }));
    drain(0.2);
    EXPECT_EQ(settings()->video_length(), 15);
}

}  // namespace
}  // namespace rh::test
