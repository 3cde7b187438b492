// MQMessagesTimestampFormatter: the chat screen's text above a message, as attributed text: the
// message timestamp text (MQTimeText.h) in "AvenirNext-Regular" 10, grey 0.8, centred. One shared
// instance; the chat view asks its screen, which asks the formatter. Main thread only.
#pragma once

#include "platform/base/Date.h"
#include "platform/ui/UIValues.h"
#include "platform/graphics/TextMeasurer.h"

namespace rh {

class MQMessagesTimestampFormatter {
public:
    static MQMessagesTimestampFormatter& sharedFormatter();

    // The date and time texts' attributes: font and colour; the paragraph is `alignment()`.
    const TextAttributes& dateTextAttributes() const { return dateTextAttributes_; }
    const TextAttributes& timeTextAttributes() const { return timeTextAttributes_; }
    TextAlignment alignment() const { return TextAlignment::Center; }

    // The timestamp of `date` seen at `now` (the clock's now by default).
    AttributedString attributedTimestampForDate(Date date) const { return attributedTimestampForDate(date, Date::now()); }
    AttributedString attributedTimestampForDate(Date date, Date now) const;

private:
    MQMessagesTimestampFormatter();

    TextAttributes dateTextAttributes_;
    TextAttributes timeTextAttributes_;
};

}  // namespace rh
