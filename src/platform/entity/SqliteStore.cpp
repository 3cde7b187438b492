/*
 * Keeps the entities of a model in an SQLite file, one table per entity and one join table per
 * stored to-many relationship. Opening first brings the file's schema up to the model, then
 * compiles the fixed statements of each entity, since these name tables and columns that must
 * exist by then. Reads and writes share those per-entity statements and the caches beside them,
 * which grow as new sets of columns or key list lengths turn up. Rows travel as a key plus one
 * value per property, in property order, so column lists are kept as ascending property indices.
 * Long lists of keys are cut into a few fixed lengths to reuse statements. A save writes inserts
 * and updates, then deletes rows, then clears what still refers to them.
 */
#include "platform/entity/SqliteStore.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/base/Log.h"
#include "platform/entity/EntityError.h"

namespace rh {

using entity_detail::SqlFragment;

namespace {

// The declared type of a column, used both for new tables and for columns added later. A
// relationship column holds the key of the row it points to, hence INTEGER. An empty result
// declares a column without a type, which SQLite accepts; such a column stores values unconverted.
std::string sqlType(const PropertyDescription& p) {
    if (p.isRelationship) return "INTEGER";
    switch (p.type) {
        case AttributeType::Int32:
        case AttributeType::Int64:
        case AttributeType::Bool: return "INTEGER";
        case AttributeType::Double:
        case AttributeType::Date: return "REAL";
        case AttributeType::String: return "TEXT";
        case AttributeType::Binary: return "BLOB";
        case AttributeType::Transformable: return "";
    }
    return "";
}

// The tag under which a column is remembered in the schema stamp. It tells more than the SQL type:
// a to-one tag names its destination entity, so pointing the relationship at another entity counts
// as a change even though the column would stay INTEGER.
std::string columnTag(const EntityModel& m, const PropertyDescription& p) {
    if (p.isRelationship) return "toOne:" + m.entity(p.destination).name;
    return std::string(attributeTypeName(p.type));
}

// What the file keeps of the model: per entity its columns and join tables with their types.
Value storedSchema(const EntityModel& m) {
    Value out = Value::dictionary();
    for (auto& ed : m.entities()) {
        Value cols = Value::dictionary();
        // `columns` and `joinTables` hold indices into `properties`, not names. The stamp uses
        // names, so reordering properties in the model does not look like a schema change.
        for (uint32_t i : ed.columns) cols.set(ed.properties[i].name, columnTag(m, ed.properties[i]));
        Value joins = Value::dictionary();
        for (uint32_t i : ed.joinTables) joins.set(ed.properties[i].name, m.entity(ed.properties[i].destination).name);
        out.set(ed.name, Value{{"columns", cols}, {"joins", joins}});
    }
    return out;
}

// Builds the refusal that createOrMigrate returns while it is still comparing schemas, before it
// has run a step.
Error incompatible(const std::string& what) {
    return Error(kEntityErrorDomain, EntityErrorCode::IncompatibleSchema,
                 "the store's schema cannot be migrated to the model: " + what);
}

// Z_PK is an INTEGER PRIMARY KEY, which SQLite makes an alias of the rowid, so lookups by key need
// no further index. An entity with a String `name` and a Bool `done` gets the columns Z_PK, name
// TEXT and done INTEGER.
std::string createTableSql(const EntityDescription& ed) {
    std::string sql = "CREATE TABLE " + quoteIdentifier(ed.tableName()) + " (Z_PK INTEGER PRIMARY KEY";
    for (uint32_t i : ed.columns)
        sql += ", " + quoteIdentifier(ed.properties[i].name) + " " + sqlType(ed.properties[i]);
    return sql + ")";
}

// The primary key (owner, target) keeps a pair from being stored twice and serves lookups by
// owner; the second index serves the deletes by target when a row is removed. The text holds two
// statements, so it has to go to exec: preparing it would compile the first one only.
std::string createJoinSql(const EntityDescription& ed, const PropertyDescription& p) {
    std::string t = quoteIdentifier(ed.joinTableName(p));
    return "CREATE TABLE " + t +
           " (owner INTEGER NOT NULL, target INTEGER NOT NULL, PRIMARY KEY (owner, target)) WITHOUT ROWID;"
           " CREATE INDEX IF NOT EXISTS " + quoteIdentifier("Z_I_" + ed.joinTableName(p) + "_target") + " ON " + t +
           " (target)";
}

// Relationship columns get an index whether or not they are marked, because derived to-many reads
// and the clearing of references both search by them. Attributes get one only when marked. The
// statements run at each open, which is why they say IF NOT EXISTS. Unmarking an attribute later
// leaves its index in the file.
std::string indexSql(const EntityDescription& ed) {
    std::string sql;
    for (uint32_t i : ed.columns) {
        const auto& p = ed.properties[i];
        if (!p.isRelationship && !p.isIndexed) continue;
        sql += "CREATE INDEX IF NOT EXISTS " + quoteIdentifier("Z_I_" + ed.name + "_" + p.name) + " ON " +
               quoteIdentifier(ed.tableName()) + " (" + quoteIdentifier(p.name) + ");";
    }
    return sql;
}

}  // namespace

// The schema must be settled before the statements are prepared, as they name the tables and
// columns of the model. If either step fails, the error is returned and the half-built store is
// destroyed with its unique_ptr.
Result<std::unique_ptr<SqliteStore>> SqliteStore::open(const std::string& path, std::shared_ptr<const EntityModel> model,
                                                       Options options) {
    SqlDatabase::Options dbOptions;
    dbOptions.busyTimeoutMs = options.busyTimeoutMs;
    dbOptions.wal = false;  // switched on after the schema check: a refused file stays untouched
    RH_ASSIGN_OR_RETURN(auto db, SqlDatabase::open(path, dbOptions));
    std::unique_ptr<SqliteStore> store(new SqliteStore());
    store->db_ = std::move(db);
    store->model_ = std::move(model);
    RH_TRY(store->createOrMigrate());
    RH_TRY(store->prepareStatements());
    return store;
}

// Drops the prepared statements while the database is still open, whatever the order of the
// members: SQLite wants statements finalized before their connection closes.
SqliteStore::~SqliteStore() {
    statements_.clear();
}

// Compares the schema stamped in the file with the model's, collects the SQL that leads from one
// to the other, and runs it in one transaction. Only additions can be migrated: new entities,
// columns, join tables and indexes. With an unchanged schema the steps shrink to the index
// statements, which then find their indexes in place.
Status SqliteStore::createOrMigrate() {
    auto& db = *db_;
    const auto& m = *model_;
    // The layout number lives in SQLite's user_version, which is 0 in a file where it was never
    // set.
    RH_ASSIGN_OR_RETURN(int64_t layout, db.userVersion());
    RH_ASSIGN_OR_RETURN(bool hasMeta, db.tableExists("Z_METADATA"));
    // Stays null when the file has no metadata table. That null later chooses between creating all
    // tables and comparing with the old schema, so a stamp that is not a dictionary must be
    // refused here.
    Value stored;
    if (hasMeta) {
        RH_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT value FROM Z_METADATA WHERE key = 'schema'"));
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) return incompatible("no schema stamp");
        auto parsed = Value::fromJson(st.text(0));
        if (!parsed.ok() || !parsed->isDictionary()) return incompatible("unreadable schema stamp");
        stored = std::move(parsed).value();
    } else {
        // Without a metadata table the file has to be empty. sqlite_master lists tables, indexes,
        // views and triggers, so a single one of them is enough to refuse the file.
        RH_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT count(*) FROM sqlite_master"));
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (row && st.int64(0) > 0) return incompatible("the file holds tables of another program");
    }
    // Only a higher layout is refused. A lower one, such as the 0 of a new file, passes and is
    // raised inside the transaction below.
    if (layout > kLayoutVersion) return incompatible("file layout " + std::to_string(layout) + " is newer");

