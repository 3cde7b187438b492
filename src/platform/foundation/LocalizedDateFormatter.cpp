/*
 * Formats dates in the user's language and region, and does the calendar arithmetic that goes with
 * it. The factories build a locale name from Device's settings, then look up a shared formatter in
 * a process-wide map under its mutex, making it on first use. Each formatter wraps one ICU format
 * behind its own lock, so callers on several threads can share it. Day counts and setting the time
 * of day use ICU's default time zone, while relative text builds a fresh ICU formatter for each
 * call.
 */
#include "platform/foundation/LocalizedDateFormatter.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/Device.h"

namespace rh {

namespace {

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

class IcuDateFormatter final : public LocalizedDateFormatter {
public:
    IcuDateFormatter(const icu::Locale& locale, std::string_view fieldsTemplate) {
        // Only ASCII letters go into the skeleton, since the generator supplies the locale's own
        // order and punctuation: "d MMM, HH:mm" is looked up as "dMMMHHmm".
        std::string skeleton;
        for (char c : fieldsTemplate)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) skeleton += c;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_SUCCESS(status) && generator)
            pattern_ = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
        if (U_FAILURE(status) || pattern_.isEmpty()) {
            // The template itself now serves as the pattern. The status must be cleared first,
            // because ICU calls do nothing when handed a failed one, and the format below would
            // not be built.
            status = U_ZERO_ERROR;
            pattern_ = icu::UnicodeString::fromUTF8(std::string(fieldsTemplate));
        }
        format_ = std::make_unique<icu::SimpleDateFormat>(pattern_, locale, status);
        // A null format marks a formatter that could not be built; stringFromDate then returns "".
        if (U_FAILURE(status)) format_.reset();
    }
    // The locale's own date and time styles.
    IcuDateFormatter(const icu::Locale& locale, icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
        std::unique_ptr<icu::DateFormat> styled(icu::DateFormat::createDateTimeInstance(date, time, locale));
        if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get())) {
            simple->toPattern(pattern_);
            // Ownership moves from the base-class pointer to format_. Without the release both
            // would delete the same object.
            styled.release();
            format_.reset(simple);
        }
    }

    std::string stringFromDate(Date date) const override {
        if (!format_) return {};
        std::lock_guard lock(mu_);  // ICU formatters are not safe for concurrent use
        icu::UnicodeString out;
        // ICU counts in milliseconds since 1970, Date in seconds.
        format_->format(UDate(date.secondsSince1970() * 1000.0), out);
        return utf8(out);
    }
    std::string pattern() const override { return utf8(pattern_); }

private:
    icu::UnicodeString pattern_;
    std::unique_ptr<icu::SimpleDateFormat> format_;
    mutable std::mutex mu_;
};

struct Kept {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const LocalizedDateFormatter>> formatters;
};
// Allocated once and never destroyed, so code that still formats during process exit finds the map
// and mutex alive.
Kept& kept() {
    static auto* k = new Kept();
    return *k;
}

icu::Locale deviceLocale() { return icu::Locale(LocalizedDateFormatter::localeName().c_str()); }

}  // namespace

// Joins language, script and region with underscores. The device's region wins over the one in the
// language tag, which is used only when the device gives none: "zh-Hant-TW" with region "HK" gives
// "zh_Hant_HK". A tag that ICU can't parse counts as "en".
std::string LocalizedDateFormatter::localeName() {
    const auto languages = Device::preferredLanguages();
    const std::string tag = languages.empty() ? std::string("en") : languages.front();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale language = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || language.isBogus()) language = icu::Locale("en");
    std::string name = language.getLanguage();
    if (*language.getScript()) name += std::string("_") + language.getScript();
    const std::string region = Device::regionCode();
    if (!region.empty())
        name += "_" + region;
    else if (*language.getCountry())
        name += std::string("_") + language.getCountry();
    return name;
}

std::shared_ptr<const LocalizedDateFormatter> LocalizedDateFormatter::withTemplate(std::string_view fieldsTemplate) {
    const std::string locale = localeName();
    // The locale is part of the key, so after a change of language or region the next call gets a
    // new formatter; those already handed out keep their old locale.
    const std::string key = locale + "|" + std::string(fieldsTemplate);
    auto& k = kept();
    std::lock_guard lock(k.mu);
    auto& slot = k.formatters[key];
    // Built while the map is locked, so two threads asking for the same key end up with one
    // formatter.
    if (!slot) slot = std::make_shared<IcuDateFormatter>(icu::Locale(locale.c_str()), fieldsTemplate);
    return slot;
}

