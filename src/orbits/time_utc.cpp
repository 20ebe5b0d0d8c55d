/*
 * Turns ISO 8601 text into POSIX seconds and back, with the calendar arithmetic in integers.
 * Parse_Utc moves a cursor through fixed-width fields from left to right, checks their ranges, and
 * has Days_From_Civil turn the date into a day count. Format_Utc rounds first, then splits the
 * seconds into day and time of day and runs the same calendar arithmetic backwards. No state
 * outlives a call.
 */
#include "orbits/time_utc.h"

#include <cmath>
#include <cstdio>

namespace gdop::orbits {

// The date must be a valid one, as nothing is tested here. Traced for 1970-01-01: y becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
long long Days_From_Civil(long long y, int m, int d) {
    // H. Hinnant's algorithm: years counted from March, so the leap day is
    // the last day of the year and the month lengths repeat every 5 months.
    y -= m <= 2 ? 1 : 0;
    // Division rounds toward zero, so a negative y is lowered by 399 first to get the floor: y =
    // -1 gives era -1 and yoe 399, which keeps yoe in 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

bool Is_Leap(long long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int Month_Days(long long y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Is_Leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text with fixed-width digit fields.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool At_End() const { return i == s.size(); }
    bool Eat(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // On failure *v is left as it was, but the cursor may already have moved past some digits, so
    // a caller has to give up on the text.
    bool Digits(int n, long long* v) {
        long long r = 0;
        for (int k = 0; k < n; ++k, ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
            r = r * 10 + (s[i] - '0');
        }
        *v = r;
        return true;
    }
    int Count_Digits() const {
        std::size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9')
            ++j;
        return static_cast<int>(j - i);
    }
};

}  // namespace

std::optional<double> Parse_Utc(std::string_view text) {
    Cursor c{text};
    long long y = 0, mo = 1, d = 1, h = 0, mi = 0, s = 0;
    if (!c.Digits(4, &y) || !c.Eat('-')) return std::nullopt;
    // The run of digits is measured without moving the cursor, as its length alone tells the
    // day-of-year form from month and day.
    const int n = c.Count_Digits();
    long long days = 0;
    if (n == 3) {  // day of year
        long long doy = 0;
        c.Digits(3, &doy);
        if (doy < 1 || doy > (Is_Leap(y) ? 366 : 365)) return std::nullopt;
        days = Days_From_Civil(y, 1, 1) + doy - 1;
    } else if (n == 2) {
        c.Digits(2, &mo);
        if (!c.Eat('-') || !c.Digits(2, &d)) return std::nullopt;
        if (mo < 1 || mo > 12 || d < 1 || d > Month_Days(y, static_cast<int>(mo)))
            return std::nullopt;
        days = Days_From_Civil(y, static_cast<int>(mo), static_cast<int>(d));
    } else {
        return std::nullopt;
    }
    // The fraction is kept apart from the whole seconds so that a time
    // with milliseconds rounds once, in the final sum.
    double frac = 0.0;
    if (c.Eat('T') || c.Eat(' ')) {
        if (!c.Digits(2, &h)) return std::nullopt;
        if (c.Eat(':')) {
            if (!c.Digits(2, &mi)) return std::nullopt;
            if (c.Eat(':')) {
                if (!c.Digits(2, &s)) return std::nullopt;
                if (c.Eat('.')) {
                    const int nf = c.Count_Digits();
                    // Eighteen digits stay below 10^18 and fit a long long; nineteen could
                    // overflow it.
                    if (nf == 0 || nf > 18) return std::nullopt;
                    long long f = 0;
                    c.Digits(nf, &f);
                    frac = static_cast<double>(f) / std::pow(10.0, nf);
                }
            }
        }
        // Second 60 is let through for a leap second: 23:59:60 gives 82800 + 3540 + 60 = 86400 s.
        if (h > 23 || mi > 59 || s > 60) return std::nullopt;
        // A zone is looked for only after a time, so a date followed directly by Z fails the end
        // test below.
        if (!c.Eat('Z')) {
            if (c.Eat('+') || c.Eat('-')) {
                long long zh = 0, zm = 0;
                if (!c.Digits(2, &zh) || !c.Eat(':') || !c.Digits(2, &zm) || zh != 0 || zm != 0)
                    return std::nullopt;
            }
        }
    }
    if (!c.At_End()) return std::nullopt;
    const long long whole = days * 86400 + h * 3600 + mi * 60 + s;
    return static_cast<double>(whole) + frac;
}

std::string Format_Utc(double t_utc_s, int digits, bool zone) {
    if (std::isnan(t_utc_s)) return "nan";
    if (std::isinf(t_utc_s)) return t_utc_s > 0 ? "inf" : "-inf";
    if (digits < 0) digits = 0;
    if (digits > 9) digits = 9;
    const double scale = std::pow(10.0, digits);
    double whole = std::floor(t_utc_s);
    // Rounding can carry: 1.9999999 with 6 digits gives fscaled 1000000, equal to scale, so whole
    // becomes 2 and the fraction 0.
    double fscaled = std::round((t_utc_s - whole) * scale);
    if (fscaled >= scale) {
        whole += 1.0;
        fscaled = 0.0;
    }
    // A date for every second of the years Parse_Utc reads (0000 to 9999),
    // so that every time it accepted is written back as one it reads;
    // other times, far beyond the integer range too, as seconds.
    constexpr double kFirst_s = -62167219200.0;  // 0000-01-01T00:00:00
    constexpr double kEnd_s = 253402300800.0;    // 10000-01-01T00:00:00
    if (!(whole >= kFirst_s && whole < kEnd_s)) {
        char big[32];
        std::snprintf(big, sizeof big, "%.17g s", t_utc_s);
        return big;
    }
    const long long secs = static_cast<long long>(whole);
    long long days = secs / 86400;
    long long rem = secs % 86400;
    // The remainder has the sign of secs, so times before 1970 borrow a day: secs = -1 gives day
    // -1 and rem 86399, which is 23:59:59.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Civil from days (Hinnant).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Taking out the leap days leaves years of 365 days. Day 0 has doe 135080, and (135080 - 92 +
    // 3) / 365 gives yoe 369.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d,
                            rem / 3600, rem / 60 % 60, rem % 60);
    std::string out(buf, static_cast<std::size_t>(len));
    if (fscaled > 0.0) {
        // Zero padding keeps the place value: 0.05 with 6 digits is 50000, printed as .050000 and
        // trimmed to .05. The trimming ends because fscaled > 0 leaves a nonzero digit.
        len = std::snprintf(buf, sizeof buf, ".%0*lld", digits, static_cast<long long>(fscaled));
        std::string f(buf, static_cast<std::size_t>(len));
        while (f.back() == '0')
            f.pop_back();
        out += f;
    }
    if (zone) out += 'Z';
    return out;
}

}  // namespace gdop::orbits
