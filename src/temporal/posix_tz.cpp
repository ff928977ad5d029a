// Reading POSIX TZ rule strings (a TZif footer) and the offset they give at an instant.
#include "temporal/posix_tz.h"

#include "temporal/calendar.h"

namespace quillmere::temporal {

namespace {

// A cursor over the rule text. Each reading method moves the position past what it accepts; after
// a failure the position may be partway through an item, so the caller has to give up the whole
// parse, as parse_posix_tz does.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    // The '\0' at the end lets take() and the comparisons with grammar characters fail there
    // without a separate bounds test.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // A zone abbreviation: three or more letters, or any text between "<" and ">".
    bool name() {
        if (take('<')) {
            const std::size_t close = text_.find('>', pos_);
            // An unclosed bracket and an empty name "<>" are both refused.
            if (close == std::string_view::npos || close == pos_) return false;
            pos_ = close + 1;
            return true;
        }
        const std::size_t start = pos_;
        while (!at_end() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos_;
        return pos_ - start >= 3;
    }

    // [+-]hh[:mm[:ss]] with hh up to max_hours, as signed seconds.
    std::optional<std::int32_t> hms(std::int32_t max_hours) {
        std::int32_t sign = 1;
        if (take('-')) {
            sign = -1;
        } else {
            // The result is ignored on purpose: a plus sign is optional and changes nothing.
            take('+');
        }
        // Only the hours are bounded by max_hours; minutes and seconds may come on top, so a limit
        // of 24 admits up to 24:59:59.
        std::optional<std::int32_t> hours = number(max_hours);
        if (!hours) return std::nullopt;
        std::int32_t total = *hours * 3600;
        if (take(':')) {
            std::optional<std::int32_t> minutes = number(59);
            if (!minutes) return std::nullopt;
            total += *minutes * 60;
            if (take(':')) {
                std::optional<std::int32_t> seconds = number(59);
                if (!seconds) return std::nullopt;
                total += *seconds;
            }
        }
        // The sign covers all fields: "-1:30" is -5400.
        return sign * total;
    }

    // Reads an unsigned decimal from 0 to max and needs at least one digit; leading zeros are
    // accepted.
    std::optional<std::int32_t> number(std::int32_t max) {
        const std::size_t start = pos_;
        std::int32_t value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            // Testing after each digit stops a long run of digits before the value can overflow.
            if (value > max) return std::nullopt;
            ++pos_;
        }
        if (pos_ == start) return std::nullopt;
        return value;
    }

