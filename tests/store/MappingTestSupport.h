// Shared by the tests of the mapping tables: both tables built over fresh stores, fixtures read from
// tests/store/fixtures, and answers mapped through the object managers like the request pipeline
// does (mapping queue, save, hand-over to the main-queue context).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/mapping/ObjectManager.h"
#include "platform/mapping/ValueTransformer.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"
#include "store/StoreTestSupport.h"
#include "support/SourceTree.h"

namespace rh::test {

// Gives a test both mapping tables freshly built and a way to push a document through an object
// manager as if it had been answered by the server. A document usually comes from fixture(), is
// paired with descriptors made by at(), and goes through map() or mapServer(), which block until
// the result has arrived. rows() then shows what landed in a store. The tables and the value
// transformer are process-wide, so they are reset both before and after each test.
class MappingTablesTest : public StoreTest {
protected:
    // The base class prepares the stores first, and everything is reset before either table is
    // built, so nothing from an earlier test leaks into the build. A failed assertion here keeps
    // the test body from running.
    void SetUp() override {
        StoreTest::SetUp();
        RHObjectMapping::resetForTesting();
        RHLocalObjectMapping::resetForTesting();
        resetDefaultValueTransformerForTesting();
        RHObjectMapping::setUp();
        RHLocalObjectMapping::setUp();
        ASSERT_TRUE(serverTable().inited());
        ASSERT_TRUE(localTable().inited());
    }
    // Undoes the set-up in reverse: the tables go before the base class tears down the stores
    // beneath them.
    void TearDown() override {
        RHObjectMapping::resetForTesting();
        RHLocalObjectMapping::resetForTesting();
        resetDefaultValueTransformerForTesting();
        StoreTest::TearDown();
    }

    static RHObjectMapping& serverTable() { return RHObjectMapping::sharedInstance(); }
    static RHLocalObjectMapping& localTable() { return RHLocalObjectMapping::sharedInstance(); }
    static std::shared_ptr<RHCoreDataManager> cdm() { return RHCoreDataManager::sharedManager(); }

    // Problems are recorded as non-fatal failures, since a function that returns a value cannot
    // use ASSERT. The test carries on with a default Value but is already marked as failed.
    static Value fixture(const std::string& name) {
        std::ifstream in(sourceTreePath("tests/store/fixtures/" + name));
        if (!in) ADD_FAILURE() << "fixture missing: " << sourceTreePath("tests/store/fixtures/" + name);
        std::stringstream text;
        text << in.rdbuf();
        auto v = Value::fromJson(text.str());
        if (!v.ok()) ADD_FAILURE() << name << ": " << v.error().debugDescription();
        return v.ok() ? v.value() : Value();
    }
    // Accepts any request method and sets no path pattern, so the key path alone decides which
    // part of the document the mapping applies to.
    static ResponseDescriptor at(std::shared_ptr<const Mapping> mapping, std::optional<std::string> keyPath) {
        return ResponseDescriptor::make(std::move(mapping), RequestMethod::Any, std::nullopt, std::move(keyPath));
    }

    // Maps a document through a manager and waits on the main loop for the hand-over.
    MappingResult map(const std::shared_ptr<ObjectManager>& manager, Value document,
                      std::vector<ResponseDescriptor> descriptors, std::string url = "https://api.reelhop.test/rest/x") {
        MappingRequest request;
        request.response = {200, RequestMethod::Get, std::move(url)};
        request.document = std::move(document);
        request.descriptors = std::move(descriptors);
        // Stays empty until the callback runs, which lets the wait below tell "no answer yet" from
        // an answer that is an error.
        std::optional<Result<MappingResult>> out;
        manager->mapResponse(std::move(request), [&](Result<MappingResult> r) { out.emplace(std::move(r)); });
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return out.has_value(); }, 30.0));
        // Covers both a timeout and an error answer. Either way the test fails and the caller gets
        // an empty result instead of reading a missing value.
        if (!out || !out->ok()) {
            ADD_FAILURE() << (out ? out->error().debugDescription() : "no answer");
            return {};
        }
        return std::move(*out).value();
    }
    MappingResult mapServer(Value document, std::vector<ResponseDescriptor> descriptors) {
        // The default social descriptor goes in front of the test's own, so callers list only what
        // is specific to their document.
        descriptors.insert(descriptors.begin(), serverTable().defaultSocialResponseDescriptor());
        return map(cdm()->objectManagerForSocial(), std::move(document), std::move(descriptors));
    }

    // Every row of an entity in a main-queue context, sorted.
    static std::vector<std::shared_ptr<ManagedObject>> rows(const std::shared_ptr<EntityStore>& store,
                                                            const std::string& entity, const std::string& sortKey) {
        // A failed fetch is recorded as a failure and yields an empty list, so callers should
        // check the size before indexing.
        auto r = store->mainQueueContext()->executeFetchRequest(FetchRequest(entity, {}, {{sortKey, true}}));
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : std::vector<std::shared_ptr<ManagedObject>>{};
    }
    static std::shared_ptr<EntityStore> remoteStore() { return cdm()->remoteStore(); }
    static std::shared_ptr<EntityStore> localStore() { return cdm()->localStore(); }
};

}  // namespace rh::test
