// The stored form of a view's order: a page is the (collection, key) pairs of one chunk of rows in
// order, each with the rowid its object had in kv_objects when the page was written (a hint: the
// reader checks that the row it finds there is that (collection, key), else searches by key); a
// group's page list is the numbers of its pages in order. Varint lengths; decoding checks every
// length against the input and answers false on damaged bytes. Pages written before the rowids
// (no leading 0) decode with rowid 0, "unknown".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace rh {

struct KVChunk;

struct KVPageEntry {
    std::string collection;
    std::string key;
    int64_t rowid = 0;  // 0: unknown
};

Bytes kvEncodePage(const KVChunk& chunk);
bool kvDecodePage(const uint8_t* data, size_t size, std::vector<KVPageEntry>& out);
Bytes kvEncodePageList(const std::vector<uint64_t>& pages);
bool kvDecodePageList(const uint8_t* data, size_t size, std::vector<uint64_t>& out);

}  // namespace rh
