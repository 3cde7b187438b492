/*
 * Builds two overlay screens in code and files a song under a category. Each factory installs a
 * view builder that makes the subviews and leaves the controller weak pointers to the ones it
 * needs later; the view itself owns them. In the category picker, viewDidLoad reads the tags from
 * the local store, the wheel writes the selected index, and `done` uses that index to choose the
 * tag for the request. Both buttons of the picker end by hiding the view, so the controller and
 * its selection outlive a close.
 */
#include "songs/RHMusicFetchingViewController.h"

#include <charconv>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestSong.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "store/RHCoreDataManager.h"
#include "store/Tag.h"
#include "store/Track.h"
#include "widgets/AppLook.h"

namespace rh {

std::shared_ptr<RHMusicFetchingViewController> RHMusicFetchingViewController::makeFromScene() {
    auto vc = ViewController::make<RHMusicFetchingViewController>();
    // The builder gets the controller as its argument and captures nothing, so it holds no
    // reference that could keep the controller alive.
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHMusicFetchingViewController&>(c);
        const Size screen = Device::screenSize();
        auto view = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
        view->setAccessibilityIdentifier("musicFetching");
        view->setBackgroundColor(Color::rgba(0, 0, 0, 0.7));
        // The three items are placed around the middle of the screen. At a height of 568 the
        // middle is 284: the bar starts at 244, the label covers 274 to 314 and the button 324 to
        // 360.
        const double middle = screen.height / 2;
        auto bar = RHWaveProgressBar::makeFromNib(Rect((screen.width - RHWaveProgressBar::kNaturalWidth) / 2,
                                                       middle - 40, RHWaveProgressBar::kNaturalWidth,
                                                       RHWaveProgressBar::kNaturalHeight));
        bar->setAccessibilityIdentifier("musicFetchingProgress");
        view->addSubview(bar);
        // The member is weak, so the bar must already have a parent that owns it; otherwise it
        // would be gone when the local pointer ends with the builder.
        self.progressbar_ = bar;
        auto declare = std::make_shared<Label>(Rect(20, middle - 10, screen.width - 40, 40));
        declare->setAccessibilityIdentifier("musicFetchingDeclare");
        declare->setText(Bundle::main().localizedString("Downloadable previews do not use iTunes API"));
        declare->setFont(AppFont::appFontMediumWithSize(11));
        declare->setTextColor(Color::rgb255(200, 200, 200));
        declare->setTextAlignment(TextAlignment::Center);
        declare->setNumberOfLines(2);
        view->addSubview(declare);
        self.lblDeclare_ = declare;
        auto cancel = std::make_shared<Button>(Rect((screen.width - 110) / 2, middle + 40, 110, 36));
        cancel->setAccessibilityIdentifier("musicFetchingCancel");
        cancel->setTitle(Bundle::main().localizedString("cancel"), ControlStates::Normal);
        cancel->setTitleColor(Color::white(), ControlStates::Normal);
        cancel->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(15));
        cancel->layer().setBorderColor(Color::white());
        cancel->layer().setBorderWidth(1);
        // Half of the button's height of 36, which turns both ends into half circles.
        cancel->layer().setCornerRadius(18);
        view->addSubview(cancel);
        self.cancelButton_ = cancel;
        return view;
    });
    return vc;
}

void RHMusicFetchingViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (auto label = lblDeclare()) label->setHidden(!showDeclare);
}

// ---- The category picker ----

std::shared_ptr<RHMusicTagPickerViewController> RHMusicTagPickerViewController::makeFromScene() {
    auto vc = ViewController::make<RHMusicTagPickerViewController>();
    // The button actions live as long as the buttons, which the controller's own view owns. A
    // strong capture would close that ring and the controller would never be freed.
    std::weak_ptr<RHMusicTagPickerViewController> weak = vc;
    vc->setViewBuilder([weak](ViewController& c) {
        auto& self = static_cast<RHMusicTagPickerViewController&>(c);
        const Size screen = Device::screenSize();
        auto view = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
        view->setAccessibilityIdentifier("musicTagPicker");
        view->setBackgroundColor(Color::rgba(0, 0, 0, 0.5));
        // The 260 points of the sheet are the button row of 44 plus the wheel of 216; a change to
        // one of them needs the others adjusted.
        auto sheet = std::make_shared<View>(Rect(0, screen.height - 260, screen.width, 260));
        sheet->setBackgroundColor(Color::white());
        view->addSubview(sheet);
        auto cancel = std::make_shared<Button>(Rect(8, 0, 80, 44));
        cancel->setAccessibilityIdentifier("musicTagPickerCancel");
        cancel->setTitle(Bundle::main().localizedString("Cancel"), ControlStates::Normal);
        cancel->setTitleColor(AppColor::appTextGrayColor(), ControlStates::Normal);
        cancel->addAction("cancel:", [weak](Control& sender) {
            if (auto s = weak.lock()) s->cancel(sender);
        }, ControlEvent::TouchUpInside);
        sheet->addSubview(cancel);
        auto done = std::make_shared<Button>(Rect(screen.width - 88, 0, 80, 44));
        done->setAccessibilityIdentifier("musicTagPickerDone");
        done->setTitle(Bundle::main().localizedString("Done"), ControlStates::Normal);
        done->setTitleColor(AppColor::appTintColor(), ControlStates::Normal);
        done->addAction("done:", [weak](Control& sender) {
            if (auto s = weak.lock()) s->done(sender);
        }, ControlEvent::TouchUpInside);
        sheet->addSubview(done);
        auto picker = std::make_shared<PickerView>(Rect(0, 44, screen.width, 216));
        picker->setAccessibilityIdentifier("musicTagPickerWheel");
        sheet->addSubview(picker);
        self.pickerView_ = picker;
        return view;
    });
    return vc;
}

void RHMusicTagPickerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto me = std::dynamic_pointer_cast<RHMusicTagPickerViewController>(shared());
    if (auto picker = pickerView()) {
        // The wheel is wired before the categories are read. Until the reload at the end of this
        // method the row count comes from an empty `majorNames_`.
        picker->setDelegate(std::weak_ptr<PickerViewDelegate>(me));
        picker->setDataSource(std::weak_ptr<PickerViewDataSource>(me));
    }
    auto context = AppContext::localContext();
    auto found = context->fetch<Tag>(FetchRequest(Tag::kEntityName, Predicate::equal("region", Value(kRegion)),
                                                  {SortDescriptor{"sequence", true}}));
    tags_.clear();
    majorNames_.clear();
    // A failed fetch leaves both vectors empty: the wheel has no rows and `done` sends nothing.
    if (found.ok()) tags_ = *found;
    // A tag without a name still gets an entry, an empty one, because a wheel row is used as an
    // index into both vectors. With a nameless tag in the middle of three the names are "A", "",
    // "C", and row 2 still means `tags_[2]`; skipping it would file songs under the wrong tag.
    for (const auto& tag : tags_) majorNames_.push_back(tag->displayName().value_or(""));
    if (auto picker = pickerView()) picker->reloadAllComponents();
}

std::shared_ptr<View> RHMusicTagPickerViewController::pickerViewViewForRowForComponentReusingView(
    PickerView&, int row, int, std::shared_ptr<View>) {
    auto label = std::make_shared<Label>(Rect(5, 0, 165, 45));
    if (row >= 0 && size_t(row) < majorNames_.size()) label->setText(majorNames_[size_t(row)]);
    label->setFont(Font{"Georgia", 12});
    label->setBackgroundColor(Color::clear());
    label->setTextAlignment(TextAlignment::Center);
    return label;
}

void RHMusicTagPickerViewController::pickerViewDidSelectRowInComponent(PickerView& picker, int, int) {
    // The index stays 0 until the wheel reports a choice, so `done` without a turn of the wheel
    // takes the first category.
    selectedIndex_ = picker.selectedRowInComponent(0);
}

void RHMusicTagPickerViewController::done(Control&) {
    // Without categories there is nothing to file the song into: the picker only goes away.
    if (selectedIndex_ >= 0 && size_t(selectedIndex_) < tags_.size() && songTrack) {
        auto request = RHRequest::requestWithSuccessBlock([](const MappingResult&) {}, [](const Error&) {});
        const auto& tag = tags_[size_t(selectedIndex_)];
        const std::optional<std::string> tagId =
            tag->tagID() ? std::optional<std::string>(std::to_string(*tag->tagID())) : std::nullopt;
        // Zero stands for a song without a service ID. An ID of 42 goes out as the text "42"; with
        // 0 the whole Track is handed over instead, as there is no number to name it by.
        const int64_t internalID = songTrack->trackInternalIDValue();
        if (internalID != 0)
            addTrack(*request, std::to_string(internalID), tagId);
        else
            addUnusedTrack(*request, *songTrack, tagId);
        RHClient::sharedClient()->enqueueRequest(request);
    } else if (!songTrack) {
        RH_LOG(Info) << "category picker: no song to file";
    }
    if (isViewLoaded()) view()->setHidden(true);
}

void RHMusicTagPickerViewController::cancel(Control&) {
    if (isViewLoaded()) view()->setHidden(true);
}

}  // namespace rh
