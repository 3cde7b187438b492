// Keyed archives read from files: any bytes give an object or an error. The first input byte
// chooses how the rest is read: even, as a whole archive; odd, as the root node of an archive
// whose header (magic, version, length, CRC-32) the target writes, so that mutations reach the
// node reader instead of stopping at the checksum.
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "platform/foundation/KeyedArchive.h"

namespace {

// Reads every kind of field, nested objects and lists of objects.
class FuzzNode final : public rh::Archivable {
public:
    explicit FuzzNode(rh::KeyedUnarchiver& u) {
        for (const auto& key : u.allKeys()) {
            (void)u.decodeInt32(key);
            (void)u.decodeInt64(key);
            (void)u.decodeDouble(key);
            (void)u.decodeBool(key);
            (void)u.decodeString(key);
            (void)u.decodeDate(key);
            (void)u.decodeData(key);
            (void)u.decodeValue(key);
        }
        child_ = u.decodeObject("child");
        children_ = u.decodeObjects("children");
        (void)u.classVersion();
    }
    std::string className() const override { return "FuzzNode"; }
    void encode(rh::KeyedArchiver&) const override {}

private:
    std::shared_ptr<rh::Archivable> child_;
    std::vector<std::shared_ptr<rh::Archivable>> children_;
};

void putLittleEndian(rh::Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rh::ArchiveRegistry::registerClass<FuzzNode>("FuzzNode");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    rh::Bytes archive;
    if (data[0] & 1) {
        archive = {'R', 'H', 'K', 'A', 1};
        putLittleEndian(archive, uint32_t(size - 1));
        putLittleEndian(archive, uint32_t(crc32(0, data + 1, uInt(size - 1))));  // the archive's CRC-32 is zlib's
        archive.insert(archive.end(), data + 1, data + size);
    } else {
        archive.assign(data + 1, data + size);
    }
    (void)rh::KeyedUnarchiver::unarchiveObject(archive);
    (void)rh::KeyedUnarchiver::unarchiveValue(archive);
    return 0;
}
