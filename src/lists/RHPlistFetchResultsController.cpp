/*
 * Serves rows out of one in-memory array and fills it, for the shipped songs, by pairing each
 * entry of a bundled JSON list with a stored Track. The fill runs through the entries in order,
 * finds or inserts the Track, saves it and places it among the rows that the index-path lookups
 * read. An entry's position decides its stored id, so the order of the resource is part of the
 * data.
 */
#include "lists/RHPlistFetchResultsController.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"

namespace rh {

NQObject RHPlistFetchResultsController::objectAtIndexPath(IndexPath indexPath) {
    // Only the row is checked, the section is ignored. With 3 rows, row 3 already gives an empty
    // object instead of a read past the end.
    if (indexPath.row >= originalData_.size()) return NQObject();
    return originalData_[indexPath.row];
}

std::optional<IndexPath> RHPlistFetchResultsController::indexPathForObject(const NQObject& object) {
    auto found = std::find(originalData_.begin(), originalData_.end(), object);
    if (found == originalData_.end()) return std::nullopt;
    return IndexPath{0, size_t(found - originalData_.begin())};
}

namespace defaultmusiclist {

// The shipped songs' entries; an empty array when the resource is missing or unreadable.
Value readDefaultSongs() {
    const auto path = Bundle::main().pathForResource("defaultSong", "json");
    if (!path) return Value::array();
    auto text = FileManager::readTextFile(*path);
    if (!text.ok()) return Value::array();
    auto parsed = Value::fromJson(*text);
    if (!parsed.ok() || !parsed->isArray()) {
        // Only text that fails to parse or isn't an array is logged; a missing or unreadable file
        // gives the empty array silently.
        RH_LOG(Error) << "unreadable shipped song list " << *path;
        return Value::array();
    }
    return *parsed;
}

// Where a song goes: the three named ones lead the list.
std::optional<size_t> leadingPlace(const std::string& title) {
    if (title == "you are beautiful") return 0;
    if (title == "good see ya") return 1;
    if (title == "saxophone") return 2;
    return std::nullopt;
}

void saveOwnStore(const std::shared_ptr<ManagedObjectContext>& context) {
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        // A failed save is only logged: the caller goes on and still shows the song as a row.
        RH_LOG(Error) << "cannot save a shipped song: " << saved.error().debugDescription();
    }
}

}  // namespace defaultmusiclist

void RHDefaultMusicFetchResultsController::requestOriginalPlistData() {
    const Value songs = defaultmusiclist::readDefaultSongs();
    auto context = AppContext::localContext();
    if (!context) return;
    for (size_t i = 0; i < songs.size(); ++i) {
        const Value& entry = songs[i];
        // Entry 0 is "RHPredefined_11" and entry 3 "RHPredefined_14". Inserting an entry before
        // others would shift their ids onto Tracks already stored for different songs, so new ones
        // belong at the end.
        const std::string trackID = "RHPredefined_" + std::to_string(11 + i);
        const std::string title = entry["title"].stringValue();
        const Value songName = entry["songName"].isString() ? entry["songName"] : Value();
        std::shared_ptr<Track> track;
        auto found = context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackID", trackID)));
        if (found.ok() && *found) track = std::dynamic_pointer_cast<Track>(*found);
        if (track) {
            if (!track->fileURL() && songName.isString()) {
                track->setFileURL(songName.stringValue());
                defaultmusiclist::saveOwnStore(context);
            }
        } else {
            auto made = Track::insertInManagedObjectContext(*context);
            if (!made.ok()) {
                RH_LOG(Error) << "cannot make a shipped song: " << made.error().debugDescription();
                // The entry gets no row, but later ids don't move because they come from i, not
                // from the rows held.
                continue;
            }
            track = *made;
            track->setTrackID(trackID);
            if (entry["title"].isString()) track->setTitle(title);
            if (entry["artist"].isString()) track->setArtist(entry["artist"].stringValue());
            if (songName.isString()) track->setFileURL(songName.stringValue());
            track->setTrackSource(std::string(kTrackSourceShipped));
            defaultmusiclist::saveOwnStore(context);
        }
        const NQObject row(track);
        const auto place = defaultmusiclist::leadingPlace(title);
        // The bound keeps the insert position within the array. Met in the order saxophone, "you
        // are beautiful", "good see ya": the first is appended (2 > 0), the second goes in at 0,
        // the third at 1, which leaves saxophone at 2.
        if (place && *place <= originalData().size()) {
            originalData().insert(originalData().begin() + std::ptrdiff_t(*place), row);
        } else {
            originalData().push_back(row);
        }
    }
}

}  // namespace rh
