/*
 * Builds and runs the sheet where the comments of one klippet are read and written: a blurred
 * picture at the back, an embedded list, a mask over it and an input bar. Both ways of opening,
 * modal and pushed, give the new sheet its klippet before its view is first asked for, because the
 * embed segue copies the klippet into the list. Typed text goes through the text view delegate to
 * the send step or to the mention picker. Keyboard notifications move the scroll view and reshape
 * the list by the same amount, so the two must change together. Insert positions in the text are
 * UTF-16 units throughout.
 */
#include "inbox/RHCommentsViewController.h"

#include <algorithm>

#include "api/CommentActions.h"
#include "api/Klippet+ItemFetch.h"
#include "common/NotificationCenterAddition.h"
#include "inbox/RHCommentsTableViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "lists/screens/RHMentionPicking.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ImageLoader.h"
#include "widgets/TextHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace comment_sheet_detail {

// Looks the key up in the main bundle; the English text doubles as the key.
std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

// A missing context is skipped silently, and a failed save is only logged, so callers carry on
// either way. `which` only names the store in that log line.
void save(const std::shared_ptr<ManagedObjectContext>& context, const char* which) {
    if (!context) return;
    auto status = context->saveToPersistentStoreAndWait();
    if (!status.ok()) RH_LOG(Error) << "comment sheet: " << which << " not saved: " << status.error().localizedDescription();
}

// The dark blurred picture of a view (black where nothing could be drawn).
ImagePtr blurredPictureOf(View& host) {
    ImagePtr picture = Screenshot::view(host);
    if (!picture) {
        const Size size = host.bounds().size;
        // A bitmap needs at least one pixel each way, so a host not laid out yet still yields a
        // picture: a size of 320 by 0 becomes 320 by 1.
        picture = Image::fromBitmap(Bitmap(std::max(1, int(size.width)), std::max(1, int(size.height)), Color::black()));
    }
    return imageByApplyingDarkEffectToImage(*picture);
}

// Aspect fill can draw past the frame when the picture and the view differ in shape, hence the
// clipping.
std::shared_ptr<ImageView> backdropView(Rect frame, ImagePtr image) {
    auto view = std::make_shared<ImageView>(frame);
    view->setClipsToBounds(true);
    view->setContentMode(ContentMode::ScaleAspectFill);
    view->setImage(std::move(image));
    return view;
}

}  // namespace comment_sheet_detail

// The observers added in viewDidLoad are keyed by this raw pointer, so they have to be taken out
// before the address becomes invalid.
RHCommentsViewController::~RHCommentsViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

// Callbacks that may outlive the sheet capture this instead of a strong pointer, then lock it and
// do nothing once the sheet is gone.
std::weak_ptr<RHCommentsViewController> RHCommentsViewController::weakSelf() {
    return std::static_pointer_cast<RHCommentsViewController>(shared());
}

// ---- Scenes ----