std::shared_ptr<const LocalizedDateFormatter> LocalizedDateFormatter::withShortDateAndTime() {
    const std::string locale = localeName();
    auto& k = kept();
    std::lock_guard lock(k.mu);
    // "|" never starts a template's key, so no template shares this one.
    auto& slot = k.formatters["|short|" + locale];
    if (!slot)
        slot = std::make_shared<IcuDateFormatter>(icu::Locale(locale.c_str()), icu::DateFormat::kShort,
                                                  icu::DateFormat::kShort);
    return slot;
}

// A formatter keeps the time zone it was built with, so the map is emptied as well as the default
// zone being detected again. Formatters that callers still hold stay valid but unchanged.
void LocalizedDateFormatter::resetForTesting() {
    {
        auto& k = kept();
        std::lock_guard lock(k.mu);
        k.formatters.clear();
    }
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
}

// Counts midnights crossed in local time, not spans of 24 hours: 23:30 to 00:30 the next day is 1,
// and the result is negative when `to` falls on an earlier day.
int64_t LocalizedDateFormatter::calendarDaysBetween(Date from, Date to) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    auto localDay = [&](Date d) {
        const double ms = d.secondsSince1970() * 1000.0;
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        // The offset is looked up for each date separately, so a daylight saving change between
        // the two does not shift either one's day. If the lookup fails, the UTC day is used.
        zone->getOffset(ms, false, raw, dst, status);
        const double local = U_SUCCESS(status) ? ms + raw + dst : ms;
        // Floor rather than truncation keeps days before 1970 right: one hour before the epoch is
        // day -1, not day 0.
        return int64_t(std::floor(local / 86400000.0));
    };
    return localDay(to) - localDay(from);
}

// Keeps the calendar day that the date has in the default time zone and replaces its time, with
// seconds and milliseconds zeroed. The date comes back unchanged if ICU fails.
Date LocalizedDateFormatter::nowdateWithHourAndMinute(Date date, int hour, int minute) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::TimeZone::createDefault(), status));
    if (U_FAILURE(status)) return date;
    calendar->setTime(date.secondsSince1970() * 1000.0, status);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const UDate made = calendar->getTime(status);
    return U_SUCCESS(status) ? Date::fromSeconds(made / 1000.0) : date;
}

std::string LocalizedDateFormatter::relativeText(Date date, Date now) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(deviceLocale(), status);
    if (U_FAILURE(status)) return {};
    const double seconds = date.secondsSince(now);
    const double magnitude = std::fabs(seconds);
    // Stays in force below one minute. The tests that follow run from the largest unit down, so
    // the first match is the largest unit that fits at least once; months count as 30 days and
    // years as 365.
    UDateRelativeUnit unit = UDAT_RELATIVE_SECONDS;
    double amount = magnitude;
    if (magnitude >= 86400.0 * 365) {
        unit = UDAT_RELATIVE_YEARS;
        amount = magnitude / (86400.0 * 365);
    } else if (magnitude >= 86400.0 * 30) {
        unit = UDAT_RELATIVE_MONTHS;
        amount = magnitude / (86400.0 * 30);
    } else if (magnitude >= 86400.0 * 7) {
        unit = UDAT_RELATIVE_WEEKS;
        amount = magnitude / (86400.0 * 7);
    } else if (magnitude >= 86400.0) {
        unit = UDAT_RELATIVE_DAYS;
        amount = magnitude / 86400.0;
    } else if (magnitude >= 3600.0) {
        unit = UDAT_RELATIVE_HOURS;
        amount = magnitude / 3600.0;
    } else if (magnitude >= 60.0) {
        unit = UDAT_RELATIVE_MINUTES;
        amount = magnitude / 60.0;
    }
    icu::UnicodeString out;
    // Whole units only, rounded down: 90 seconds ago is 1 minute, and 10 days ahead (10 / 7 =
    // 1.43) is 1 week. A date equal to now takes the past direction.
    formatter.format(std::floor(amount), seconds <= 0 ? UDAT_DIRECTION_LAST : UDAT_DIRECTION_NEXT, unit, out, status);
    return U_SUCCESS(status) ? utf8(out) : std::string();
}

}  // namespace rh
