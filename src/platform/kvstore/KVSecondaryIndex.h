// A secondary index declaration: named typed columns filled from stored objects. The store keeps
// one row of column values per indexed object (in its SQLite file, rebuilt at registration and
// maintained on every write) and answers a row by key; there is no query language over it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/kvstore/KVExtension.h"
#include "platform/kvstore/KVView.h"

namespace rh {

// Persisted in declarations: never renumber.
enum class KVIndexColumnType : int { Integer = 1, Real = 2, Text = 3 };

// The column values of an object, or nullopt when the object gets no index row.
using KVIndexFn = std::function<std::optional<Value::Dictionary>(const KVViewItem& item)>;

class KVSecondaryIndex : public KVExtension {
public:
    KVSecondaryIndex(std::map<std::string, KVIndexColumnType> columns, KVIndexFn rowFor, std::string versionTag = {})
        : KVExtension(std::move(versionTag)), columns_(std::move(columns)), rowFor_(std::move(rowFor)) {}
    KVExtensionKind kind() const override { return KVExtensionKind::SecondaryIndex; }
    const std::map<std::string, KVIndexColumnType>& columns() const { return columns_; }
    const KVIndexFn& rowFor() const { return rowFor_; }

private:
    std::map<std::string, KVIndexColumnType> columns_;
    KVIndexFn rowFor_;
};

}  // namespace rh
