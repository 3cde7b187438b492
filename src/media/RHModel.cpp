/*
 * Writes the model version ahead of an object's own properties and checks it when decoding.
 * Subclasses supply encodeStoredProperties, and their decoding has to stop when acceptModelVersion
 * returns false.
 */
#include "media/RHModel.h"

#include "platform/base/Log.h"
#include "platform/foundation/FoundationError.h"

namespace rh {

void RHModel::encode(KeyedArchiver& archiver) const {
    archiver.encodeInt32(kModelVersion, kModelVersionKey);
    encodeStoredProperties(archiver);
}

bool RHModel::acceptModelVersion(KeyedUnarchiver& unarchiver) {
    int64_t version = unarchiver.classVersion();
    if (unarchiver.containsValueForKey(kModelVersionKey)) {
        // The higher of the two recorded versions counts: class version 0 with a stored 1 gives 1,
        // which is above kModelVersion and is refused.
        version = std::max<int64_t>(version, unarchiver.decodeInt64(kModelVersionKey));
    } else {
        RH_LOG(Warning) << unarchiver.className() << " archived without a model version; decoding it as version 0";
    }
    if (version > kModelVersion) {
        unarchiver.failWithError(Error(kFoundationErrorDomain, FoundationErrorCode::Corrupt,
                                       unarchiver.className() + " has model version " + std::to_string(version) +
                                           ", newer than this build reads"));
        return false;
    }
    return true;
}

}  // namespace rh
