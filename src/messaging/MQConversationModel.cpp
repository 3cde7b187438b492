/*
 * Holds the state of one chat: its loaded messages, the peer's name and picture, the preview texts
 * and the sending of new messages. A model is set up by loading a first page, finding the peer's
 * stored record and filling the bound values; engine callbacks then append messages, refill those
 * values and raise the new-message flag. Sending looks up the relationship with the peer, which
 * decides whether a message goes out or is stored as failed. The friend test used by the
 * conversation lists shares the peer look-ups, and instanceWithObject shares models through a
 * cache keyed by chatter id.
 */
#include "messaging/MQConversationModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "api/NQRequest.h"
#include "messaging/MQClient.h"
#include "messaging/MQEngine.h"
#include "messaging/MQMessageViewModel.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "messaging/MQTimeText.h"
#include "messaging/MQUserViewModel.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/DiscardableCache.h"
#include "platform/foundation/Progress.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

namespace rh {

namespace {

DiscardableCache<std::string, MQConversationModel>& modelCache() {
    // Allocated once and never freed, so it can still be used while other static objects are
    // destroyed at exit.
    static auto* cache = new DiscardableCache<std::string, MQConversationModel>();
    return *cache;
}

// Chatter ids whose peer record the friend test has asked for (and not yet heard a failure of).
struct ProfileLookups {
    // Guards the set, which is used both by callers and by the look-up's answer.
    std::mutex mu;
    std::set<std::string> asked;
};
ProfileLookups& profileLookups() {
    static auto* lookups = new ProfileLookups();
    return *lookups;
}

// Requests a user for the effect of the answer, which goes into the relationship cache. An empty
// handler is replaced by one that does nothing, and a failure is neither handled automatically nor
// reported to the caller.
void fetchUser(int64_t userId, std::function<void(const Value&)> success) {
    auto request = NQRequest::requestWithSuccessBlock(success ? std::move(success) : [](const Value&) {}, {});
    request->setShouldAutoHandleError(false);
    MQRequest::fetchUserWithUserID(*request, userId);
    MQClient::sharedInstance()->enqueueRequest(request);
}

// Asks for the peer record of a chatter id once (again after a failure); a record counts once it
// is saved under that chatter id, which the engine's update does with the answer.
void lookUpPeer(const std::string& chatter, int64_t userId) {
    auto& lookups = profileLookups();
    {
        // The lock ends with this block, before the engine is called: the answer's handler takes
        // the same mutex and would deadlock if it ran inside the call.
        std::lock_guard lock(lookups.mu);
        if (!lookups.asked.insert(chatter).second) return;
    }
    MQEngine::sharedInstance().updateProfileForUserWithId(
        userId, [chatter](std::shared_ptr<MQUser>, const std::optional<Error>& error) {
            // After a success the chatter stays in the set, so it is not asked for again; after an
            // error it is taken out and the next call may retry.
            if (!error) return;
            auto& l = profileLookups();
            std::lock_guard lock(l.mu);
            l.asked.erase(chatter);
        });
}


}  // namespace

// Reads a user id that must be a string of decimal digits. "42" gives 42 and "007" gives 7; an
// empty string, "-5", " 7", a plain number value or digits too large for int64_t give nothing.
std::optional<int64_t> mqUserIdField(const Value& ext) {
    const Value& field = ext["mq_userid"];
    if (!field.isString()) return std::nullopt;
    const std::string& text = field.stringValue();
    // The digit test is needed because from_chars would accept a leading minus sign.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// Only the last body counts: a message with a text followed by an image reads as the image label.
std::string mqMessageTextDescription(const ImMessage& message) {
    if (message.bodies.empty()) return mqLocalized("This message is not supported");
    const ImMessageBody& last = message.bodies.back();
    switch (last.kind) {
        case ImBodyKind::Text: return last.text;
        case ImBodyKind::Image: return mqLocalized("[image]");
        default: return mqLocalized("This message is not supported");
    }
}

MQConversationModel::MQConversationModel(Private, ImConversationPtr conversation) : object_(std::move(conversation)) {}

MQConversationModel::~MQConversationModel() = default;

std::shared_ptr<MQConversationModel> MQConversationModel::instanceWithObject(const ImConversationPtr& conversation) {
    if (!conversation) return nullptr;
    // A cached model is returned as it is and keeps its own conversation object; the one passed in
    // then serves only as the source of the key.
    if (auto cached = modelCache().objectForKey(conversation->chatter())) return cached;
    auto model = initWithObject(conversation);
    modelCache().setObject(model, conversation->chatter());
    return model;
}

// Makes a model without caching it, so several models for one chatter can exist. setUp() runs
// after make_shared because it needs weak_from_this().
std::shared_ptr<MQConversationModel> MQConversationModel::initWithObject(ImConversationPtr conversation) {
    if (!conversation) return nullptr;
    auto model = std::make_shared<MQConversationModel>(Private{}, std::move(conversation));
    model->setUp();
    return model;
}

std::shared_ptr<MQConversationModel> MQConversationModel::startConversationWithUser(const MQUser& user) {
    // Saved first so that findPeer, which runs while the model is set up, can find the record
    // under the chatter id.
    user.save();
    const auto chatter = user.murmoUsername();
    if (!chatter || chatter->empty()) return nullptr;
    return startConversationWithChatterID(*chatter);
}

std::shared_ptr<MQConversationModel> MQConversationModel::startConversationWithChatterID(const std::string& chatterId) {
    if (chatterId.empty()) return nullptr;
    return initWithObject(ImClient::shared().conversationForChatter(chatterId, ImChatType::Chat, true));
}

void MQConversationModel::resetForTesting() {
    modelCache().removeAllObjects();
    MQMessageViewModel::resetForTesting();
    auto& lookups = profileLookups();
    std::lock_guard lock(lookups.mu);
    lookups.asked.clear();
}

// The order matters: findPeer comes before bindData so that a stored peer's name is shown from the
// start.
void MQConversationModel::setUp() {
    compressionQuality_ = 1.0f;
    MQEngine::sharedInstance().addDelegate(weak_from_this());
    // The handler does nothing but must be given: without one loadMoreWithCompletionHandle returns
    // before it works out hasMore_.
    loadMoreWithCompletionHandle([](const std::optional<Error>&, bool, size_t) {});
    findPeer();
    bindData();
}

// The peer is who the service says sent the messages (the chatter id) and the record stored under
// that id. The fields a peer writes about itself ("mq_userid") may start a look-up of its record,
// never decide: the answer counts only once it is saved under this chatter id.
void MQConversationModel::findPeer() {
    if (auto stored = MQUser::findUserWithMurmoUsername(object_->chatter())) {
        // The record is already stored; the request is made so that the relationship cache gets a
        // current answer.
        if (stored->userID) fetchUser(*stored->userID, {});
        adoptPeer(stored);
        return;
    }
    auto fromPeer = object_->latestMessageFromOthers();
    // The look-up changes nothing in this model directly. A later bindData picks up the record
    // once it is stored.
    if (const auto id = fromPeer ? mqUserIdField(fromPeer->ext) : std::nullopt) lookUpPeer(object_->chatter(), *id);
}

// Follows the record's view model. The subscriptions report changes only, so the current name and
// picture must be copied separately, which bindData does.
void MQConversationModel::adoptPeer(const std::shared_ptr<MQUser>& stored) {
    userViewModel_ = MQUserViewModel::instanceWithObject(stored);
    if (!userViewModel_) return;
    nameBinding_ = userViewModel_->displayName().changes().subscribe(
        [this](const std::string& name) { displayName_.set(name); });
    avatarBinding_ = userViewModel_->avatarImageURL().changes().subscribe(
        [this](const std::optional<Url>& url) { avatarURL_.set(url); });
}

std::optional<int64_t> MQConversationModel::peerUserId() const {
    // The view model's user counts only while its murmoUsername is still this chatter id;
    // otherwise the store is asked. A matching user without an id gives no id.
    if (userViewModel_ && userViewModel_->underlayingUser().murmoUsername() == std::optional(identifier()))
        return userViewModel_->underlayingUser().userID;
    if (auto stored = MQUser::findUserWithMurmoUsername(identifier())) return stored->userID;
    return std::nullopt;
}

// Refills every displayed value from the conversation object. It runs at set-up and again after
// messages and reconnects, so it must stay safe to repeat.
void MQConversationModel::bindData() {
    auto latest = object_->latestMessage();
    if (latest) {
        auto latestModel = MQMessageViewModel::instanceWithObject(latest);
        lastMessagePreviewText_.set(latestModel ? latestModel->textDescription() : mqMessageTextDescription(*latest));
        lastMessageTimeDisplayString_.set(mqConversationTimeText(Date::fromMillis(latest->timestamp), Date::now()));
    } else {
        lastMessagePreviewText_.set("");
        lastMessageTimeDisplayString_.set("");
    }
    const int64_t unread = object_->unreadMessagesCount();
    // An unread count of 3 gives "3"; zero gives an empty string.
    unreadCountText_.set(unread > 0 ? std::to_string(unread) : std::string());
    // A record saved under the chatter id since (a look-up's answer) becomes the peer.
    if (!userViewModel_)
        if (auto stored = MQUser::findUserWithMurmoUsername(object_->chatter())) adoptPeer(stored);
    if (userViewModel_) {
        displayName_.set(userViewModel_->displayName().get());
        avatarURL_.set(userViewModel_->avatarImageURL().get());
        return;
    }
    // No record yet: nothing a peer says of itself names it.
    displayName_.set("ghost");
    avatarURL_.set(std::nullopt);
}

// Puts the next older page in front of the loaded messages. The oldest loaded id marks where to
// continue, and an empty id stands for no messages loaded yet.
void MQConversationModel::loadMoreWithCompletionHandle(LoadCompletion completion) {
    const std::string before = currentMessages_.empty() ? std::string() : currentMessages_.front()->messageId;
    auto page = object_->loadMessages(kPageSize, before);
    currentMessages_.insert(currentMessages_.begin(), page.begin(), page.end());
    if (!completion) return;
    // A short page ends the history without another query. A full page is followed by a probe for
    // one message older than its first, so a history that ends exactly at a page border is not
    // reported as having more.
    const bool more = page.size() == kPageSize && !object_->loadMessages(1, page.front()->messageId).empty();
    completion(std::nullopt, more, page.size());
    hasMore_.set(more);
}

ImMessagePtr MQConversationModel::sendTextMessage(const std::string& text) {
    return sendBody(ImMessageBody::textBody(text));
}

// Shrinks in proportion and never enlarges. The width is tested first, and the height limit is
// looked at only when the width fits. With a width limit of 1000, for example, 2000 x 500 would
// become 1000 x 250.
Size MQConversationModel::compressedSize(Size size) {
    if (size.width > kMaxImageWidth) return {kMaxImageWidth, size.height * kMaxImageWidth / size.width};
    if (size.height > kMaxImageHeight) return {size.width * kMaxImageHeight / size.height, kMaxImageHeight};
    return size;
}

std::shared_ptr<const Image> MQConversationModel::imageWithImage(const std::shared_ptr<const Image>& image, Size size) {
    if (!image) return nullptr;
    // Rounds to whole pixels with a minimum of 1, so a very narrow image whose width scales to 0.4
    // still has a column to draw.
    const int w = std::max(1, int(std::lround(size.width)));
    const int h = std::max(1, int(std::lround(size.height)));
    auto scaled = image->scaledToPixelSize(w, h);
    return scaled ? scaled->withScale(1) : nullptr;
}

std::shared_ptr<const Image> MQConversationModel::compressImage(const std::shared_ptr<const Image>& image) {
    if (!image) return nullptr;
    const Size size = image->size();
    const Size target = compressedSize(size);
    // An image that already fits is returned as the same object, without being drawn again.
    return target == size ? image : imageWithImage(image, target);
}

// Scales, encodes and writes the image to a temporary file, then sends a body that names the file.
// If any of these steps fails the result is nullptr and no message is made.
ImMessagePtr MQConversationModel::sendImage(const std::shared_ptr<const Image>& image) {
    auto scaled = compressImage(image);
    if (!scaled) return nullptr;
    auto encoded = ImageCodec::encodeJPEG(*scaled, compressionQuality_);
    if (!encoded) {
        RH_LOG(Warning) << "messaging: an image was not encoded: " << encoded.error().debugDescription();
        return nullptr;
    }
    // The UUID gives each image its own file, so one send does not overwrite the file of another.
    const std::string path = AppFolders::tempPath() + "/mq-image-" + makeUuid() + ".jpg";
    if (auto written = ImageCodec::writeFileAtomically(path, *encoded); !written.ok()) {
        RH_LOG(Warning) << "messaging: an image was not written: " << written.error().debugDescription();
        return nullptr;
    }
    // The dimensions are those of the scaled image, matching the file that is sent.
    auto body = ImMessageBody::imageBody(path, scaled->pixelWidth(), scaled->pixelHeight());
    body.displayName = "image";
    return sendBody(std::move(body));
}

ImMessagePtr MQConversationModel::sendBody(ImMessageBody body) {
    // The peer is the record stored under this chatter id.
    const std::optional<int64_t> peerId = peerUserId();
    // Without a known peer id the flags are 0, so the message takes the normal sending path.
    const int32_t flags = peerId ? MQRelationshipManager::sharedInstance()->relationshipBetweenMeAndUserWithUserID(*peerId) : 0;

    auto app = MQEngine::sharedInstance().app();
    auto me = app ? app->currentUser() : nullptr;
    // These fields travel with the message. The id is written as text because mqUserIdField
    // accepts only a string, and isFriendConversation reads the relationship back from one's own
    // messages.
    Value ext{{"mq_nickname", me ? me->nickname.value_or("") : std::string()},
              {"mq_icon", me ? me->iconURL.value_or("") : std::string()},
              {"mq_userid", me && me->userID ? std::to_string(*me->userID) : std::string()},
              {"mq_relationship", int64_t(uint32_t(flags))}};
    auto message = ImMessage::make(identifier(), {std::move(body)}, std::move(ext), ImChatType::Chat);
    message->requireEncryption = false;

    // Bit 4 keeps the message on the device: it is marked failed and read, and stored without
    // being handed to asyncSendMessage. Flags of 6 (4 + 2) are refused here, while flags of 2 are
    // sent. A failure to store is only logged.
    if (flags & 4) {
        message->deliveryState.set(kImDeliveryFailed);
        message->isRead = true;
        message->isReadAcked = true;
        if (auto stored = ImClient::shared().insertMessageToDB(message); !stored.ok())
            RH_LOG(Warning) << "messaging: a refused message was not stored: " << stored.error().debugDescription();
        MQEngine::sharedInstance().eventDispatcher()->didSendMessage(message, std::nullopt);
        currentMessages_.push_back(message);
        return message;
    }
    auto sent = ImClient::shared().asyncSendMessage(message, std::static_pointer_cast<ImProgressListener>(shared_from_this()));
    // The list keeps the object the client returned, and the view model is made from that same
    // object, so progress and state refer to the message being sent.
    currentMessages_.push_back(sent);
    if (auto model = MQMessageViewModel::instanceWithObject(sent)) {
        model->setBelongingConversation(shared_from_this());
        model->setSendingProgress(std::make_shared<Progress>(100));
    }
    return sent;
}

// Turns the client's fraction into units of 100: 0.5 becomes 50, and 0.999 becomes 99 because the
// cast drops the rest. The progress object is created here if the message has none yet.
void MQConversationModel::setProgress(float progress, const ImMessagePtr& message, const ImMessageBody&) {
    if (!message) return;
    auto model = MQMessageViewModel::instanceWithObject(message);
    if (!model) return;
    if (!model->sendingProgress()) model->setSendingProgress(std::make_shared<Progress>(100));
    model->sendingProgress()->setCompletedUnitCount(int64_t(double(progress) * 100));
}

// Gives nothing when the message is not loaded or has no progress object.
std::optional<int64_t> MQConversationModel::sendingProgressUnits(const std::string& messageId) const {
    for (const auto& m : currentMessages_)
        if (m->messageId == messageId) {
            auto model = MQMessageViewModel::instanceWithObject(m);
            if (model && model->sendingProgress()) return model->sendingProgress()->completedUnitCount().get();
        }
    return std::nullopt;
}

const std::vector<std::shared_ptr<MQMessageViewModel>>& MQConversationModel::messages() {
    // The cache is judged by its length alone, so a change that leaves the count as it was must
    // clear it. The returned reference shows new contents after a later rebuild.
    if (messagesCached_.size() == currentMessages_.size()) return messagesCached_;
    messagesCached_.clear();
    for (const auto& m : currentMessages_)
        if (auto model = MQMessageViewModel::instanceWithObject(m)) {
            model->setBelongingConversation(shared_from_this());
            messagesCached_.push_back(std::move(model));
        }
    return messagesCached_;
}

void MQConversationModel::markAllAsRead() { object_->markAllMessagesAsRead(); }

void MQConversationModel::deleteConversation() {
    ImClient::shared().removeConversation(identifier(), true);
    // Dropping the cached model makes the next instanceWithObject for this chatter build a new
    // one.
    modelCache().removeObjectForKey(identifier());
}

void MQConversationModel::deleteMessage(const std::string& messageId) {
    object_->removeMessage(messageId);
    // Cleared by hand because a deletion followed by a new message would bring the count back to
    // the old value, and messages() would return the deleted one.
    messagesCached_.clear();
    std::erase_if(currentMessages_, [&](const ImMessagePtr& m) { return m->messageId == messageId; });
}

// Decides whether a time is shown above a message: for the first one, and for one more than 60
// seconds after its direct neighbour. A gap of 61 seconds shows a time, 60 does not. Messages 50
// seconds apart show none after the first, however long the run.
std::optional<Date> MQConversationModel::timestampDateForIndex(size_t index) const {
    if (index >= currentMessages_.size()) return std::nullopt;
    const Date date = Date::fromMillis(currentMessages_[index]->timestamp);
    if (index == 0) return date;
    const Date previous = Date::fromMillis(currentMessages_[index - 1]->timestamp);
    if (date.secondsSince(previous) <= 60) return std::nullopt;
    return date;
}

bool MQConversationModel::holds(const ImMessagePtr& message) const {
    return std::any_of(currentMessages_.begin(), currentMessages_.end(), [&](const ImMessagePtr& m) {
        // The id is compared as well as the pointer, since the same message may arrive as another
        // object.
        return m == message || m->messageId == message->messageId;
    });
}

void MQConversationModel::didSendMessage(const ImMessagePtr& message, const ImError&) {
    if (!message || message->isCommand() || !isMine(message)) return;
    // Runs before the test below so that the preview and time also follow a message this model has
    // already listed.
    bindData();
    if (holds(message)) return;
    currentMessages_.push_back(message);
    hasNewMessage_.set(true);
}

void MQConversationModel::didReceiveMessage(const ImMessagePtr& message) {
    if (!isMine(message)) return;
    currentMessages_.push_back(message);
    bindData();
    // Raised last, so an observer finds the message in the list and the texts up to date.
    hasNewMessage_.set(true);
}

void MQConversationModel::didReceiveOfflineMessages(const std::vector<ImMessagePtr>& messages) {
    // Each message takes the normal path, so the texts are refilled and the flag raised once per
    // message of this chat.
    for (const auto& m : messages) didReceiveMessage(m);
}

void MQConversationModel::didAutoReconnectFinishedWithError(const ImError&) {
    // The conversation object is replaced only if the client returns one; otherwise the old one
    // stays. The loaded messages are kept either way.
    if (auto current = ImClient::shared().conversationForChatter(identifier(), ImChatType::Chat, true))
        object_ = std::move(current);
    bindData();
    hasNewMessage_.set(true);
}

void MQConversationModel::didMessageAttachmentsStatusChanged(const ImMessagePtr& message, const ImError&) {
    if (isMine(message)) hasNewStatus_.set(true);
}

void MQConversationModel::didLogoffWithError(const ImError&) {
    // Other models may exist for the same chatter, so the entry is removed only if it is this very
    // model.
    if (modelCache().objectForKey(identifier()).get() == this) modelCache().removeObjectForKey(identifier());
}

// Decides by the best source at hand. No latest message or no stored user id means not a friend,
// though a look-up may start so that a later call can answer. Then the relationship cache decides
// by bit 2: flags of 6 pass, flags of 4 do not. Only without a cached relationship is the latest
// message read.
bool MQConversationModel::isFriendConversation(const ImConversationPtr& conversation) {
    if (!conversation) return false;
    auto latest = conversation->latestMessage();
    if (!latest) return false;
    auto stored = MQUser::findUserWithMurmoUsername(conversation->chatter());
    if (!stored || !stored->userID) {
        if (auto fromPeer = conversation->latestMessageFromOthers())
            if (auto id = mqUserIdField(fromPeer->ext)) lookUpPeer(conversation->chatter(), *id);
        return false;
    }
    auto cache = MQRelationshipManager::sharedInstance();
    if (cache->hasRelationshipForUserID(*stored->userID))
        return (cache->relationshipBetweenMeAndUserWithUserID(*stored->userID) & 2) != 0;
    // A message from the peer carries the flags the peer wrote, so they are not used; only those
    // in one's own message, put there by sendBody, count.
    if (latest->conversationChatter == latest->from) return false;
    const Value& flags = latest->ext["mq_relationship"];
    // A missing or non-numeric field means not a friend.
    return flags.isNumber() && (flags.int64Value() & 2) != 0;
}

}  // namespace rh
