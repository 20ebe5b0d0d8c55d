/*
 * Turns satellite ephemeris text, either a CCSDS OEM message or a fixed CSV table, into segments
 * of UTC-stamped states in metres, and answers queries for the ECEF state or covariance at a time.
 * Text is read line by line; each state is checked against the one before it, and a finished
 * segment is cut at its time gaps before an Ephemeris takes ownership of the pieces. A query picks
 * a segment, interpolates in that segment's own frame and only then rotates to ECEF. Bad input
 * ends in an Input_Error naming the source, usually with its line. The writer turns segments back
 * into an OEM in UTC and kilometres.
 */
#include "orbits/ephemeris.h"

#include <erfa.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "orbits/time_utc.h"

namespace gdop::orbits {

namespace {

namespace fs = std::filesystem;

// Being [[noreturn]], this lets callers dereference an optional right after testing it, and lets
// switch cases end in a call to it without falling into the next case.
[[noreturn]] void Fail(const std::string& source, std::size_t line, const std::string& what) {
    throw Input_Error(source + ":" + std::to_string(line) + ": " + what);
}

// The result is a view into the caller's text, so it lives no longer than that text. The cast to
// unsigned char matters because std::isspace is undefined for negative char values, which bytes
// above 127 can be.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Lines of a text with their numbers; "\r\n" ends a line too.
class Lines {
  public:
    // Only the view is kept, so the text must outlive this object and the lines it hands out.
    explicit Lines(std::string_view text) : text_(text) {}
    bool Next(std::string_view* line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        *line = text_.substr(pos_, stop - pos_);
        // The view returned never includes the line ending, and a blank line comes back as an
        // empty view with Next still true.
        if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
        // At the last line without a newline this puts pos_ one past the size, which the >= test
        // at the top accepts as the end. Text ending in a newline yields no extra empty line.
        pos_ = stop + 1;
        ++number_;
        return true;
    }
    // The number of the line last returned, counted from 1. It keeps that value once Next has
    // returned false, so errors found at the end of the text point at the last line; it is 0 for
    // empty text.
    std::size_t number() const { return number_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// The whole field must be one number: "12x" leaves characters unread and gives nullopt, as do an
// empty field and a value out of double's range. std::from_chars ignores the locale but takes no
// leading '+', hence the strip. It does accept "nan" and "inf", so callers must test for finite
// values themselves.
std::optional<double> Number(std::string_view s) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Makes file content fit for an error message: at most 60 bytes of it are shown, and unprintable
// bytes become '?', so a binary file cannot garble the output.
std::string Quote(std::string_view s) {
    constexpr std::size_t kShown = 60;
    std::string q = "'" + std::string(s.substr(0, kShown)) + (s.size() > kShown ? "...'" : "'");
    for (char& c : q)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return q;
}

// Splits a line at runs of blanks (OEM data) or at commas (CSV).
std::size_t Split(std::string_view line, char sep, std::string_view* fields, std::size_t max) {
    // The fields are views into the line. The count is the result, or max + 1 when there are more
    // than max fields; the test against max comes before each store, so the array needs only max
    // entries. With blanks as separator, leading and repeated blanks make no fields. With a comma,
    // empty fields count: "a,,b" gives three, and an empty line gives one.
    std::size_t n = 0, i = 0;
    if (sep == ' ') {
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            if (i == line.size()) break;
            std::size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])))
                ++j;
            if (n == max) return max + 1;
            fields[n++] = line.substr(i, j - i);
            i = j;
        }
        return n;
    }
    while (true) {
        const std::size_t j = line.find(sep, i);
        if (n == max) return max + 1;
        fields[n++] = line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (j == std::string_view::npos) return n;
        i = j + 1;
    }
}

// Seconds to subtract from a time of the given scale to get UTC.
enum class Time_System { kUtc, kTai, kTt, kGps };

// Goes through TAI, using the fixed offsets TT = TAI + 32.184 s and TAI = GPS + 19 s, then
// subtracts the leap seconds of the date. In 2020, with TAI - UTC = 37 s, a GPS time t becomes t +
// 19 - 37 = t - 18. The result is NaN when ERFA rejects the date, so callers must test it.
double To_Utc(Time_System ts, double t_s) {
    if (ts == Time_System::kUtc) return t_s;
    const double tai = ts == Time_System::kTai  ? t_s
                       : ts == Time_System::kTt ? t_s - 32.184
                                                : t_s + 19.0;
    // TAI-UTC at the date; the second evaluation settles a time within
    // seconds of a leap.
    double utc = tai;
    // The table is looked up by UTC date, but the first pass has only TAI to go by. For TAI
    // 2017-01-01 00:00:10 it finds 37 s and gets 23:59:33 on the day before; the second pass looks
    // up that day, finds 36 s and gives the right 23:59:34.
    for (int k = 0; k < 2; ++k) {
        // floor, unlike a plain cast, rounds times before 1970 down to the start of their day, so
        // the day fraction passed on stays within 0 to 1.
        const long long days = static_cast<long long>(std::floor(utc / 86400.0));
        int iy = 0, im = 0, id = 0;
        double fd = 0.0, dat = 0.0;
        // 2440587.5 is the Julian date of 1970-01-01 00:00, the origin of the day count. A
        // positive status from eraDat is only a warning about a dubious year and is accepted; a
        // negative one is an error.
        if (eraJd2cal(2440587.5, static_cast<double>(days), &iy, &im, &id, &fd) != 0 ||
            eraDat(iy, im, id, (utc - static_cast<double>(days) * 86400.0) / 86400.0, &dat) < 0)
            return std::nan("");
        utc = tai - dat;
    }
    return utc;
}

