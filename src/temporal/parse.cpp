// The field readers of temporal texts: dates in every form, fractions of a second, offsets and times of day.
#include "temporal/parse.h"

#include <optional>
#include <string>
#include <vector>

#include "temporal/calendar.h"
#include "temporal/messages.h"
#include "temporal/numbers.h"

namespace quillmere::temporal {

namespace {

// Cuts at every separator and keeps empty pieces, so n separators give n + 1 parts and a text
// without one comes back whole. The parts are views into the caller's text and must not outlive
// it.
std::vector<std::string_view> split_all(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Drops the dashes first, so that the extended and compact forms share one reader: "2024-W09-4"
// and "2024W094" both become year 2024, week 9, weekday 4. The text must contain a 'W', which
// parse_date_str checks before calling; without one, the split below would have no position to
// work from.
Result<CypherDate> parse_week_date(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c != '-') compact += c;
    }
    const std::size_t w = compact.find('W');
    QM_ASSIGN_OR_RETURN(const std::int32_t year, parse_num<std::int32_t>(std::string_view(compact).substr(0, w)));
    const std::string_view rest = std::string_view(compact).substr(w + 1);
    // A week takes two digits, so a shorter rest is refused before any field of it is read.
    if (rest.size() <= 1) return msg::invalid_week_date(text);
    QM_ASSIGN_OR_RETURN(const std::uint32_t week, parse_num<std::uint32_t>(rest.substr(0, 2)));
    // A week without a weekday stands for its Monday, so "2024-W09" gives the same date as
    // "2024-W09-1".
    std::uint32_t weekday = 1;
    if (rest.size() > 2) {
        QM_ASSIGN_OR_RETURN(weekday, parse_num<std::uint32_t>(rest.substr(2, 1)));
        if (weekday == 0 || weekday > 7) return msg::invalid_day_of_week(weekday, text);
    }
    // The week number has no range check here; date_from_iso_week decides whether the year has
    // such a week, and an empty result becomes the error.
    std::optional<CypherDate> date = date_from_iso_week(year, week, weekday);
    if (!date) return msg::invalid_week_date(text);
    return *date;
}

// Tells the forms apart by the number of parts: three are year, month and day; two are either a
// year and month or an ordinal date. A leading dash adds an empty first part, so "-2024-01-01"
// splits into four and is refused.
Result<CypherDate> parse_dash_date(std::string_view text) {
    const std::vector<std::string_view> parts = split_all(text, '-');
    if (parts.size() == 3) {
        QM_ASSIGN_OR_RETURN(const std::int32_t year, parse_num<std::int32_t>(parts[0]));
        QM_ASSIGN_OR_RETURN(const std::uint32_t month, parse_num<std::uint32_t>(parts[1]));
        QM_ASSIGN_OR_RETURN(const std::uint32_t day, parse_num<std::uint32_t>(parts[2]));
        std::optional<CypherDate> date = make_date(year, month, day);
        if (!date) return msg::invalid_date(text);
        return *date;
    }
    if (parts.size() == 2) {
        QM_ASSIGN_OR_RETURN(const std::int32_t year, parse_num<std::int32_t>(parts[0]));
        QM_ASSIGN_OR_RETURN(const std::uint32_t second, parse_num<std::uint32_t>(parts[1]));
        // The width of the second part decides its meaning, not its value: "2024-060" is day 60 of
        // the year (29 February), while "2024-06" and "2024-3" are months and give the first day
        // of that month.
        if (parts[1].size() == 3) {
            std::optional<CypherDate> date = date_from_ordinal(year, second);
            if (!date) return msg::invalid_ordinal_date(text);
            return *date;
        }
        std::optional<CypherDate> date = make_date(year, second, 1);
        if (!date) return msg::invalid_date(text);
        return *date;
    }
    return msg::invalid_date(text);
}

// With no separators, the length alone picks the form: 4 is a year, 6 a year and month, 7 a year
// and ordinal day, 8 a full date. Parts left out count as 1, so "202402" is 2024-02-01.
Result<CypherDate> parse_compact_date(std::string_view text) {
    const std::size_t length = text.size();
    // Refusing other lengths first keeps the fixed positions of the substr calls below inside the
    // text.
    if (length != 4 && length != 6 && length != 7 && length != 8) return msg::invalid_date(text);
    QM_ASSIGN_OR_RETURN(const std::int32_t year, parse_num<std::int32_t>(text.substr(0, 4)));
    std::optional<CypherDate> date;
    if (length == 4) {
        date = make_date(year, 1, 1);
    } else if (length == 7) {
        QM_ASSIGN_OR_RETURN(const std::uint32_t ordinal, parse_num<std::uint32_t>(text.substr(4, 3)));
        date = date_from_ordinal(year, ordinal);
        // Checked here rather than at the shared test below, so that a bad ordinal day gets its
        // own message.
        if (!date) return msg::invalid_ordinal_date(text);
    } else {
        QM_ASSIGN_OR_RETURN(const std::uint32_t month, parse_num<std::uint32_t>(text.substr(4, 2)));
        std::uint32_t day = 1;
        if (length == 8) {
            QM_ASSIGN_OR_RETURN(day, parse_num<std::uint32_t>(text.substr(6, 2)));
        }
        date = make_date(year, month, day);
    }
    if (!date) return msg::invalid_date(text);
    return *date;
}

// Joins the fields into seconds since midnight, at most 23:59:59 = 86399. Second 60 is refused.
// The nanoseconds are not checked, because both callers pass either 0 or a result of
// parse_frac_nanos, which stays below 1e9.
Result<CypherLocalTime> checked_time(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                     std::uint32_t nanos, std::string_view text) {
    if (hour > 23 || minute > 59 || second > 59) return msg::invalid_time(text);
    return CypherLocalTime{hour * 3600 + minute * 60 + second, nanos};
}

// The fields of a signed offset text (+hh, +hhmm, +hh:mm or +hh:mm:ss), those it leaves out empty; nullopt for any
// other layout.
struct OffsetFields {
    // Views into the offset text, without its sign; valid only as long as that text.
    std::string_view hours, minutes, seconds;
};

// Picks the layout by length and checks only the colons. The first character is skipped unseen, as
// parse_offset has already required a sign there, and whether the fields are numbers is left to
// offset_field.
std::optional<OffsetFields> offset_fields(std::string_view text) {
    switch (text.size()) {
        case 3: return OffsetFields{text.substr(1, 2), {}, {}};
        case 5: return OffsetFields{text.substr(1, 2), text.substr(3, 2), {}};
        case 6:
            if (text[3] != ':') return std::nullopt;
            return OffsetFields{text.substr(1, 2), text.substr(4, 2), {}};
        case 9:
            if (text[3] != ':' || text[6] != ':') return std::nullopt;
            return OffsetFields{text.substr(1, 2), text.substr(4, 2), text.substr(7, 2)};
        default: return std::nullopt;
    }
}

// One offset field; 0 when the text leaves it out.
Result<std::int32_t> offset_field(std::string_view digits) {
    if (digits.empty()) return 0;
    return parse_num<std::int32_t>(digits);
}

}  // namespace