    // Work out every step first; refuse before writing anything.
    std::vector<std::string> steps;
    Value target = storedSchema(m);
    if (stored.isNull()) {
        for (auto& ed : m.entities()) {
            steps.push_back(createTableSql(ed));
            for (uint32_t j : ed.joinTables) steps.push_back(createJoinSql(ed, ed.properties[j]));
        }
    } else {
        // Walks what the file has, to make sure that the model still has it. Names are the only
        // link between the two, so a renamed entity or property reads as removed and the file is
        // refused.
        for (auto& [name, old] : *stored.ifDictionary()) {
            const EntityDescription* ed = m.entity(name);
            if (!ed) return incompatible("entity " + name + " was removed");
            // The lookup finds an entry: `target` was built from the same model that has just
            // yielded `ed`.
            const Value& now = target[name];
            if (!old["columns"].isDictionary() || !old["joins"].isDictionary()) return incompatible("unreadable schema stamp");
            for (auto& [col, tag] : *old["columns"].ifDictionary()) {
                if (!now["columns"].contains(col)) return incompatible(name + "." + col + " was removed");
                // A changed tag is refused even where the SQL type would be the same, since the
                // values in the column were stored under the old meaning.
                if (now["columns"][col] != tag)
                    return incompatible(name + "." + col + " changed from " + tag.stringValue() + " to " +
                                        now["columns"][col].stringValue());
            }
            // A join table that is gone and one that now leads to another entity are both refused,
            // because the target keys it holds belong to rows of the old destination.
            for (auto& [rel, dest] : *old["joins"].ifDictionary()) {
                if (!now["joins"].contains(rel) || now["joins"][rel] != dest)
                    return incompatible(name + "." + rel + " changed");
            }
            // The opposite direction: what the model has and the file lacks. Rows already in the
            // table hold NULL in an added column, which readRow returns as an unset value.
            for (uint32_t i : ed->columns) {
                const auto& p = ed->properties[i];
                if (old["columns"].contains(p.name)) continue;
                steps.push_back("ALTER TABLE " + quoteIdentifier(ed->tableName()) + " ADD COLUMN " +
                                quoteIdentifier(p.name) + " " + sqlType(p));
            }
            for (uint32_t j : ed->joinTables)
                if (!old["joins"].contains(ed->properties[j].name)) steps.push_back(createJoinSql(*ed, ed->properties[j]));
        }
        // Entities that the stamp does not know get their whole set of tables, just as in a new
        // file.
        for (auto& ed : m.entities()) {
            if (stored.contains(ed.name)) continue;
            steps.push_back(createTableSql(ed));
            for (uint32_t j : ed.joinTables) steps.push_back(createJoinSql(ed, ed.properties[j]));
        }
    }
    // Indexes come after the tables and columns they name. They are listed for all entities, so an
    // old column that is newly marked as indexed gets its index without any change to the stamp.
    for (auto& ed : m.entities()) {
        std::string idx = indexSql(ed);
        if (!idx.empty()) steps.push_back(idx);
    }

    // Both settings have to come before the transaction: SQLite refuses to enter WAL mode inside
    // one and ignores a change of foreign_keys there. They come after the checks because the
    // switch to WAL writes to the file.
    RH_TRY(db.switchToWal());
    RH_TRY(db.exec("PRAGMA foreign_keys=ON"));

    // The schema and the model's version are compared apart. If only the version differs, no table
    // changes but the stamp is written again; `storedVersion` stays empty if the file has no such
    // row, which then counts as its value.
    bool changed = stored != target || !hasMeta;
    std::string modelVersion = m.version();
    std::string storedVersion;
    if (hasMeta) {
        RH_ASSIGN_OR_RETURN(auto vs, db.prepare("SELECT value FROM Z_METADATA WHERE key = 'modelVersion'"));
        RH_ASSIGN_OR_RETURN(bool vrow, vs.step());
        if (vrow) storedVersion = vs.text(0);
    }
    // The steps, the stamp and the layout number are committed together, so the stamp never
    // describes tables that were not made. SQLite covers user_version with the transaction too.
    RH_ASSIGN_OR_RETURN(auto tx, SqlTransaction::begin(db));
    if (!hasMeta) RH_TRY(db.exec("CREATE TABLE Z_METADATA (key TEXT PRIMARY KEY, value TEXT)"));
    for (auto& s : steps) RH_TRY(db.exec(s));
    if (changed || storedVersion != modelVersion) {
        RH_ASSIGN_OR_RETURN(auto put, db.prepare("INSERT OR REPLACE INTO Z_METADATA (key, value) VALUES (?, ?)"));
        put.bindText(1, "schema");
        put.bindText(2, target.toJson());
        RH_TRY(put.run());
        // SQLite takes new bindings only on a statement that has been reset after its run.
        put.reset();
        put.bindText(1, "modelVersion");
        put.bindText(2, modelVersion);
        RH_TRY(put.run());
    }
    if (layout != kLayoutVersion) RH_TRY(db.setUserVersion(kLayoutVersion));
    RH_TRY(tx->commit());
    // Only a real migration is logged, not the creation of a new file nor a mere change of
    // version.
    if (hasMeta && changed) RH_LOG(Info) << "migrated entity store " << db.path() << " to model " << modelVersion;
    return okStatus();
}