// Splits samples into runs without gaps (kGapFactor times the median step).
std::vector<Segment> Split_Gaps(Segment seg) {
    // Needs at least two samples: with fewer there is no step to take a median of, and with none
    // the size of the step array would wrap around. Both readers check this first. The result can
    // be empty, which the Ephemeris constructor refuses.
    std::vector<Segment> out;
    const std::vector<Sample>& s = seg.samples;
    std::vector<double> steps(s.size() - 1);
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        steps[i] = s[i + 1].t_s - s[i].t_s;
    std::vector<double> sorted = steps;
    // nth_element reorders its range, so it works on a copy; steps must stay in time order for the
    // cut below. For an even number of steps this takes the upper of the two middle ones. The
    // median keeps a few long gaps from raising the limit.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double limit = kGapFactor * sorted[sorted.size() / 2];
    std::size_t begin = 0;
    // i runs one past the last step so that the final run is closed as well. With steps 60, 60,
    // 600, 60 the median is 60; if 600 is over the limit, the cut at i = 2 gives samples 0 to 2,
    // and the end at i = 4 gives samples 3 and 4.
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        if (i < steps.size() && steps[i] <= limit) continue;
        Segment part;
        part.object_name = seg.object_name;
        part.object_id = seg.object_id;
        part.frame = seg.frame;
        part.method = seg.method;
        part.degree = seg.degree;
        part.samples.assign(s.begin() + static_cast<std::ptrdiff_t>(begin),
                            s.begin() + static_cast<std::ptrdiff_t>(i + 1));
        // The usable span is clipped to the run, so no piece claims to cover a gap. A run wholly
        // outside the usable span ends up with start after stop and is dropped below.
        part.start_s = std::max(seg.start_s, part.samples.front().t_s);
        part.stop_s = std::min(seg.stop_s, part.samples.back().t_s);
        // A lone state between two gaps cannot be interpolated: a gap too.
        if (part.samples.size() >= 2 && part.start_s <= part.stop_s) out.push_back(std::move(part));
        begin = i + 1;
    }
    return out;
}

// Refuses a time whose seconds field is 60: a leap second (UTC
// 2016-12-31T23:59:60), which the POSIX count of these times has no
// instant for. Read as the next day's first second it would collide with
// that second's state, or stand a second off; refused, naming it.
void Refuse_Leap_Second(const std::string& source, std::size_t line, std::string_view text) {
    // Works from the 'T' or blank between date and time: in "2016-12-31T23:59:60" that is index
    // 10, the colons are at 13 and 16 and the seconds at 17. Text of another shape passes
    // unremarked, since its syntax is Parse_Utc's concern and the callers run that first.
    const std::string_view t = Trim(text);
    const std::size_t at = t.find_first_of("T ");
    if (at == std::string_view::npos || t.size() < at + 9 || t[at + 3] != ':' || t[at + 6] != ':' ||
        t.substr(at + 7, 2) != "60")
        return;
    Fail(source, line,
         "epoch " + std::string(t) +
             " is a leap second: times here count 86400 s to every UTC day, so it has no "
             "instant of its own; leave that state out, or give the ephemeris in TAI, TT or GPS "
             "time");
}

// Checks one sample's time against the previous one and its values.
void Check_Sample(const std::string& source, std::size_t line, const Segment& seg,
                  const Sample& s) {
    // Must come first: To_Utc reports failure as NaN, and NaN would slip through both the
    // duplicate and the order test below because its comparisons are false.
    if (!std::isfinite(s.t_s)) Fail(source, line, "time outside the leap-second table");
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(s.pos_m[k]) || !std::isfinite(s.vel_mps[k]))
            Fail(source, line, "state is not finite");
    // The sample must not have been appended yet, as back() is taken for its predecessor. Strictly
    // increasing times are what later lets Split_Gaps work with positive steps and the time arrays
    // be searched. Only samples of the same segment are compared.
    if (!seg.samples.empty()) {
        const double prev = seg.samples.back().t_s;
        if (s.t_s == prev) Fail(source, line, "duplicate epoch " + Format_Utc(s.t_s));
        if (s.t_s < prev)
            Fail(source, line,
                 "epoch " + Format_Utc(s.t_s) + " is before the previous " + Format_Utc(prev) +
                     " (times must increase)");
    }
}

void Check_Count(const std::string& source, std::size_t line, std::size_t count) {
    // count is the number of states already stored, so exactly kMaxSamples are accepted and the
    // next one is refused.
    if (count >= kMaxSamples)
        Fail(source, line, "more than " + std::to_string(kMaxSamples) + " states");
}

// ------------------------------------------------------------------ OEM

