// Wall-clock time in milliseconds and UTC date formatting/parsing with the platform's date-pattern
// letters. Pure functions; safe on any thread (no shared formatter, no locale, no time zone state).
//
// Pattern fields: yyyy (4-digit year), MM (month 01-12), MMM (English month abbreviation, "Jan"),
// dd (day 01-31), HH (hour 00-23), mm, ss, SSS (milliseconds), EEE (English weekday abbreviation,
// "Mon"). Text in single quotes is literal ('GMT'; '' is one quote); any other character that is
// not a letter is literal. Other letters are refused by parseUtc and written as they are by formatUtc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Date.h"

namespace rh {

inline constexpr std::string_view kUtcDateTimePattern = "yyyy-MM-dd HH:mm:ss";
// The HTTP date of "Last-Modified" and "Date" headers: "Sun, 06 Nov 1994 08:49:37 GMT".
inline constexpr std::string_view kHttpDatePattern = "EEE, dd MMM yyyy HH:mm:ss 'GMT'";

// Milliseconds since 1970-01-01 UTC, wall clock.
int64_t nowMillis();

// The date is first rounded to the nearest millisecond and every field is taken from that: 1.9996 s
// after 1970 writes "1970-01-01 00:00:02.000" with "yyyy-MM-dd HH:mm:ss.SSS". Dates before 1970 work.
std::string formatUtc(Date date, std::string_view pattern = kUtcDateTimePattern);

// Reads text written in the pattern, whole and strictly (fixed field widths, valid calendar
// values, month and weekday names in any case; a weekday is read but not checked).
std::optional<Date> parseUtc(std::string_view text, std::string_view pattern = kUtcDateTimePattern);

}  // namespace rh
