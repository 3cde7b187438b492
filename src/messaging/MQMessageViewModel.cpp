/*
 * Turns an instant message into observable state that chat cells can bind to. instanceWithObject
 * picks a class by message type, then runs setUp, which subscribes to delivery states, registers
 * for engine events and fills the display parameters. Delivery states then pass through
 * sendStatusChanged into the send status and its delayed copy, while attachment events replace the
 * message and rebuild the parameters. Models are shared by message id for as long as they stay
 * cached.
 */
#include "messaging/MQMessageViewModel.h"

#include <mutex>
#include <vector>

#include "messaging/MQConversationModel.h"
#include "messaging/MQEngine.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "messaging/MQUserViewModel.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/DiscardableCache.h"

namespace rh {

namespace {

DiscardableCache<std::string, MQMessageViewModel>& viewModelCache() {
    static auto* cache = new DiscardableCache<std::string, MQMessageViewModel>();
    return *cache;
}

struct TypeEntry {
    std::function<bool(unsigned)> canHandle;
    MQMessageViewModel::Factory make;
};

template <class T>
TypeEntry entryFor(unsigned type) {
    return {[type](unsigned t) { return t == type; },
            [](const ImMessagePtr& m) -> std::shared_ptr<MQMessageViewModel> { return std::make_shared<T>(m); }};
}

struct TypeRegistry {
    std::mutex mu;
    std::vector<TypeEntry> entries;
    void reset() {
        entries = {entryFor<MQTextMessageViewModel>(1), entryFor<MQImageMessageViewModel>(2),
                   entryFor<MQUnknownMessageViewModel>(0)};
    }
};
TypeRegistry& registry() {
    // The initializer runs once and fills the registry before anyone else can reach it, so this
    // first reset needs no lock.
    static auto* r = [] {
        auto* made = new TypeRegistry();
        made->reset();
        return made;
    }();
    return *r;
}

// Fetch results, failures included, go to the engine's dispatcher and not straight to a model.
// Models register with the engine in setUp and pick out their own message by id.
void raiseAttachmentEvent(const ImMessagePtr& message, const ImError& error) {
    MQEngine::sharedInstance().eventDispatcher()->didMessageAttachmentsStatusChanged(message, error);
}

}  // namespace

MQMessageViewModel::~MQMessageViewModel() {
    if (graceTimer_) graceTimer_->invalidate();
}

// Reads the last body, as typeBody does, so the chosen class and the body it shows agree: bodies
// [Image, Text] give 1.
unsigned MQMessageViewModel::messageTypeForObject(const ImMessage& message) {
    if (message.bodies.empty()) return 0;
    switch (message.bodies.back().kind) {
        case ImBodyKind::Text: return 1;
        case ImBodyKind::Image: return 2;
        default: return 0;
    }
}

// Entries are searched in order and new ones go to the end, so a class that also claims type 1
// does not displace the text class.
void MQMessageViewModel::registerType(std::function<bool(unsigned)> canHandle, Factory make) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.entries.push_back({std::move(canHandle), std::move(make)});
}

void MQMessageViewModel::resetForTesting() {
    viewModelCache().removeAllObjects();
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.reset();
}

std::shared_ptr<MQMessageViewModel> MQMessageViewModel::instanceWithObject(const ImMessagePtr& message) {
    if (!message) return nullptr;
    // A hit returns the model with the message it already holds; the object passed in is not
    // adopted, even if it is a newer copy with the same id.
    if (auto cached = viewModelCache().objectForKey(message->messageId)) return cached;
    const unsigned type = messageTypeForObject(*message);
    Factory make;
    {
        auto& r = registry();
        // The lock covers the search only. The factory is copied out and called after release, so
        // it may itself call registerType; a canHandle predicate may not, because it runs while
        // this non-recursive mutex is held.
        std::lock_guard lock(r.mu);
        for (const auto& e : r.entries)
            if (e.canHandle(type)) {
                make = e.make;
                break;
            }
    }
    if (!make) return nullptr;
    auto model = make(message);
    // Must follow construction: inside the constructor weak_from_this would be empty and
    // updateDisplayParameters would not reach the subclass.
    model->setUp();
    viewModelCache().setObject(model, message->messageId);
    return model;
}

