/*
 * Turns a Date into UTC text and back with integer arithmetic alone. Both directions cut the
 * pattern into the same tokens. formatUtc splits the milliseconds into a day number and a time of
 * day and writes one field per token; parseUtc moves a position through the text token by token,
 * checks the values, and builds the milliseconds from the day number. The two calendar helpers are
 * inverses of each other.
 */
#include "platform/base/TimeFormat.h"

#include <array>
#include <cmath>
#include <vector>

#include "platform/base/Strings.h"

namespace rh {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday must stay first: formatUtc indexes this table with a weekday number where Sunday is 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Civil calendar <-> days since 1970-01-01 (proleptic Gregorian), after H. Hinnant's algorithms.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0
    // to 399: year -1 gives era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March becomes month 0, and (153 * month + 2) / 5 is the number of days before it: 31 for
    // April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};

Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: 146096 would otherwise give year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year that follows their March-based one.
    return {y + (m <= 2), m, d};
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, as it indexes the table.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds down where / rounds toward zero: -1 over 86400000 is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Token {
    char letter = 0;  // 0 for a literal
    int count = 0;
    std::string literal;
};

std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    auto addLiteral = [&](std::string_view s) {
        // Neighbouring literal characters and quoted text are gathered in one token.
        if (tokens.empty() || tokens.back().letter != 0) tokens.push_back(Token{});
        tokens.back().literal += s;
    };
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral("'");
                i += 2;
                continue;
            }
            // Reads quoted text up to its closing quote, with '' inside standing for one quote. If
            // the quote is never closed, the rest of the pattern is literal.
            size_t j = i + 1;
            std::string text;
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        text += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += pattern[j++];
            }
            addLiteral(text);
            i = j + 1;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            // A run of one letter is one field, so "yyyyMM" needs no separator: y with count 4,
            // then M with count 2.
            tokens.push_back(Token{c, int(j - i), {}});
            i = j;
        } else {
            addLiteral(std::string_view(&pattern[i], 1));
            ++i;
        }
    }
    return tokens;
}

std::string padded(int64_t v, int width) {
    // The width is a minimum and leaves out the sign: 1234 in width 2 stays "1234", and -5 in
    // width 4 is "-0005".
    std::string s = std::to_string(v < 0 ? -v : v);
    if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), '0');
    return v < 0 ? "-" + s : s;
}

}  // namespace

int64_t nowMillis() { return Date::now().millisSince1970(); }

std::string formatUtc(Date date, std::string_view pattern) {
    const int64_t ms = date.millisSince1970();
    // Rounding down keeps msOfDay from going negative before 1970: -1 ms is day -1 with 86399999
    // ms, or 1969-12-31 23:59:59.999.
    const int64_t days = floorDiv(ms, 86'400'000);
    const int64_t msOfDay = ms - days * 86'400'000;
    const Civil c = civilFromDays(days);
    // Adding 7 lifts a negative remainder: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
    const int64_t weekday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    std::string out;
    for (const Token& t : tokenize(pattern)) {
        switch (t.letter) {
            case 0: out += t.literal; break;
            case 'y': out += t.count == 2 ? padded(((c.year % 100) + 100) % 100, 2) : padded(c.year, t.count); break;
            case 'M':
                if (t.count >= 3)
                    out += kMonths[c.month - 1];
                else
                    out += padded(c.month, t.count);
                break;
            case 'd': out += padded(c.day, t.count); break;
            case 'H': out += padded(msOfDay / 3'600'000, t.count); break;
            case 'm': out += padded(msOfDay / 60'000 % 60, t.count); break;
            case 's': out += padded(msOfDay / 1000 % 60, t.count); break;
            // Padded to three digits before the cut, so fewer letters give the leading digits of
            // the fraction: 45 ms is "045", and "S" writes "0".
            case 'S': out += padded(msOfDay % 1000, 3).substr(0, size_t(std::min(t.count, 3))); break;
            case 'E': out += kWeekdays[size_t(weekday)]; break;
            default: out.append(size_t(t.count), t.letter); break;
        }
    }
    return out;
}

std::optional<Date> parseUtc(std::string_view text, std::string_view pattern) {
    // Fields that the pattern does not name keep these values, so "HH:mm" gives a time on
    // 1970-01-01.
    int64_t year = 1970;
    unsigned month = 1, day = 1;
    int64_t hour = 0, minute = 0, second = 0, millis = 0;
    size_t pos = 0;
    auto readDigits = [&](int width, int64_t& out) {
        // pos and the output change only when all the digits are there. pos never passes the end
        // of the text, since it moves only over matched characters.
        if (pos + size_t(width) > text.size()) return false;
        int64_t v = 0;
        for (int i = 0; i < width; ++i) {
            char ch = text[pos + size_t(i)];
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + (ch - '0');
        }
        pos += size_t(width);
        out = v;
        return true;
    };
    auto readName = [&](auto& names, int64_t& index) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (hasPrefixIgnoringCase(text.substr(pos), names[i])) {
                pos += names[i].size();
                index = int64_t(i);
                return true;
            }
        }
        return false;
    };
    for (const Token& t : tokenize(pattern)) {
        int64_t v = 0;
        switch (t.letter) {
            case 0:
                if (!text.substr(pos).starts_with(t.literal)) return std::nullopt;
                pos += t.literal.size();
                break;
            case 'y':
                if (t.count == 2) {
                    if (!readDigits(2, v)) return std::nullopt;
                    // Two digits always mean 2000 to 2099: "94" is read as 2094.
                    year = 2000 + v;
                } else {
                    if (!readDigits(4, year)) return std::nullopt;
                }
                break;
            case 'M':
                if (t.count >= 3) {
                    if (!readName(kMonths, v)) return std::nullopt;
                    month = unsigned(v + 1);
                } else {
                    if (!readDigits(2, v) || v < 1 || v > 12) return std::nullopt;
                    month = unsigned(v);
                }
                break;
            case 'd':
                if (!readDigits(2, v) || v < 1 || v > 31) return std::nullopt;
                day = unsigned(v);
                break;
            case 'H':
                if (!readDigits(2, hour) || hour > 23) return std::nullopt;
                break;
            case 'm':
                if (!readDigits(2, minute) || minute > 59) return std::nullopt;
                break;
            case 's':
                if (!readDigits(2, second) || second > 59) return std::nullopt;
                break;
            case 'S':
                if (t.count > 3 || !readDigits(t.count, millis)) return std::nullopt;
                // The digits are a fraction of a second, so "5" read with "S" is 500 ms.
                for (int i = t.count; i < 3; ++i) millis *= 10;
                break;
            case 'E':
                if (!readName(kWeekdays, v)) return std::nullopt;
                break;
            default: return std::nullopt;
        }
    }
    // Text left over is refused. The day is checked against its month only here, because the
    // pattern may put the day before the month or year; 29 February passes only in a leap year.
    if (pos != text.size() || day > daysInMonth(year, month)) return std::nullopt;
    // Days, hours and minutes are gathered into minutes first: 1970-01-02 00:00:01 is 1440 * 60000
    // + 1000 = 86401000.
    const int64_t ms = ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60'000 + second * 1000 + millis;
    return Date::fromMillis(ms);
}

}  // namespace rh
