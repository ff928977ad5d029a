// Display and debug texts of the temporal records.
#include "temporal/text.h"

#include <iterator>

#include <fmt/format.h>

#include "temporal/calendar.h"
#include "types/text.h"

namespace quillmere::temporal {
namespace {

// |v| of a signed 32-bit value, without overflow for the most negative one.
std::uint32_t magnitude32(std::int32_t v) {
    // Unsigned subtraction wraps, so -2147483648 becomes 2147483648, which a signed negation could
    // not hold.
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// Nine-digit fraction with the trailing zeros removed ("5" for half a second, "000000001" for 1 ns).
void append_fraction(std::uint32_t nanos, std::string& out) {
    char digits[9];
    for (int i = 8; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + nanos % 10);
        nanos /= 10;
    }
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out.append(digits, static_cast<std::size_t>(len));
}

// Takes the magnitude in unsigned arithmetic, so that the most negative value works too. The
// digits are filled in from the end of the buffer; 40 places are enough, as a 128-bit number has
// at most 39 digits.
void append_i128(__int128 v, std::string& out) {
    if (v < 0) out.push_back('-');
    unsigned __int128 m = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                : static_cast<unsigned __int128>(v);
    char buf[40];
    int pos = 40;
    // Runs at least once, so 0 prints as "0"; the duration text needs this for "0.5".
    do {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    out.append(buf + pos, static_cast<std::size_t>(40 - pos));
}

// The time of day as the debug text shows it: always with seconds.
void append_debug_time(const CypherLocalTime& t, std::string& out) {
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", t.hour(), t.minute(), t.second());
    if (t.nanos != 0 && t.nanos < kNanosPerSecond) {
        out.push_back('.');
        append_fraction(t.nanos, out);
    }
}

// A duration's `{value}{unit}` component, left out when the value is zero.
void append_component(__int128 value, char unit, std::string& out) {
    if (value == 0) return;
    append_i128(value, out);
    out.push_back(unit);
}

}  // namespace

void fmt_local_time(std::uint32_t second_of_day, std::uint32_t nanos, std::string& out) {
    std::uint32_t second = second_of_day % 60;
    // A leap second (a fraction of a second or more on second 59) shows as second 60.
    if (nanos >= kNanosPerSecond) {
        second += 1;
        nanos -= static_cast<std::uint32_t>(kNanosPerSecond);
    }
    // Hour and minute come from the unchanged second of the day, so a leap second does not roll
    // over: second 86399 with 1500000000 nanoseconds shows as "23:59:60.5".
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}", second_of_day / 3600, (second_of_day / 60) % 60);
    // Seconds are left out only when the fraction is zero as well; otherwise "10:00:00.5" would
    // lose the place its fraction belongs to.
    if (second == 0 && nanos == 0) return;
    fmt::format_to(std::back_inserter(out), ":{:02}", second);
    if (nanos == 0) return;
    out.push_back('.');
    append_fraction(nanos, out);
}

void fmt_offset(std::int32_t offset_seconds, std::string& out) {
    if (offset_seconds == 0) {
        out.push_back('Z');
        return;
    }
    // The sign is written separately and the fields are taken from the magnitude; dividing the
    // signed value would give negative minutes as well. -19800 becomes 19800, then 5 and 30:
    // "-05:30".
    const std::uint32_t s = magnitude32(offset_seconds);
    out.push_back(offset_seconds < 0 ? '-' : '+');
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}", s / 3600, (s % 3600) / 60);
    if (s % 60 != 0) fmt::format_to(std::back_inserter(out), ":{:02}", s % 60);
}

std::string fmt_offset_public(std::int32_t offset_seconds) {
    std::string out;
    fmt_offset(offset_seconds, out);
    return out;
}

void append_text(const CypherDate& v, std::string& out) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", v.year, v.month, v.day);
}

void append_text(const CypherLocalTime& v, std::string& out) { fmt_local_time(v.second_of_day, v.nanos, out); }

void append_text(const CypherTime& v, std::string& out) {
    append_text(v.time, out);
    fmt_offset(v.offset_seconds, out);
}

void append_text(const CypherLocalDateTime& v, std::string& out) {
    append_text(v.date, out);
    out.push_back('T');
    append_text(v.time, out);
}

