/*
 * Keeps the picker's whole state in one static object without a lock. present fills the slot for
 * the shown request and its handler, and pick and cancel both empty it through answerPicker, which
 * hands the handler an item or nothing.
 */
#include "platform/kits/LibraryPicker.h"

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace library_picker_detail {
struct PickerState {
    std::optional<LibraryPickerRequest> shown;
    LibraryPicker::Handler handler;
    std::vector<LibraryPickerRequest> presentations;
    // Stored inverted, so that a fresh state offers all sources. The index is the enum's value, 0
    // to 2; a fourth source needs a longer array.
    bool unavailable[3] = {false, false, false};  // by LibraryPickerSource
};
PickerState& pickerState() {
    static PickerState state;
    return state;
}
// Closes the picker, then answers (the handler may present another one).
bool answerPicker(std::optional<LibraryPickerItem> item) {
    auto& state = pickerState();
    if (!state.shown) return false;
    // The slot is emptied before the handler runs: clearing it afterwards would wipe out a request
    // that the handler had just presented.
    auto handler = std::move(state.handler);
    state.shown.reset();
    state.handler = nullptr;
    if (handler) handler(std::move(item));
    return true;
}
}  // namespace library_picker_detail

using library_picker_detail::pickerState;

void LibraryPicker::present(LibraryPickerRequest request, Handler handler) {
    auto& state = pickerState();
    state.shown = request;
    state.handler = std::move(handler);
    state.presentations.push_back(request);
    RH_LOG(Info) << "library picker: " << (request.videos ? "videos" : "") << (request.photos ? " photos" : "");
}

bool LibraryPicker::isPresented() { return pickerState().shown.has_value(); }

std::optional<LibraryPickerRequest> LibraryPicker::presentedRequest() { return pickerState().shown; }

std::vector<LibraryPickerRequest> LibraryPicker::presentations() { return pickerState().presentations; }

bool LibraryPicker::pick(LibraryPickerItem item) { return library_picker_detail::answerPicker(std::move(item)); }

bool LibraryPicker::cancel() { return library_picker_detail::answerPicker(std::nullopt); }

bool LibraryPicker::isSourceTypeAvailable(LibraryPickerSource source) {
    return !pickerState().unavailable[static_cast<int>(source)];
}

void LibraryPicker::setSourceTypeAvailable(LibraryPickerSource source, bool available) {
    pickerState().unavailable[static_cast<int>(source)] = !available;
}

// A handler still waiting is dropped without being called.
void LibraryPicker::resetForTesting() { pickerState() = {}; }
RH_TESTING_RESET(Platform, [] { LibraryPicker::resetForTesting(); });

}  // namespace rh