std::shared_ptr<RHCommentsViewController> RHCommentsViewController::makeFromScene() {
    auto vc = ViewController::make<RHCommentsViewController>();
    // The builder lays out for 320 by 568 points, and the autoresizing masks stretch that to the
    // real size. The order of adding matters: the mask comes after the list and so lies over it,
    // and the input bar comes last. The list and the mask share one frame, 64 from the top and 568
    // - 64 - 50 = 454 high, which shiftListBy later changes in step.
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHCommentsViewController&>(c);
        const double width = 320, height = 568, bar = 50, top = 64;
        auto view = std::make_shared<View>(Rect(0, 0, width, height));
        view->setAccessibilityIdentifier("commentsSheet");
        view->setBackgroundColor(Color::black());
        auto scroll = std::make_shared<ScrollView>(Rect(0, 0, width, height));
        scroll->setAccessibilityIdentifier("commentsScroll");
        scroll->setBackgroundColor(Color::clear());
        // The user cannot scroll this view; it moves only when the keyboard handlers set its
        // offset.
        scroll->setScrollEnabled(false);
        scroll->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        view->addSubview(scroll);
        self.scrollView_ = scroll;

        auto list = std::make_shared<View>(Rect(0, top, width, height - top - bar));
        list->setAccessibilityIdentifier("commentsListContainer");
        list->setBackgroundColor(Color::clear());
        list->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        scroll->addSubview(list);
        self.listContainer_ = list;

        auto mask = std::make_shared<RHSubviewInteractionView>(Rect(0, top, width, height - top - bar));
        mask->setAccessibilityIdentifier("commentsMask");
        mask->setBackgroundColor(Color::clear());
        mask->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        scroll->addSubview(mask);
        self.maskView_ = mask;

        auto inputBar = std::make_shared<View>(Rect(0, height - bar, width, bar));
        inputBar->setAccessibilityIdentifier("commentsInputBar");
        inputBar->setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
        inputBar->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
        scroll->addSubview(inputBar);
        auto avatar = std::make_shared<ImageView>(Rect(10, 10, 30, 30));
        avatar->setAccessibilityIdentifier("commentsAvatar");
        avatar->setContentMode(ContentMode::ScaleAspectFill);
        avatar->setClipsToBounds(true);
        // Half of the 30-point side, which makes the avatar a circle.
        avatar->layer().setCornerRadius(15);
        inputBar->addSubview(avatar);
        self.avatar_ = avatar;
        auto input = std::make_shared<RHPasteDisableTextView>(Rect(50, 7, width - 60, 36));
        input->setAccessibilityIdentifier("commentsInput");
        input->setBackgroundColor(Color::rgba(1, 1, 1, 0.9));
        input->layer().setCornerRadius(4);
        input->returnKeyType = ReturnKeyType::Send;
        inputBar->addSubview(input);
        self.input_ = input;

        // The sheet owns this item through its navigation item, so a strong capture here would
        // form a cycle and keep the sheet alive.
        auto closeItem = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Plain,
                                                  [weak = std::weak_ptr<ViewController>(c.shared())](BarButtonItem&) {
                                                      if (auto s = std::static_pointer_cast<RHCommentsViewController>(weak.lock()))
                                                          s->closeSelf();
                                                  });
        self.navigationItem().setLeftBarButtonItem(closeItem);
        self.navigationItem().setTitle(comment_sheet_detail::localized("Comments"));
        return view;
    });
    // The list is embedded by a segue into the container made in the builder above, so the
    // container exists only once the sheet's view has been built.
    SegueDefinition list;
    list.identifier = kListSegue;
    list.kind = SegueKind::Embed;
    list.factory = [] { return ViewController::make<RHCommentsTableViewController>(); };
    list.container = [](ViewController& source) -> std::shared_ptr<View> {
        return static_cast<RHCommentsViewController&>(source).listContainer_.lock();
    };
    vc->addSegue(std::move(list));
    return vc;
}

void RHCommentsViewController::registerScenes() {
    const char* shared = AppStoryboard::sharedStoryboard();
    // The bare scene serves the push, while the one below wraps the same sheet in a navigation
    // controller for the modal opening. showMe relies on the sheet being that controller's first
    // screen.
    Storyboard::registerScene(shared, kSceneIdentifier, [] { return makeFromScene(); });
    // The app's navigation controller: it asks the sheet for the status bar (light content).
    Storyboard::registerScene(shared, kNavSceneIdentifier, [] { return RHNavigationController::withRoot(makeFromScene()); });
    RHCommentsTableViewController::registerPlaceholderScene();
    RHURLSchemaUtil::registerHandlerClass("RHCommentsViewController",
                                          {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                RHCommentsViewController::processScheme(argument);
                                            }}});
}

// ---- Opening ----