struct Oem_Reader {
    Oem_Reader(const std::string& src, std::string_view text) : source(src), lines(text) {}
    // A reference, not a copy: the string given to the constructor must outlive the reader.
    const std::string& source;
    Lines lines;
    std::vector<Segment> segments;
    // States read over all segments of the file, so that splitting a file into many segments does
    // not get round the limit.
    std::size_t total = 0;

    enum class State { kHeader, kMeta, kData, kCovariance };

    Time_System time_system = Time_System::kUtc;
    // Kept as written, on the clock of TIME_SYSTEM and not yet in UTC, because that key may come
    // after the times. End_Meta converts them once the whole block is known.
    std::optional<double> start, stop, useable_start, useable_stop;
    std::optional<std::string> interpolation;
    std::optional<int> degree;
    bool have_frame = false, have_center = false, have_time_system = false;
    // Line of the current META_START, named in errors that concern the block's times together
    // rather than one key.
    std::size_t meta_line = 0;
    // The segment being filled: Meta and End_Meta set its description, Data appends states, and
    // End_Segment moves it out and starts afresh.
    Segment seg;
    // One list for the whole file, not one per segment. Its epochs must increase throughout,
    // because Covariance_At searches it by bisection.
    std::vector<Covariance_Block> covariances;
    // The covariance being read: its block, values so far, rows so far.
    Covariance_Block cov;
    double cov_values[21] = {};
    int cov_count = 0, cov_rows = 0;
    bool cov_open = false;

    // Returns the time on the file's own clock; the caller must still apply To_Utc. The
    // leap-second check follows the parse, so malformed text gets the plainer message.
    double Time(std::string_view v, std::size_t line, std::string_view key) {
        const std::optional<double> t = Parse_Utc(Trim(v));
        if (!t) Fail(source, line, std::string(key) + ": not a time: " + Quote(v));
        Refuse_Leap_Second(source, line, v);
        return *t;
    }

    // Keys may come in any order, and a repeated key overwrites the earlier value. Nothing here
    // compares one key with another; that waits for End_Meta.
    void Meta(std::string_view key, std::string_view value, std::size_t line) {
        const std::string k(key);
        if (k == "OBJECT_NAME") {
            seg.object_name = value;
        } else if (k == "OBJECT_ID") {
            seg.object_id = value;
        } else if (k == "CENTER_NAME") {
            if (Upper(value) != "EARTH")
                Fail(source, line, "CENTER_NAME " + Quote(value) + ": only EARTH is supported");
            have_center = true;
        } else if (k == "REF_FRAME") {
            const std::optional<Frame> f = Frame_From_Name(value);
            if (!f)
                Fail(source, line,
                     "REF_FRAME " + Quote(value) +
                         ": unknown frame (ITRF, ITRF-93..ITRF2020, GCRF, EME2000, TEME)");
            seg.frame = *f;
            have_frame = true;
        } else if (k == "REF_FRAME_EPOCH") {
            // Only meaningful for frames of date, which are not supported.
        } else if (k == "TIME_SYSTEM") {
            const std::string u = Upper(value);
            if (u == "UTC")
                time_system = Time_System::kUtc;
            else if (u == "TAI")
                time_system = Time_System::kTai;
            else if (u == "TT")
                time_system = Time_System::kTt;
            else if (u == "GPS")
                time_system = Time_System::kGps;
            else
                Fail(source, line, "TIME_SYSTEM " + Quote(value) + ": UTC, TAI, TT or GPS");
            have_time_system = true;
        } else if (k == "START_TIME") {
            start = Time(value, line, k);
        } else if (k == "STOP_TIME") {
            stop = Time(value, line, k);
        } else if (k == "USEABLE_START_TIME") {
            useable_start = Time(value, line, k);
        } else if (k == "USEABLE_STOP_TIME") {
            useable_stop = Time(value, line, k);
        } else if (k == "INTERPOLATION") {
            interpolation = Upper(value);
        } else if (k == "INTERPOLATION_DEGREE") {
            const std::optional<double> d = Number(value);
            // NaN fails the first test because it does not equal itself, and infinity fails the
            // upper bound, so the cast to int below sees only whole numbers from 1 to 31.
            if (!d || *d != std::floor(*d) || *d < 1 || *d > 31)
                Fail(source, line, "INTERPOLATION_DEGREE " + Quote(value) + ": an integer 1..31");
            degree = static_cast<int>(*d);
        } else {
            Fail(source, line, "unknown metadata key " + Quote(key));
        }
    }

