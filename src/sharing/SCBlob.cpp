/*
 * Sorts received bytes into a picture or video blob by their first two bytes; shorter data gives
 * nullptr.
 */
#include "sharing/SCBlob.h"

namespace rh {

std::shared_ptr<SCBlob> SCBlob::blobWithData(Bytes data) {
    if (data.size() < 2) return nullptr;
    if (data[0] == 0xFF && data[1] == 0xD8) return std::make_shared<SCImageBlob>(std::move(data));
    if (data[0] == 0x00 && data[1] == 0x00) return std::make_shared<SCVideoBlob>(std::move(data));
    return nullptr;
}

}  // namespace rh
