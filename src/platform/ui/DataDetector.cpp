/*
 * Finds links, dates, phone numbers and street addresses in UTF-8 text and gives each as a UTF-16
 * range with its kind and a URL. detectData runs one pass per kind over a shared Scanner, which
 * marks the bytes of each item it keeps and refuses later items that overlap them, so the order of
 * the passes decides who wins. The passes work in byte offsets; detectData then sorts the items,
 * filters them by kind and converts the offsets. Dates are read in local time, and one without a
 * year takes the current year, so results depend on time zone and clock.
 */
#include "platform/ui/DataDetector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <optional>

#include "platform/base/Date.h"
#include "platform/base/PercentEncoding.h"

namespace rh {

namespace {

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

// The prefix has to be given in lower case, because only the text is lowered. `at` may equal the
// size of s but not pass it, or the unsigned subtraction would wrap.
bool startsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[at + i]) != prefix[i]) return false;
    return true;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// What the detectors found, in bytes, before the ranges turn into UTF-16 units.
struct Found {
    size_t begin, end;
    DataDetectorTypes type;
    std::string url;
};

// Lets the passes share one map of claimed bytes. An item that touches a claimed byte is refused
// whole, not shortened, so kept ranges do not overlap. The text is held as a view and must outlive
// the scanner.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text), taken_(text.size(), false) {}

    // Keeps an item when none of its bytes is taken yet.
    void add(size_t begin, size_t end, DataDetectorTypes type, std::string url) {
        if (begin >= end || end > s_.size()) return;
        for (size_t i = begin; i < end; ++i)
            if (taken_[i]) return;
        std::fill(taken_.begin() + long(begin), taken_.begin() + long(end), true);
        found_.push_back({begin, end, type, std::move(url)});
    }
    bool taken(size_t i) const { return i < taken_.size() && taken_[i]; }
    std::string_view text() const { return s_; }
    std::vector<Found>& found() { return found_; }

private:
    std::string_view s_;
    std::vector<bool> taken_;
    std::vector<Found> found_;
};

// --- Links ---

void findLinks(Scanner& sc) {
    const std::string_view s = sc.text();
    for (size_t i = 0; i < s.size(); ++i) {
        // A link starts at the beginning of the text, after a blank, or after an opening bracket
        // or a quote, so a prefix in the middle of a word is passed over.
        if (i > 0 && !isBlank(s[i - 1]) && s[i - 1] != '(' && s[i - 1] != '<' && s[i - 1] != '"' && s[i - 1] != '\'')
            continue;
        size_t prefix = 0;
        bool www = false;
        if (startsWithNoCase(s, i, "http://")) prefix = 7;
        else if (startsWithNoCase(s, i, "https://")) prefix = 8;
        else if (startsWithNoCase(s, i, "www.")) prefix = 4, www = true;
        if (!prefix) continue;
        size_t end = i + prefix;
        while (end < s.size() && !isBlank(s[end]) && s[end] != '<' && s[end] != '>' && s[end] != '"') ++end;
        while (end > i + prefix && std::string_view(".,;:!?)]}'\"").find(s[end - 1]) != std::string_view::npos) --end;
        // The loops above run to a blank, an angle bracket or a double quote, then step back over
        // closing punctuation: "page)." ends at "page". A prefix with nothing left behind it is no
        // link.
        if (end == i + prefix) continue;
        std::string word(s.substr(i, end - i));
        sc.add(i, end, DataDetector::Link, www ? "http://" + word : word);
        i = end;
    }
}

// --- Dates ---

// Seconds since 1970 of a local date and time; none for an impossible day.
std::optional<int64_t> localSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    static constexpr std::array<int, 12> kDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // mktime would quietly turn 31 April into 1 May, so impossible days are refused first. The
    // table allows 29 February, and the leap test below takes it back for years such as 2023 or
    // 2100.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDays[size_t(month - 1)]) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date.
    t.tm_isdst = -1;
    const std::time_t at = std::mktime(&t);
    if (at == std::time_t(-1)) return std::nullopt;
    return int64_t(at);
}

// Reads 1..max digits at `i`; the count read (0 when none).
size_t readNumber(std::string_view s, size_t i, size_t max, int& value) {
    size_t n = 0;
    // value is written even when the answer is 0: "123" with a max of 2 returns 0 and leaves 12 in
    // it. Callers have to go by the count.
    value = 0;
    while (i + n < s.size() && n < max && isDigit(s[i + n])) value = value * 10 + (s[i + n++] - '0');
    if (i + n < s.size() && isDigit(s[i + n])) return 0;  // longer than allowed
    return n;
}