    // Runs at META_STOP, before any state is read, since Data relies on the time system and on the
    // converted limits set here.
    void End_Meta(std::size_t line) {
        if (!have_center) Fail(source, line, "segment without CENTER_NAME");
        if (!have_frame) Fail(source, line, "segment without REF_FRAME");
        if (!have_time_system) Fail(source, line, "segment without TIME_SYSTEM");
        if (!start || !stop) Fail(source, line, "segment without START_TIME and STOP_TIME");
        if (interpolation) {
            // LINEAR is Lagrange of degree 1, and an INTERPOLATION_DEGREE given beside it has no
            // effect.
            if (*interpolation == "LINEAR") {
                seg.method = Method::kLagrange;
                seg.degree = 1;
            } else if (*interpolation == "LAGRANGE" || *interpolation == "HERMITE") {
                if (!degree) Fail(source, line, "INTERPOLATION without INTERPOLATION_DEGREE");
                seg.method = *interpolation == "LAGRANGE" ? Method::kLagrange : Method::kHermite;
                seg.degree = *degree;
            } else {
                Fail(source, line,
                     "INTERPOLATION " + Quote(*interpolation) + ": LAGRANGE, HERMITE or LINEAR");
            }
        } else {
            // Without INTERPOLATION the method is Hermite, of the degree given or else 7, the same
            // default Parse_Csv uses.
            seg.method = Method::kHermite;
            seg.degree = degree.value_or(7);
        }
        // The segment answers queries only within the usable span, which defaults to START..STOP.
        // States outside it but inside START..STOP are still kept, so that interpolation near the
        // edges of the usable span has samples on both sides.
        seg.start_s = To_Utc(time_system, useable_start.value_or(*start));
        seg.stop_s = To_Utc(time_system, useable_stop.value_or(*stop));
        const double s0 = To_Utc(time_system, *start), s1 = To_Utc(time_system, *stop);
        // Written as a negation so that a NaN from To_Utc, which makes every comparison false, is
        // refused too. The next test does the same for the usable span.
        if (!(s0 <= s1)) Fail(source, meta_line, "STOP_TIME before START_TIME");
        if (!(seg.start_s <= seg.stop_s) || seg.start_s < s0 || seg.stop_s > s1)
            Fail(source, meta_line, "USEABLE_START_TIME..USEABLE_STOP_TIME not inside START..STOP");
        start_utc = s0;
        stop_utc = s1;
    }
    // The segment's START_TIME and STOP_TIME in UTC, set by End_Meta and used by Data to bound the
    // state epochs.
    double start_utc = 0.0, stop_utc = 0.0;

    void Data(std::string_view line_text, std::size_t line) {
        std::string_view f[11];
        // Split gives 11 for a line with more than 10 fields, so such a line fails the count below
        // like a short one.
        const std::size_t n = Split(line_text, ' ', f, 10);
        if (n != 7 && n != 10)
            Fail(source, line, "a state line is a time and 6 (or 9) numbers: " + Quote(line_text));
        Sample s;
        const std::optional<double> t = Parse_Utc(f[0]);
        if (!t) Fail(source, line, "not a time: " + Quote(f[0]));
        Refuse_Leap_Second(source, line, f[0]);
        s.t_s = To_Utc(time_system, *t);
        for (std::size_t k = 1; k < n; ++k) {
            const std::optional<double> v = Number(f[k]);
            if (!v) Fail(source, line, "not a number: " + Quote(f[k]));
            // Fields 1 to 3 are km and 4 to 6 km/s, scaled to m and m/s. Fields 7 to 9, the
            // optional accelerations, are checked and then dropped.
            if (k <= 3)
                s.pos_m[k - 1] = *v * 1000.0;
            else if (k <= 6)
                s.vel_mps[k - 4] = *v * 1000.0;
            else if (!std::isfinite(*v))
                Fail(source, line, "acceleration is not finite");
        }
        // This has to precede the range test: a NaN epoch would pass both comparisons there.
        Check_Sample(source, line, seg, s);
        if (s.t_s < start_utc || s.t_s > stop_utc)
            Fail(source, line, "epoch " + Format_Utc(s.t_s) + " outside START_TIME..STOP_TIME");
        Check_Count(source, line, total++);
        seg.samples.push_back(s);
    }

    // One line of a covariance section: EPOCH opens a block (closing the
    // previous), COV_REF_FRAME names its axes, a row adds its values.
    void Covariance_Line(std::string_view key, std::string_view value, std::string_view line,
                         std::size_t ln, bool has_eq) {
        if (has_eq && key == "EPOCH") {
            // The previous block is closed before cov is overwritten, because this is where its
            // value count and validity are checked and where it is stored.
            End_Covariance(ln);
            cov = Covariance_Block{};
            cov.t_utc_s = To_Utc(time_system, Time(value, ln, key));
            if (!std::isfinite(cov.t_utc_s))
                Fail(source, ln, "EPOCH outside the leap-second table");
            // The comparison also holds across sections and segments, as covariances spans the
            // file. An equal epoch is refused as well.
            if (!covariances.empty() && !(cov.t_utc_s > covariances.back().t_utc_s))
                Fail(source, ln,
                     "covariance EPOCH " + Format_Utc(cov.t_utc_s) + " is not after the previous " +
                         Format_Utc(covariances.back().t_utc_s) + " (epochs must increase)");
            // The segment's frame applies unless a COV_REF_FRAME line follows.
            cov.frame = seg.frame;
            cov.line = ln;
            cov_open = true;
            cov_count = cov_rows = 0;
            return;
        }
        if (!cov_open) Fail(source, ln, "a covariance starts with EPOCH, not " + Quote(line));
        if (has_eq && key == "COV_REF_FRAME") {
            // The axes must be known before the first row, so one block cannot mix rows given on
            // different axes.
            if (cov_count > 0) Fail(source, ln, "COV_REF_FRAME after the covariance's values");
            const std::string u = Upper(value);
            // Three names for the same radial, along-track and cross-track axes. cov.frame keeps
            // its value here but goes unused, since Covariance_At tests rtn first.
            if (u == "RTN" || u == "RSW" || u == "RIC") {
                cov.rtn = true;
            } else if (const std::optional<Frame> f = Frame_From_Name(value)) {
                cov.frame = *f;
            } else {
                Fail(source, ln,
                     "COV_REF_FRAME " + Quote(value) +
                         ": unknown frame (RTN, RSW, RIC, ITRF, ITRF-93..ITRF2020, GCRF, EME2000, "
                         "TEME)");
            }
            return;
        }
        if (has_eq) Fail(source, ln, "unknown covariance key " + Quote(key));
        std::string_view f[7];
        const std::size_t n = Split(line, ' ', f, 6);
        // Row k of the lower triangle holds k values: 1, 2, ... 6, together 21. Checking each
        // row's length, and refusing a seventh row, keeps cov_count within cov_values.
        const int want = cov_rows + 1;
        if (cov_rows == 6 || n != static_cast<std::size_t>(want))
            Fail(source, ln,
                 cov_rows == 6 ? "more than 21 covariance values (6 rows of 1..6)"
                               : "covariance row " + std::to_string(want) + " has " +
                                     std::to_string(std::min<std::size_t>(n, 7)) + " values, " +
                                     std::to_string(want) +
                                     " expected (21 lower-triangular values in 6 rows)");
        for (std::size_t k = 0; k < n; ++k) {
            const std::optional<double> v = Number(f[k]);
            if (!v) Fail(source, ln, "not a number: " + Quote(f[k]));
            cov_values[cov_count++] = *v;
        }
        ++cov_rows;
    }