// Compiles the statements whose text depends on the model alone and finds the first free key of
// each entity. Both arrays are indexed by the entity's index and get their full size before the
// loops, because the last loop files statements under entities other than the one it visits.
Status SqliteStore::prepareStatements() {
    auto& db = *db_;
    const auto& m = *model_;
    statements_.resize(m.entities().size());
    nextPk_.reset(new std::atomic<int64_t>[m.entities().size()]);
    for (auto& ed : m.entities()) {
        auto& s = statements_[ed.index];
        std::string table = quoteIdentifier(ed.tableName());
        // Three pieces for the same columns in the same order. For the columns a and b, `cols` is
        // ", a, b" and `marks` is ", ?, ?", each ready to follow the key, while `sets` is "a = ?,
        // b = ?" without a leading comma. bindRow and readRow rely on that order.
        std::string cols, marks, sets;
        // Kept as text, not as a statement, because fetchRows and loadRows append their own
        // conditions. Those conditions refer to the table by the alias t0.
        s.fetchHead = "SELECT t0.Z_PK";
        for (size_t c = 0; c < ed.columns.size(); ++c) {
            std::string name = quoteIdentifier(ed.properties[ed.columns[c]].name);
            s.fetchHead += ", t0." + name;
            cols += ", " + name;
            marks += ", ?";
            sets += (c ? ", " : "") + name + " = ?";
        }
        s.fetchHead += " FROM " + table + " t0";
        RH_ASSIGN_OR_RETURN(s.insert, db.prepare("INSERT INTO " + table + " (Z_PK" + cols + ") VALUES (?" + marks + ")"));
        // An entity without columns would give an UPDATE with an empty SET list, which is not
        // valid SQL. Its `update` stays unprepared, and writeRows makes the same test before using
        // it.
        if (!ed.columns.empty()) {
            RH_ASSIGN_OR_RETURN(s.update, db.prepare("UPDATE " + table + " SET " + sets + " WHERE Z_PK = ?"));
        }
        RH_ASSIGN_OR_RETURN(s.remove, db.prepare("DELETE FROM " + table + " WHERE Z_PK = ?"));
        RH_ASSIGN_OR_RETURN(s.select, db.prepare("SELECT Z_PK" + cols + " FROM " + table + " WHERE Z_PK = ?"));
        RH_ASSIGN_OR_RETURN(s.exists, db.prepare("SELECT 1 FROM " + table + " WHERE Z_PK = ?"));
        for (uint32_t j : ed.joinTables) {
            std::string jt = quoteIdentifier(ed.joinTableName(ed.properties[j]));
            // OR IGNORE lets a member listed twice be stored once instead of failing on the
            // primary key.
            RH_ASSIGN_OR_RETURN(s.joinInsert[j], db.prepare("INSERT OR IGNORE INTO " + jt + " (owner, target) VALUES (?, ?)"));
            RH_ASSIGN_OR_RETURN(s.joinClearOwner[j], db.prepare("DELETE FROM " + jt + " WHERE owner = ?"));
            RH_ASSIGN_OR_RETURN(s.joinSelect[j], db.prepare("SELECT target FROM " + jt + " WHERE owner = ? ORDER BY target"));
        }
        // A derived to-many has no storage of its own. Its members are the destination rows whose
        // inverse column holds the owner's key, so the relationship must have an inverse: it is
        // dereferenced here without a test.
        for (auto& p : ed.properties) {
            if (!p.isDerivedToMany) continue;
            const auto& dest = m.entity(p.destination);
            std::string sql = "SELECT Z_PK FROM " + quoteIdentifier(dest.tableName()) + " WHERE " +
                              quoteIdentifier(dest.properties[*p.inverse].name) + " = ? ORDER BY Z_PK";
            RH_ASSIGN_OR_RETURN(s.derivedSelect[p.index], db.prepare(sql));
        }
        // On an empty table max() still yields one row, holding NULL, which SQLite reads as the
        // integer 0; the first key is then 1. With 41 as the highest key, the next is 42. Since
        // only rows present count, the key of a deleted last row can be given out again after a
        // reopen.
        RH_ASSIGN_OR_RETURN(auto maxSt, db.prepare("SELECT max(Z_PK) FROM " + table));
        RH_ASSIGN_OR_RETURN(bool row, maxSt.step());
        nextPk_[ed.index].store(row ? maxSt.int64(0) + 1 : 1);
    }
    // References to a removed row: to-one columns are cleared, join rows removed.
    for (auto& owner : m.entities()) {
        for (auto& p : owner.properties) {
            if (!p.isRelationship) continue;
            // The statement is filed under the destination, not the owner: whoever deletes rows of
            // an entity finds there what has to be cleared in the tables pointing at it.
            auto& target = statements_[p.destination];
            std::string head;
            if (p.isToOne()) {
                head = "UPDATE " + quoteIdentifier(owner.tableName()) + " SET " + quoteIdentifier(p.name) +
                       " = NULL WHERE " + quoteIdentifier(p.name);
            } else if (p.hasJoinTable()) {
                head = "DELETE FROM " + quoteIdentifier(owner.joinTableName(p)) + " WHERE target";
            } else {
                // What remains are relationships without a column or join table. Nothing is stored
                // for them, so nothing can be left behind; the stored side is handled when the
                // loop reaches its own property.
                continue;
            }
            RH_ASSIGN_OR_RETURN(auto st, db.prepare(head + " = ?"));
            // Each reference is kept in two forms at the same position: a statement for a single
            // key, ready now, and the text for a list of keys, completed by clearReferencesTo when
            // a list first needs it.
            target.clearReferences.push_back(std::move(st));
            target.clearReferencesIn.push_back(head + " IN ");
        }
    }
    return okStatus();
}

// Returns the current number and leaves the next: at 42 the caller gets 42 and the counter becomes
// 43. The step is atomic, so two threads never get the same key. A key that is taken but not
// written leaves a gap until the store is opened again.
int64_t SqliteStore::nextPrimaryKey(uint32_t entity) { return nextPk_[entity].fetch_add(1); }

