// RHRelationshipListScreen: what the relationship list ("Profile" "userRelations", the followings or
// the fans of a user, on the older table screen) answers to the profile that opens it: the user
// whose list it is and the count the profile knows for that list. The profile sets the table
// screen's own switches (`preLoad`, infinite scrolling) and its list source itself.
//
// Main thread.
#pragma once

#include <cstdint>
#include <memory>

namespace rh {

class User;

class RHRelationshipListScreen {
public:
    static constexpr const char* kSceneIdentifier = "userRelations";

    virtual ~RHRelationshipListScreen() = default;
    virtual void setUser(std::shared_ptr<User> user) = 0;
    virtual void setUserCount(int64_t count) = 0;
};

}  // namespace rh
