// HRTI: the high-resolution timer. Marks are the IP's own (ip::hrti_mark_us), on the steady
// clock, so that a change to the system's time of day never makes a measured span negative.
//   E ( -> )     erases the IP's mark; without one it does nothing
//   G ( -> g )   the steady clock's resolution in microseconds, at least 1
//   M ( -> )     marks now, replacing any earlier mark
//   S ( -> us )  microseconds since the last whole second of the time of day, 0-999999
//   T ( -> us )  microseconds since the IP's mark, saturating at the largest cell; reflects
//                when there is no mark
#include "HRTI.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "../f98fp.h"
#include "../run_record.h"

inline namespace ZELK_CELL_NAMESPACE {

static std::int64_t steady_now_us(const ip* p) { return p->run->platform.steady_microseconds(); }

static void erase_mark(ip* p) { p->hrti_marked = 0; }

static void granularity(ip* p) {
    timespec resolution{};
    std::int64_t us = 1;
    if (clock_getres(CLOCK_MONOTONIC, &resolution) == 0)
        us = std::max<std::int64_t>(1, (static_cast<std::int64_t>(resolution.tv_sec) * 1000000 +
                                        resolution.tv_nsec / 1000));
    ip_push(p, static_cast<cell>(std::min<std::int64_t>(us, cell_max)));
}

static void mark(ip* p) {
    p->hrti_mark_us = steady_now_us(p);
    p->hrti_marked = 1;
}

static void subsecond(ip* p) {
    const std::int64_t us = p->run->platform.wall_microseconds();
    ip_push(p, static_cast<cell>(((us % 1000000) + 1000000) % 1000000));
}

static void since_mark(ip* p) {
    if (!p->hrti_marked) {
        ip_reverse(p);
        return;
    }
    const std::int64_t span = steady_now_us(p) - p->hrti_mark_us;
    ip_push(p, static_cast<cell>(std::clamp<std::int64_t>(span, 0, cell_max)));
}

static constexpr fingerprint_letter HRTI_table[] = {
    {'E', erase_mark}, {'G', granularity}, {'M', mark},
    {'S', subsecond},  {'T', since_mark},  {0, nullptr},
};

void semantics_HRTI(ip* p, int flag) { semantics_table(p, flag, HRTI_table); }

}  // namespace ZELK_CELL_NAMESPACE