bool boundaryBefore(std::string_view s, size_t i) { return i == 0 || !isAlnum(s[i - 1]); }
bool boundaryAfter(std::string_view s, size_t i) { return i >= s.size() || !isAlnum(s[i]); }

// Gives 1 to 12 and the bytes read in length, or 0 with length untouched. A month's full name is
// tried before its first three letters, and a boundary must follow, so "marching" is not March.
// "Mar." has a length of 4, full stop included.
int monthAt(std::string_view s, size_t i, size_t& length) {
    static constexpr std::array<std::string_view, 12> kMonths{"january", "february", "march",     "april",
                                                               "may",     "june",     "july",      "august",
                                                               "september", "october", "november", "december"};
    for (size_t m = 0; m < kMonths.size(); ++m) {
        const std::string_view full = kMonths[m];
        if (startsWithNoCase(s, i, full) && boundaryAfter(s, i + full.size())) {
            length = full.size();
            return int(m) + 1;
        }
        const std::string_view shortName = full.substr(0, 3);
        if (startsWithNoCase(s, i, shortName) && boundaryAfter(s, i + 3)) {
            length = 3;
            if (i + 3 < s.size() && s[i + 3] == '.') length = 4;
            return int(m) + 1;
        }
    }
    return 0;
}

int currentYear() {
    const std::time_t now = std::time_t(Date::now().secondsSince1970());
    std::tm t{};
    localtime_r(&now, &t);
    return t.tm_year + 1900;
}

// A day number with an optional "st", "nd", "rd" or "th".
size_t readDay(std::string_view s, size_t i, int& day) {
    // "May 2024" has no day: four digits are more than readNumber allows here, so 20 is not split
    // off. "3rd" gives day 3 and a length of 1 + 2 = 3.
    size_t n = readNumber(s, i, 2, day);
    if (!n) return 0;
    for (std::string_view suffix : {"st", "nd", "rd", "th"})
        if (startsWithNoCase(s, i + n, suffix) && boundaryAfter(s, i + n + 2)) return n + 2;
    return boundaryAfter(s, i + n) ? n : 0;
}

// Skips spaces but, unlike isBlank, no line breaks, so a date written with a month name does not
// run on into the next line.
size_t skipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// The year that may follow a date's day and month (", YYYY" or " YYYY"): read, with `end` moved past
// it; otherwise the current year, with `end` left as it was.
int yearAfter(std::string_view s, size_t& end) {
    int year = 0;
    size_t k = end;
    if (k < s.size() && s[k] == ',') ++k;
    k = skipBlanks(s, k);
    // k > end asks for a comma or a space before the year. In "May 5, 2024" `end` moves from
    // behind the 5 to behind 2024; in "May 5, noon" it stays, which keeps the comma out of the
    // range.
    if (k > end && readNumber(s, k, 4, year) == 4 && boundaryAfter(s, k + 4)) {
        end = k + 4;
        return year;
    }
    return currentYear();
}