    // Closes the open covariance block at line ln (the next EPOCH or
    // COVARIANCE_STOP): all 21 values, and a covariance.
    void End_Covariance(std::size_t ln) {
        // With no block open there is nothing to close. That is the case at the first EPOCH of a
        // section and for a section with no blocks at all.
        if (!cov_open) return;
        if (cov_count != 21)
            Fail(source, ln,
                 "the covariance of line " + std::to_string(cov.line) + " has " +
                     std::to_string(cov_count) + " values, 21 expected");
        cov.c = Lower_Triangle(cov_values, 1e6);
        // Checked at load time, so a bad matrix is reported with the line of its EPOCH instead of
        // surfacing in a later query.
        const std::string problem = Covariance_Problem(cov.c);
        if (!problem.empty())
            Fail(source, cov.line,
                 "the covariance at " + Format_Utc(cov.t_utc_s) + " is refused: " + problem);
        covariances.push_back(cov);
        cov_open = false;
    }

    void End_Segment(std::size_t line) {
        // Split_Gaps needs at least one step, so this test must stay ahead of it. It counts the
        // states before splitting; runs of a single state are dropped there.
        if (seg.samples.size() < 2) Fail(source, line, "a segment needs at least 2 states");
        for (Segment& part : Split_Gaps(std::move(seg)))
            segments.push_back(std::move(part));
        // Gives the moved-from segment a defined state again and clears the names and frame, which
        // Reset_Meta does not touch.
        seg = Segment{};
    }

    // Clears what the last block set, so that a key missing from the next one is noticed instead
    // of being inherited.
    void Reset_Meta(std::size_t line) {
        time_system = Time_System::kUtc;
        start.reset();
        stop.reset();
        useable_start.reset();
        useable_stop.reset();
        interpolation.reset();
        degree.reset();
        have_frame = have_center = have_time_system = false;
        meta_line = line;
    }

