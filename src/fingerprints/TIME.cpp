// TIME: the parts of the present date and time. Each letter reads the clock afresh, in local
// time or, after `G`, in UTC (ip::time_utc, the IP's own; loading TIME starts in local time).
//   D day of the month 1-31     F day of the year, 0 = 1 January   G ( -> ) UTC from now on
//   H hour 0-23                 L ( -> ) local time from now on     M minute 0-59
//   O month, 1 = January        S second 0-60                       W weekday, 1 = Sunday
//   Y the year, e.g. 2027
#include "TIME.h"

#include <ctime>

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

static std::tm now(const ip* p) {
    const std::time_t seconds = std::time(nullptr);
    std::tm parts{};
    if (p->time_utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    return parts;
}

static void day_of_month(ip* p) { ip_push(p, now(p).tm_mday); }
static void day_of_year(ip* p) { ip_push(p, now(p).tm_yday); }
static void hour(ip* p) { ip_push(p, now(p).tm_hour); }
static void minute(ip* p) { ip_push(p, now(p).tm_min); }
static void month(ip* p) { ip_push(p, now(p).tm_mon + 1); }
static void second(ip* p) { ip_push(p, now(p).tm_sec); }
static void weekday(ip* p) { ip_push(p, now(p).tm_wday + 1); }
static void year(ip* p) { ip_push(p, cell_add(now(p).tm_year, 1900)); }
static void to_utc(ip* p) { p->time_utc = 1; }
static void to_local(ip* p) { p->time_utc = 0; }

static constexpr fingerprint_letter TIME_table[] = {
    {'D', day_of_month}, {'F', day_of_year}, {'G', to_utc}, {'H', hour},
    {'L', to_local},     {'M', minute},      {'O', month},  {'S', second},
    {'W', weekday},      {'Y', year},        {0, nullptr},
};

void semantics_TIME(ip* p, int flag) {
    if (flag) p->time_utc = 0;
    semantics_table(p, flag, TIME_table);
}

}  // namespace ZELK_CELL_NAMESPACE
