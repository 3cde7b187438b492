// The stored form of a view's order: a page is the (collection, key) pairs of one chunk of rows in
// order; a group's page list is the numbers of its pages in order. Varint lengths; decoding checks
// every length against the input and answers false on damaged bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace rh {

struct KVChunk;

Bytes kvEncodePage(const KVChunk& chunk);
bool kvDecodePage(const uint8_t* data, size_t size, std::vector<std::pair<std::string, std::string>>& out);
Bytes kvEncodePageList(const std::vector<uint64_t>& pages);
bool kvDecodePageList(const uint8_t* data, size_t size, std::vector<uint64_t>& out);

}  // namespace rh
