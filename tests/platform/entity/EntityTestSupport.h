// Shared by the entity layer's tests: the test model, a store in a temporary folder, and a main
// run loop on a virtual clock owned by the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/entity/EntityModel.h"
#include "platform/entity/EntityStore.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

namespace rh::test {

inline std::string entityTestModelPath() {
    return sourceTreePath("tests/platform/entity/TestModel.json");
}

inline std::shared_ptr<const EntityModel> loadTestModel() {
    auto m = EntityModel::loadFile(entityTestModelPath());
    if (!m.ok()) ADD_FAILURE() << m.error().debugDescription();
    return m.ok() ? m.value() : nullptr;
}

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        model_ = loadTestModel();
        ASSERT_TRUE(model_);
    }
    std::shared_ptr<EntityStore> openStore(const std::string& file = "Test.sqlite") {
        return EntityStore::open(dir_.file(file), loadTestModel());
    }

    TempDir dir_;
    std::shared_ptr<const EntityModel> model_;
};

// Unwraps a Result in a test, failing it with the error.
template <class T>
T expectOk(Result<T> r) {
    if (!r.ok()) {
        ADD_FAILURE() << r.error().debugDescription();
        return T{};
    }
    return std::move(r).value();
}

inline void expectOk(const Status& s) {
    if (!s.ok()) ADD_FAILURE() << s.error().debugDescription();
}

}  // namespace rh::test
