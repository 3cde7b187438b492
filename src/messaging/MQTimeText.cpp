#include "messaging/MQTimeText.h"

#include <cmath>

#include "messaging/MQViewModels.h"
#include "platform/base/Strings.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/LocalizedDateFormatter.h"

namespace rh {

namespace {

bool formatsByTemplate() { return Device::systemVersionAtLeast("8.0"); }

std::string byTemplate(std::string_view fields, Date date) {
    return LocalizedDateFormatter::withTemplate(fields)->stringFromDate(date);
}

bool withinAWeek(Date date, Date now) { return std::fabs(std::trunc(now.secondsSince(date) / 86400.0)) < 7; }

std::string replaceFirst(std::string format, std::string_view marker, const std::string& with) {
    if (auto at = format.find(marker); at != std::string::npos) format.replace(at, marker.size(), with);
    return format;
}

}  // namespace

std::string mqConversationTimeText(Date date, Date now) {
    if (!formatsByTemplate()) return LocalizedDateFormatter::relativeText(date, now);
    const int64_t days = LocalizedDateFormatter::calendarDaysBetween(date, now);
    if (days == 0) return byTemplate("hh:mm", date);
    if (days == 1) return mqLocalized("yesterday");
    if (withinAWeek(date, now)) return byTemplate("EEEE", date);
    return byTemplate("yyMd", date);
}

std::string mqMessageTimestampText(Date date, Date now) {
    std::string text;
    if (!formatsByTemplate()) {
        text = LocalizedDateFormatter::relativeText(date, now);
    } else {
        const int64_t days = LocalizedDateFormatter::calendarDaysBetween(date, now);
        if (days == 0)
            text = byTemplate("hh:mm", date);
        else if (days == 1)
            text = replaceFirst(mqLocalized("%@, yesterday"), "%@", byTemplate("hh:mm", date));
        else if (withinAWeek(date, now))
            text = byTemplate("EEEEhh:mm", date);
        else if (byTemplate("y", date) == byTemplate("y", now))
            text = byTemplate("Mdhh:mm", date);
        else
            text = byTemplate("yMdhh:mm", date);
    }
    return toLowerUnicode(text);
}

}  // namespace rh
