/*
 * Turns a stored object into bytes and back, as one format byte followed by a body from the value
 * codec or the keyed archive. serialize wraps serializeInto, and deserialize wraps decode and
 * moves the result into a shared pointer, so both pairs keep to one layout. A non-null model_
 * alone decides which body is written.
 */
#include "platform/kvstore/KVObject.h"

#include "platform/kvstore/KVSqlite.h"
#include "platform/kvstore/KVValueCodec.h"

namespace rh {

namespace {
// Persisted: never change.
constexpr uint8_t kValueFormat = 'V';
constexpr uint8_t kArchiveFormat = 'A';
}  // namespace

KVObject::KVObject(Value value) : value_(std::move(value)) {}
KVObject::KVObject(std::shared_ptr<const Archivable> model) : model_(std::move(model)) {}
KVObjectPtr KVObject::make(Value value) { return std::make_shared<const KVObject>(std::move(value)); }
KVObjectPtr KVObject::make(std::shared_ptr<const Archivable> model) {
    return std::make_shared<const KVObject>(std::move(model));
}

Result<Bytes> KVObject::serialize() const {
    Bytes out;
    RH_TRY(serializeInto(out));
    return out;
}

Status KVObject::serializeInto(Bytes& out) const {
    out.clear();
    if (model_) {
        Bytes archive = KeyedArchiver::archivedData(*model_);
        out.reserve(archive.size() + 1);
        out.push_back(kArchiveFormat);
        out.insert(out.end(), archive.begin(), archive.end());
        return okStatus();
    }
    out.push_back(kValueFormat);
    // The format byte is already in out, so the codec has to append; decode hands it the bytes
    // from data + 1.
    return KVValueCodec::encode(value_, out);
}

Result<KVObject> KVObject::decode(const uint8_t* data, size_t size) {
    // Tested before data[0] is read. A lone format byte passes and gives the codec or the archive
    // an empty body.
    if (size == 0 || !data) {
        return kvError(KVStoreErrorCode::Corrupt, "empty stored object");
    }
    if (data[0] == kValueFormat) {
        RH_ASSIGN_OR_RETURN(Value v, KVValueCodec::decode(data + 1, size - 1));
        return KVObject(std::move(v));
    }
    if (data[0] == kArchiveFormat) {
        Bytes archive(data + 1, data + size);
        auto root = KeyedUnarchiver::unarchiveObject(archive);
        if (!root.ok()) {
            return kvError(KVStoreErrorCode::Corrupt, "stored model does not decode: " + root.error().localizedDescription());
        }
        // An archive can decode without error to a null root. Let through, it would give an object
        // with a null model_, which isModel reports as a plain value.
        if (!*root) {
            return kvError(KVStoreErrorCode::Corrupt, "stored model is empty");
        }
        return KVObject(std::shared_ptr<const Archivable>(std::move(root).value()));
    }
    return kvError(KVStoreErrorCode::Corrupt, "unknown stored format");
}

Result<KVObjectPtr> KVObject::deserialize(const uint8_t* data, size_t size) {
    RH_ASSIGN_OR_RETURN(KVObject object, decode(data, size));
    return std::make_shared<const KVObject>(std::move(object));
}

}  // namespace rh
