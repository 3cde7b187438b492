// OlderApiDouble: the service's endpoints of the older request builders over a model that each test
// seeds and reads, behind the gateway checks of SigningServiceDouble. Actions show in later answers:
// a follow in the user's "followed" and "fansNum" and in the follow list, a comment in the klippet's
// comment list, a completed task in the completed tasks, a like in the klippet's "liked". A user is
// found by handle ("users/findHandle") through the record's "uniqueHandler".
//
// A route that needs sign-in refuses a request without the model's session token in
// "slider-show-cookie" with the failing envelope "10001". Bodies are checked (the "klippet" part of a
// new klippet, "user.json" of a profile, the bulk follow JSON, the report form): a malformed one gets
// status 400. A profile edit's fields go into the signed-in user's record (its answer shows them). Ids in paths are read as single percent-decoded segments.
//
// Handlers run on the server's threads; the model is read and changed under a lock.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/net/SigningServiceDouble.h"

namespace rh::test {

class OlderApiDouble {
public:
    struct Model {
        std::string token = "session-token";  // what signed-in requests carry
        std::string meBid = "me";             // the signed-in user
        std::map<std::string, Value> users;   // bid -> user record ("userId", "bid", "secret", "fansNum"...)
        std::set<std::pair<std::string, std::string>> follows;   // (follower bid, followed bid)
        std::set<std::pair<std::string, std::string>> requests;  // pending follow requests
        std::set<std::string> blocked;        // bids the signed-in user blocked
        std::set<std::string> bestFans;       // user ids made best fans
        std::set<std::string> postNotify;     // bids with post notifications on
        // bid -> klippet record ("klippetId", "bid", "author" {"bid"}, "likedBy" [bids], ...): the
        // owned, liked and own ("mine") lists read them in key order; "mine" with "maxTime" keeps those
        // whose "clientCreateTime" lies before it.
        std::map<std::string, Value> klippets;
        std::set<std::string> likedKlippets;  // klippet ids (decimal)
        Value feed = Value::array();          // klippet records of the feeds, in order
        Value adverts = Value::array();       // "advItems" of the follow feed
        int64_t feedTimestamp = 1700000000000;
        std::map<std::string, Value> comments;  // klippet id -> comment records
        std::set<std::string> likedComments;    // comment bids
        std::set<std::string> featuredComments; // comment ids
        std::set<int64_t> completedTasks;
        std::map<std::string, Value> tags;      // tag name -> hashtag record
        std::set<std::string> followedTags;
        Value notifications = Value::array();
        std::map<std::string, Value> configItems;  // key -> item
        std::vector<Value> reports;             // report forms received
        Value loops = Value::dictionary();      // bid -> summed loop counts
        std::vector<int64_t> readAdverts;
        std::vector<Value> postedKlippets;      // "klippet" part JSON of each new klippet
        std::vector<Value> profiles;            // "user.json" of each profile edit or sign-up
        std::vector<bool> profilePhotos;        // whether each of them carried a "resource" part
        bool accountDeleted = false;
        // Upload tickets: each ticket asked for gets this storage endpoint (none when empty), the
        // resource path "up/<klippet id>/<ticket>" and the header fields "Content-MD5" (its digest)
        // and "Content-Type"; `ticketEndpoints` names another endpoint per ticket, `withheldTickets`
        // leaves tickets out of the answers.
        std::string storageEndpoint;
        std::map<std::string, std::string> ticketEndpoints;
        std::set<std::string> withheldTickets;
        std::vector<Value> ticketRequests;      // the JSON bodies of fresh-ticket requests
        std::vector<std::string> confirmedUploads;  // klippet ids of "uploaded" confirmations
        bool refuseUploaded = false;            // confirmations get a failing envelope
        std::vector<Value> iconTickets;         // the JSON bodies of "signIcon"
        std::vector<std::string> changedIcons;  // the "icon" fields of "changeIcon"
        int64_t nextId = 5000;

        // Accounts that sign in by password: login name (an e-mail address or "@" and a handle) ->
        // the password and the bid the answer shows. A wrong password or an unknown name gets HTTP
        // 401. The social form is checked field by field, its "sign" recomputed with
        // `socialSignText`. Sign-in and sign-up answers set the session cookie (`token`).
        struct Account {
            std::string password;
            std::string bid;
        };
        std::map<std::string, Account> accounts;
        std::string socialSignText;
        std::vector<Value> logins;              // the form of each sign-in request
        bool loginAnswersNobody = false;        // sign-in and sign-up answer a "result" without a user id
        bool refuseRegister = false;            // sign-up gets a failing envelope
        std::vector<std::string> forgotten;     // the addresses of "users/forget"
        std::vector<int64_t> followRandomCounts;  // the counts of "users/followRandom"
        bool refuseFollowRandom = false;

