// DATE: dates of the proleptic Gregorian calendar and Julian day numbers (whole days, each
// taken at noon). Years are as written: -1 is 1 BC and there is no year 0. A date is valid
// when its year is not 0, its month is 1-12 and its day is in the month; every letter that
// pops a date reflects on an invalid one, and so does one whose result does not fit a cell.
// Dates are popped d first, so a date goes on the stack as y m d.
//   A ( y m d n -> y m d )            the date n days later (n may be negative)
//   C ( jd -> y m d )                 the date of a Julian day
//   D ( y1 m1 d1 y2 m2 d2 -> n )      jd(date 1) - jd(date 2)
//   J ( y m d -> jd )                 the Julian day of a date
//   T ( y n -> y m d )                day n of year y, 0 being 1 January; n past the year's end,
//                                     a negative n and year 0 reflect
//   W ( y m d -> n )                  the day of the week, 0 = Monday
//   Y ( y m d -> n )                  the day of the year, 0 = 1 January
#include "DATE.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

// Wide enough for every date whose year fits a cell, counted in days.
using days_t = wide_cell;

struct civil_date {
    days_t year, month, day;  // year as written: no year 0
};

static days_t floor_div(days_t a, days_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
static days_t floor_mod(days_t a, days_t b) { return a - floor_div(a, b) * b; }

// The calendar counts years astronomically (1 BC is year 0); the written year skips 0.
static days_t astronomical(days_t year) { return year < 0 ? year + 1 : year; }
static days_t written(days_t year) { return year <= 0 ? year - 1 : year; }

static bool leap(days_t written_year) {
    const days_t y = astronomical(written_year);
    return floor_mod(y, 4) == 0 && (floor_mod(y, 100) != 0 || floor_mod(y, 400) == 0);
}

static days_t days_in_month(days_t year, days_t month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

static bool valid(const civil_date& d) {
    return d.year != 0 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= days_in_month(d.year, d.month);
}

// The count runs through eras of 400 years (146097 days) of years that start on 1 March, so
// that the leap day ends its year; the first era begins on 1 March of 1 BC, Julian day 1721120.
// (Julian day 0 is 24 November 4714 BC.)
constexpr days_t julian_day_of_era_0 = 1721120;

static days_t julian_day(const civil_date& d) {
    const days_t y = astronomical(d.year) - (d.month <= 2);
    const days_t era = floor_div(y, 400);
    const days_t year_of_era = y - era * 400;
    const days_t month_from_march = (d.month + 9) % 12;
    const days_t day_of_year = (153 * month_from_march + 2) / 5 + d.day - 1;
    const days_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era + julian_day_of_era_0;
}

static civil_date date_of(days_t jd) {
    const days_t days = jd - julian_day_of_era_0;
    const days_t era = floor_div(days, 146097);
    const days_t day_of_era = days - era * 146097;
    const days_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const days_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const days_t month_from_march = (5 * day_of_year + 2) / 153;
    const days_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const days_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const days_t year = year_of_era + era * 400 + (month <= 2);
    return {written(year), month, day};
}

static bool fits(days_t v) { return v >= cell_min && v <= cell_max; }

static civil_date pop_date(ip* p) {
    civil_date d{};
    d.day = ip_pop(p);
    d.month = ip_pop(p);
    d.year = ip_pop(p);
    return d;
}

// Pushes the date, or reflects when its year does not fit a cell.
static void push_date(ip* p, const civil_date& d) {
    if (!fits(d.year)) {
        ip_reverse(p);
        return;
    }
    ip_push(p, static_cast<cell>(d.year));
    ip_push(p, static_cast<cell>(d.month));
    ip_push(p, static_cast<cell>(d.day));
}

static void push_or_reflect(ip* p, bool ok, days_t value) {
    if (ok && fits(value))
        ip_push(p, static_cast<cell>(value));
    else
        ip_reverse(p);
}

static void add_days(ip* p) {
    const cell n = ip_pop(p);
    const civil_date d = pop_date(p);
    if (!valid(d)) {
        ip_reverse(p);
        return;
    }
    push_date(p, date_of(julian_day(d) + n));
}

static void calendar_date(ip* p) { push_date(p, date_of(ip_pop(p))); }

static void days_between(ip* p) {
    const civil_date top = pop_date(p), below = pop_date(p);
    const bool ok = valid(top) && valid(below);
    push_or_reflect(p, ok, ok ? julian_day(below) - julian_day(top) : 0);
}

static void to_julian_day(ip* p) {
    const civil_date d = pop_date(p);
    push_or_reflect(p, valid(d), valid(d) ? julian_day(d) : 0);
}

static void day_of_year_to_date(ip* p) {
    const days_t n = ip_pop(p), year = ip_pop(p);
    if (year == 0 || n < 0 || n >= 365 + leap(year)) {
        ip_reverse(p);
        return;
    }
    push_date(p, date_of(julian_day({year, 1, 1}) + n));
}

static void weekday(ip* p) {
    const civil_date d = pop_date(p);
    push_or_reflect(p, valid(d), valid(d) ? floor_mod(julian_day(d), 7) : 0);
}

static void day_of_year(ip* p) {
    const civil_date d = pop_date(p);
    push_or_reflect(p, valid(d), valid(d) ? julian_day(d) - julian_day({d.year, 1, 1}) : 0);
}

static constexpr fingerprint_letter DATE_table[] = {
    {'A', add_days},
    {'C', calendar_date},
    {'D', days_between},
    {'J', to_julian_day},
    {'T', day_of_year_to_date},
    {'W', weekday},
    {'Y', day_of_year},
    {0, nullptr},
};

void semantics_DATE(ip* p, int flag) { semantics_table(p, flag, DATE_table); }

}  // namespace ZELK_CELL_NAMESPACE
