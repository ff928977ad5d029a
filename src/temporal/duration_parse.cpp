// Durations from text: designator forms ("P1Y2M3DT4H5M6.5S") and the alternative form ("P0001-02-03T04:05:06").
#include "temporal/parse.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "temporal/calendar.h"
#include "temporal/messages.h"
#include "temporal/numbers.h"
#include "types/utf8.h"

namespace quillmere::temporal {

namespace {

// The mean Gregorian month: 146097 days in 400 years divided by 4800 months.
constexpr double kDaysPerMonth = 30.436875;

// A running field of the duration; every step is checked so that no sum wraps.
Status add_to(std::int64_t& field, std::int64_t amount) {
    // The builtin stores the wrapped sum even when it reports overflow, so the field must not be
    // used after an error. A sum can only overflow in the direction of the amount added, so the
    // sign of amount picks the message.
    if (__builtin_add_overflow(field, amount, &field)) {
        return amount > 0 ? msg::int_too_large() : msg::int_too_small();
    }
    return ok_status();
}

Result<std::int64_t> times(std::int64_t value, std::int64_t factor) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(value, factor, &product)) {
        // An overflowing product has no zero factor, so the two signs alone tell which limit was
        // passed.
        return (value < 0) != (factor < 0) ? msg::int_too_small() : msg::int_too_large();
    }
    return product;
}

// Adds each parsed part into four separate running sums: months, days, seconds and nanoseconds.
// Nothing is carried from one to another at the end, so nanos may reach a whole second or more
// when several fractions add up, and fields may differ in sign.
class DurationBuilder {
  public:
    CypherDuration result() const { return d_; }

    Status months(std::int64_t n) { return add_to(d_.months, n); }
    Status days(std::int64_t n) { return add_to(d_.days, n); }
    Status seconds(std::int64_t n) { return add_to(d_.seconds, n); }
    Status nanos(std::int64_t n) { return add_to(d_.nanos, n); }

    // A count of nanoseconds split into whole seconds and the rest (both with the sign of n).
    Status split_nanos(std::int64_t n) {
        // Integer division truncates toward zero, so -1500000000 becomes -1 second and -500000000
        // nanoseconds.
        QM_TRY(seconds(n / kNanosPerSecond));
        return nanos(n % kNanosPerSecond);
    }
    // The part of a day fraction r (0 < |r| < 1) below whole days.
    Status day_fraction(double r) { return split_nanos(rounded_i64(r * 86400.0 * 1e9)); }
    // x days: the whole days, and the rest as a day fraction.
    Status fractional_days(double x) {
        const double whole = std::trunc(x);
        QM_TRY(days(saturating_i64(whole)));
        const double rest = x - whole;
        // An infinite x leaves NaN here (infinity minus infinity), which goes on to day_fraction
        // instead of passing for a value without a fraction.
        return rest != 0 || std::isnan(rest) ? day_fraction(rest) : ok_status();
    }

    // The whole part goes to the designator's own field, or to the field it converts to exactly,
    // and a fraction moves down to smaller units.
    Status apply_date(char designator, double v) {
        const double w = std::trunc(v);
        const double f = v - w;
        const bool has_fraction = f != 0 || std::isnan(f);
        switch (designator) {
            case 'Y': {
                // For 1.125 years, the whole year gives 12 months and the fraction 1.5 months: one
                // more month, and half a month as 15.2184375 days, which becomes 15 days and about
                // 18873 seconds.
                const double months_of_f = f * 12;
                const double whole_of_f = std::trunc(months_of_f);
                QM_ASSIGN_OR_RETURN(const std::int64_t year_months, times(saturating_i64(w), 12));
                QM_TRY(months(year_months));
                QM_TRY(months(saturating_i64(whole_of_f)));
                const double g = months_of_f - whole_of_f;
                return g != 0 || std::isnan(g) ? fractional_days(g * kDaysPerMonth) : ok_status();
            }
            case 'M':
                QM_TRY(months(saturating_i64(w)));
                return has_fraction ? fractional_days(f * kDaysPerMonth) : ok_status();
            case 'W':
                // Weeks have no field of their own: 1.5 weeks are 10.5 days, stored as 10 days and
                // 43200 seconds.
                return fractional_days(v * 7);
            default:  // 'D'
                QM_TRY(days(saturating_i64(w)));
                return has_fraction ? day_fraction(f) : ok_status();
        }
    }

