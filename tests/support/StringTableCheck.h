// Every text the code under test looks up in the app's own string tables must be in each of the
// app's languages: a key one language's table lacks shows the English key to a reader of that
// language. A test home (TestHome) turns the check on; a lookup of such a key, on any thread,
// fails the running test with the table, the key and the languages that lack it. Lookups through a
// bundle over other resources (a test's own folder) are not checked.
//
// A test that looks a missing key up on purpose (the key-itself fallback) holds an
// AllowMissingStrings while it does.
#pragma once

namespace rh::test {

void enableStringTableCheck();

class AllowMissingStrings {
public:
    AllowMissingStrings();
    ~AllowMissingStrings();
    AllowMissingStrings(const AllowMissingStrings&) = delete;
    AllowMissingStrings& operator=(const AllowMissingStrings&) = delete;
};

}  // namespace rh::test
