// LibraryPicker: our stand-in for the platform's photo-library picker as the legacy home uses it: a
// single-selection picker of videos (and photos when asked) that answers the picked item's file,
// or nothing when cancelled. Nothing on this machine shows a picker: the request is recorded and
// a test (or a scripted run) answers it with pick() or cancel(). Every presentation is recorded.
// Which picker sources the device offers (library, camera, saved-photos album) is a device fact:
// all are there unless a test (or a run on a device without one) says otherwise.
//
// Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rh {

struct LibraryPickerRequest {
    bool videos = true;
    bool photos = false;
    bool singleSelection = true;
    bool operator==(const LibraryPickerRequest&) const = default;
};

struct LibraryPickerItem {
    enum class Kind { Video, Photo };
    Kind kind = Kind::Video;
    std::string path;
};

enum class LibraryPickerSource { PhotoLibrary, Camera, SavedPhotosAlbum };

class LibraryPicker {
public:
    using Handler = std::function<void(std::optional<LibraryPickerItem> picked)>;

    // Shows the picker; a picker already shown is replaced (its handler never runs).
    static void present(LibraryPickerRequest request, Handler handler);
    static bool isPresented();
    static std::optional<LibraryPickerRequest> presentedRequest();
    // The requests of every presentation, oldest first.
    static std::vector<LibraryPickerRequest> presentations();
    // Answers the shown picker (which closes); false when none is shown.
    static bool pick(LibraryPickerItem item);
    static bool cancel();
    // Whether the device offers `source` as a picker source (true for each unless set otherwise).
    static bool isSourceTypeAvailable(LibraryPickerSource source);
    static void setSourceTypeAvailable(LibraryPickerSource source, bool available);
    // Forgets the requests and makes every source available again.
    static void resetForTesting();
};

}  // namespace rh
