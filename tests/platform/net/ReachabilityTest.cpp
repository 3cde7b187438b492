#include <gtest/gtest.h>

#include "platform/net/Reachability.h"

namespace rh {
namespace {

TEST(ReachabilityTest, TestSettingWinsAndIsAnnounced) {
    Reachability::resetForTesting();
    auto& r = Reachability::shared();
    std::vector<ReachabilityStatus> seen;
    auto sub = r.statusObservable().changes().subscribe([&](const ReachabilityStatus& s) { seen.push_back(s); });
    r.setStatusForTesting(ReachabilityStatus::ReachableViaWWAN, "LTE");
    EXPECT_TRUE(r.isReachableViaWWAN());
    EXPECT_EQ(r.radioAccessTechnology(), "LTE");
    EXPECT_EQ(r.refresh(), ReachabilityStatus::ReachableViaWWAN);  // interfaces are not read while set
    r.setStatusForTesting(ReachabilityStatus::NotReachable);
    EXPECT_FALSE(r.isReachable());
    EXPECT_EQ(r.radioAccessTechnology(), "");
    EXPECT_EQ(seen, (std::vector<ReachabilityStatus>{ReachabilityStatus::ReachableViaWWAN, ReachabilityStatus::NotReachable}));
    Reachability::resetForTesting();
}

TEST(ReachabilityTest, RealReadingGivesADefiniteAnswer) {
    Reachability::resetForTesting();
    ReachabilityStatus s = Reachability::shared().refresh();
    EXPECT_NE(s, ReachabilityStatus::Unknown);
    EXPECT_EQ(Reachability::shared().status(), s);
    Reachability::resetForTesting();
}

}  // namespace
}  // namespace rh