void findDates(Scanner& sc) {
    const std::string_view s = sc.text();
    for (size_t i = 0; i < s.size(); ++i) {
        // Four shapes are tried in turn at each word boundary, and one that gives an impossible
        // day falls through to the next. After a hit, i jumps to the end of the date.
        if (!boundaryBefore(s, i)) continue;
        int a = 0, b = 0, c = 0;
        // ISO: YYYY-MM-DD with an optional time.
        if (size_t n = readNumber(s, i, 4, a); n == 4 && i + 4 < s.size() && s[i + 4] == '-') {
            size_t j = i + 5;
            size_t m = readNumber(s, j, 2, b);
            if (m && j + m < s.size() && s[j + m] == '-') {
                j += m + 1;
                size_t d = readNumber(s, j, 2, c);
                // A T right after the day is no boundary, so it is let through here when a digit
                // follows. In "2024-05-06T10:30" the day stands at 8, the hour at k = 11, and the
                // item ends at 11 + 5 = 16.
                const bool timeFollows = j + d + 1 < s.size() && s[j + d] == 'T' && isDigit(s[j + d + 1]);
                if (d && (boundaryAfter(s, j + d) || timeFollows)) {
                    j += d;
                    int hh = 0, mm = 0, ss = 0;
                    size_t end = j;
                    if (j + 1 < s.size() && (s[j] == 'T' || s[j] == ' ')) {
                        size_t k = j + 1;
                        size_t h = readNumber(s, k, 2, hh);
                        if (h == 2 && k + 2 < s.size() && s[k + 2] == ':') {
                            size_t mi = readNumber(s, k + 3, 2, mm);
                            if (mi == 2) {
                                end = k + 5;
                                // Seconds count only as two digits. A lone one, as in "10:30:7",
                                // may already have been read into ss, so it is cleared.
                                if (end + 2 < s.size() && s[end] == ':' && readNumber(s, end + 1, 2, ss) == 2) end += 3;
                                else ss = 0;
                            } else {
                                hh = 0;
                            }
                        } else {
                            // The number after the date was no time, as in "2024-05-06 12 people",
                            // and its 12 must not become the hour.
                            hh = 0;
                        }
                    }
                    if (auto at = localSeconds(a, b, c, hh, mm, ss)) {
                        sc.add(i, end, DataDetector::CalendarEvent, "date:" + std::to_string(*at));
                        i = end;
                        continue;
                    }
                }
            }
        }
        // M/D/YYYY or M/D/YY.
        if (size_t n = readNumber(s, i, 2, a); n && i + n < s.size() && s[i + n] == '/') {
            size_t j = i + n + 1;
            size_t m = readNumber(s, j, 2, b);
            if (m && j + m < s.size() && s[j + m] == '/') {
                j += m + 1;
                size_t y = readNumber(s, j, 4, c);
                if ((y == 4 || y == 2) && boundaryAfter(s, j + y)) {
                    // "3/4/25" is 4 March 2025: the month stands first, and two-digit years fall
                    // in 2000 to 2099. "25/12/2024" fails as month 25 and is not tried the other
                    // way round.
                    if (y == 2) c += 2000;
                    if (auto at = localSeconds(c, a, b)) {
                        sc.add(i, j + y, DataDetector::CalendarEvent, "date:" + std::to_string(*at));
                        i = j + y;
                        continue;
                    }
                }
            }
        }
        // Month D[,] [YYYY]
        size_t monthLength = 0;
        if (int month = monthAt(s, i, monthLength)) {
            size_t j = skipBlanks(s, i + monthLength);
            int day = 0;
            if (j > i + monthLength) {
                if (size_t d = readDay(s, j, day)) {
                    size_t end = j + d;
                    const int year = yearAfter(s, end);
                    if (auto at = localSeconds(year, month, day)) {
                        sc.add(i, end, DataDetector::CalendarEvent, "date:" + std::to_string(*at));
                        i = end;
                        continue;
                    }
                }
            }
        }
        // D Month [YYYY]
        int day = 0;
        if (size_t d = readDay(s, i, day)) {
            size_t j = skipBlanks(s, i + d);
            if (j > i + d)
                if (int month = monthAt(s, j, monthLength)) {
                    size_t end = j + monthLength;
                    const int year = yearAfter(s, end);
                    if (auto at = localSeconds(year, month, day)) {
                        sc.add(i, end, DataDetector::CalendarEvent, "date:" + std::to_string(*at));
                        i = end;
                        continue;
                    }
                }
        }
    }
}

// --- Phone numbers ---

void findPhoneNumbers(Scanner& sc) {
    const std::string_view s = sc.text();
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!(c == '+' || c == '(' || isDigit(c))) continue;
        if (i > 0 && (isAlnum(s[i - 1]) || std::string_view("+-()./").find(s[i - 1]) != std::string_view::npos)) continue;
        size_t end = i + 1;
        while (end < s.size()) {
            const char e = s[end];
            if (isDigit(e) || e == '(' || e == ')' || e == '-') {
                ++end;
            } else if (e == ' ' && end + 1 < s.size() && (isDigit(s[end + 1]) || s[end + 1] == '(' || s[end + 1] == '-') &&
                       s[end - 1] != ' ') {
                ++end;
            } else {
                break;
            }
        }
        // A run can take in separators that belong to what follows, as the " (" in "555-0199
        // (home)". The trim gives them back, while `run` keeps the place where the search resumes.
        const size_t run = end;
        while (end > i && !isDigit(s[end - 1]) && s[end - 1] != ')') --end;
        size_t digitsCount = 0;
        std::string digits;
        for (size_t k = i; k < end; ++k)
            if (isDigit(s[k])) digits += s[k], ++digitsCount;
        const bool glued = end < s.size() && end == run && (isAlpha(s[end]) || s[end] == '.' || s[end] == '/');
        if (digitsCount >= 7 && digitsCount <= 15 && !glued) sc.add(i, end, DataDetector::PhoneNumber, "tel:" + digits);
        // Jumping past the whole run keeps the tail of a refused one from passing as a shorter
        // number: "1234 5678 9012 3456 7890" has 20 digits, but its last 12 would be accepted
        // alone.
        i = run;
    }
}

// --- Addresses ---