// Always hands nine characters to the number reader, so the place value of each digit is fixed:
// "25" becomes "250000000", a quarter of a second. An empty text gives nine zeros and thus 0.
Result<std::uint32_t> parse_frac_nanos(std::string_view text) {
    char digits[9];
    for (std::size_t i = 0; i < 9; ++i) digits[i] = i < text.size() ? text[i] : '0';
    return parse_num<std::uint32_t>(std::string_view(digits, 9));
}

Result<std::int32_t> parse_offset(std::string_view text) {
    if (text == "Z" || text == "z") return 0;
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return msg::invalid_offset(text);
    const std::optional<OffsetFields> fields = offset_fields(text);
    if (!fields) return msg::invalid_offset(text);
    // Two-character fields: the total stays far inside 32 bits.
    QM_ASSIGN_OR_RETURN(const std::int32_t hours, offset_field(fields->hours));
    QM_ASSIGN_OR_RETURN(const std::int32_t minutes, offset_field(fields->minutes));
    QM_ASSIGN_OR_RETURN(const std::int32_t seconds, offset_field(fields->seconds));
    // The sign is applied once to the whole sum, so it covers minutes and seconds too: "-05:30" is
    // -(5 * 3600 + 30 * 60) = -19800.
    const std::int32_t sign = text[0] == '+' ? 1 : -1;
    const std::int32_t total = sign * (hours * 3600 + minutes * 60 + seconds);
    // The range is tested on the total, since the fields have no limits of their own; "+23:59:59"
    // is 86399 and just fits.
    if (total < -kMaxOffsetSeconds || total > kMaxOffsetSeconds) return msg::offset_out_of_range(text);
    return total;
}

// The order of the tests matters: a week date may contain dashes as well, so 'W' is looked for
// before '-'. What has neither is read by its length.
Result<CypherDate> parse_date_str(std::string_view text) {
    if (text.find('W') != std::string_view::npos) return parse_week_date(text);
    if (text.find('-') != std::string_view::npos) return parse_dash_date(text);
    return parse_compact_date(text);
}

// A colon anywhere selects the separated form; otherwise the digits are cut into pairs. Both ways
// end in checked_time, which applies the same field limits.
Result<CypherLocalTime> parse_time_str(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view hour_text = text.substr(0, colon);
        std::string_view rest = text.substr(colon + 1);
        const std::size_t colon2 = rest.find(':');
        // Without a second colon colon2 is npos, and substr then takes the whole rest as the
        // minutes.
        const std::string_view minute_text = rest.substr(0, colon2);
        QM_ASSIGN_OR_RETURN(const std::uint32_t hour, parse_num<std::uint32_t>(hour_text));
        QM_ASSIGN_OR_RETURN(const std::uint32_t minute, parse_num<std::uint32_t>(minute_text));
        std::uint32_t second = 0, nanos = 0;
        if (colon2 != std::string_view::npos) {
            const std::string_view third = rest.substr(colon2 + 1);
            const std::size_t dot = third.find('.');
            QM_ASSIGN_OR_RETURN(second, parse_num<std::uint32_t>(third.substr(0, dot)));
            if (dot != std::string_view::npos) {
                QM_ASSIGN_OR_RETURN(nanos, parse_frac_nanos(third.substr(dot + 1)));
            }
        }
        return checked_time(hour, minute, second, nanos, text);
    }
    const std::size_t dot = text.find('.');
    // The fraction is split off before the length is judged, so "123045.5" counts as six digits.
    const std::string_view digits = text.substr(0, dot);
    if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6) return msg::invalid_compact_time(text);
    std::uint32_t fields[3] = {0, 0, 0};
    // Reads one pair per field and leaves the others at 0: "12" is 12:00:00, and "123045" fills
    // 12, 30 and 45, which makes second 45045 of the day.
    for (std::size_t i = 0; i * 2 < digits.size(); ++i) {
        QM_ASSIGN_OR_RETURN(fields[i], parse_num<std::uint32_t>(digits.substr(i * 2, 2)));
    }
    std::uint32_t nanos = 0;
    if (dot != std::string_view::npos) {
        QM_ASSIGN_OR_RETURN(nanos, parse_frac_nanos(text.substr(dot + 1)));
    }
    return checked_time(fields[0], fields[1], fields[2], nanos, text);
}

}  // namespace quillmere::temporal