    // A state machine over the lines: header, then for each segment a metadata block followed by
    // states, with covariance sections between or after them. A segment has no end mark; the next
    // META_START or the end of the text closes it. Call it once per reader, as it uses up the
    // lines and moves the results out.
    Ephemeris Run(const Earth_Orientation& eop) {
        State state = State::kHeader;
        bool have_version = false;
        std::string_view raw;
        while (lines.Next(&raw)) {
            const std::size_t ln = lines.number();
            const std::string_view line = Trim(raw);
            // rfind with position 0 is a test for a prefix. Blank lines and comments are skipped
            // in every state, even ahead of the version line, but still count in the line numbers.
            if (line.empty() || line.rfind("COMMENT", 0) == 0) continue;
            const std::size_t eq = line.find('=');
            // A line without '=' becomes the key as a whole, with an empty value. Only the first
            // '=' splits, so a value may contain others.
            const std::string_view key =
                eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
            if (!have_version) {
                if (key != "CCSDS_OEM_VERS")
                    Fail(source, ln, "not an OEM: no CCSDS_OEM_VERS first");
                if (value != "2.0" && value != "3.0" && value != "2" && value != "3")
                    Fail(source, ln,
                         "CCSDS_OEM_VERS " + Quote(value) + ": versions 2.0 and 3.0 are read");
                have_version = true;
                continue;
            }
            // Handled ahead of the switch because it is legal both after the header and after
            // states, where it also ends the running segment.
            if (line == "META_START") {
                if (state == State::kMeta || state == State::kCovariance)
                    Fail(source, ln, "META_START inside a block");
                if (state == State::kData) End_Segment(ln);
                Reset_Meta(ln);
                state = State::kMeta;
                continue;
            }
            switch (state) {
                case State::kHeader:
                    if (key == "CREATION_DATE" || key == "ORIGINATOR" || key == "MESSAGE_ID" ||
                        key == "CLASSIFICATION")
                        continue;
                    // Fail does not return, so control cannot run on into the metadata case.
                    Fail(source, ln, "unknown header key " + Quote(key) + " (META_START expected)");
                case State::kMeta:
                    if (line == "META_STOP") {
                        End_Meta(ln);
                        state = State::kData;
                        continue;
                    }
                    if (eq == std::string_view::npos)
                        Fail(source, ln, "metadata line without '=': " + Quote(line));
                    Meta(key, value, ln);
                    continue;
                case State::kData:
                    if (line == "COVARIANCE_START") {
                        state = State::kCovariance;
                        continue;
                    }
                    Data(line, ln);
                    continue;
                case State::kCovariance:
                    if (line == "COVARIANCE_STOP") {
                        End_Covariance(ln);
                        // Back to reading states of the same segment: a covariance section does
                        // not end it.
                        state = State::kData;
                        continue;
                    }
                    Covariance_Line(key, value, line, ln, eq != std::string_view::npos);
                    continue;
            }
        }
        const std::size_t end = lines.number();
        if (!have_version) Fail(source, end, "empty file, not an OEM");
        if (state == State::kMeta) Fail(source, end, "META_START without META_STOP");
        if (state == State::kCovariance)
            Fail(source, end, "COVARIANCE_START without COVARIANCE_STOP");
        if (state == State::kHeader) Fail(source, end, "no segment (META_START) in the file");
        // The last segment has no META_START after it to close it. By now the state can only be
        // kData, as the other three were refused above.
        End_Segment(end);
        return Ephemeris(source, std::move(segments), eop, std::move(covariances));
    }
};

// ------------------------------------------------------------------ CSV

constexpr std::string_view kCsvHeader = "time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps";

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale. That text takes at most 24 characters, so 32 are enough.
std::string Decimal(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? end : buf);
}

std::string Read_Text(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw Input_Error(path + ": cannot read: " + ec.message());
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxFileBytes)
        throw Input_Error(path + ": " + std::to_string(size) + " bytes, more than the " +
                          std::to_string(kMaxFileBytes >> 20) + " MiB an ephemeris may have");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Input_Error(path + ": cannot open");
    std::string text(static_cast<std::size_t>(size), '\0');
    f.read(text.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken; the text is cut to the bytes that were
    // read. Such a short read sets the fail and eof bits but not bad, so it is not an error here.
    text.resize(static_cast<std::size_t>(f.gcount()));
    if (f.bad()) throw Input_Error(path + ": read error");
    return text;
}

}  // namespace

// -------------------------------------------------------------- Ephemeris

Ephemeris::Ephemeris(std::string source, std::vector<Segment> segments, Earth_Orientation eop,
                     std::vector<Covariance_Block> covariances)
    : source_(std::move(source)),
      segments_(std::move(segments)),
      eop_(eop),
      covariances_(std::move(covariances)) {
    // Tests the member, because the parameter has been moved from. Queries call front() on the
    // list, so it must not be empty.
    if (segments_.empty()) throw Input_Error(source_ + ": no states");
    for (const Segment& s : segments_) {
        if (s.samples.empty()) throw Input_Error(source_ + ": a segment without states");
        // times_ runs parallel to segments_: entry k holds the sample times of segment k in one
        // contiguous array, the form in which State_At hands them to Window_Start.
        std::vector<double> t(s.samples.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = s.samples[i].t_s;
        times_.push_back(std::move(t));
    }
}

// Takes the minimum and maximum over all segments, since nothing forces an OEM's segments into
// time order. The span may contain gaps in which State_At still throws.
std::array<double, 2> Ephemeris::Span_Utc_s() const {
    double a = segments_.front().start_s, b = segments_.front().stop_s;
    for (const Segment& s : segments_) {
        a = std::min(a, s.start_s);
        b = std::max(b, s.stop_s);
    }
    return {a, b};
}

State Ephemeris::State_At(double t_utc_s) const {
    const Segment* seg = nullptr;
    std::size_t index = 0;
    // Searches from the last segment to the first, so where segments overlap or share an end point
    // the later one in the file wins. If one ends at 100 s and the next starts at 100 s, t = 100
    // uses the second. Both ends of a segment are included.
    for (std::size_t k = segments_.size(); k-- > 0;) {
        if (t_utc_s >= segments_[k].start_s && t_utc_s <= segments_[k].stop_s) {
            seg = &segments_[k];
            index = k;
            break;
        }
    }
    if (seg == nullptr) {
        const std::array<double, 2> span = Span_Utc_s();
        std::string why;
        // The negated form sends a NaN time to this branch instead of reporting it as lying in a
        // gap.
        if (!(t_utc_s >= span[0] && t_utc_s <= span[1])) {
            why = "outside the ephemeris, which covers " + Format_Utc(span[0]) + " to " +
                  Format_Utc(span[1]);
        } else {
            // The gap: the latest end before t and the earliest start after it.
            double before = span[0], after = span[1];
            for (const Segment& s : segments_) {
                if (s.stop_s < t_utc_s) before = std::max(before, s.stop_s);
                if (s.start_s > t_utc_s) after = std::min(after, s.start_s);
            }
            why =
                "in a gap of the ephemeris from " + Format_Utc(before) + " to " + Format_Utc(after);
        }
        throw Input_Error(source_ + ": no state at " + Format_Utc(t_utc_s) + ": " + why);
    }
    const std::vector<double>& t = times_[index];
    // A segment with fewer samples than its method and degree call for is interpolated from all it
    // has.
    const std::size_t count = std::min<std::size_t>(
        t.size(), static_cast<std::size_t>(Samples_For(seg->method, seg->degree)));
    const std::size_t first = Window_Start(t.data(), t.size(), count, t_utc_s);
    State out;
    Interpolate(seg->method, seg->samples.data() + first, static_cast<int>(count), t_utc_s,
                out.pos_m, out.vel_mps);
    try {
        // Rotates in place, after interpolation, because the samples are given in the segment's
        // frame.
        To_Ecef(seg->frame, t_utc_s, eop_, out.pos_m, out.vel_mps);
    } catch (const std::runtime_error& e) {
        // Rethrown with the source and the time, which the frame code does not have.
        throw Input_Error(source_ + ": no state at " + Format_Utc(t_utc_s) + ": " + e.what());
    }
    // Finite samples can still overflow a polynomial (states of 1e300 m).
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(out.pos_m[k]) || !std::isfinite(out.vel_mps[k]))
            throw Input_Error(source_ + ": no state at " + Format_Utc(t_utc_s) +
                              ": the interpolated state is not finite");
    return out;
}