    Status apply_time(char designator, double v) {
        const double w = std::trunc(v);
        const double f = v - w;
        const bool has_fraction = f != 0 || std::isnan(f);
        // Only 'H' and 'M' arrive here, as apply_designators sends 'S' to apply_seconds. For 1.5
        // hours the whole part adds 3600 seconds and the fraction 1800.
        const std::int64_t unit_seconds = designator == 'H' ? 3600 : 60;
        const double unit_nanos = designator == 'H' ? 3600000000000.0 : 60000000000.0;
        // The whole part is multiplied as an integer, so that it stays exact beyond 2^53 and an overflow is
        // reported instead of rounded away.
        QM_ASSIGN_OR_RETURN(const std::int64_t whole_seconds, times(saturating_i64(w), unit_seconds));
        QM_TRY(seconds(whole_seconds));
        return has_fraction ? split_nanos(rounded_i64(f * unit_nanos)) : ok_status();
    }

    // "S": whole seconds and fraction digits read as integers, never as a float.
    Status apply_seconds(std::string_view number) {
        const std::size_t dot = number.find('.');
        if (dot == std::string_view::npos) {
            QM_ASSIGN_OR_RETURN(const std::int64_t whole, parse_num<std::int64_t>(number));
            return seconds(whole);
        }
        const std::string_view whole_text = number.substr(0, dot);
        std::int64_t whole = 0;
        // With no digits before the dot, as in ".5" or "-.5", the whole part stays 0.
        if (!whole_text.empty() && whole_text != "-") {
            QM_ASSIGN_OR_RETURN(whole, parse_num<std::int64_t>(whole_text));
        }
        QM_ASSIGN_OR_RETURN(const std::uint32_t fraction, parse_frac_nanos(number.substr(dot + 1)));
        QM_TRY(seconds(whole));
        // The sign comes from the text because "-0.5" has a whole part of 0, which can't carry it.
        // The dot found above ensures that number is not empty.
        return nanos(number.front() == '-' ? -std::int64_t{fraction} : std::int64_t{fraction});
    }