// Turns the current result row into a StoredRow with one value per property. `columns` must be
// ascending and match the select list after Z_PK, because a single cursor runs through it. With
// four properties and the columns {1, 3}, slots 0 and 2 stay unset, slot 1 takes result column 1
// and slot 3 takes result column 2. An index out of order would stop the cursor and leave the
// later slots unset.
void SqliteStore::readRow(SqlStatement& st, const EntityDescription& ed, const std::vector<uint32_t>& columns,
                          StoredRow& row) const {
    row.pk = st.int64(0);
    // Each value is made in its slot, in property order (the columns come in that order too): no
    // slot is filled unset first and then assigned.
    const size_t n = ed.properties.size();
    row.values.clear();
    row.values.reserve(n);
    size_t c = 0;
    for (uint32_t p = 0; p < n; ++p) {
        if (c == columns.size() || columns[c] != p) {
            // A property that was not selected looks the same as one that is NULL in the file. The
            // `partial` flag, set by the callers, tells the reader that some values were not read.
            row.values.emplace_back();
            continue;
        }
        const int col = int(c++) + 1;
        // NULL must be caught before the typed reads, as SQLite would hand it out as 0 or as empty
        // data.
        if (st.isNull(col)) {
            row.values.emplace_back();
            continue;
        }
        const auto& pd = ed.properties[p];
        if (pd.isRelationship) {
            row.values.emplace_back(st.int64(col));
            continue;
        }
        switch (pd.type) {
            case AttributeType::Int32:
            case AttributeType::Int64: row.values.emplace_back(st.int64(col)); break;
            case AttributeType::Bool: row.values.emplace_back(st.int64(col) != 0); break;
            case AttributeType::Double: row.values.emplace_back(st.doubleAt(col)); break;
            case AttributeType::Date: row.values.emplace_back(Date::fromSeconds(st.doubleAt(col))); break;
            case AttributeType::String: row.values.emplace_back(st.textView(col)); break;
            case AttributeType::Binary: row.values.emplace_back(st.blob(col)); break;
            case AttributeType::Transformable: row.values.emplace_back(); break;
        }
    }
}

// `first` is the parameter number of the first column: 2 for the insert, whose key comes first,
// and 1 for the full update, whose key comes last. `values` is indexed by property, so each column
// is looked up through `ed.columns`.
Status SqliteStore::bindRow(SqlStatement& st, const EntityDescription& ed, const std::vector<Value>& values, int first) {
    // The row's values stay put until the statement ran (a save's rows do not change while it
    // writes them), and each run binds every column: texts and data are bound without a copy.
    for (size_t c = 0; c < ed.columns.size(); ++c) RH_TRY(st.bindValueInPlace(first + int(c), values[ed.columns[c]]));
    return okStatus();
}

// Reduces changed properties to those stored in a column, ascending and without repeats. If 5, 2,
// 3 and 5 changed and 3 has a join table, the result is {2, 5}. The fixed order makes the same set
// find the same cached statement however the changes were listed. The result is empty when only
// join tables are affected.
void SqliteStore::updatedColumns(const EntityDescription& ed, const std::vector<uint32_t>& changed,
                                 std::vector<uint32_t>& columns) {
    columns.clear();
    for (uint32_t p : changed)
        if (p < ed.properties.size() && ed.properties[p].hasColumn()) columns.push_back(p);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    // Every column: the full update binds them in column order.
    if (!columns.empty() && columns.size() == ed.columns.size()) columns = ed.columns;
}

// Finds or prepares the update for one set of columns; the row key is the parameter after the last
// column. `columns` must not be empty. The pointer leads into the store's cache, which is emptied
// as a whole once it holds 64 sets, so a caller has to be done with it before asking for another.
Result<SqlStatement*> SqliteStore::partialUpdate(const EntityDescription& ed, const std::vector<uint32_t>& columns) {
    auto& s = statements_[ed.index];
    if (columns.size() == ed.columns.size()) return &s.update;
    auto it = s.partialUpdates.find(columns);
    if (it != s.partialUpdates.end()) return &it->second;
    std::string sets;
    for (uint32_t p : columns) sets += (sets.empty() ? "" : ", ") + quoteIdentifier(ed.properties[p].name) + " = ?";
    RH_ASSIGN_OR_RETURN(auto st, db_->prepare("UPDATE " + quoteIdentifier(ed.tableName()) + " SET " + sets +
                                              " WHERE Z_PK = ?"));
    // Saves change few distinct sets of columns; bound the cache all the same.
    if (s.partialUpdates.size() >= 64) s.partialUpdates.clear();
    return &s.partialUpdates.emplace(columns, std::move(st)).first->second;
}

// For queries whose text varies with the caller's condition, order and limit: these are kept by
// the database by their text and not among the entity's statements.
Result<SqlStatement*> SqliteStore::cached(const std::string& sql) { return db_->cached(sql); }

namespace {

// The padded lengths of key lists bound into "IN (...)": a short list is padded with its last key,
// so that a few prepared statements serve lists of any length.
constexpr size_t kKeyListLengths[] = {8, 64, 512};

// The position in kKeyListLengths of the list length for the next statement over `left` keys,
// padding at most half of a list (250 keys: four lists of 64, the last padded by six, not one of
// 512 padded by 262: each padded key costs SQLite an entry of the list's temporary index).
size_t keyListSlot(size_t left) {
    // Takes the shortest length that holds all the keys, or the one below if more than half of it
    // would be padding. 32 keys go into a list of 64; 20 keys go into lists of 8, 8 and again 8
    // for the last four. The shortest length is exempt, since there is none below it.
    for (size_t i = 0; i < std::size(kKeyListLengths); ++i) {
        if (kKeyListLengths[i] < left) continue;
        return i == 0 || kKeyListLengths[i] <= 2 * left ? i : i - 1;
    }
    // More keys are left than the longest list holds, so fill one of those and let the caller come
    // back: 600 keys become lists of 512 and 64 and three of 8.
    return std::size(kKeyListLengths) - 1;
}

// Binds the list of `length` keys from pks[at] at parameter `first` on, the last key repeated
// where fewer are left (a key twice in "IN (...)" counts once).
void bindKeyList(SqlStatement& st, int first, const std::vector<int64_t>& pks, size_t at, size_t length) {
    // There must be at least one key left, or `left - 1` would wrap around. With three keys left
    // and a length of 8, the positions bound are 0, 1, 2 and then 2 five more times.
    const size_t left = pks.size() - at;
    for (size_t i = 0; i < length; ++i) st.bindInt64(first + int(i), pks[at + std::min(i, left - 1)]);
}

// A length of 3 gives "(?,?,?)": a mark and a comma or bracket for each key plus the opening
// bracket, hence the reserved 2 * 3 + 1 characters.
std::string keyListMarks(size_t length) {
    std::string marks = "(";
    marks.reserve(length * 2 + 1);
    for (size_t i = 0; i < length; ++i) marks += i ? ",?" : "?";
    marks += ')';
    return marks;
}

}  // namespace