// The block in force is the latest one at or before the time; blocks are held, not interpolated.
// With epochs 100 and 200, t = 150 uses the first, t = 200 the second, and t = 50 throws. nullopt
// means only that the ephemeris has no covariances at all.
std::optional<Matrix6> Ephemeris::Covariance_At(double t_utc_s) const {
    if (covariances_.empty()) return std::nullopt;
    // upper_bound finds the first block strictly later than t, so a block whose epoch equals t is
    // the one just before it and counts as in force.
    const auto after =
        std::upper_bound(covariances_.begin(), covariances_.end(), t_utc_s,
                         [](double t, const Covariance_Block& b) { return t < b.t_utc_s; });
    if (after == covariances_.begin())
        throw Input_Error(source_ + ": no covariance in force at " + Format_Utc(t_utc_s) +
                          ": the first (line " + std::to_string(covariances_.front().line) +
                          ") is at " + Format_Utc(covariances_.front().t_utc_s));
    const Covariance_Block& b = *(after - 1);
    if (b.rtn) {
        // The axes come from the state at the queried time, not at the block's epoch, so the
        // covariance turns with the satellite along its orbit. It also means that State_At's
        // errors, for a time in a gap or outside the span, come through here.
        const State s = State_At(t_utc_s);
        return Rtn_To_Ecef(b.c, Rtn_Axes(s.pos_m, s.vel_mps));
    }
    try {
        return Frame_To_Ecef(b.c, b.frame, t_utc_s, eop_);
    } catch (const std::runtime_error& e) {
        throw Input_Error(source_ + ": no covariance at " + Format_Utc(t_utc_s) + ": " + e.what());
    }
}

// --------------------------------------------------------------- readers

Ephemeris Parse_Oem(std::string_view text, const std::string& source,
                    const Earth_Orientation& eop) {
    // The reader refers to source and text only while it runs; the Ephemeris returned owns its own
    // copies.
    Oem_Reader r(source, text);
    return r.Run(eop);
}

Ephemeris Parse_Csv(std::string_view text, const std::string& source) {
    Lines lines(text);
    std::string_view raw;
    bool have_header = false;
    Segment seg;
    // The table has no metadata, so its frame, method and degree are fixed here: ECEF, and Hermite
    // of degree 7, which uses the velocities too.
    seg.frame = Frame::kItrf;
    seg.method = Method::kHermite;
    seg.degree = 7;
    while (lines.Next(&raw)) {
        const std::size_t ln = lines.number();
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (!have_header) {
            // The header must match exactly, so a table with other units or another column order
            // is refused instead of being misread.
            if (line != kCsvHeader)
                Fail(source, ln,
                     "the header must be " + std::string(kCsvHeader) + ", not " + Quote(line));
            have_header = true;
            continue;
        }
        std::string_view f[8];
        // Split gives 8 for a line with more than 7 fields, so both too few and too many are
        // refused. An empty field counts as a field and fails later, in Number.
        if (Split(line, ',', f, 7) != 7)
            Fail(source, ln, "a state line has 7 fields: " + Quote(line));
        Sample s;
        const std::optional<double> t = Parse_Utc(Trim(f[0]));
        if (!t) Fail(source, ln, "time_utc: not an ISO 8601 UTC time: " + Quote(f[0]));
        Refuse_Leap_Second(source, ln, f[0]);
        // No To_Utc here: the column is UTC by definition.
        s.t_s = *t;
        static const char* const kNames[6] = {"x_m", "y_m", "z_m", "vx_mps", "vy_mps", "vz_mps"};
        for (int k = 0; k < 6; ++k) {
            const std::optional<double> v = Number(f[k + 1]);
            if (!v) Fail(source, ln, std::string(kNames[k]) + ": not a number: " + Quote(f[k + 1]));
            (k < 3 ? s.pos_m[k] : s.vel_mps[k - 3]) = *v;
        }
        Check_Sample(source, ln, seg, s);
        Check_Count(source, ln, seg.samples.size());
        seg.samples.push_back(s);
    }
    if (!have_header)
        Fail(source, lines.number(), "empty table, no header " + std::string(kCsvHeader));
    // Guards front() and back() below as well as the two-sample minimum of Split_Gaps.
    if (seg.samples.size() < 2) Fail(source, lines.number(), "a table needs at least 2 states");
    seg.start_s = seg.samples.front().t_s;
    seg.stop_s = seg.samples.back().t_s;
    return Ephemeris(source, Split_Gaps(std::move(seg)));
}