std::shared_ptr<RHCommentsViewController> RHCommentsViewController::showMe(ViewController& presenter,
                                                                           std::shared_ptr<Klippet> klippet) {
    // Opens in three steps: a blurred snapshot fades in over the presenter, the sheet is presented
    // with the same picture behind its content, then the snapshot goes. The sheet is returned at
    // once, before the fade ends, so a caller may hold one that is never shown if the presenter
    // has gone or is busy by then.
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), kNavSceneIdentifier));
    auto sheet = nav && !nav->viewControllers().empty()
                     ? std::dynamic_pointer_cast<RHCommentsViewController>(nav->viewControllers().front())
                     : nullptr;
    if (!sheet) {
        RH_LOG(Error) << "comments: no \"" << kNavSceneIdentifier << "\" scene";
        return nullptr;
    }
    // Has to come before the first call of view(), since prepareForSegue hands this klippet on to
    // the list.
    sheet->klippet = std::move(klippet);
    NavigationController* presenterNav = presenter.navigationController();
    // With a navigation controller the whole of its view is pictured, bar included; otherwise just
    // the presenter's own view.
    std::shared_ptr<View> host = presenterNav ? presenterNav->view() : presenter.view();
    // The tag finds a snapshot left by an opening still under way. Reusing it avoids stacking a
    // second one, and avoids blurring a picture that already contains the first.
    auto snapshot = std::dynamic_pointer_cast<ImageView>(host->viewWithTag(kSnapshotTag));
    if (snapshot) {
        snapshot->setAlpha(0);
    } else {
        snapshot = comment_sheet_detail::backdropView(host->frame(), comment_sheet_detail::blurredPictureOf(*host));
        snapshot->setTag(kSnapshotTag);
        snapshot->setAlpha(0);
        host->addSubview(snapshot);
    }
    std::weak_ptr<ViewController> weakPresenter = presenter.shared();
    View::animateWithDuration(
        0.25, [snapshot] { snapshot->setAlpha(1); },
        [weakPresenter, nav, sheet, snapshot](bool) {
            // The presenter is held weakly during the fade and checked again here, because 0.25
            // seconds is enough for it to close or for another opening to win.
            auto presenter = weakPresenter.lock();
            // Gone, or already presenting (an opening that came first): nothing more to show.
            if (!presenter || presenter->presentedViewController()) {
                if (presenter) RH_LOG(Warning) << "comments: the presenter already presents a screen";
                snapshot->removeFromSuperview();
                return;
            }
            auto backdrop = comment_sheet_detail::backdropView(snapshot->frame(), snapshot->image());
            backdrop->setAccessibilityIdentifier("commentsBackdrop");
            backdrop->setAlpha(0);
            // Index 0 puts the picture behind the scroll view. The completion below finds it again
            // as the first subview, so nothing else may be inserted at the back before then.
            sheet->view()->insertSubviewAtIndex(backdrop, 0);
            std::weak_ptr<ImageView> weakSnapshot = snapshot;
            presenter->presentViewController(nav, true, [sheet, weakSnapshot] {
                const auto& subviews = sheet->view()->subviews();
                // The sheet's own picture is made visible before the snapshot is removed, so one
                // of the two always covers what lies behind.
                if (!subviews.empty()) subviews.front()->setAlpha(1);
                if (auto s = weakSnapshot.lock()) s->removeFromSuperview();
            });
        });
    return sheet;
}

// Pushes the bare sheet onto the presenter's navigation controller, and falls back to the modal
// opening when there is none. No fade is needed here: the picture is taken before the push and
// sits in the sheet, fully visible, from the start.
std::shared_ptr<RHCommentsViewController> RHCommentsViewController::showMeWithPush(ViewController& presenter,
                                                                                   std::shared_ptr<Klippet> klippet) {
    NavigationController* nav = presenter.navigationController();
    if (!nav) return showMe(presenter, std::move(klippet));
    auto sheet = std::dynamic_pointer_cast<RHCommentsViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), kSceneIdentifier));
    if (!sheet) {
        RH_LOG(Error) << "comments: no \"" << kSceneIdentifier << "\" scene";
        return nullptr;
    }
    sheet->klippet = std::move(klippet);
    auto& navView = nav->view();
    auto backdrop = comment_sheet_detail::backdropView(navView->frame(), comment_sheet_detail::blurredPictureOf(*navView));
    backdrop->setAccessibilityIdentifier("commentsBackdrop");
    sheet->view()->insertSubviewAtIndex(backdrop, 0);
    nav->pushViewController(sheet, true);
    return sheet;
}

void RHCommentsViewController::openSheet(ViewController& presenter, std::shared_ptr<Klippet> klippet, bool modal) {
    if (modal) showMe(presenter, std::move(klippet));
    else showMeWithPush(presenter, std::move(klippet));
}