// Reads the rows that meet a condition, in the given order. `only` limits the columns read; it is
// used as it stands, so it must hold ascending indices of properties with a column. `known` lists
// keys, ascending, whose values the caller does not need again; it has no effect on a partial
// read. A `limit` of 0 means no limit.
Result<std::vector<StoredRow>> SqliteStore::fetchRows(uint32_t entity, const SqlFragment* where,
                                                      const std::string& orderBy, size_t limit, size_t offset,
                                                      const std::vector<uint32_t>* only,
                                                      const std::vector<int64_t>* known) {
    const auto& ed = model_->entity(entity);
    // Decided by count alone: a list as long as the entity's columns is taken as a full read. An
    // empty list is still partial and fetches nothing but keys.
    const bool partial = only && only->size() < ed.columns.size();
    std::string tail;
    if (where) tail += " WHERE " + where->sql;
    if (!orderBy.empty()) tail += " ORDER BY " + orderBy;
    // SQLite has no OFFSET without a LIMIT, and a negative LIMIT means none. An offset of 20
    // without a limit becomes LIMIT -1 OFFSET 20.
    if (limit || offset) tail += " LIMIT " + std::to_string(limit ? int64_t(limit) : int64_t(-1)) + " OFFSET " + std::to_string(offset);
    if (known && !known->empty() && !partial) return fetchRowsKnowing(entity, tail, where, *known);
    std::string sql;
    if (partial) {
        // Kept for the first few column sets of each entity (answers come in a few shapes).
        constexpr size_t kKeptHeads = 64;
        auto& heads = statements_[entity].partialFetchHeads;
        if (auto head = heads.find(*only); head != heads.end()) {
            sql = head->second;
        } else {
            sql = "SELECT t0.Z_PK";
            for (uint32_t p : *only) sql += ", t0." + quoteIdentifier(ed.properties[p].name);
            sql += " FROM " + quoteIdentifier(ed.tableName()) + " t0";
            // Once the map is full, further sets of columns are put together anew on each call;
            // the ones already kept stay.
            if (heads.size() < kKeptHeads) heads.emplace(*only, sql);
        }
    } else {
        sql = statements_[entity].fetchHead;
    }
    sql += tail;
    RH_ASSIGN_OR_RETURN(SqlStatement * st, cached(sql));
    SqlStatement::Scope scope(*st);
    // SQLite numbers parameters from 1, and the condition holds the only ones in this query: limit
    // and offset are written into the text.
    if (where)
        for (size_t i = 0; i < where->binds.size(); ++i) RH_TRY(st->bindValue(int(i) + 1, where->binds[i]));
    std::vector<StoredRow> rows;
    while (true) {
        RH_ASSIGN_OR_RETURN(bool more, st->step());
        if (!more) break;
        rows.emplace_back();
        readRow(*st, ed, partial ? *only : ed.columns, rows.back());
        rows.back().partial = partial;
    }
    return rows;
}

// Reads in two passes: first only the keys, with the caller's condition, order and limit, then the
// full rows for keys not in `known`. If the first pass gives 7, 3, 9 and 3 is known, row 3 comes
// back marked `keyOnly` without values and only 7 and 9 are loaded. The result keeps the order of
// the first pass.
Result<std::vector<StoredRow>> SqliteStore::fetchRowsKnowing(uint32_t entity, const std::string& tail,
                                                              const SqlFragment* where,
                                                              const std::vector<int64_t>& known) {
    const auto& ed = model_->entity(entity);
    // Both reads see one state of the file.
    const bool ownTransaction = sqlite3_get_autocommit(db_->handle()) != 0;
    // Autocommit is on only outside a transaction. If the caller has one open, a second BEGIN
    // would fail, and that transaction already holds the view of the file steady.
    if (ownTransaction) RH_TRY(db_->exec("BEGIN"));
    // Ends the read transaction on every way out, including the early returns hidden in the
    // macros. It only read, so the outcome of the COMMIT is dropped.
    struct EndRead {
        SqlDatabase* db;
        bool active;
        ~EndRead() {
            if (active) (void)db->exec("COMMIT");
        }
    } endRead{db_.get(), ownTransaction};

    std::vector<StoredRow> rows;
    std::vector<size_t> unknown;  // positions in rows
    {
        RH_ASSIGN_OR_RETURN(SqlStatement * st,
                            cached("SELECT t0.Z_PK FROM " + quoteIdentifier(ed.tableName()) + " t0" + tail));
        SqlStatement::Scope scope(*st);
        if (where)
            for (size_t i = 0; i < where->binds.size(); ++i) RH_TRY(st->bindValue(int(i) + 1, where->binds[i]));
        while (true) {
            RH_ASSIGN_OR_RETURN(bool more, st->step());
            if (!more) break;
            StoredRow& row = rows.emplace_back();
            row.pk = st->int64(0);
            // The binary search is why `known` must be ascending; in an unsorted list keys could
            // be missed, and their rows would be read in full.
            if (std::binary_search(known.begin(), known.end(), row.pk)) row.keyOnly = true;
            else unknown.push_back(rows.size() - 1);
        }
    }
    if (unknown.empty()) return rows;
    std::vector<int64_t> wanted;
    wanted.reserve(unknown.size());
    for (size_t i : unknown) wanted.push_back(rows[i].pk);
    std::sort(wanted.begin(), wanted.end());
    RH_ASSIGN_OR_RETURN(std::vector<StoredRow> read, loadRows(entity, wanted));
    for (size_t i : unknown) {
        // loadRows returns its rows ascending by key, which this search needs. The key is compared
        // again because lower_bound stops at the next higher key if the wanted one is absent; such
        // a row would keep its empty values.
        auto it = std::lower_bound(read.begin(), read.end(), rows[i].pk,
                                   [](const StoredRow& r, int64_t pk) { return r.pk < pk; });
        if (it != read.end() && it->pk == rows[i].pk) rows[i].values = std::move(it->values);
    }
    return rows;
}