// The first line that is neither blank nor a '#' comment decides the format. The chosen parser
// then gets the whole text from its beginning, so its line numbers match the file.
Ephemeris Read_Ephemeris(const std::string& path, const Earth_Orientation& eop) {
    const std::string text = Read_Text(path);
    Lines lines(text);
    std::string_view raw;
    while (lines.Next(&raw)) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.rfind("CCSDS_OEM_VERS", 0) == 0) return Parse_Oem(text, path, eop);
        // An ECEF table needs no Earth orientation: eop does nothing to it.
        if (line.rfind("time_utc", 0) == 0) return Parse_Csv(text, path);
        break;
    }
    throw Input_Error(path + ":" + std::to_string(lines.number()) +
                      ": neither an OEM (CCSDS_OEM_VERS = ...) nor a table (" +
                      std::string(kCsvHeader) + ")");
}

// ---------------------------------------------------------------- writer

void Write_Oem(std::ostream& out, const std::vector<Segment>& segments,
               const std::string& originator) {
    const double now = static_cast<double>(std::time(nullptr));
    out << "CCSDS_OEM_VERS = 2.0\n"
        << "CREATION_DATE = " << Format_Utc(now, 0, false) << "\n"
        << "ORIGINATOR = " << originator << "\n";
    for (const Segment& s : segments) {
        // front() and back() below need at least one sample.
        if (s.samples.empty()) continue;
        // There is no LINEAR case: a segment read as LINEAR is written as LAGRANGE of degree 1,
        // which End_Meta reads back the same way.
        const char* method = s.method == Method::kLagrange ? "LAGRANGE" : "HERMITE";
        out << "\nMETA_START\n"
            << "OBJECT_NAME = " << (s.object_name.empty() ? "UNKNOWN" : s.object_name) << "\n"
            << "OBJECT_ID = " << (s.object_id.empty() ? "UNKNOWN" : s.object_id) << "\n"
            << "CENTER_NAME = EARTH\n"
            << "REF_FRAME = " << Frame_Name(s.frame) << "\n"
            << "TIME_SYSTEM = UTC\n"
            << "START_TIME = " << Format_Utc(s.samples.front().t_s, 6, false) << "\n";
        // The usable span is written only where it is narrower than the samples, since a reader
        // takes START_TIME and STOP_TIME otherwise. These keys bring back the clipping that
        // Split_Gaps kept from the file read.
        if (s.start_s > s.samples.front().t_s)
            out << "USEABLE_START_TIME = " << Format_Utc(s.start_s, 6, false) << "\n";
        if (s.stop_s < s.samples.back().t_s)
            out << "USEABLE_STOP_TIME = " << Format_Utc(s.stop_s, 6, false) << "\n";
        out << "STOP_TIME = " << Format_Utc(s.samples.back().t_s, 6, false) << "\n"
            << "INTERPOLATION = " << method << "\n"
            << "INTERPOLATION_DEGREE = " << s.degree << "\n"
            << "META_STOP\n\n";
        for (const Sample& x : s.samples) {
            out << Format_Utc(x.t_s, 6, false);
            // Back to kilometres and km/s, the units of an OEM; Data multiplies by 1000 again on
            // reading.
            for (int k = 0; k < 3; ++k)
                out << ' ' << Decimal(x.pos_m[k] / 1000.0);
            for (int k = 0; k < 3; ++k)
                out << ' ' << Decimal(x.vel_mps[k] / 1000.0);
            out << '\n';
        }
    }
}

void Write_Oem_File(const std::string& path, const std::vector<Segment>& segments,
                    const std::string& originator) {
    // Writes beside the target and renames at the end, so a failed write leaves an existing file
    // at path as it was. Being in the same directory, the rename does not cross file systems.
    const std::string tmp = path + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw Input_Error(path + ": cannot write");
        Write_Oem(f, segments, originator);
        // Forces buffered data out before the stream is tested; otherwise a full disk might show
        // only in the destructor, which reports nothing. The enclosing block then closes the file
        // ahead of the rename.
        f.flush();
        if (!f) {
            f.close();
            std::remove(tmp.c_str());
            throw Input_Error(path + ": write failed");
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw Input_Error(path + ": cannot write: " + ec.message());
    }
}

}  // namespace gdop::orbits