struct Word {
    size_t begin, end;
};

bool isStreetWord(std::string_view word) {
    static constexpr std::array<std::string_view, 20> kStreets{
        "street", "st", "avenue", "ave", "road", "rd", "boulevard", "blvd", "lane", "ln",
        "drive",  "dr", "way",    "court", "ct", "place", "pl", "square", "sq", "terrace"};
    const std::string w = lowered(word);
    return std::find(kStreets.begin(), kStreets.end(), w) != kStreets.end();
}

void findAddresses(Scanner& sc) {
    const std::string_view s = sc.text();
    std::vector<Word> words;
    // Line breaks split words just as spaces do, so an address may run over two lines.
    for (size_t i = 0; i < s.size();) {
        while (i < s.size() && isBlank(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !isBlank(s[j])) ++j;
        if (j > i) words.push_back({i, j});
        i = j;
    }
    auto core = [&](const Word& w) {
        size_t e = w.end;
        while (e > w.begin && (s[e - 1] == ',' || s[e - 1] == '.')) --e;
        return std::string_view(s.substr(w.begin, e - w.begin));
    };
    auto allLetters = [](std::string_view w) {
        return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return isAlpha(c) || c == '\''; });
    };
    for (size_t n = 0; n < words.size(); ++n) {
        const std::string_view number = core(words[n]);
        if (number.size() < 1 || number.size() > 5 || !std::all_of(number.begin(), number.end(), isDigit)) continue;
        if (core(words[n]).size() != words[n].end - words[n].begin) continue;  // "12," is no house number
        // One to four name words may stand between the number and the street word. With two of
        // them before "lane", k = 1 tests the second name, which is no street word, and k = 2
        // reaches "lane". The word right after the number is not tested as a street word, so "12
        // lane" alone gives nothing.
        for (size_t k = 1; k <= 4 && n + k + 1 < words.size() + 1; ++k) {
            if (n + k >= words.size() || !allLetters(core(words[n + k]))) break;
            if (n + k + 1 >= words.size()) break;
            const Word& street = words[n + k + 1];
            const std::string_view streetWord = core(street);
            if (!allLetters(streetWord) || !isStreetWord(streetWord)) continue;
            // core takes both signs off "Ave.,", and the step below gives the full stop back, so
            // the range ends before the comma.
            size_t end = street.begin + streetWord.size();
            // An abbreviation keeps its full stop ("Ave."); a full word's is the sentence's.
            static constexpr std::array<std::string_view, 9> kShort{"st", "ave", "rd", "blvd", "ln", "dr", "ct", "pl", "sq"};
            if (end < street.end && s[end] == '.' &&
                std::find(kShort.begin(), kShort.end(), lowered(streetWord)) != kShort.end())
                ++end;
            const std::string_view shown = s.substr(words[n].begin, end - words[n].begin);
            sc.add(words[n].begin, end, DataDetector::Address,
                   "maps:?q=" + percentEncode(shown, CharacterSet::urlQueryItemAllowed()));
            break;
        }
    }
}

// The UTF-16 index of a byte offset of UTF-8 text.
size_t utf16Index(std::string_view s, size_t byteOffset) {
    size_t units = 0;
    for (size_t i = 0; i < byteOffset && i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Continuation bytes add nothing. A lead byte adds one unit, or two from 0xF0 on, where
        // UTF-16 needs a surrogate pair: after "é" (2 bytes) and an emoji (4 bytes), offset 6
        // becomes 1 + 2 = 3.
        if ((b & 0xC0) == 0x80) continue;
        units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::vector<DetectedData> detectData(std::string_view text, DataDetectorTypes types) {
    std::vector<DetectedData> out;
    if (types == DataDetector::None || text.empty()) return out;
    // Every kind is looked for, so a link or a date never reads as a phone number; only the kinds
    // asked for are given.
    Scanner sc(text);
    findLinks(sc);
    // Dates must go before phone numbers: "2024-05-06" has eight digits joined by hyphens, which
    // findPhoneNumbers would keep if its bytes were still free.
    findDates(sc);
    findPhoneNumbers(sc);
    findAddresses(sc);
    auto& found = sc.found();
    // The passes leave the items grouped by kind, and this puts them in text order. Two items
    // cannot share a begin, as Scanner refuses overlaps, so an unstable sort is enough.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.begin < b.begin; });
    for (auto& f : found) {
        if (!(f.type & types)) continue;
        const size_t from = utf16Index(text, f.begin);
        out.push_back({TextRange{from, utf16Index(text, f.end) - from}, f.type, std::move(f.url)});
    }
    return out;
}

}  // namespace rh
