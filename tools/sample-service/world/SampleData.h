// The sample service's data: a small world of users, klippets, songs and what connects them, made
// once in a data folder and read back at every start.
//
// Made on first start (or with --reset), deterministically apart from the account's password, the
// signing key and the certificate: a dozen users with avatars, forty klippets of a few seconds
// (540 x 960, moving coloured scenes with their song's melody) with thumbnails, songs, hashtags,
// comments and follows, and one account to sign in with. The pictures are drawn and encoded by the
// project's own image and media code. These records seed the service's store (store/WorldStore.h),
// which holds the world from then on.
//
// The folder holds "world.json" (written last: without it the folder is unfinished), "media/"
// (videos, thumbnails, avatars, songs), "secrets.json" (the account's password, the signing key and
// the session token; mode 0600) and "tls/" (the authority's certificate and the server's identity). A folder that does
// not read back whole is reported as damaged; nothing is remade without --reset.
#pragma once

#include <functional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "support/net/TestCertificates.h"

namespace rh::sample {

struct SampleSecrets {
    std::string email;
    std::string password;
    std::string signingKey;
    // The account's session token: the same for every run, so that an app signed in on an
    // earlier run stays signed in.
    std::string sessionToken;
};

struct SampleTls {
    test::TlsIdentity identity;  // presented by the HTTPS server
    std::string authorityDerPath;  // the certificate the app pins
};

struct SampleWorld {
    std::string folder;
    // Records with media paths relative to the media folder ("videos/k1001.mp4"); the service
    // turns them into addresses when it starts.
    Value users = Value::array();      // {"bid", "userId", "handle", "nickName", "icon"}
    Value klippets = Value::array();   // {"klippetId", "bid" (owner), "caption", "videoUri", ...}
    Value songs = Value::array();      // {"trackId", "title", "artist", "previewUri", "cover"}
    Value comments = Value::dictionary();  // klippet id -> [{"bid", "userBid", "content"}]
    Value follows = Value::array();    // [follower bid, followed bid]
    Value tags = Value::array();       // tag names
    std::string accountBid;
    SampleSecrets secrets;
    SampleTls tls;
};

inline constexpr int kMaxSampleKlippets = 40;
// The account's e-mail: it passes the app's own e-mail rule, so a person can sign in again with it.
inline constexpr const char* kSampleAccountEmail = "sample@reelhop.test";

struct SampleWorldOptions {
    bool reset = false;                  // remake the folder's world
    int klippets = kMaxSampleKlippets;   // when making it: fewer for tests
};

// Reads the folder's world; makes it first when the folder is empty or missing (progress lines to
// `say`). A damaged or unfinished folder is an error naming what is wrong (the caller suggests
// --reset).
Result<SampleWorld> loadOrMakeWorld(const std::string& folder, const SampleWorldOptions& options,
                                    const std::function<void(const std::string&)>& say);

}  // namespace rh::sample