void MQMessageViewModel::setUp() {
    MQEngine::sharedInstance().addDelegate(weak_from_this());
    // The subscription is stored in the model itself, so a strong pointer in its callback would
    // keep the model alive through its own member.
    std::weak_ptr<MQMessageViewModel> weak = weak_from_this();
    deliveryBinding_ = object_->deliveryState.value().subscribe([weak](const int& state) {
        if (auto self = weak.lock()) self->sendStatusChanged(state);
    });
    updateDisplayParameters();
}

// Without a current user or a chatter id the message counts as incoming.
bool MQMessageViewModel::isOutgoingMessage() const {
    auto me = MQUserViewModel::currentUser();
    const auto chatter = me ? me->chatterID().get() : std::nullopt;
    return chatter && *chatter == object_->from;
}

// Success and failure reach the display status at once; other states wait for the timer. Sending
// followed by success 0.1 s later therefore never displays as sending, while sending that lasts
// 0.3 s does. After a failure, a new attempt keeps showing failed until the timer fires or the
// attempt ends.
void MQMessageViewModel::sendStatusChanged(int state) {
    static const char* const kStatuses[] = {MQMessageViewModelSendStatusPending, MQMessageViewModelSendStatusSending,
                                            MQMessageViewModelSendStatusSendSuccess,
                                            MQMessageViewModelSendStatusSendFailed};
    // The state indexes the table, so the order of the names matters: 0 pending, 1 sending, 2
    // success, 3 failed. A state outside 0 to 3 keeps the previous status.
    if (state >= 0 && state < 4) sendStatus_.set(kStatuses[state]);
    const std::string& status = sendStatus_.get();
    if (status == MQMessageViewModelSendStatusSendSuccess || status == MQMessageViewModelSendStatusSendFailed)
        displaySendStatus_.set(status);
    // Each state restarts the wait, so one timer at most is pending and it copies the status
    // current when it fires.
    if (graceTimer_) graceTimer_->invalidate();
    std::weak_ptr<MQMessageViewModel> weak = weak_from_this();
    graceTimer_ = Timer::scheduled(kGraceSeconds, false, [weak](Timer&) {
        if (auto self = weak.lock()) self->displaySendStatus_.set(self->sendStatus_.get());
    });
}

void MQMessageViewModel::resend() {
    // The block flags of the peer the first send was decided by: the record under the chatter id.
    auto conversation = belongingConversation();
    const auto peerId = conversation ? conversation->peerUserId() : std::nullopt;
    if (peerId) {
        const int32_t flags = MQRelationshipManager::sharedInstance()->relationshipBetweenMeAndUserWithUserID(*peerId);
        // Tests a single bit: flags 5 stop the resend, flags 3 do not. Without a conversation or a
        // peer id the check is skipped and the message is sent.
        if (flags & 4) {
            auto stored = MQUser::findUserWithMurmoUsername(conversation->identifier());
            auto app = MQEngine::sharedInstance().app();
            // The app is told only when both it and the stored user exist, but the send is dropped
            // either way.
            if (app && stored) app->handleUserBlockedYou(stored);
            return;
        }
    }
    ImClient::shared().asyncSendMessage(object_, std::static_pointer_cast<ImProgressListener>(shared_from_this()));
}

void MQMessageViewModel::reloadMessage() { ImClient::shared().asyncFetchMessage(object_, raiseAttachmentEvent); }

void MQMessageViewModel::refetchMessageThumbnail() {
    ImClient::shared().asyncFetchMessageThumbnail(object_, raiseAttachmentEvent);
}

void MQMessageViewModel::setProgress(float progress, const ImMessagePtr&, const ImMessageBody&) {
    if (!sendingProgress_) sendingProgress_ = std::make_shared<Progress>(100);
    // The fraction is cut off, not rounded: 0.5 gives 50 and 0.999 gives 99.
    sendingProgress_->setCompletedUnitCount(int64_t(double(progress) * 100));
}

void MQMessageViewModel::didMessageAttachmentsStatusChanged(const ImMessagePtr& message, const ImError&) {
    // Compares ids, not pointers, because the event may carry another object for the same message,
    // which then replaces the held one.
    if (!message || message->messageId != object_->messageId) return;
    object_ = message;
    updateDisplayParameters();
}

void MQMessageViewModel::didLogoffWithError(const ImError&) {
    // Another model may have taken this id's place in the cache since; the pointer check keeps
    // this one from removing it.
    if (viewModelCache().objectForKey(identifier()).get() == this) viewModelCache().removeObjectForKey(identifier());
}