// Uses the alias t0 like fetchRows, so the same condition can be given to both.
Result<size_t> SqliteStore::countRows(uint32_t entity, const SqlFragment* where) {
    const auto& ed = model_->entity(entity);
    std::string sql = "SELECT count(*) FROM " + quoteIdentifier(ed.tableName()) + " t0";
    if (where) sql += " WHERE " + where->sql;
    RH_ASSIGN_OR_RETURN(SqlStatement * st, cached(sql));
    SqlStatement::Scope scope(*st);
    if (where)
        for (size_t i = 0; i < where->binds.size(); ++i) RH_TRY(st->bindValue(int(i) + 1, where->binds[i]));
    RH_ASSIGN_OR_RETURN(bool row, st->step());
    return row ? size_t(st->int64(0)) : size_t(0);
}

// Reads a whole row through the statement prepared at open. A key without a row gives an empty
// optional, not an error.
Result<std::optional<StoredRow>> SqliteStore::loadRow(uint32_t entity, int64_t pk) {
    auto& st = statements_[entity].select;
    SqlStatement::Scope scope(st);
    st.bindInt64(1, pk);
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<StoredRow>();
    StoredRow out;
    readRow(st, model_->entity(entity), model_->entity(entity).columns, out);
    return std::optional<StoredRow>(std::move(out));
}

// Like the full load, but for chosen properties. Those without a column, or out of range, are
// dropped instead of failing; a null `only` asks for the whole row.
Result<std::optional<StoredRow>> SqliteStore::loadRow(uint32_t entity, int64_t pk, const std::vector<uint32_t>* only) {
    const auto& ed = model_->entity(entity);
    if (!only) return loadRow(entity, pk);
    std::vector<uint32_t> columns;
    for (uint32_t p : *only)
        if (p < ed.properties.size() && ed.properties[p].hasColumn()) columns.push_back(p);
    // readRow needs ascending columns without repeats, and the sorted list also serves as the key
    // of the statement cache.
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    if (columns.size() == ed.columns.size()) return loadRow(entity, pk);
    // Nothing with a column was asked for, but the caller must still learn whether the row exists.
    // The values are sized to the number of properties, so that indexing by property works as in
    // any other row.
    if (columns.empty()) {
        RH_ASSIGN_OR_RETURN(bool exists, rowExists(entity, pk));
        if (!exists) return std::optional<StoredRow>();
        StoredRow out;
        out.pk = pk;
        out.values.resize(ed.properties.size());
        out.partial = true;
        return std::optional<StoredRow>(std::move(out));
    }
    auto& s = statements_[entity];
    auto it = s.partialSelects.find(columns);
    if (it == s.partialSelects.end()) {
        std::string sql = "SELECT Z_PK";
        for (uint32_t p : columns) sql += ", " + quoteIdentifier(ed.properties[p].name);
        RH_ASSIGN_OR_RETURN(auto st, db_->prepare(sql + " FROM " + quoteIdentifier(ed.tableName()) + " WHERE Z_PK = ?"));
        it = s.partialSelects.emplace(columns, std::move(st)).first;
    }
    SqlStatement& st = it->second;
    SqlStatement::Scope scope(st);
    st.bindInt64(1, pk);
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<StoredRow>();
    StoredRow out;
    readRow(st, ed, columns, out);
    out.partial = true;
    return std::optional<StoredRow>(std::move(out));
}

// Loads whole rows for a list of keys. The result is ascending by key, not in the order of `pks`,
// and is shorter when keys have no row. A key given twice comes back once if both land in the same
// list, but twice if they land in different ones.
Result<std::vector<StoredRow>> SqliteStore::loadRows(uint32_t entity, const std::vector<int64_t>& pks) {
    const auto& ed = model_->entity(entity);
    std::vector<StoredRow> read;
    read.reserve(pks.size());
    for (size_t at = 0; at < pks.size();) {
        const size_t left = pks.size() - at, slot = keyListSlot(left), length = kKeyListLengths[slot];
        SqlStatement* st = &statements_[entity].fetchByKeys[slot];
        // One statement per list length, prepared the first time that length is needed and kept
        // for later calls.
        if (!st->isValid()) {
            RH_ASSIGN_OR_RETURN(*st, db_->prepare(statements_[entity].fetchHead + " WHERE t0.Z_PK IN " +
                                                  keyListMarks(length)));
        }
        SqlStatement::Scope scope(*st);
        for (size_t i = 0; i < length; ++i) st->bindInt64(int(i) + 1, pks[at + std::min(i, left - 1)]);
        while (true) {
            RH_ASSIGN_OR_RETURN(bool more, st->step());
            if (!more) break;
            readRow(*st, ed, ed.columns, read.emplace_back());
        }
        at += std::min(left, length);
    }
    // Each list returns its rows separately, so the whole is sorted once at the end;
    // fetchRowsKnowing searches the result by key.
    std::sort(read.begin(), read.end(), [](const StoredRow& a, const StoredRow& b) { return a.pk < b.pk; });
    return read;
}

// The same cutting into lists, for chosen properties. Here an empty set of columns stays on the
// partial path: the query selects only Z_PK and returns the rows that exist, with unset values.
Result<std::vector<StoredRow>> SqliteStore::loadRows(uint32_t entity, const std::vector<int64_t>& pks,
                                                     const std::vector<uint32_t>* only) {
    const auto& ed = model_->entity(entity);
    if (!only) return loadRows(entity, pks);
    std::vector<uint32_t> columns;
    for (uint32_t p : *only)
        if (p < ed.properties.size() && ed.properties[p].hasColumn()) columns.push_back(p);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    if (!columns.empty() && columns.size() == ed.columns.size()) return loadRows(entity, pks);
    auto& s = statements_[entity];
    auto found = s.partialSelectsByKeys.find(columns);
    if (found == s.partialSelectsByKeys.end()) {
        // The cache is emptied before the new entry goes in. Doing it afterwards would destroy the
        // entry that `found` points to and the loop below uses.
        if (s.partialSelectsByKeys.size() >= 64) s.partialSelectsByKeys.clear();
        found = s.partialSelectsByKeys.try_emplace(columns).first;
    }
    std::vector<StoredRow> read;
    read.reserve(pks.size());
    for (size_t at = 0; at < pks.size();) {
        const size_t left = pks.size() - at, slot = keyListSlot(left), length = kKeyListLengths[slot];
        SqlStatement& st = found->second[slot];
        if (!st.isValid()) {
            std::string sql = "SELECT Z_PK";
            for (uint32_t p : columns) sql += ", " + quoteIdentifier(ed.properties[p].name);
            RH_ASSIGN_OR_RETURN(st, db_->prepare(sql + " FROM " + quoteIdentifier(ed.tableName()) + " WHERE Z_PK IN " +
                                                 keyListMarks(length)));
        }
        SqlStatement::Scope scope(st, true);
        bindKeyList(st, 1, pks, at, length);
        while (true) {
            RH_ASSIGN_OR_RETURN(bool more, st.step());
            if (!more) break;
            StoredRow& row = read.emplace_back();
            readRow(st, ed, columns, row);
            row.partial = true;
        }
        at += std::min(left, length);
    }
    std::sort(read.begin(), read.end(), [](const StoredRow& a, const StoredRow& b) { return a.pk < b.pk; });
    return read;
}