// Handles a link to the sheet. A klippet passed along directly wins, then one in `userInfo`, then
// the local store by `mbid`, and only then a fetch. With neither a klippet nor an `mbid` the link
// is ignored.
void RHCommentsViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    std::shared_ptr<Klippet> klippet = argument["klippet"].ifReference<Klippet>();
    if (!klippet) klippet = argument["userInfo"]["klippet"].ifReference<Klippet>();
    const std::string mbid = params["mbid"].isString() ? params["mbid"].stringValue() : std::string();
    if (!klippet && mbid.empty()) return;
    // Only the string "1" selects the modal opening; an absent value, another string or a number
    // leads to the push.
    const bool modal = params["present"].isString() && params["present"].stringValue() == "1";
    std::shared_ptr<ViewController> presenter =
        std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]));
    // The link's sender is preferred as presenter; the topmost screen stands in when the sender is
    // not a view controller.
    if (!presenter) {
        ViewController* top = RHUIUtils::topMostController();
        if (top) presenter = top->shared();
    }
    if (!presenter) {
        RH_LOG(Info) << "comments link: nothing to present from";
        return;
    }
    if (!klippet) klippet = KlippetItemFetch::getByBIDLocal(mbid);
    if (klippet) {
        openSheet(*presenter, std::move(klippet), modal);
        return;
    }
    // The fetch may finish after the presenter has closed. The weak pointer lets the answer be
    // dropped then, instead of keeping the screen alive for it.
    std::weak_ptr<ViewController> weakPresenter = presenter;
    KlippetItemFetch::getByBID(
        mbid,
        [weakPresenter, modal](const std::shared_ptr<Klippet>& fetched) {
            if (auto p = weakPresenter.lock()) openSheet(*p, fetched, modal);
        },
        [mbid](const Error&) { RH_LOG(Error) << "can't find klippet = " << mbid; });
}

// ---- Life ----

void RHCommentsViewController::prepareForSegue(StoryboardSegue& segue, const std::any& sender) {
    ViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != kListSegue) return;
    auto list = std::dynamic_pointer_cast<RHCommentsTableViewController>(segue.destinationViewController());
    if (!list) return;
    // The list takes its klippet and its source here, once. Setting another klippet on the sheet
    // afterwards would change where new comments are sent but not what the list shows.
    list->klippet = klippet;
    auto source = std::make_shared<RHKlippetCommentsFetchResultsController>();
    // Without a klippet the source gets no id, rather than the code failing on a null pointer.
    source->klippetID = klippet ? klippet->klippetID() : std::nullopt;
    source->targetType = Comment::kTargetTypeKlippet;
    list->setFetchedResultsController(source);
    list->preLoad = false;
    list->shouldInitWithInfiniteScroll = true;
    list->shouldInitWithPullToRefresh = true;
    commentsVC_ = list;
}

void RHCommentsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (auto input = commentInputTextField()) {
        input->setDelegate(std::dynamic_pointer_cast<TextViewDelegate>(shared()));
        input->setPlaceholder(comment_sheet_detail::localized("say something nice..."));
        input->setFont(AppFont::appFontRegularWithSize(15));
        input->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    }
    if (auto avatar = userAvatorView()) {
        // With no stored data for the current user there is no address to load, and the call gets
        // only the placeholder picture.
        auto own = RHUserBasic::currentUser()->userLocalData();
        loadImageWithImageURLString(*avatar, own ? own->absoluteIconPath() : std::nullopt,
                                    Placeholder::avatarPlaceholderImage(), {});
    }
    if (auto mask = maskView()) {
        auto tap = std::make_shared<TapGestureRecognizer>();
        auto weak = weakSelf();
        tap->addTarget([weak](GestureRecognizer&) {
            if (auto self = weak.lock()) self->handleTaponPage();
        });
        mask->addGestureRecognizer(tap);
    }
    auto& center = NotificationCenter::defaultCenter();
    auto weak = weakSelf();
    // Turns a member function into an observer callback that locks the sheet first, so the
    // notification center does not keep the sheet alive.
    auto to = [weak](void (RHCommentsViewController::*method)(const Notification&)) {
        return [weak, method](const Notification& n) {
            if (auto self = weak.lock()) ((*self).*method)(n);
        };
    };
    center.addObserver(this, std::string(kKeyboardWillHideNotification), to(&RHCommentsViewController::keyboardWillHide));
    // The "did show" and "will show" notifications share one handler. That is harmless when both
    // report the same height: the offset is set to the same value and shiftListBy finds a
    // difference of 0.
    center.addObserver(this, std::string(kKeyboardDidShowNotification), to(&RHCommentsViewController::keyboardWillShow));
    center.addObserver(this, std::string(kKeyboardWillShowNotification), to(&RHCommentsViewController::keyboardWillShow));
    center.addObserver(this, std::string(kCommentDeletedNotification), to(&RHCommentsViewController::commentChanged));
    center.addObserver(this, std::string(kCommentDeleteFailNotification), to(&RHCommentsViewController::commentChanged));
    center.addObserver(this, std::string(kCommentReplyNotification), to(&RHCommentsViewController::commentReply));
}

void RHCommentsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    NavigationController* nav = navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    // One clear pixel replaces both the bar's background and, below, its shadow line, so that the
    // blurred picture shows through behind the title.
    bar.setBackgroundImage(Image::fromBitmap(Bitmap(1, 1, Color::clear())), BarMetrics::Default);
    bar.shadowImage = Image::fromBitmap(Bitmap(1, 1, Color::clear()));
    bar.translucent = true;
    bar.titleFont = AppFont::appFontDemiBoldWithSize(17);
    bar.titleColor = Color::white();
    bar.reloadItems();
    nav->view()->setBackgroundColor(Color::clear());
    nav->setNavigationBarHidden(false, false);
}

void RHCommentsViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (focusOnAppear_) {
        // Cleared before the focus is taken, so one request from focusInput is served by one
        // appearance and later ones leave the keyboard alone.
        focusOnAppear_ = false;
        if (auto input = commentInputTextField()) input->becomeFirstResponder();
    }
    RHAnalyticsUtil::beginLogPageView("Comment");
}

void RHCommentsViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("Comment");
}

// ---- Writing ----

std::optional<bool> RHCommentsViewController::textViewShouldChangeTextInRangeReplacementText(TextView& textView,
                                                                                             TextRange,
                                                                                             const std::string& text) {
    // Called before the change is applied, so this is the place where the new text will go. For an
    // "@" it is the index that the character itself will have, which selectUser relies on.
    inputPosition = int32_t(textView.selectedRange().location);
    if (text == "@") {
        viewFollowingList();
        return true;
    }
    // Only a lone line break, as the Send key gives, sends the comment; returning false keeps it
    // out of the text. A longer text that merely contains a line break is inserted as usual.
    if (text == "\n") {
        textView.resignFirstResponder();
        commentSend();
        return false;
    }
    return true;
}

// Checks the text, fills a draft record, posts it and deletes the draft whatever the answer. The
// input is emptied only on success, so a comment that is too long or fails to post stays there to
// be edited or sent again.
void RHCommentsViewController::commentSend() {
    auto input = commentInputTextField();
    if (!input) return;
    const std::string text = trimSpace(input->text()).value_or("");
    if (text.empty()) return;
    // The limit counts UTF-16 units, not bytes or visible characters: an emoji outside the basic
    // plane counts as 2.
    const size_t length = utf16Length(text);
    if (length > kMaxCommentLength) {
        std::string message = comment_sheet_detail::localized("%d characters exceed.");
        // The number is put in by hand, so a translation lacking "%d" is simply shown as it is.
        // The subtraction cannot wrap, because this branch is reached only when the length is
        // above the limit.
        if (size_t at = message.find("%d"); at != std::string::npos)
            message.replace(at, 2, std::to_string(length - kMaxCommentLength));
        Toast::makeToast(*view(), message, 2.0);
        return;
    }
    // The draft lives in the own-data context, apart from the server data whose comment count is
    // raised after the post.
    auto localContext = AppContext::localContext();
    if (!localContext) {
        RH_LOG(Error) << "comment sheet: no own-data store";
        return;
    }
    auto created = Comment::insertInManagedObjectContext(*localContext);
    if (!created.ok()) {
        RH_LOG(Error) << "comment sheet: no comment record: " << created.error().localizedDescription();
        return;
    }
    auto record = created.value();
    record->setTargetKey(klippet ? std::optional<std::string>(klippet->bid()) : std::nullopt);
    record->setTargetId(klippet ? klippet->klippetID() : std::nullopt);
    record->setTargetTypeValue(Comment::kTargetTypeKlippet);
    record->setCommentText(text);
    record->setCommentTypeValue(int32_t(RHCommentType::Text));

    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    hud->color = Color::clear();
    auto self = std::static_pointer_cast<RHCommentsViewController>(shared());  // held until the answer
    // Shared by both answers. The deletion has to be saved as well, or the draft could remain in
    // the persistent store.
    auto dropRecord = [record, localContext] {
        if (auto status = localContext->deleteObject(record); !status.ok())
            RH_LOG(Error) << "comment sheet: draft comment kept: " << status.error().localizedDescription();
        comment_sheet_detail::save(localContext, "own data");
    };
    CommentActions::postFailuerBlock(
        record,
        [self, hud, dropRecord](const MappingResult&) {
            hud->hide(true);
            if (auto input = self->commentInputTextField()) input->setText("");
            dropRecord();
            if (self->klippet) {
                // Counted up locally once the post has succeeded, so a failed one leaves the
                // number untouched.
                self->klippet->setCommentsNumValue(self->klippet->commentsNumValue() + 1);
                comment_sheet_detail::save(AppContext::remoteContext(), "server data");
            }
            self->commentChanged(Notification{});
            // Brings the top of the list into view, where the newest comments stand. The check
            // avoids touching the table of a list whose view is not loaded.
            if (self->commentsVC_ && self->commentsVC_->isViewLoaded())
                self->commentsVC_->tableView()->scrollRectToVisible(Rect(0, 0, 1, 1), true);
        },
        [hud, dropRecord](const Error&) {
            hud->hide(true);
            dropRecord();
        });
}

