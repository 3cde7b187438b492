/*
 * Merges service klippets with the local ones a private list holds and reports the changes to the
 * list's delegate. Answers to refresh and load-more requests both go through
 * appendLocalKlippetToKlippets, which adds the local rows that qualify and sorts the result. A
 * second path starts at the private list, whose events reach PrivateListEvents: updates are
 * forwarded at once, while an insert only sets needRefresh_. The merged rows are then rebuilt in
 * privateListDidChange, when the private batch ends. applyDiffsWithOriginalDataRefreshedData turns
 * an old and a new array into row events.
 */
#include "lists/RHMyProfileKlippetsFetchedResultsController.h"

#include <algorithm>
#include <deque>
#include <map>

#include "api/RHRequestKlippet.h"
#include "lists/NQCoreDataFetchedResultsController.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "store/RHUserBasic.h"

namespace rh {
namespace myprofileklippets {

// The movie of a row, the key of the refresh diff; nullopt when it has none.
std::optional<std::string> movieKeyOf(const NQObject& row) {
    const Value movie = listRowField(row, "movieURL");
    // An empty or non-string movie yields no key, so rows without a movie cannot pair with each
    // other under a shared empty key.
    if (!movie.isString() || movie.stringValue().empty()) return std::nullopt;
    return movie.stringValue();
}

// A value that is not a date becomes nullopt, which compares as less than any date; the sort in
// appendLocalKlippetToKlippets relies on that.
std::optional<Date> createDateOf(const NQObject& row) {
    const Value date = listRowField(row, "createDate");
    if (const Date* d = date.ifDate()) return *d;
    return std::nullopt;
}

bool containsItem(const NQObjectArray& rows, const NQObject& row, const NQItemComparator& same) {
    return std::any_of(rows.begin(), rows.end(), [&](const NQObject& other) { return same(other, row); });
}

}  // namespace myprofileklippets

// Hears the private list of own klippets.
class RHMyProfileKlippetsFetchedResultsController::PrivateListEvents final : public NQFetchResultsControllerDelegate {
public:
    explicit PrivateListEvents(std::weak_ptr<RHMyProfileKlippetsFetchedResultsController> owner)
        : owner_(std::move(owner)) {}

