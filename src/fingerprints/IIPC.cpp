// IIPC: inter-IP communication. Another IP is named by its id; every letter that names one
// works on the top stack of that IP's stack stack, and reflects, popping nothing more, when no
// IP of the run has the id (never had it, or has ended). An IP may name itself.
//   A ( -> id )    the id of the IP whose `t` made this one; the first IP's is its own
//   D ( -> )       sleeps: runs D again every tick, each a tick of its own, until another IP's
//                  G or P has changed this IP's stack since it fell asleep
//   G ( i -> n )   pops the top of IP i's stack (0 when empty) and pushes it here; wakes i
//   I ( -> id )    this IP's id
//   L ( i -> n )   the top of IP i's stack, left there (0 when empty); i sleeps on
//   P ( n i -> )   pushes n onto IP i's stack; wakes i
#include "IIPC.h"

#include "../f98fp.h"
#include "../run_record.h"
#include "../zelk_loop.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// Pops an id and finds the IP of the run that has it; null when there is none. The records of
// the other IPs are brought up to date first.
ip* popped_ip(ip* p) {
    run_record* run = p->run;
    loop_bring_records_up_to_date(p);
    const cell id = ip_pop(p);
    if (run->ips.empty()) return id == p->id ? p : nullptr;
    for (ip* each : run->ips)
        if (each->id == id) return each;
    return nullptr;
}

// Another IP has changed the stack of `target`: if it sleeps, its next D lets it go on.
void wake(ip* target) {
    if (target->iipc_sleep == ip_asleep) target->iipc_sleep = ip_woken;
}

void ancestor(ip* p) { ip_push(p, p->ancestor_id); }

void own_id(ip* p) { ip_push(p, p->id); }

// D stays on its cell by stepping back one delta, so that the coming move brings the IP onto
// it again and the next tick runs D once more. A `k` runs its D's repetitions in one tick, each
// with the IP where the one before left it: only the first steps back.
void sleep_until_changed(ip* p) {
    if (p->iipc_sleep == ip_woken) {
        p->iipc_sleep = ip_awake;
        return;
    }
    if (p->iipc_sleep == ip_asleep && p->x == p->sleep_x && p->y == p->sleep_y) return;
    p->iipc_sleep = ip_asleep;
    p->x = cell_sub(p->x, p->dx);
    p->y = cell_sub(p->y, p->dy);
    p->sleep_x = p->x;
    p->sleep_y = p->y;
}

void take_top(ip* p) {
    ip* target = popped_ip(p);
    if (!target) {
        ip_reverse(p);
        return;
    }
    const cell value = ip_pop(target);
    if (target != p) wake(target);
    ip_push(p, value);
}

void look_at_top(ip* p) {
    ip* target = popped_ip(p);
    if (!target) {
        ip_reverse(p);
        return;
    }
    ip_push(p, ip_stack_peek(target, 0));
}

// A push that passes the memory limit halts the IP whose stack it is; the run then ends with
// this IP, whose tick it is.
void give_top(ip* p) {
    ip* target = popped_ip(p);
    const cell value = ip_pop(p);
    if (!target) {
        ip_reverse(p);
        return;
    }
    ip_push(target, value);
    if (target == p) return;
    wake(target);
    if (p->run->memory.reached) ip_stop_at_memory_limit(p);
}

constexpr fingerprint_letter IIPC_table[] = {
    {'A', ancestor}, {'D', sleep_until_changed}, {'G', take_top},
    {'I', own_id},   {'L', look_at_top},         {'P', give_top},
    {0, nullptr},
};

}  // namespace

void semantics_IIPC(ip* p, int flag) { semantics_table(p, flag, IIPC_table); }

}  // namespace ZELK_CELL_NAMESPACE