// The query gives one row or none, so the result of the step is itself the answer.
Result<bool> SqliteStore::rowExists(uint32_t entity, int64_t pk) {
    auto& st = statements_[entity].exists;
    SqlStatement::Scope scope(st);
    st.bindInt64(1, pk);
    return st.step();
}

// `prop` must be a to-many relationship, as prepareStatements made entries for no others. Both
// queries sort, so the keys come back ascending; an owner without members, or one that does not
// exist, gives an empty list.
Result<std::vector<int64_t>> SqliteStore::loadToMany(uint32_t entity, int64_t pk, uint32_t prop) {
    const auto& p = model_->entity(entity).properties[prop];
    auto& s = statements_[entity];
    SqlStatement& st = p.isDerivedToMany ? s.derivedSelect.at(prop) : s.joinSelect.at(prop);
    SqlStatement::Scope scope(st);
    st.bindInt64(1, pk);
    std::vector<int64_t> out;
    while (true) {
        RH_ASSIGN_OR_RETURN(bool more, st.step());
        if (!more) break;
        out.push_back(st.int64(0));
    }
    return out;
}

// Writes the batch in a transaction of its own. If a row fails, the function returns before the
// commit.
Status SqliteStore::write(const std::vector<RowWrite>& writes) {
    RH_ASSIGN_OR_RETURN(auto tx, beginWrite());
    RH_TRY(writeRows(writes));
    return tx->commit();
}

// For callers that run writeRows together with other work: it opens no transaction itself.
Result<std::unique_ptr<SqlTransaction>> SqliteStore::beginWrite() { return SqlTransaction::begin(*db_); }

// Writes a batch inside the caller's transaction. The values the writes point to must stay alive
// and unchanged until it returns, since updates may be held back and bound only when a later
// write, or the end of the loop, sends them off.
Status SqliteStore::writeRows(const std::vector<RowWrite>& writes) {
    // Replaces the members of each changed to-many as a whole: going from {1, 2, 3} to {2, 4}
    // deletes three join rows and inserts two. A value that is not an array, such as an unset one,
    // leaves the relationship empty.
    auto writeJoins = [&](const RowWrite& w) -> Status {
        const auto& ed = model_->entity(w.entity);
        auto& s = statements_[w.entity];
        for (uint32_t j : w.changedJoins) {
            {
                auto& clear = s.joinClearOwner.at(j);
                SqlStatement::Scope scope(clear);
                clear.bindInt64(1, w.pk);
                RH_TRY(clear.run());
            }
            const Value& members = (*w.values)[j];
            if (!members.isArray()) continue;
            auto& ins = s.joinInsert.at(j);
            for (auto& m : *members.ifArray()) {
                SqlStatement::Scope scope(ins);
                ins.bindInt64(1, w.pk);
                ins.bindInt64(2, m.int64Value());
                RH_TRY(ins.run());
            }
            (void)ed;
        }
        return okStatus();
    };
    // Inserts and updates first, removals last, so that clearing references to a removed row also
    // covers rows written in the same save.
    //
    // Updates that write the same values into the same columns of one entity, one after another
    // (a relationship cleared in the rows whose partner went, a flag set across a page), are held
    // in a run and written by one statement per list of keys; inserts between them do not end it.
    struct UpdateRun {
        const EntityDescription* ed = nullptr;
        std::vector<uint32_t> columns;
        const std::vector<Value>* values = nullptr;
        std::vector<int64_t> pks;
        // Whether an update can be added to the held run. Only the columns being set are compared,
        // so rows that differ elsewhere still go together. An empty run accepts nothing, which
        // makes the caller start a new one.
        bool joins(const EntityDescription& e, const std::vector<uint32_t>& cols, const std::vector<Value>& v) const {
            if (pks.empty() || ed != &e || cols != columns) return false;
            for (uint32_t c : cols)
                if (!((*values)[c] == v[c])) return false;
            return true;
        }
    } run;
    // Sends off the held run, by list for several keys and through the single-row statement for
    // one. The keys are cleared even after a failure, which marks the run as empty; its other
    // fields then no longer count.
    auto flushRun = [&]() -> Status {
        if (run.pks.empty()) return okStatus();
        Status written = okStatus();
        if (run.pks.size() > 1) {
            written = updateRowsByKeys(*run.ed, run.columns, *run.values, run.pks);
        } else {
            auto st = partialUpdate(*run.ed, run.columns);
            if (!st.ok()) {
                written = st.error();
            } else {
                SqlStatement::Scope scope(**st);
                int n = 1;
                // The columns take the first parameters and the key the next: with two columns the
                // key is parameter 3.
                for (uint32_t c : run.columns) {
                    written = (*st)->bindValue(n++, (*run.values)[c]);
                    if (!written.ok()) break;
                }
                if (written.ok()) {
                    (*st)->bindInt64(n, run.pks.front());
                    written = (*st)->run();
                }
            }
        }
        run.pks.clear();
        return written;
    };
    std::vector<uint32_t> columns;
    for (auto& w : writes) {
        if (w.kind == RowWrite::Kind::Delete) continue;
        const auto& ed = model_->entity(w.entity);
        auto& s = statements_[w.entity];
        if (w.kind == RowWrite::Kind::Insert) {
            SqlStatement::Scope scope(s.insert, true);  // the key and every column, each row
            s.insert.bindInt64(1, w.pk);
            RH_TRY(bindRow(s.insert, ed, *w.values, 2));
            RH_TRY(s.insert.run());
        } else if (w.changed) {
            // With a list of changes, only the affected columns are written. If just join tables
            // changed, the set is empty and no UPDATE is needed, but writeJoins below still runs.
            updatedColumns(ed, *w.changed, columns);
            if (!columns.empty()) {
                if (!run.joins(ed, columns, *w.values)) {
                    RH_TRY(flushRun());
                    run.ed = &ed;
                    run.columns.swap(columns);  // `columns` is refilled for the next write
                    run.values = w.values;
                }
                // Clearing the same column in rows 4, 9 and 12, one after another, leaves three
                // keys here and ends as a single UPDATE over a list of 8.
                run.pks.push_back(w.pk);
            }
        } else if (!ed.columns.empty()) {
            SqlStatement::Scope scope(s.update, true);
            RH_TRY(bindRow(s.update, ed, *w.values, 1));
            // In the full update the key follows the columns: with three columns it is parameter
            // 4.
            s.update.bindInt64(int(ed.columns.size()) + 1, w.pk);
            RH_TRY(s.update.run());
        }
        RH_TRY(writeJoins(w));
    }
    // The last run has no later update to push it out. It must be written before the removals, or
    // references it sets to a removed row would come back after they were cleared.
    RH_TRY(flushRun());
    // Removals: a list of keys per statement for each entity.
    std::map<uint32_t, std::vector<int64_t>> gone;  // by entity, in the order of the writes
    for (auto& w : writes)
        if (w.kind == RowWrite::Kind::Delete) gone[w.entity].push_back(w.pk);
    std::map<uint32_t, std::vector<int64_t>> removed;  // by entity, the rows others may refer to
    for (auto& [entity, pks] : gone) {
        auto& s = statements_[entity];
        if (pks.size() > 1) {
            RH_TRY(removeRowsByKeys(model_->entity(entity), pks));
        } else {
            SqlStatement::Scope scope(s.remove);
            s.remove.bindInt64(1, pks.front());
            RH_TRY(s.remove.run());
        }
        // Join rows that a removed row owns are deleted here. Those that name it as target belong
        // to other rows and are left to clearReferencesTo.
        for (auto& [j, clear] : s.joinClearOwner) {
            for (int64_t pk : pks) {
                SqlStatement::Scope scope(clear);
                clear.bindInt64(1, pk);
                RH_TRY(clear.run());
            }
        }
        // Entities that no stored relationship points to have nothing to clear and are left out.
        if (!s.clearReferences.empty()) removed[entity] = pks;
    }
    // References to the removed rows, cleared once per referring column or join table for all of
    // them: each clearing statement scans its table once instead of once per removed row.
    for (auto& [entity, pks] : removed) RH_TRY(clearReferencesTo(entity, pks));
    return okStatus();
}