    // Reads one switch: "Jn", "Mm.w.d" or a bare day number, each with an optional "/time". For
    // "M10.5.0/3" this gives month 10, week 5, weekday 0 and time 10800.
    std::optional<PosixTz::Switch> rule_switch() {
        PosixTz::Switch sw;
        if (take('J')) {
            std::optional<std::int32_t> day = number(365);
            if (!day || *day < 1) return std::nullopt;
            sw.form = PosixTz::Switch::Form::JulianNoLeap;
            sw.day = *day;
        } else if (take('M')) {
            std::optional<std::int32_t> month = number(12);
            if (!month || *month < 1 || !take('.')) return std::nullopt;
            std::optional<std::int32_t> week = number(5);
            if (!week || *week < 1 || !take('.')) return std::nullopt;
            std::optional<std::int32_t> weekday = number(6);
            if (!weekday) return std::nullopt;
            sw.form = PosixTz::Switch::Form::MonthWeekDay;
            sw.month = *month;
            sw.week = *week;
            sw.weekday = *weekday;
        } else {
            std::optional<std::int32_t> day = number(365);
            if (!day) return std::nullopt;
            sw.form = PosixTz::Switch::Form::ZeroBasedDay;
            sw.day = *day;
        }
        // Without a "/time" the field keeps its default of 7200, two in the morning. The hours go
        // up to 167 and may be negative, so a switch can lie days away from its nominal date.
        if (take('/')) {
            std::optional<std::int32_t> time = hms(167);
            if (!time) return std::nullopt;
            sw.time = *time;
        }
        return sw;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The day number on which a switch falls in a year.
std::int64_t switch_day(const PosixTz::Switch& sw, std::int64_t year) {
    const std::int64_t jan1 = civil_day_number(year, 1, 1);
    switch (sw.form) {
        case PosixTz::Switch::Form::JulianNoLeap:
            // This form never counts 29 February: day 60 is 1 March in every year, so leap years
            // need one day more from there on.
            return jan1 + sw.day - 1 + (is_leap_year(year) && sw.day >= 60 ? 1 : 0);
        case PosixTz::Switch::Form::ZeroBasedDay:
            // Here 29 February does count: day 59 is that date in a leap year and 1 March
            // otherwise.
            return jan1 + sw.day;
        case PosixTz::Switch::Form::MonthWeekDay: {
            const std::int64_t first = civil_day_number(year, sw.month, 1);
            const std::int64_t first_weekday = floor_mod(first + 4, 7);  // 1970-01-01 was a Thursday (4)
            // Finds the first wanted weekday of the month, then adds whole weeks; floor_mod keeps
            // the step within 0..6. For M10.5.0 in 2024, 1 October is a Tuesday (2), so the first
            // Sunday is the 6th and four weeks later is "34 October"; the loop below takes off a
            // week and lands on the 27th.
            std::int64_t day = first + floor_mod(sw.weekday - first_weekday, 7) + (sw.week - 1) * 7;
            const std::int64_t length = days_in_month(year, static_cast<std::uint32_t>(sw.month));
            while (day >= first + length) day -= 7;  // week 5: the last such weekday
            return day;
        }
    }
    return jan1;
}

}  // namespace

std::int32_t PosixTz::offset_at(std::int64_t utc_seconds) const {
    if (!has_dst) return std_offset;
    // The rules are yearly, so the instant is first placed in a local year, reckoned in standard
    // time.
    const std::int64_t year = year_of_day_number(floor_div(utc_seconds + std_offset, kSecondsPerDay));
    // Each switch is a local time and becomes a UTC instant by subtracting the offset in force
    // just before it: standard for the start, daylight-saving for the end. With
    // "CET-1CEST,M3.5.0,M10.5.0/3" both fall at 01:00 UTC (2:00 less 1 h, 3:00 less 2 h).
    const std::int64_t start = switch_day(dst_start, year) * kSecondsPerDay + dst_start.time - std_offset;
    const std::int64_t end = switch_day(dst_end, year) * kSecondsPerDay + dst_end.time - dst_offset;
    // The switch instant itself already has the new offset. When the start comes later in the year
    // than the end, daylight-saving time covers both ends of the year, so the test is turned
    // round.
    const bool in_dst = start < end ? (utc_seconds >= start && utc_seconds < end)
                                    : !(utc_seconds >= end && utc_seconds < start);  // southern hemisphere
    return in_dst ? dst_offset : std_offset;
}

std::optional<PosixTz> parse_posix_tz(std::string_view text) {
    Reader reader(text);
    PosixTz tz;
    if (!reader.name()) return std::nullopt;
    std::optional<std::int32_t> std_west = reader.hms(24);
    if (!std_west) return std::nullopt;
    // The text counts west as positive, hence the negation: "CET-1" gives 3600, "EST5" gives
    // -18000.
    tz.std_offset = -*std_west;
    if (reader.at_end()) return tz;

    if (!reader.name()) return std::nullopt;
    tz.has_dst = true;
    // One hour ahead of standard time unless the text gives an offset of its own, which replaces
    // this below.
    tz.dst_offset = tz.std_offset + 3600;
    if (!reader.at_end() && reader.peek() != ',') {
        std::optional<std::int32_t> dst_west = reader.hms(24);
        if (!dst_west) return std::nullopt;
        tz.dst_offset = -*dst_west;
    }
    if (reader.take(',')) {
        std::optional<PosixTz::Switch> start = reader.rule_switch();
        if (!start || !reader.take(',')) return std::nullopt;
        std::optional<PosixTz::Switch> end = reader.rule_switch();
        if (!end) return std::nullopt;
        tz.dst_start = *start;
        tz.dst_end = *end;
    } else {
        // No rule given: the customary US rule (second Sunday of March to first Sunday of November).
        using Switch = PosixTz::Switch;
        tz.dst_start = Switch{Switch::Form::MonthWeekDay, 0, 3, 2, 0, 7200};
        tz.dst_end = Switch{Switch::Form::MonthWeekDay, 0, 11, 1, 0, 7200};
    }
    // Trailing text makes the whole rule invalid rather than being ignored.
    if (!reader.at_end()) return std::nullopt;
    return tz;
}

}  // namespace quillmere::temporal
