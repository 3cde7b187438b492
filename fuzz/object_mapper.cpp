// Server answers mapped by the app's real server-data mapping table into the server-data store,
// as the request pipeline does: the envelope over the whole answer and each table mapping at the
// key paths the requests use. Any JSON may map partly or not at all; nothing may crash. Nothing is
// saved, so every input starts from the same empty store.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/mapping/ObjectMapper.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"

namespace {

std::vector<rh::ResponseDescriptor> gDescriptors;
std::shared_ptr<rh::EntityStore> gStore;

rh::ResponseDescriptor at(std::shared_ptr<const rh::Mapping> mapping, const char* keyPath) {
    return rh::ResponseDescriptor::make(std::move(mapping), rh::RequestMethod::Any, std::nullopt, std::string(keyPath));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A home of its own, as a test's, removed by nobody: the process ends with the run.
    std::string pattern = (std::filesystem::temp_directory_path() / "reelhop-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("REELHOP_HOME", pattern.c_str(), 1);
    rh::AppFolders::setHomeForTesting(pattern);
    rh::RunLoop::resetMainForTesting(true);

    rh::RHObjectMapping::setUp();
    auto manager = rh::RHCoreDataManager::sharedManager();
    if (!manager || !manager->remoteStore()) std::abort();
    gStore = manager->remoteStore();
    auto& table = rh::RHObjectMapping::sharedInstance();
    if (!table.inited()) std::abort();
    gDescriptors = {
        table.defaultSocialResponseDescriptor(),
        at(table.serverKlippetMapping(), "result"),
        at(table.serverUserMapping(), "result"),
        at(table.serverUserTaskMapping(), "result"),
        at(table.serverCommentMapping(), "result"),
        at(table.serverConfigItemMapping(), "result"),
        at(table.userBasicMapping(), "result"),
        at(table.pageMapping(), "result"),
        at(table.cloudUploadParameterMapping(), "result"),
        at(table.notificationMapping(), "result.content"),
        at(table.serverKlippetTagsMapping(), "result.content"),
        at(table.serverSongMapping(), "result.content"),
        at(table.socialMediaFriendsMapping(), "result.content"),
        at(table.feedsMapping(), "result.content"),
        at(table.advItemMapping(), "advItems"),
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = rh::Value::fromJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document.ok()) return 0;
    rh::ObjectMapper mapper(gStore);
    rh::ResponseInfo info;
    info.url = "https://api.reelhop.test/rest/v2/x";
    auto result = mapper.mapDocument(*document, gDescriptors, info);
    (void)result;
    rh::RunLoop::main().runUntilIdle();  // whatever the run posted to the main queue
    return 0;
}
