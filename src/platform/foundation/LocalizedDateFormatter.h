// LocalizedDateFormatter: dates as the device's locale writes them, from a template of fields
// ("hh:mm", "EEEE", "yyMd"): the locale's own pattern for those fields (ICU's pattern generator),
// the locale from the first preferred language and the device's region, days and hours in the
// process's time zone. One formatter per template and locale, made on first use and kept.
//
// Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Date.h"

namespace rh {

class LocalizedDateFormatter {
public:
    static std::shared_ptr<const LocalizedDateFormatter> withTemplate(std::string_view fieldsTemplate);
    // The locale's short date followed by its short time ("12/24/26, 9:41 PM" in en_US).
    static std::shared_ptr<const LocalizedDateFormatter> withShortDateAndTime();
    // Forgets the kept formatters and takes the time zone from the process again ("TZ").
    static void resetForTesting();

    virtual ~LocalizedDateFormatter() = default;
    virtual std::string stringFromDate(Date date) const = 0;
    // The pattern the template became ("h:mm a").
    virtual std::string pattern() const = 0;

    // A relative time-ago text of `date` seen from `now` ("2 hours ago"), in the device's locale.
    static std::string relativeText(Date date, Date now);
    // Calendar days from `from` to `to` in the process time zone (yesterday -> today is 1).
    static int64_t calendarDaysBetween(Date from, Date to);
    // The same calendar day as `date` in the process time zone at `hour`:`minute`:00.000 (hours
    // and minutes out of range carry into the next or previous day, as the calendar counts them).
    static Date nowdateWithHourAndMinute(Date date, int hour, int minute);
    // The ICU locale name the device's settings make ("en_US").
    static std::string localeName();
};

}  // namespace rh
