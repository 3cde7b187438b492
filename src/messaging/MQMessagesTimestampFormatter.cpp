/*
 * Formats message dates as small grey attributed text through one shared formatter; the wording
 * comes from mqMessageTimestampText, which gets the caller's current time.
 */
#include "messaging/MQMessagesTimestampFormatter.h"

#include "messaging/MQTimeText.h"
#include "widgets/AppLook.h"

namespace rh {

MQMessagesTimestampFormatter& MQMessagesTimestampFormatter::sharedFormatter() {
    static auto* formatter = new MQMessagesTimestampFormatter();
    return *formatter;
}

MQMessagesTimestampFormatter::MQMessagesTimestampFormatter() {
    dateTextAttributes_.font = AppFont::appFontRegularWithSize(10);
    dateTextAttributes_.color = Color::rgba(0.8, 0.8, 0.8, 1);
    // Copied last, once font and colour are set, so both attribute sets start out equal.
    timeTextAttributes_ = dateTextAttributes_;
}

AttributedString MQMessagesTimestampFormatter::attributedTimestampForDate(Date date, Date now) const {
    return AttributedString(mqMessageTimestampText(date, now), dateTextAttributes_);
}

}  // namespace rh