    void controllerWillChangeContent(NQBaseFetchedResultsController&) override {
        if (auto owner = owner_.lock()) {
            // A new private batch starts with the flag down, so only inserts of this batch can
            // cause a rebuild. The batch opened on the next line is closed by
            // privateListDidChange.
            owner->needRefresh_ = false;
            owner->realDeleagte().willChangeContent();
        }
    }
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject& object, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType type, std::optional<IndexPath>) override {
        auto owner = owner_.lock();
        if (!owner || !isLocalKlippet(object)) return;
        if (type == NQFetchedResultsChangeType::Insert) {
            // The insert itself is not forwarded, because the merged rows do not hold the klippet
            // until the rebuild has placed it by date.
            owner->needRefresh_ = true;
        } else if (type == NQFetchedResultsChangeType::Update && owner->currentObjecs()) {
            const NQObjectArray& shown = *owner->currentObjecs();
            const auto same = owner->itemHasSameIdentifierComparator();
            // The private list's own index is of no use here, as service rows sit between the
            // local ones: its row 0 may be row 7 of the merged list. The position is therefore
            // searched by identity, and a klippet that is not shown sends no event.
            for (size_t i = 0; i < shown.size(); ++i) {
                if (!same(shown[i], object)) continue;
                owner->realDeleagte().didChangeObject(object, IndexPath{owner->section(), i},
                                                      NQFetchedResultsChangeType::Update, std::nullopt);
                break;
            }
        }
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {}
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override {
        if (auto owner = owner_.lock()) owner->privateListDidChange();
    }
    void controllerRequestReload(NQBaseFetchedResultsController&) override {}

private:
    // Weak, because the owner holds this object through privateEvents_; a strong pointer back
    // would keep both alive forever.
    std::weak_ptr<RHMyProfileKlippetsFetchedResultsController> owner_;
};

std::shared_ptr<RHMyProfileKlippetsFetchedResultsController> RHMyProfileKlippetsFetchedResultsController::create() {
    // The constructor is private, so make_shared cannot reach it. The wiring below happens here
    // and not in the constructor because the weak owner pointer needs an existing shared_ptr.
    std::shared_ptr<RHMyProfileKlippetsFetchedResultsController> list(new RHMyProfileKlippetsFetchedResultsController());
    list->privateFRC_ = std::make_shared<RHMyPrivateKlippetsFetchedResultsController>();
    list->privateEvents_ = std::make_shared<PrivateListEvents>(list);
    list->privateFRC_->setDelegate(list->privateEvents_);
    return list;
}

void RHMyProfileKlippetsFetchedResultsController::privateListDidChange() {
    // Closes the outer batch before the rows are replaced, so the updates sent during it refer to
    // positions in the old rows.
    realDeleagte().didChangeContent();
    if (!needRefresh_) return;
    needRefresh_ = false;
    // The rows already shown stand in for a service answer. Local klippets among them are
    // recognised as present and not added twice, so in effect only the new ones join before
    // everything is sorted again.
    setPulledRefreshData(appendLocalKlippetToKlippets(currentObjecs().value_or(NQObjectArray()), true));
    notifyRefresh();
}

// A row whose source is missing or not a string counts as a service row.
bool RHMyProfileKlippetsFetchedResultsController::isLocalKlippet(const NQObject& row) {
    const Value source = listRowField(row, "klippetSource");
    return source.isString() && source.stringValue() == kLocalSource;
}

size_t RHMyProfileKlippetsFetchedResultsController::currentPage() const {
    size_t serverRows = 0;
    if (currentObjecs()) {
        // Local rows are left out because they would shift the paging: with 50 service and 3 local
        // rows, counting all 53 gives page 2, and the next load-more would ask for page 3 and skip
        // page 2.
        serverRows = size_t(std::count_if(currentObjecs()->begin(), currentObjecs()->end(),
                                          [](const NQObject& row) { return !isLocalKlippet(row); }));
    }
    // Rounds up: 50 rows give 99 / 50 = 1, 51 rows give 100 / 50 = 2, and no rows are raised to 1.
    return std::max<size_t>(1, (serverRows + kOwnPageSize - 1) / kOwnPageSize);
}

std::shared_ptr<RHClient> RHMyProfileKlippetsFetchedResultsController::legacyClient() const {
    return RHClient::serverLocalClient();
}

void RHMyProfileKlippetsFetchedResultsController::configureRefreshServerRequest(RHRequest& request) {
    listKlippetsOfUserBID(request, RHUserBasic::currentUser()->bid(), int64_t(kOwnPageSize), 1, true);
}

void RHMyProfileKlippetsFetchedResultsController::configureLoadMoreServerRequest(RHRequest& request) {
    // The page follows from the rows shown, not from a stored counter: 100 service rows are two
    // pages, so page 3 is asked.
    listKlippetsOfUserBID(request, RHUserBasic::currentUser()->bid(), int64_t(kOwnPageSize),
                          int64_t(currentPage()) + 1, true);
}

NQObjectArray RHMyProfileKlippetsFetchedResultsController::dataFromReturnedRefreshObject(const MappingResult& result) {
    return appendLocalKlippetToKlippets(rowsOfMappingResult(result), true);
}

NQObjectArray RHMyProfileKlippetsFetchedResultsController::dataFromReturnedLoadMoreObject(const MappingResult& result) {
    return appendLocalKlippetToKlippets(rowsOfMappingResult(result), false);
}

NQItemComparator RHMyProfileKlippetsFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) {
        const bool localA = isLocalKlippet(a);
        if (localA != isLocalKlippet(b)) return false;
        const char* key = localA ? "movieURL" : "klippetID";
        const Value left = listRowField(a, key);
        // A row whose key is null equals nothing, not even itself, so rows without an identifier
        // are never taken for duplicates.
        return !left.isNull() && left == listRowField(b, key);
    };
}

