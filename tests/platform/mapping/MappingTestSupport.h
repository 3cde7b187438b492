// Shared by the mapping layer's tests: a small model (posts, people, labels), a store over it in a
// temporary folder, records, and the mappings the tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/entity/EntityModel.h"
#include "platform/entity/EntityStore.h"
#include "platform/mapping/Mapping.h"
#include "platform/mapping/ObjectMapper.h"
#include "platform/mapping/Record.h"
#include "platform/mapping/ValueTransformer.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

namespace rh::test {

// Sets up what the mapping tests run on: a store over a file in a temporary folder, two plain
// record classes, and the mappings that fill them and the store's entities. SetUp works in order,
// as the mappings take the store and the store takes the entity model loaded here. A model that
// can't be loaded marks the test failed and gives null instead of ending it. Saved rows are read
// through a second store on the same file, so a test sees what was written and not what a context
// still holds.
inline std::shared_ptr<const EntityModel> loadMappingTestModel() {
    auto m = EntityModel::loadFile(sourceTreePath("tests/platform/mapping/MappingTestModel.json"));
    if (!m.ok()) ADD_FAILURE() << m.error().debugDescription();
    return m.ok() ? m.value() : nullptr;
}

class PageRecord : public Record {
public:
    static const RecordClass& description() {
        // Built on the first call and then shared: the constructor and the mapping both refer to
        // this one description.
        static const RecordClass cls("PageRecord", {{"total", RecordPropertyKind::Attribute, AttributeType::Int64},
                                                    {"lastPage", RecordPropertyKind::Attribute, AttributeType::Bool}},
                                     [] { return std::make_shared<PageRecord>(); });
        return cls;
    }
    PageRecord() : Record(description()) {}
};

class EnvelopeRecord : public Record {
public:
    static const RecordClass& description() {
        // The result attribute keeps the raw part of the answer, while page, people and lead are
        // filled from inside that same part by the envelope mapping.
        static const RecordClass cls(
            "EnvelopeRecord",
            {{"success", RecordPropertyKind::Attribute, AttributeType::String},
             {"errorCode", RecordPropertyKind::Attribute, AttributeType::String},
             {"when", RecordPropertyKind::Attribute, AttributeType::Date},
             {"result", RecordPropertyKind::Attribute, AttributeType::Transformable},
             {"page", RecordPropertyKind::ToOne},
             {"people", RecordPropertyKind::ToMany},
             {"lead", RecordPropertyKind::ToOne}},
            [] { return std::make_shared<EnvelopeRecord>(); });
        return cls;
    }
    EnvelopeRecord() : Record(description()) {}
    std::string success() const { return stringFor("success"); }
};

// Maps into the test store; owns the mappings the tests share.
struct TestMappings {
    std::shared_ptr<EntityMapping> person, label, post;
    std::shared_ptr<ObjectMapping> page, envelope;

    explicit TestMappings(const std::shared_ptr<EntityStore>& store) {
        // person and label come before post, whose relationships take them as finished mappings.
        person = EntityMapping::mappingForEntityForName("Person", store);
        person->setIdentificationAttributes({"personID"});
        person->addAttributeMappingsFromDictionary({{"id", "personID"}});
        person->addAttributeMappingsFromArray({"name", "followers", "verified", "code"});

        label = EntityMapping::mappingForEntityForName("Label", store);
        label->setIdentificationAttributes({"labelName"});
        label->addAttributeMappingsFromDictionary({{"name", "labelName"}, {"uses", "uses"}});

        post = EntityMapping::mappingForEntityForName("Post", store);
        post->setIdentificationAttributes({"postID"});
        // A dotted name walks into nested dictionaries: "stats.views" takes 3 from {"stats":
        // {"views": 3}}. Keys whose name differs from the attribute, such as id, need a pair here;
        // equal names go in the array below.
        post->addAttributeMappingsFromDictionary({{"id", "postID"},
                                                  {"created", "createdAt"},
                                                  {"flag", "flagText"},
                                                  {"stats.views", "views"},
                                                  {"stats.big", "bigCount"}});
        post->addAttributeMappingsFromArray({"title", "score", "published", "extra"});
        post->addRelationshipMapping("author", "author", person);
        post->addRelationshipMapping("labels", "tags", label);

        page = ObjectMapping::mappingForClass(PageRecord::description());
        page->addAttributeMappingsFromArray({"total", "lastPage"});
        envelope = ObjectMapping::mappingForClass(EnvelopeRecord::description());
        envelope->addAttributeMappingsFromArray({"success", "errorCode", "when", "result"});
        envelope->addRelationshipMapping("result.page", "page", page);
        // The record holds people and lead as rows of the store, so one answer mixes plain records
        // with managed objects.
        envelope->addRelationshipMapping("result.people", "people", person);
        envelope->addRelationshipMapping("result.lead", "lead", person);
    }
};

class MappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        // The default transformer is shared by the whole process, so it is reset before the change
        // below and again in TearDown; otherwise one test's date rule would reach the next.
        resetDefaultValueTransformerForTesting();
        auto& chain = defaultValueTransformer();
        // Dates in the answers are in milliseconds: 1418000000000 lies in December 2014 read that
        // way, but tens of thousands of years ahead read as seconds.
        chain.removeValueTransformerNamed(kSecondsSince1970DateTransformerName);
        chain.addValueTransformer(std::make_shared<MillisecondDateTransformer>());
        store_ = openStore();
        ASSERT_TRUE(store_ && store_->isUsable());
        maps_ = std::make_unique<TestMappings>(store_);
    }
    void TearDown() override { resetDefaultValueTransformerForTesting(); }

    std::shared_ptr<EntityStore> openStore(const std::string& file = "Mapping.sqlite") {
        return EntityStore::open(dir_.file(file), loadMappingTestModel());
    }
    static Value json(std::string_view text) {
        auto v = Value::fromJson(text);
        if (!v.ok()) ADD_FAILURE() << "bad fixture JSON: " << v.error().debugDescription();
        return v.ok() ? v.value() : Value();
    }
    // Rows of an entity as the file holds them, by identity, read through a fresh store.
    std::vector<std::shared_ptr<ManagedObject>> rowsInFile(const std::string& entity, const std::string& sortKey) {
        auto fresh = openStore();
        auto rows = fresh->mainQueueContext()->executeFetchRequest(FetchRequest(entity, {}, {{sortKey, true}}));
        // The rows returned belong to the fresh store's context, so the store is held until the
        // fixture ends.
        keepAlive_.push_back(fresh);
        return rows.ok() ? rows.value() : std::vector<std::shared_ptr<ManagedObject>>{};
    }

    // Members are destroyed in reverse order, so the fixture lets go of its stores before dir_,
    // and the folder outlives them.
    TempDir dir_;
    std::shared_ptr<EntityStore> store_;
    std::unique_ptr<TestMappings> maps_;
    std::vector<std::shared_ptr<EntityStore>> keepAlive_;
};

}  // namespace rh::test
