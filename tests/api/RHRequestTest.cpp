// The request description: what a new request holds, and the report body's fields.
#include "ApiTestSupport.h"
#include "platform/mapping/Parameterization.h"

namespace rh::test {
namespace {

// Checks two states without any network traffic: a request just built by the factory, and the JSON
// body a Decision turns into. The first test reads back the defaults and shows that the success
// block is stored but not run; the second follows values from the setters through
// Decision::mapping() and parametersForObject to text.
TEST(RHRequestTest, ANewRequestIsALoginRequiredJsonGetWithoutPath) {
    int calls = 0;
    auto request = RHRequest::requestWithSuccessBlock([&](const MappingResult&) { ++calls; }, {});
    EXPECT_EQ(request->requestType(), unsigned(RHRequestType::Get));
    EXPECT_EQ(request->parameterType(), unsigned(RHParameterType::Json));
    EXPECT_TRUE(request->loginRequired());
    EXPECT_FALSE(request->path());
    EXPECT_TRUE(request->params().isNull());
    EXPECT_TRUE(request->header().empty());
    EXPECT_FALSE(request->error());
    EXPECT_TRUE(request->postObject().isNull());
    EXPECT_FALSE(request->requestDescriptor());
    EXPECT_TRUE(request->responseDescriptors().empty());
    EXPECT_TRUE(request->successCompletionBlock());
    EXPECT_FALSE(request->failureCompletionBlock());
    EXPECT_FALSE(request->beforeMappingBlock());
    EXPECT_FALSE(request->formDataBlock());
    EXPECT_EQ(calls, 0);
}

TEST(RHRequestTest, AReportBodyCarriesItsFourFieldsUnderTheirOwnNames) {
    auto decision = std::make_shared<Decision>();
    decision->setObjId("c-1");
    decision->setObjType(14);
    decision->setComment("rude");
    decision->setTipType(0);
    auto params = parametersForObject(MappedObject(decision), *Decision::mapping());
    ASSERT_TRUE(params.ok()) << params.error().debugDescription();
    // The comparison is on exact text, so key order counts: comment, objId, objType, tipType,
    // though the setters ran in another order. A tipType of 0 must still be written, not dropped
    // as empty.
    EXPECT_EQ(params->toJson(), R"({"comment":"rude","objId":"c-1","objType":14,"tipType":0})");
    EXPECT_EQ(Decision::requestDescriptor().objectClass, "Decision");
    EXPECT_EQ(Decision::requestDescriptor().method, RequestMethod::Post);
}

}  // namespace
}  // namespace rh::test