NQObjectArray RHMyProfileKlippetsFetchedResultsController::appendLocalKlippetToKlippets(const NQObjectArray& klippets,
                                                                                      bool isRefresh) const {
    using myprofileklippets::containsItem;
    using myprofileklippets::createDateOf;
    NQObjectArray rows = klippets;
    const auto same = itemHasSameIdentifierComparator();
    // Taken before any local klippet is appended, so the age limit comes from the rows passed in.
    const std::optional<NQObject> last = klippets.empty() ? std::nullopt : std::optional<NQObject>(klippets.back());
    // A first page of 30 klippets is the end of the list, so local klippets of any age may join.
    // With 50, older service klippets may still follow, and a local one older than the last row
    // waits for a later page.
    const bool boundedByLast = last && (klippets.size() >= kOwnPageSize || currentPage() != 1);
    const std::optional<Date> lastDate = last ? createDateOf(*last) : std::nullopt;
    const NQObjectArray shown = currentObjecs().value_or(NQObjectArray());
    const NQObjectArray locals = privateFRC_ ? privateFRC_->fetchedObjects() : NQObjectArray();
    for (const NQObject& k : locals) {
        if (!isLocalKlippet(k)) continue;
        // A load-more answer does not contain the rows already on screen, so they are checked
        // separately. In the refresh form a shown local klippet has to be let in again.
        if (!isRefresh && containsItem(shown, k, same)) continue;
        if (containsItem(rows, k, same)) continue;  // in the answer, or a local already kept
        if (boundedByLast) {
            const std::optional<Date> date = createDateOf(k);
            // An undated local klippet is held back too, while one dated exactly like the last row
            // passes. If the last row has no date, there is no limit.
            if (lastDate && (!date || *date < *lastDate)) continue;
        }
        rows.push_back(k);
    }
    // Stability keeps rows of equal date in their order, with the given klippets ahead of the
    // appended local ones.
    std::stable_sort(rows.begin(), rows.end(), [](const NQObject& a, const NQObject& b) {
        return createDateOf(a) > createDateOf(b);  // undated rows last
    });
    return rows;
}

// Pairing uses the movie alone, unlike itemHasSameIdentifierComparator, so a local klippet that
// comes back as a service klippet with the same movie keeps its row. Example: old A, B, C and new
// B, A, D give move 0 to 1, move 1 to 0, delete 2 and insert 2. Source indexes refer to the old
// rows, target indexes to the new.
std::optional<NQObjectArray> RHMyProfileKlippetsFetchedResultsController::applyDiffsWithOriginalDataRefreshedData(
    const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) {
    using myprofileklippets::movieKeyOf;
    static const NQObjectArray none;
    const NQObjectArray& oldRows = original ? *original : none;
    const NQObjectArray& newRows = refreshed ? *refreshed : none;
    // The new positions of each movie, in order; each old row takes the first one left.
    std::map<std::string, std::deque<size_t>> newByKey;
    for (size_t j = 0; j < newRows.size(); ++j) {
        if (auto key = movieKeyOf(newRows[j])) newByKey[*key].push_back(j);
    }
    std::vector<bool> newPaired(newRows.size(), false);
    auto& proxy = realDeleagte();
    for (size_t i = 0; i < oldRows.size(); ++i) {
        const IndexPath from{section(), i};
        std::optional<size_t> next;
        if (auto key = movieKeyOf(oldRows[i])) {
            auto found = newByKey.find(*key);
            if (found != newByKey.end() && !found->second.empty()) {
                next = found->second.front();
                // Each new position is used up once: old A, A against new A gives an update of row
                // 0 and a delete of row 1.
                found->second.pop_front();
            }
        }
        if (!next) {
            proxy.didChangeObject(oldRows[i], from, NQFetchedResultsChangeType::Delete, std::nullopt);
            continue;
        }
        newPaired[*next] = true;
        if (*next == i) {
            proxy.didChangeObject(oldRows[i], from, NQFetchedResultsChangeType::Update, std::nullopt);
        } else {
            proxy.didChangeObject(oldRows[i], from, NQFetchedResultsChangeType::Move, IndexPath{section(), *next});
        }
    }
    for (size_t j = 0; j < newRows.size(); ++j) {
        if (!newPaired[j]) {
            proxy.didChangeObject(newRows[j], std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{section(), j});
        }
    }
    // Without refreshed rows, every old row has been reported as deleted and the result stays
    // empty.
    return refreshed ? std::optional<NQObjectArray>(NQObjectArray(*refreshed)) : std::nullopt;
}

}  // namespace rh