std::string MQTextMessageViewModel::textDescription() const {
    const ImMessageBody* b = typeBody();
    return b ? b->text : std::string();
}

void MQTextMessageViewModel::updateDisplayParameters() {
    // Text has nothing to download, so the receive status is empty.
    setDisplay(Value{{MQMessageViewModelDisplayParameters_Text, textDescription()}}, std::nullopt);
}

std::string MQUnknownMessageViewModel::textDescription() const { return mqLocalized("This message is not supported"); }

void MQUnknownMessageViewModel::updateDisplayParameters() {
    setDisplay(Value{{MQMessageViewModelDisplayParameters_Text, textDescription()}}, std::nullopt);
}

std::string MQImageMessageViewModel::textDescription() const { return mqLocalized("[image]"); }

void MQImageMessageViewModel::updateDisplayParameters() {
    const ImMessageBody* b = typeBody();
    // The class was chosen when a body existed, but an attachment event can swap in a message
    // without one.
    if (!b) return setDisplay(Value::dictionary(), std::nullopt);
    Value parameters = Value::dictionary();
    std::optional<std::string> receive;
    const int t = b->thumbnailDownloadStatus;
    const int a = b->attachmentDownloadStatus;
    const bool done = a == kImAttachmentDone;
    // Own pictures skip the download states altogether, so their receive status stays empty.
    if (isOutgoingMessage()) {
        parameters.set(MQMessageViewModelDisplayParameters_ImageLocalPath, b->localPath);
    } else if (t == kImAttachmentDone) {
        if (done) {
            parameters.set(MQMessageViewModelDisplayParameters_ImageLocalPath, b->localPath);
            receive = MQMessageViewModelReceiveStatusDownloadSuccess;
        } else {
            parameters.set(MQMessageViewModelDisplayParameters_ImageLocalPath, b->thumbnailLocalPath);
            if (a == kImAttachmentFailed) {
                // A failed download waits for a tap (reloadMessage): no fetch of its own.
                receive = MQMessageViewModelReceiveStatusDownloadFailed;
            } else {
                receive = MQMessageViewModelReceiveStatusDownloading;
                // Only an attachment not yet started is requested; an update that finds it
                // downloading just reports that.
                if (a == kImAttachmentNotStarted) reloadMessage();
            }
        }
    } else if (t == kImAttachmentDownloading) {
        if (done) parameters.set(MQMessageViewModelDisplayParameters_ImageLocalPath, b->localPath);
        receive = MQMessageViewModelReceiveStatusDownloading;
    } else if (t == kImAttachmentFailed) {
        if (done) {
            parameters.set(MQMessageViewModelDisplayParameters_ImageLocalPath, b->localPath);
            receive = MQMessageViewModelReceiveStatusDownloadSuccess;
        } else {
            parameters.set(MQMessageViewModelDisplayParameters_Error,
                           Value::reference(std::make_shared<Error>(std::string(kMQErrorDomain), 0, Value::dictionary())));
            receive = MQMessageViewModelReceiveStatusThumbnailDownloadFailed;
        }
    } else if (t == kImAttachmentNotStarted) {
        if (done) {
            parameters.set(MQMessageViewModelDisplayParameters_ImageLocalPath, b->localPath);
            receive = MQMessageViewModelReceiveStatusDownloadSuccess;
        } else {
            receive = MQMessageViewModelReceiveStatusDownloadFailed;
        }
    }
    // The user's own picture is on the device whatever became of its upload.
    if ((done || isOutgoingMessage()) && !b->localPath.empty())
        parameters.set(MQMessageViewModelDisplayParameters_ImageURL, Url::fromFilePath(b->localPath).toString());
    // Reached for incoming pictures not fully downloaded and when the local path is empty. An
    // unparsable remote path yields "", so past the body check the key is present in every case.
    if (!parameters.contains(MQMessageViewModelDisplayParameters_ImageURL)) {
        auto remote = Url::parse(b->remotePath);
        parameters.set(MQMessageViewModelDisplayParameters_ImageURL, remote ? remote->toString() : std::string());
    }
    // setDisplay sets the receive status before the parameters, so an observer of the parameters
    // already reads the matching status.
    setDisplay(std::move(parameters), std::move(receive));
}

}  // namespace rh
