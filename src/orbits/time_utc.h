// time_utc -- UTC times as POSIX seconds, read from and written as ISO 8601.
//
// The library counts time as UTC seconds since 1970-01-01T00:00:00 without
// leap seconds (POSIX time): every UTC day has 86400 s. A leap second
// (23:59:60) reads as the first second of the next day, so an interval that
// spans one is a second short; ephemerides are interpolated in this count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gdop::orbits {

// Parse_Utc -- an ISO 8601 UTC time: "YYYY-MM-DDThh:mm:ss[.f...]" or the
// day-of-year form "YYYY-DDDThh:mm:ss[.f...]", with 'T' or one space
// between date and time, and an optional trailing "Z" or "+00:00". Fields
// may have their minutes and seconds omitted ("2026-01-01T00"), and the
// time may be omitted entirely (midnight).
// Given text; returns the POSIX time, UTC s, or nothing when text is not
// such a time or a field is out of range (month 13, hour 24, second 61).
std::optional<double> Parse_Utc(std::string_view text);

// Format_Utc -- t_utc_s as "YYYY-MM-DDThh:mm:ss[.ffffff]Z": the fraction
// has up to `digits` decimals (0..9), trailing zeros dropped. Times of the
// years 0000 to 9999 (what Parse_Utc reads) only: others are written as
// "<seconds> s", non-finite t_utc_s as "nan" or "inf".
std::string Format_Utc(double t_utc_s, int digits = 6, bool zone = true);

// Days_From_Civil -- days from 1970-01-01 to the given proleptic Gregorian date.
long long Days_From_Civil(long long y, int m, int d);

}  // namespace gdop::orbits