void RHCommentsViewController::commentChanged(const Notification&) {}

// Opens the picker for a typed "@". If the scene is absent or holds something else, the method
// logs and returns, and the "@" stays as ordinary text.
void RHCommentsViewController::viewFollowingList() {
    const char* storyboard = AppStoryboard::findFriendsStoryboard();
    if (!Storyboard::hasScene(storyboard, "atFriendsNav")) {
        RH_LOG(Warning) << "comments: no mention picker (\"atFriendsNav\") yet";
        return;
    }
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(storyboard, "atFriendsNav"));
    // A raw pointer is enough here, since `nav` owns the picker and lives until the end of the
    // method.
    ViewController* first = nav && !nav->viewControllers().empty() ? nav->viewControllers().front().get() : nullptr;
    auto* picking = dynamic_cast<RHMentionPicking*>(first);
    if (!picking) {
        RH_LOG(Error) << "comments: the \"atFriendsNav\" scene holds no mention picker";
        return;
    }
    picking->preLoad = true;
    picking->shouldInitWithInfiniteScroll = true;
    picking->showStatusbar = true;
    picking->allowSearch = true;
    auto users = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
    users->setUniqueHandler(std::string());
    picking->fetchedResultsController = users;
    auto weak = weakSelf();
    // The picker keeps this callback, so it holds the sheet weakly. A null user means nobody was
    // chosen.
    picking->selectWithUser = [weak](const std::shared_ptr<User>& user) {
        auto self = weak.lock();
        if (!self) return;
        if (user) self->selectUser(user);
        else self->noSelection();
    };
    presentViewController(nav, true);
}

void RHCommentsViewController::focusInput() {
    // Under the picker the input cannot take the focus: it does when the sheet shows again.
    if (presentedViewController()) {
        focusOnAppear_ = true;
        return;
    }
    if (auto input = commentInputTextField()) input->becomeFirstResponder();
}

void RHCommentsViewController::selectUser(const std::shared_ptr<User>& user) {
    auto input = commentInputTextField();
    if (!input) return;
    const auto handle = user ? user->uniqueHandler() : std::nullopt;
    if (!handle || handle->empty()) {
        noSelection();  // nothing to insert: the typed "@" stays
        return;
    }
    // The stored position counts UTF-16 units while the input gives UTF-8, so the text is
    // converted before it is indexed; byte offsets would go wrong after any non-ASCII character.
    std::u16string text = utf8ToUtf16(input->text());
    // Keeps the position between 0 and the end of the text, in case the text is now shorter than
    // when the "@" was typed.
    const size_t at = std::min(size_t(std::max(0, inputPosition)), text.size());
    const std::u16string mention = utf8ToUtf16("@" + *handle + " ");
    // The "@" typed at the insertion point becomes the mention.
    const size_t replaced = at < text.size() && text[at] == u'@' ? 1 : 0;
    // With "hi @", position 3 and the handle "ann", the one "@" is replaced by "@ann ", giving "hi
    // @ann " with the caret at 3 + 5 = 8. If no "@" stands there, the mention is inserted and
    // nothing is lost.
    text.replace(at, replaced, mention);
    input->setText(utf16ToUtf8(text));
    input->setSelectedRange(TextRange{at + mention.size(), 0});
    focusInput();
}

void RHCommentsViewController::noSelection() { focusInput(); }

