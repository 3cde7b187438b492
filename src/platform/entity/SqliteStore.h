// SqliteStore: the file under one entity store. It creates the schema of the model (a table per
// entity, a column per stored attribute and to-one relationship, a join table per to-many without a
// to-one inverse), stamps the model's version and stored schema into the file, migrates an older
// file when the change can be inferred (new entities, attributes and relationships), and reads and
// writes rows with statements it prepares once.
//
// Owned by the store's root context and used only on the root queue (not thread-safe), except
// nextPrimaryKey(), which any context calls when it inserts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/entity/EntityModel.h"
#include "platform/entity/PredicateEngine.h"
#include "platform/entity/SqlDatabase.h"

namespace rh {

// One row as read from the file: its key and a value per property of its entity (to-many slots
// stay Null: they are read on demand).
struct StoredRow {
    int64_t pk = 0;
    std::vector<Value> values;
    // Only the properties of the fetch's `loaded` list were read (the others are null).
    bool partial = false;
    // Only the key was read: the requester holds the row's values (fetchRows' `known`).
    bool keyOnly = false;
};

// One change of a save, as the root context hands it to the file.
struct RowWrite {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Insert;
    uint32_t entity = 0;
    int64_t pk = 0;
    const std::vector<Value>* values = nullptr;  // every property (insert, update)
    std::vector<uint32_t> changedJoins;          // to-many properties whose join rows to rewrite
    // Update: the properties whose columns to write (the rest keep what the file holds); null
    // writes every column.
    const std::vector<uint32_t>* changed = nullptr;
};

class SqliteStore {
public:
    struct Options {
        int busyTimeoutMs = 5000;
    };

    // Layout of our tables inside the file (PRAGMA user_version).
    static constexpr int64_t kLayoutVersion = 1;

    static Result<std::unique_ptr<SqliteStore>> open(const std::string& path, std::shared_ptr<const EntityModel> model,
                                                     Options options);
    ~SqliteStore();

    const std::string& path() const { return db_->path(); }
    const EntityModel& model() const { return *model_; }
    SqlDatabase& database() { return *db_; }

    // Hands out the next row key of an entity (thread-safe).
    int64_t nextPrimaryKey(uint32_t entity);

    // `only`: the properties to read (each with a column, in column order); null reads every column.
    // `known`: keys (sorted) of rows whose values the caller holds: those rows come back with their
    // key only (keyOnly), and the columns are read for the others alone.
    Result<std::vector<StoredRow>> fetchRows(uint32_t entity, const entity_detail::SqlFragment* where,
                                             const std::string& orderBy, size_t limit, size_t offset,
                                             const std::vector<uint32_t>* only = nullptr,
                                             const std::vector<int64_t>* known = nullptr);
    Result<size_t> countRows(uint32_t entity, const entity_detail::SqlFragment* where);
    Result<std::optional<StoredRow>> loadRow(uint32_t entity, int64_t pk);
    // The same row read in the columns of `only` (property indexes) alone, the other values null
    // (partial); null `only` reads every column.
    Result<std::optional<StoredRow>> loadRow(uint32_t entity, int64_t pk, const std::vector<uint32_t>* only);
    // The rows of `pks` (sorted, distinct) that exist, ordered by key, a few lists of keys per query.
    Result<std::vector<StoredRow>> loadRows(uint32_t entity, const std::vector<int64_t>& pks);
    // The same rows read in the columns of `only` alone, the other values null (partial, as
    // loadRow with `only`); null `only` reads every column.
    Result<std::vector<StoredRow>> loadRows(uint32_t entity, const std::vector<int64_t>& pks,
                                            const std::vector<uint32_t>* only);
    Result<bool> rowExists(uint32_t entity, int64_t pk);
    // Keys of the members of a to-many (join table, or rows whose inverse column names pk).
    Result<std::vector<int64_t>> loadToMany(uint32_t entity, int64_t pk, uint32_t prop);

