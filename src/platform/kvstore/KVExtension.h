// Extensions of the key-value store, registered on a database by name: views, filtered views,
// the relationship graph, secondary indexes and custom extensions of the app's own.
//
// An extension object is a declaration (functions and options) and holds no per-database state:
// one object may be registered on several databases. The functions run inside the store's write
// transactions, on whatever thread writes (and at registration, on the registering thread); they
// must only read the objects they are given.
#pragma once

#include <memory>
#include <string>

namespace rh {

enum class KVExtensionKind { View, FilteredView, Relationship, SecondaryIndex, Custom };

class KVExtension {
public:
    virtual ~KVExtension() = default;
    virtual KVExtensionKind kind() const = 0;
    // A tag that says which build made the declaration (informative: nothing is persisted).
    const std::string& versionTag() const { return versionTag_; }

protected:
    explicit KVExtension(std::string versionTag) : versionTag_(std::move(versionTag)) {}

private:
    std::string versionTag_;
};

// An extension the store only records under its name (the app's custom extensions).
class KVCustomExtension : public KVExtension {
public:
    explicit KVCustomExtension(std::string versionTag = {}) : KVExtension(std::move(versionTag)) {}
    KVExtensionKind kind() const override { return KVExtensionKind::Custom; }
};

}  // namespace rh