// Puts a mention of the comment's author at the caret, replacing selected text. It does nothing
// when the notification carries no comment, or its author is missing or has no handle.
void RHCommentsViewController::commentReply(const Notification& notification) {
    auto comment = notification.object.ifReference<Comment>();
    auto author = comment ? comment->commentBy() : nullptr;
    const auto handle = author ? author->uniqueHandler() : std::nullopt;
    auto input = commentInputTextField();
    if (!input || !handle || handle->empty()) return;
    std::u16string text = utf8ToUtf16(input->text());
    const TextRange selection = input->selectedRange();
    const size_t at = std::min(selection.location, text.size());
    const std::u16string mention = utf8ToUtf16("@" + *handle + " ");
    // The length is cut to what remains after `at`. In "hello world" with "world" selected (6,
    // length 5), the handle "ann" gives "hello @ann " and the caret goes to 11.
    text.replace(at, std::min(selection.length, text.size() - at), mention);
    input->setText(utf16ToUtf8(text));
    input->setSelectedRange(TextRange{at + mention.size(), 0});
    auto weak = weakSelf();
    // The focus comes later, from the main run loop, and the sheet may have closed by then, hence
    // the weak pointer.
    RunLoop::main().postAfter(kReplyFocusDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto field = self->commentInputTextField()) field->becomeFirstResponder();
    });
}

// ---- Keyboard and closing ----

void RHCommentsViewController::keyboardWillShow(const Notification& notification) {
    const Value& info = notification.userInfo;
    const double height = info[std::string(kKeyboardFrameEndUserInfoKey)]["height"].doubleValue();
    // Without a usable height there is nothing to make room for, and going on would undo a shift
    // already in place.
    if (height == 0) return;
    const double duration = info[std::string(kKeyboardAnimationDurationUserInfoKey)].doubleValue();
    auto mask = maskView();
    auto scroll = scrollView();
    auto self = weakSelf();
    View::animateWithDuration(duration, [self, mask, scroll, height] {
        if (mask) mask->disableInteraction = true;
        // Scrolling by the keyboard's height lifts the input bar above it. That would carry the
        // list up too, so shiftListBy moves the list down by the same amount in the same
        // animation.
        if (scroll) scroll->setContentOffset(Point(0, height));
        if (auto s = self.lock()) s->shiftListBy(height);
    });
}

void RHCommentsViewController::keyboardWillHide(const Notification& notification) {
    const double duration =
        notification.userInfo[std::string(kKeyboardAnimationDurationUserInfoKey)].doubleValue();
    auto mask = maskView();
    auto scroll = scrollView();
    auto self = weakSelf();
    View::animateWithDuration(duration, [self, mask, scroll] {
        if (mask) mask->disableInteraction = false;
        if (scroll) scroll->setContentOffset(Point(0, 0));
        if (auto s = self.lock()) s->shiftListBy(0);
    });
}

// Takes the total shift wanted, not a step, and applies only the difference from the last one, so
// repeated calls do not add up. For a 216-point keyboard the list goes from y 64, height 454 to y
// 280, height 238: its top stays put on the screen and its bottom meets the raised input bar. A
// change to 252 then moves it by 36 more, and 0 brings it back.
void RHCommentsViewController::shiftListBy(double shift) {
    const double by = shift - listShift_;
    if (by == 0) return;
    listShift_ = shift;
    for (const std::shared_ptr<View>& v : {listContainer(), std::shared_ptr<View>(maskView())}) {
        if (!v) continue;
        Rect f = v->frame();
        f.origin.y += by;
        f.size.height = std::max(0.0, f.size.height - by);
        v->setFrame(f);
    }
}

// Only gives up the focus; the list and the offset return to their places through
// keyboardWillHide.
void RHCommentsViewController::handleTaponPage() {
    auto input = commentInputTextField();
    if (input && input->isFirstResponder()) input->resignFirstResponder();
}

void RHCommentsViewController::closeSelf() {
    NavigationController* nav = navigationController();
    if (!nav) {
        dismissViewControllerAnimated(true);
        return;
    }
    // As the first screen the sheet was opened modally, so the whole navigation controller is
    // dismissed. Otherwise it was pushed onto someone else's stack, and only the sheet itself may
    // be removed.
    if (!nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
        nav->dismissViewControllerAnimated(true);
    } else {
        nav->popViewControllerAnimated(true);
    }
}

}  // namespace rh
