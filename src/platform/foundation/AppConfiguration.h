// AppConfiguration: the deployment settings of the app: the service's domain and hosts, the public
// web site, the request-signing key and the outside networks' credentials.
//
// Built-in values come from the bundle resource "Config.json"; a local configuration file overrides
// any of them: $REELHOP_CONFIG when set, else "config.json" in the app home. Secrets (the signing key,
// credentials) are never built in: a deployment provides them in its local file. Every secret read is
// registered with the logger's redaction so it never reaches a log.
//
// Thread-safe. Loaded on first use; reload() after changing the file (tests).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class AppConfiguration {
public:
    static AppConfiguration& shared();
    static void resetForTesting();

    // Re-reads the built-in file and the override file. A malformed override file is an error and
    // leaves the built-in values in place.
    Status reload();

    // The service's own domain: only hosts equal to it or under it get signed requests and the
    // session token.
    std::string serviceDomain() const;
    std::string apiBaseURL() const;        // "https://api.<domain>"
    std::string musicBaseURL() const;      // the music-library host
    std::string opsBaseURL() const;
    std::string messagingBaseURL() const;  // base of "/rest/direct/"
    std::string webBaseURL() const;        // the public web site (profile links, legal pages)

    // Any value by key ("" / null when missing).
    Value value(std::string_view key) const;
    std::string string(std::string_view key) const;
    // A secret by key; registered with Log's redaction. nullopt when not configured.
    std::optional<std::string> secret(std::string_view key) const;

    // Replaces one value in memory (tests, a local run against the loopback double).
    void set(std::string key, Value value);

private:
    AppConfiguration();
    mutable std::mutex mu_;
    Value values_;
};

}  // namespace rh