// The offset is written even when a zone name follows, so the text alone fixes the instant.
void append_text(const CypherDateTime& v, std::string& out) {
    append_text(v.local, out);
    fmt_offset(v.offset_seconds, out);
    if (v.tz_name) {
        out.push_back('[');
        out += *v.tz_name;
        out.push_back(']');
    }
}

void append_text(const CypherDuration& v, std::string& out) {
    // Whole seconds are carried out of the nanoseconds first, in 128 bits, so that every duration prints the
    // same text as its normalised form and nothing overflows: afterwards |nanos| < 1e9 with the sign of seconds.
    const __int128 total = static_cast<__int128>(v.seconds) * kNanosPerSecond + v.nanos;
    // Division truncates towards zero, which gives both parts the same sign: 1 s and -500000000 ns
    // total 500000000, hence 0 and 500000000, printed as "PT0.5S".
    const __int128 seconds = total / kNanosPerSecond;
    const __int128 nanos = total % kNanosPerSecond;

    // Quotient and remainder share the sign of the months, so -14 gives "-1Y" and "-2M".
    const std::int64_t years = v.months / 12;
    const std::int64_t months = v.months % 12;
    // Hours are the largest time unit and are not carried into days: 90000 seconds print as
    // "PT25H". Days and months are likewise kept as stored.
    const __int128 hours = seconds / 3600;
    const __int128 minutes = (seconds - hours * 3600) / 60;
    const __int128 secs = seconds - hours * 3600 - minutes * 60;

    const bool has_time = hours != 0 || minutes != 0 || secs != 0 || nanos != 0;
    // With every component zero the text would be a bare "P", so a zero duration gets a fixed
    // form.
    if (v.months == 0 && v.days == 0 && !has_time) {
        out += "PT0S";
        return;
    }
    out.push_back('P');
    append_component(years, 'Y', out);
    append_component(months, 'M', out);
    append_component(v.days, 'D', out);
    if (!has_time) return;
    out.push_back('T');
    append_component(hours, 'H', out);
    append_component(minutes, 'M', out);
    if (nanos == 0) {
        append_component(secs, 'S', out);
        return;
    }
    // The sign is written by hand because the whole seconds may be 0 and cannot carry it:
    // -500000000 ns alone must give "PT-0.5S". For -90.5 s the minutes are -1 and the rest -30.5,
    // hence "PT-1M-30.5S".
    if (secs < 0 || nanos < 0) out.push_back('-');
    append_i128(secs < 0 ? -secs : secs, out);
    out.push_back('.');
    append_fraction(static_cast<std::uint32_t>(nanos < 0 ? -nanos : nanos), out);
    out.push_back('S');
}

void append_debug(const CypherDate& v, std::string& out) {
    out += "CypherDate(";
    append_text(v, out);
    out.push_back(')');
}

void append_debug(const CypherLocalTime& v, std::string& out) {
    out += "CypherLocalTime(";
    append_debug_time(v, out);
    out.push_back(')');
}

void append_debug(const CypherTime& v, std::string& out) {
    out += "CypherTime(";
    append_debug_time(v.time, out);
    // The offset appears as a plain number of seconds, not in the "+01:00" form of the display
    // text.
    fmt::format_to(std::back_inserter(out), ", {})", v.offset_seconds);
}

void append_debug(const CypherLocalDateTime& v, std::string& out) {
    out += "CypherLocalDateTime(";
    append_text(v.date, out);
    out.push_back('T');
    append_debug_time(v.time, out);
    out.push_back(')');
}

void append_debug(const CypherDateTime& v, std::string& out) {
    out += "CypherDateTime(";
    append_text(v.local.date, out);
    out.push_back('T');
    append_debug_time(v.local.time, out);
    fmt::format_to(std::back_inserter(out), ", {}, ", v.offset_seconds);
    if (v.tz_name) {
        out += "Some(";
        // The zone name is quoted through the shared debug helper, unlike in the display text,
        // where it stands between brackets as it is.
        types::append_debug_quote(*v.tz_name, out);
        out.push_back(')');
    } else {
        out += "None";
    }
    out.push_back(')');
}

// Shows the stored fields without carrying nanoseconds into seconds, so two durations with the
// same display text can differ here.
void append_debug(const CypherDuration& v, std::string& out) {
    fmt::format_to(std::back_inserter(out), "CypherDuration {{ months: {}, days: {}, seconds: {}, nanos: {} }}",
                   v.months, v.days, v.seconds, v.nanos);
}

}  // namespace quillmere::temporal