        // People lists. "users/featured" lists `featured` (bids, in order); "users/find" the users
        // whose "nickName" or "uniqueHandler" holds "nick" (any case). "users/socialFollowing" reads
        // `socialFriends` under the account's "social" (refused without "socialId" and
        // "socialToken"): rows {"socialUser": {...}, "bid": <user>} or without "bid" for a friend not
        // on the service; a first page of 10 answers the friends on the service, any other size
        // those who are not. "blocklist", "bfflist" and "postnotifylist" read `blocked`,
        // `bestFans` (user ids) and `postNotify`. Follow-all ("followAllFeatured",
        // "followAllSocialFriends", with "count") follows every featured user (or every friend on
        // the service of every network) and is recorded in `followAlls`; `refuseFollowAll` fails
        // it with nothing changed.
        std::vector<std::string> featured;
        std::map<std::string, Value> socialFriends;
        std::vector<std::string> followAlls;
        bool refuseFollowAll = false;
        std::vector<std::string> searches;  // the "nick" of each search
        // "users/findHandles" lists the users whose "uniqueHandler" holds "handle" (any case; an
        // empty handle lists `featured`); `refuseHandleSearch` fails it.
        std::vector<std::string> handleSearches;  // the "handle" of each handle search
        bool refuseHandleSearch = false;
        bool refuseEdit = false;  // a profile edit gets a failing envelope, nothing recorded
        std::optional<Value> editAnswer;  // a profile edit succeeds with this "result", nothing changed
        // "tags/findTag" lists `tags` whose name holds "tag" (any case; empty: all); "tracks/findSong"
        // lists `tracks` (song records) whose "title" holds "song". Each "tag" / "song" asked is kept.
        std::vector<Value> tracks;
        std::vector<std::string> tagSearches, songSearches;
    };

    explicit OlderApiDouble(SigningServiceDouble& service);
    // Releases held answers and waits until no handler waits any more.
    ~OlderApiDouble();

    // While held, the answer to a new klippet's post (the model already changed) waits on the
    // server's thread until released, so a test decides when the client hears it.
    void setPostsHeld(bool held);
    // Waits (real time) until at least `count` post answers are waiting.
    bool waitForHeldPosts(size_t count, double seconds) const;
    // The same hold for the requests whose last path segment is `segment` ("login.do", "register", a
    // user's bid for the user's detail): their answers (worked out when they arrive) wait until this
    // is called with an empty segment. They count with the held posts.
    void setHeldRoute(std::string segment);

    // Called (under the model's lock, on the server's thread) when the upload of a klippet is
    // confirmed and accepted, with its id as the path names it: the sample service publishes the
    // klippet then. None by default.
    using UploadedHook = std::function<void(Model&, const std::string& klippetId)>;
    void setUploadedHook(UploadedHook hook);

    void withModel(const std::function<void(Model&)>& change);
    Model model() const;

    // The user record as the signed-in user sees it (relation flags and counters from the model).
    Value userView(const Model& m, const std::string& bid) const;

private:
    ServiceDouble::Answer login(const RecordedRequest& r, Model& m);
    ServiceDouble::Answer route(const RecordedRequest& request);
    ServiceDouble::Answer answer(const RecordedRequest& request);
    ServiceDouble::Answer routeKlippets(const RecordedRequest& r, const std::vector<std::string>& s, Model& m);
    ServiceDouble::Answer routeUsers(const RecordedRequest& r, const std::vector<std::string>& s, Model& m);
    // The people lists and follow-all; nullopt for any other route.
    std::optional<ServiceDouble::Answer> routePeople(const RecordedRequest& r, const std::string& what, Model& m);
    ServiceDouble::Answer routeComments(const RecordedRequest& r, const std::vector<std::string>& s, Model& m);
    Value issueTickets(const Value& asked, int64_t klippetId, const Model& m) const;
    Value ticketFor(const Value& asked, const std::string& name, const std::string& path, const Model& m) const;
    ServiceDouble::Answer routeTags(const RecordedRequest& r, const std::vector<std::string>& s, Model& m);

    SigningServiceDouble& service_;
    mutable std::mutex mu_;
    Model model_;
    UploadedHook uploaded_;
    mutable std::mutex holdMu_;
    mutable std::condition_variable holdCv_;
    bool postsHeld_ = false;
    std::string heldRoute_;
    size_t heldNow_ = 0;
    size_t heldTotal_ = 0;
};

}  // namespace rh::test