    // Writes every change in one transaction; on failure nothing is written.
    Status write(const std::vector<RowWrite>& writes);
    // The same in two steps, for a caller that reads inside the write transaction before it
    // writes (one transaction instead of one per read): it opens the transaction, writes the
    // changes, and commits (a transaction destroyed uncommitted rolls back).
    Result<std::unique_ptr<SqlTransaction>> beginWrite();
    Status writeRows(const std::vector<RowWrite>& writes);

private:
    SqliteStore() = default;
    Status createOrMigrate();
    Status prepareStatements();
    Result<SqlStatement*> cached(const std::string& sql);
    // Reads the columns of `columns` (property indexes, in the statement's order after Z_PK).
    void readRow(SqlStatement& st, const EntityDescription& ed, const std::vector<uint32_t>& columns,
                 StoredRow& row) const;
    Status bindRow(SqlStatement& st, const EntityDescription& ed, const std::vector<Value>& values, int first);
    // fetchRows with `known`: the keys in order first, then the columns of the rows not known.
    Result<std::vector<StoredRow>> fetchRowsKnowing(uint32_t entity, const std::string& tail,
                                                    const entity_detail::SqlFragment* where,
                                                    const std::vector<int64_t>& known);
    // Clears the to-one columns and join rows that point at the removed rows `pks` of `entity`.
    Status clearReferencesTo(uint32_t entity, const std::vector<int64_t>& pks);

    struct EntityStatements {
        SqlStatement insert, update, remove, select, exists;
        std::map<uint32_t, SqlStatement> joinInsert, joinClearOwner, joinSelect, derivedSelect;
        std::vector<SqlStatement> clearReferences;  // nullify columns / join rows that point at a removed row
        // The same statements up to their "IN": for the removed rows of a save, a list at a time;
        // prepared on first use, one per list length (kept here, not in the connection's bounded
        // cache of statements by text, where they would push out the fetches' statements).
        std::vector<std::string> clearReferencesIn;
        std::vector<std::array<SqlStatement, 3>> clearReferencesInPrepared;
        // "<fetchHead> WHERE t0.Z_PK IN (...)" per list length, prepared on first use.
        std::array<SqlStatement, 3> fetchByKeys;
        // Updates of some columns, by the properties they write (in column order).
        std::map<std::vector<uint32_t>, SqlStatement> partialUpdates;
        // Reads of one row in some columns, by the properties they read (in column order).
        std::map<std::vector<uint32_t>, SqlStatement> partialSelects;
        // The same updates and reads for a list of keys ("WHERE Z_PK IN (...)"), per list length,
        // and the removal of a list of rows.
        std::map<std::vector<uint32_t>, std::array<SqlStatement, 3>> partialUpdatesByKeys;
        std::map<std::vector<uint32_t>, std::array<SqlStatement, 3>> partialSelectsByKeys;
        std::array<SqlStatement, 3> removeByKeys;
        // "SELECT t0.Z_PK, t0.<column>... FROM <table> t0": the head of every fetch, built once.
        std::string fetchHead;
        // The same head for fetches of some columns, by the properties they read.
        std::map<std::vector<uint32_t>, std::string> partialFetchHeads;
    };

    // The properties of `changed` that have a column, in column order (every column: the entity's
    // column order).
    static void updatedColumns(const EntityDescription& ed, const std::vector<uint32_t>& changed,
                               std::vector<uint32_t>& columns);
    // The statement that updates `columns` (as updatedColumns gives them, not empty) of one row.
    Result<SqlStatement*> partialUpdate(const EntityDescription& ed, const std::vector<uint32_t>& columns);
    // Writes the same values of `columns` (from `values`) into every row of `pks`, a list of keys
    // per statement.
    Status updateRowsByKeys(const EntityDescription& ed, const std::vector<uint32_t>& columns,
                            const std::vector<Value>& values, const std::vector<int64_t>& pks);
    // Removes the rows of `pks`, a list of keys per statement.
    Status removeRowsByKeys(const EntityDescription& ed, const std::vector<int64_t>& pks);

    std::unique_ptr<SqlDatabase> db_;
    std::shared_ptr<const EntityModel> model_;
    std::vector<EntityStatements> statements_;
    std::unique_ptr<std::atomic<int64_t>[]> nextPk_;
};

}  // namespace rh
