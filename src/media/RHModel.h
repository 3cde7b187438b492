// RHModel: the model layer's base for objects that archive their stored properties by name.
//
// Every model object is written with its model version (kModelVersion, 0) under the key
// kModelVersionKey. Decoding refuses an object whose version is newer than kModelVersion (the
// archive then fails as a whole); an object without a version decodes as version 0 with a warning
// in the log. Concrete classes decide equality and copies by their stored properties.
//
// Threads: a model object belongs to the thread that uses it (the main thread in this system).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/foundation/KeyedArchive.h"

namespace rh {

class RHModel : public Archivable {
public:
    static constexpr int32_t kModelVersion = 0;
    static constexpr std::string_view kModelVersionKey = "RHModelVersion";

    int32_t classVersion() const override { return kModelVersion; }
    void encode(KeyedArchiver& archiver) const override;

    // While decoding an object: false (and the unarchiver failed) when its version is newer than
    // kModelVersion.
    static bool acceptModelVersion(KeyedUnarchiver& unarchiver);

protected:
    virtual void encodeStoredProperties(KeyedArchiver& archiver) const = 0;
};

}  // namespace rh
