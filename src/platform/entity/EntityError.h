// Error domain and codes of the entity persistence layer.
#pragma once

#include <cstdint>
#include <string_view>

namespace rh {

inline constexpr std::string_view kEntityErrorDomain = "reelhop.entity";

enum class EntityErrorCode : int64_t {
    Sqlite = 1,              // SQLite failed; user info "sqliteCode", "sqliteMessage"
    StoreUnavailable = 2,    // the store failed to open; user info carries the open error
    StoreLocked = 3,         // another connection holds the file
    StoreDamaged = 4,        // the file is not a database or is corrupt
    IncompatibleSchema = 5,  // the file's schema cannot be migrated to the model without losing data
    InvalidModel = 6,        // the model description is malformed
    UnknownEntity = 7,
    UnknownProperty = 8,
    WrongValueType = 9,      // a value of the wrong type for an attribute or a predicate constant
    InvalidPredicate = 10,
    MergeConflict = 11,      // a save met changes made by another context (user info "conflicts")
    ObjectNotFound = 12,     // no row for an object id (deleted or never saved)
    WrongContext = 13,       // an object of another context or store
    DeleteDenied = 14,       // a delete rule "deny" refused the delete
};

}  // namespace rh