// Sets to-one columns that hold one of these keys to NULL and deletes join rows that target them.
// A single key uses the statements prepared at open, several keys the list form.
Status SqliteStore::clearReferencesTo(uint32_t entity, const std::vector<int64_t>& pks) {
    auto& s = statements_[entity];
    if (pks.size() == 1) {
        for (auto& clear : s.clearReferences) {
            SqlStatement::Scope scope(clear);
            clear.bindInt64(1, pks.front());
            RH_TRY(clear.run());
        }
        return okStatus();
    }
    // Keeps one set of statements, one per list length, beside each text. The number of texts is
    // fixed after open, so only the first call changes the size.
    s.clearReferencesInPrepared.resize(s.clearReferencesIn.size());
    for (size_t at = 0; at < pks.size();) {
        const size_t left = pks.size() - at, slot = keyListSlot(left), length = kKeyListLengths[slot];
        // Every referring column or join table is cleared for this part of the keys before the
        // next part is taken.
        for (size_t r = 0; r < s.clearReferencesIn.size(); ++r) {
            SqlStatement* st = &s.clearReferencesInPrepared[r][slot];
            if (!st->isValid()) {
                RH_ASSIGN_OR_RETURN(*st, db_->prepare(s.clearReferencesIn[r] + keyListMarks(length)));
            }
            SqlStatement::Scope scope(*st);
            for (size_t i = 0; i < length; ++i) st->bindInt64(int(i) + 1, pks[at + std::min(i, left - 1)]);
            RH_TRY(st->run());
        }
        at += std::min(left, length);
    }
    return okStatus();
}

// Writes the same values into many rows. `values` is indexed by property and `columns` must not be
// empty. The column values come first among the parameters and the keys after them: with two
// columns and a list of 8, the keys are parameters 3 to 10.
Status SqliteStore::updateRowsByKeys(const EntityDescription& ed, const std::vector<uint32_t>& columns,
                                     const std::vector<Value>& values, const std::vector<int64_t>& pks) {
    auto& s = statements_[ed.index];
    auto found = s.partialUpdatesByKeys.find(columns);
    if (found == s.partialUpdatesByKeys.end()) {
        // Emptied before the new entry is added, so that `found` stays valid throughout the loop.
        if (s.partialUpdatesByKeys.size() >= 64) s.partialUpdatesByKeys.clear();
        found = s.partialUpdatesByKeys.try_emplace(columns).first;
    }
    for (size_t at = 0; at < pks.size();) {
        const size_t left = pks.size() - at, slot = keyListSlot(left), length = kKeyListLengths[slot];
        SqlStatement& st = found->second[slot];
        if (!st.isValid()) {
            std::string sets;
            for (uint32_t p : columns) sets += (sets.empty() ? "" : ", ") + quoteIdentifier(ed.properties[p].name) + " = ?";
            RH_ASSIGN_OR_RETURN(st, db_->prepare("UPDATE " + quoteIdentifier(ed.tableName()) + " SET " + sets +
                                                 " WHERE Z_PK IN " + keyListMarks(length)));
        }
        SqlStatement::Scope scope(st, true);
        int n = 1;
        for (uint32_t c : columns) RH_TRY(st.bindValue(n++, values[c]));
        bindKeyList(st, n, pks, at, length);
        RH_TRY(st.run());
        at += std::min(left, length);
    }
    return okStatus();
}

// Deletes only the entity's own rows; writeRows takes care of join rows and references. A key
// without a row matches nothing and is no error, and the padding at the end of a list is harmless
// for the same reason.
Status SqliteStore::removeRowsByKeys(const EntityDescription& ed, const std::vector<int64_t>& pks) {
    auto& s = statements_[ed.index];
    for (size_t at = 0; at < pks.size();) {
        const size_t left = pks.size() - at, slot = keyListSlot(left), length = kKeyListLengths[slot];
        SqlStatement& st = s.removeByKeys[slot];
        if (!st.isValid()) {
            RH_ASSIGN_OR_RETURN(st, db_->prepare("DELETE FROM " + quoteIdentifier(ed.tableName()) + " WHERE Z_PK IN " +
                                                 keyListMarks(length)));
        }
        SqlStatement::Scope scope(st, true);
        bindKeyList(st, 1, pks, at, length);
        RH_TRY(st.run());
        at += std::min(left, length);
    }
    return okStatus();
}

}  // namespace rh