  private:
    CypherDuration d_;
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The character at `pos` for a message: the whole UTF-8 character (U+FFFD for a byte that starts none).
std::string char_at(std::string_view text, std::size_t pos) {
    std::string out;
    types::append_utf8(types::decode_scalar(text, pos), out);
    return out;
}

// Numbers followed by designators, scanned left to right; a trailing number without designator is ignored.
Status apply_designators(DurationBuilder& b, std::string_view part, bool is_date) {
    // One '-' may open each number and applies to that number alone: "-1Y2M" is -12 + 2 = -10
    // months. Since number_start stays on the sign, the number text includes it. A '-' further on
    // ends the number and is refused as a designator.
    std::size_t pos = !part.empty() && part[0] == '-' ? 1 : 0;
    std::size_t number_start = 0;
    while (true) {
        while (pos < part.size() && ((part[pos] >= '0' && part[pos] <= '9') || part[pos] == '.')) ++pos;
        if (pos >= part.size()) return ok_status();
        const char designator = upper(part[pos]);
        const std::string_view number = part.substr(number_start, pos - number_start);
        if (is_date) {
            QM_ASSIGN_OR_RETURN(const double v, parse_float_literal(number));
            if (std::string_view("YMWD").find(designator) == std::string_view::npos) {
                return msg::unexpected_date_char(char_at(part, pos));
            }
            QM_TRY(b.apply_date(designator, v));
        } else {
            // Here the designator is checked before the number is parsed, while the date branch
            // parses first; the order decides which error is reported when both are wrong.
            if (std::string_view("HMS").find(designator) == std::string_view::npos) {
                return msg::unexpected_time_char(char_at(part, pos));
            }
            // Seconds are passed on as text, so their fraction digits never go through a double.
            if (designator == 'S') {
                QM_TRY(b.apply_seconds(number));
            } else {
                QM_ASSIGN_OR_RETURN(const double v, parse_float_literal(number));
                QM_TRY(b.apply_time(designator, v));
            }
        }
        // Neither order nor repetition is checked: "1D2D" adds up to 3 days, and days may come
        // before years.
        pos += 1;
        number_start = pos;
        if (pos < part.size() && part[pos] == '-') pos += 1;
    }
}

bool has_ascii_letter(std::string_view text) {
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
}

// "YYYY-MM-DD" style: three signed fields, no ranges.
Status apply_date_fields(DurationBuilder& b, std::string_view part) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Every '-' separates, so no field can hold one: a leading minus yields an empty first field
    // and a count of four, which is refused below.
    for (std::size_t at = part.find('-'); at != std::string_view::npos; at = part.find('-', start)) {
        fields.push_back(part.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(part.substr(start));
    // Must come before the indexing below, which relies on exactly three fields.
    if (fields.size() != 3) return msg::invalid_date_format_duration(part);
    QM_ASSIGN_OR_RETURN(const std::int64_t years, parse_num<std::int64_t>(fields[0]));
    QM_ASSIGN_OR_RETURN(const std::int64_t months, parse_num<std::int64_t>(fields[1]));
    QM_ASSIGN_OR_RETURN(const std::int64_t days, parse_num<std::int64_t>(fields[2]));
    // Years have no field of their own: "0001-02-03" becomes 14 months and 3 days.
    QM_ASSIGN_OR_RETURN(const std::int64_t year_months, times(years, 12));
    QM_TRY(b.months(year_months));
    QM_TRY(b.months(months));
    return b.days(days);
}

// "HH:MM[:SS[.fff]]": hours and minutes, and with exactly three fields the seconds and their fraction.
Status apply_time_fields(DurationBuilder& b, std::string_view part) {
    // The caller has already found a ':' in part, so first is a valid position.
    const std::size_t first = part.find(':');
    const std::size_t second = part.find(':', first + 1);
    // The search is skipped when there is no second colon, because npos + 1 would wrap to 0 and
    // find the first colon again.
    const std::size_t third = second == std::string_view::npos ? second : part.find(':', second + 1);
    QM_ASSIGN_OR_RETURN(const std::int64_t hours, parse_num<std::int64_t>(part.substr(0, first)));
    // Without a second colon the length is huge and substr cuts it at the end of the text, so
    // "04:05" gives "05".
    QM_ASSIGN_OR_RETURN(const std::int64_t minutes, parse_num<std::int64_t>(part.substr(first + 1, second - first - 1)));
    QM_ASSIGN_OR_RETURN(const std::int64_t hour_seconds, times(hours, 3600));
    QM_ASSIGN_OR_RETURN(const std::int64_t minute_seconds, times(minutes, 60));
    QM_TRY(b.seconds(hour_seconds));
    QM_TRY(b.seconds(minute_seconds));
    if (second == std::string_view::npos || third != std::string_view::npos) return ok_status();
    const std::string_view seconds_text = part.substr(second + 1);
    const std::size_t dot = seconds_text.find('.');
    const std::string_view whole_text = seconds_text.substr(0, dot);
    std::int64_t whole = 0;
    // An empty whole part, as in "04:05:.5", counts as 0 seconds.
    if (!whole_text.empty()) {
        QM_ASSIGN_OR_RETURN(whole, parse_num<std::int64_t>(whole_text));
    }
    QM_TRY(b.seconds(whole));
    if (dot == std::string_view::npos) return ok_status();
    QM_ASSIGN_OR_RETURN(const std::uint32_t fraction, parse_frac_nanos(seconds_text.substr(dot + 1)));
    return b.nanos(fraction);
}

}  // namespace

// Splits the text at the 'T' and lets both halves add to one builder. "P1Y2M3DT4H5M6.5S" gives 14
// months, 3 days, 14706 seconds and 500000000 nanoseconds. Either half may be empty and then adds
// nothing.
Result<CypherDuration> parse_duration_str(std::string_view text) {
    if (text.empty() || (text[0] != 'P' && text[0] != 'p')) return msg::duration_needs_p(text);
    const std::string_view rest = text.substr(1);
    // The split has to come first, because 'M' means months before the separator and minutes after
    // it. A lower-case 't' is looked for only when there is no 'T'.
    std::size_t sep = rest.find('T');
    if (sep == std::string_view::npos) sep = rest.find('t');
    const std::string_view date_part = rest.substr(0, sep);
    const std::string_view time_part = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);

    DurationBuilder b;
    if (!date_part.empty()) {
        // A '-' alone does not mean the alternative form, since "P-1Y" has one as a sign; the
        // absence of letters tells the two apart.
        if (date_part.find('-') != std::string_view::npos && !has_ascii_letter(date_part)) {
            QM_TRY(apply_date_fields(b, date_part));
        } else {
            QM_TRY(apply_designators(b, date_part, true));
        }
    }
    if (!time_part.empty()) {
        // No designator form contains a colon, so one is enough to choose the clock form.
        if (time_part.find(':') != std::string_view::npos) {
            QM_TRY(apply_time_fields(b, time_part));
        } else {
            QM_TRY(apply_designators(b, time_part, false));
        }
    }
    return b.result();
}

}  // namespace quillmere::temporal
