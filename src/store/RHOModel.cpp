/*
 * Builds the field table of the base model and registers the concrete model classes with
 * ArchiveRegistry under their kClassName strings. The other models build their tables in their own
 * sources through newRHOModelClass, but a new one must also be added to the list here.
 */
#include "store/RHOModel.h"

#include <mutex>

#include "store/RHOConfigItem.h"
#include "store/RHOKlippet.h"
#include "store/RHONotification.h"
#include "store/RHOSocialResponse.h"
#include "store/RHOTrack.h"
#include "store/RHOUser.h"

namespace rh {

RHOModel::RHOModel() : JSONModel(jsonModelClass()) {}
RHOModel::RHOModel(KeyedUnarchiver& unarchiver) : JSONModel(jsonModelClass(), unarchiver) {}

const JSONModelClass& RHOModel::jsonModelClass() {
    static const JSONModelClass* const cls = [] {
        JSONModelClass::Builder b(std::string(kClassName),
                                  []() -> std::shared_ptr<JSONModel> { return std::make_shared<RHOModel>(); });
        b.keyPaths(JSONKeyPathsByPropertyKey());
        // Never deleted, so references to the table stay valid even while statics are being
        // destroyed at exit.
        return new JSONModelClass(b.build());
    }();
    return *cls;
}

namespace {

template <class T>
void registerRHOModelClass() {
    ArchiveRegistry::registerClass<T>(std::string(T::kClassName));
}

}  // namespace

void registerRHOModelClasses() {
    static std::once_flag once;
    // A second thread calling at the same time waits until the whole list is registered. If a
    // registration throws, the flag stays unset and the next call starts the list again.
    std::call_once(once, [] {
        registerRHOModelClass<RHOModel>();
        registerRHOModelClass<RHOUser>();
        registerRHOModelClass<RHOSong>();
        registerRHOModelClass<RHOAlbum>();
        registerRHOModelClass<RHOTrack>();
        registerRHOModelClass<RHOBanner>();
        registerRHOModelClass<RHOTopSong>();
        registerRHOModelClass<RHOConfigItem>();
        registerRHOModelClass<RHOBasicKlippet>();
        registerRHOModelClass<RHOKlippet>();
        registerRHOModelClass<RHOSocialResponse>();
        registerRHOModelClass<RHOMusicResponse>();
        registerRHOModelClass<RHONotification>();
    });
}

}  // namespace rh
