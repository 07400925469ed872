// Compiling a path for the compiled engine. A path is compiled from an entry, the IP standing on a
// cell with a cardinal delta outside string mode, by following the IP the way the run loop would:
// each move is made cell by cell with the motion code's own steps and rules on a scratch IP,
// checked against ip_move, and every cell it reads is noted. The instructions met on the way become
// operations on the TOSS; direction changes, `#`, `z`, string literals and `'` are resolved
// while compiling and cost nothing at run time, constants are folded, and common pairs are one
// operation (a constant and arithmetic, two constants and `g` or `p`, `g` and arithmetic, `:`
// and a branch, arithmetic with a constant, `:` and a branch). A path ends at a branch (`_`,
// `|`, `w`, `?`), at `@`, before a letter that no fingerprint binds, or where the IP comes back to
// a state it had on the path; its exits lead to the paths of the states they leave the IP in, found
// in the table of entries the first time and linked straight to them from then on.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bf98spc.h"
#include "f98i.h"
#include "f98i_plain.h"
#include "f98ip.h"
#include "flags.h"
#include "zelk_path_engine.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace zelk_path_engine {
namespace {

// ---- limits ------------------------------------------------------------------------------

constexpr int most_steps_per_move = 4096;  // a longer move is left to the general loop
constexpr std::size_t most_ops = 512;
constexpr std::size_t most_instructions = 2048;  // of a path, counting those that make no op
constexpr std::size_t most_literal_cells = 1024;

// What the binary instruction of row `row` of FI_BINARY_INSTRUCTIONS computes, for folding it on
// constants.
cell fold(int row, cell a, cell b) {
    const cell in[2] = {a, b};
    cell out[1];
    plain::table[plain::binary_characters[row]].effect(in, out);
    return out[0];
}

// The room the fast form of `kind` needs on the TOSS: the most that its parts, one after the
// other, push beyond its start. A part that pushes an operand needs the room its instructions
// needed (`operand_rooms`, in the order of the parts; a constant folded from several needs more
// than one cell); a store at constant coordinates, the room of the coordinates' pushes as well
// (`coordinates_room`).
std::uint16_t fused_room(op_kind kind, std::initializer_list<std::uint16_t> operand_rooms,
                         std::uint16_t coordinates_room = 0) {
    const op_shape shape = shape_of(kind);
    const std::uint16_t* operand = operand_rooms.begin();
    int depth = 0, room = 0;
    for (int i = 0; i < shape.count; ++i) {
        const part x = shape.parts[i];
        const int grows = part_pushes(x) - part_pops(x);
        room = std::max(room, depth + (pushes_operand(x) ? *operand++ : std::max(grows, 0)));
        depth += grows;
    }
    if (shape.stores_at_constant) room = std::max(room, depth + coordinates_room);
    return static_cast<std::uint16_t>(room);
}

// The room of two constants pushed one after the other, as the coordinates of `g` or `p`.
std::uint16_t coordinates_room(const op& px, const op& py) {
    return static_cast<std::uint16_t>(std::max<int>(px.room, 1 + py.room));
}

// ---- the walk ----------------------------------------------------------------------------

// The IP's walk through funge-space while compiling, on the engine's scratch IP: the motion
// code's own steps and rules, with every cell read noted.
struct walker {
    engine& e;
    dependencies& deps;
    bool in_absent_block = false;  // the cell fetched last lies in a block that does not exist

    bool advance() {
        ip* s = &e.scratch;
        ip_march(s);
        ++e.work;
        if (!bfspace_inbounds(s->space, s->x, s->y)) {
            if (e.wrap_kills >= kills_before_general) {
                deps.general_block = true;
                return false;
            }
            deps.wrapped = true;
            ip_backtrack(s);
        }
        return !s->stranded;
    }

    cell fetch() {
        const ip* s = &e.scratch;
        keytree* block = bfspace_block(e.space, s->x, s->y);
        in_absent_block = !block;
        if (!block) {
            if (e.absent_kills >= kills_before_general) deps.general_block = true;
            const cell_pair key = pack(s->x >> 4, s->y >> 4);
            if (deps.absent.empty() || deps.absent.back() != key) deps.absent.push_back(key);
            return ' ';
        }
        // A path reads the cells of the block it runs through from the dense array.
        block = bfspace_make_dense(e.space, block);
        if (!block) {  // out of memory: the general loop reads the block as it is
            deps.general_block = true;
            return bfspace_fetch(e.space, s->x, s->y);
        }
        if (!e.general_blocks.empty() && e.general_blocks.count(block)) deps.general_block = true;
        deps.read(block, bfspace_cell_index(s->x, s->y));
        return bfspace_dense_cell(block, bfspace_cell_index(s->x, s->y));
    }

    // Takes the scratch IP on to the last cell along its delta of the block that does not exist
    // where it stands, within the bounds: all of them spaces, passed as one step of the budget.
    // Returns the cells passed.
    int pass_absent_block() {
        ip* s = &e.scratch;
        const bfspace* space = e.space;
        cell k;
        if (s->dx > 0)
            k = std::min<cell>(s->x | 15, space->max_x) - s->x;
        else if (s->dx < 0)
            k = s->x - std::max<cell>(s->x & ~cell{15}, space->min_x);
        else if (s->dy > 0)
            k = std::min<cell>(s->y | 15, space->max_y) - s->y;
        else
            k = s->y - std::max<cell>(s->y & ~cell{15}, space->min_y);
        s->x = cell_add(s->x, cell_mul(k, s->dx));
        s->y = cell_add(s->y, cell_mul(k, s->dy));
        return static_cast<int>(k);
    }

    // The move from the scratch IP's position and delta, as ip_move makes it. False when it is
    // not one for a path: too long, stranded, or through a block left to the general loop.
    bool move(cell& here) {
        int steps = 0;
        if (!advance()) return false;
        here = fetch();
        for (;;) {
            if (++steps > most_steps_per_move) return false;
            ip* s = &e.scratch;
            switch (ip_rule_for(here, s->stringmode, s->space_seen, e.befunge93)) {
                case ip_stops: return !deps.general_block;
                case ip_passes_space:
                    if (in_absent_block) steps += pass_absent_block();
                    if (!advance()) return false;
                    break;
                case ip_skips_section:
                    do {
                        if (++steps > most_steps_per_move || !advance()) return false;
                    } while (fetch() != ';');
                    if (!advance()) return false;
                    break;
            }
            here = fetch();
        }
    }
};

// The instructions of Befunge-93; under -93 every other one does nothing (without -w).
bool is_befunge93_instruction(cell c) { return cell_printable(c) && b93instructions[c - 32]; }

struct builder {
    engine& e;
    path& out;
    dependencies deps;
    std::uint32_t ticks = 0;
    cell x, y;
    int dir;
    // The state before the current instruction's move.
    cell bx = 0, by = 0;
    int bdir = 0;
    std::uint32_t bticks = 0;

    // Takes over what the operation `first` stood for: its start, its room and whether folded.
    static void starts_as(op& o, const op& first, std::uint16_t room) {
        o.room = room;
        o.folded = first.folded;
        o.bx = first.bx;
        o.by = first.by;
        o.bdir = first.bdir;
        o.bticks = first.bticks;
    }

    // Folds a binary operation on two constants: (push, push) or (push, dup) at the end.
    bool fold_constants(op& o, int row) {
        std::vector<op>& ops = out.ops;
        if (ops.size() < 2) return false;
        op& first = ops[ops.size() - 2];
        const op& second = ops.back();
        if (first.kind != k_push || (second.kind != k_push && second.kind != k_dup)) return false;
        const cell b = second.kind == k_push ? second.a : first.a;
        const std::uint16_t second_room = second.kind == k_push ? second.room : 1;
        const op start = first;
        o.kind = k_push;
        o.a = fold(row, first.a, b);
        starts_as(o, start, std::max<std::uint16_t>(start.room, 1 + second_room));
        o.folded = true;
        ops.pop_back();
        ops.back() = o;
        return true;
    }

    // The operation of the current instruction on its own.
    op operation(op_kind kind, cell a, cell b) const {
        op o{};
        o.kind = kind;
        o.dir = static_cast<std::uint8_t>(dir);
        o.ticks = ticks;
        o.a = a;
        o.b = b;
        o.x = x;
        o.y = y;
        o.room = 1;
        o.bdir = static_cast<std::uint8_t>(bdir);
        o.bx = bx;
        o.by = by;
        o.bticks = bticks;
        return o;
    }

    // The operation `n` places before the last one, when it is one of the kind given.
    const op* before(std::size_t n, op_kind kind) const {
        const std::vector<op>& ops = out.ops;
        if (ops.size() <= n || ops[ops.size() - 1 - n].kind != kind) return nullptr;
        return &ops[ops.size() - 1 - n];
    }

    // Puts the fused operation `o` in the place of the last `count` operations.
    void replace_last(std::size_t count, const op& o) {
        out.ops.resize(out.ops.size() - count + 1);
        out.ops.back() = o;
    }

    void emit(op_kind kind, cell a = 0, cell b = 0) {
        op o = operation(kind, a, b);
        if (!fuse(o)) out.ops.push_back(o);
    }

    // Makes `o` one operation with those before it, where a fused form covers them. True when
    // the fused operation has taken their place.
    bool fuse(op& o) {
        switch (o.kind) {
            case k_logical_not: return fold_not(o);
            case k_dup: return fuse_arithmetic_then_dup(o);
            case k_get: return fuse_add_then_get(o) || fuse_constant_coordinates(o);
            case k_put: return fuse_constant_coordinates(o);
            case k_branch: return fuse_branch(o);
            default: {
                if (!in_family(o.kind, k_binary)) return false;
                const int row = o.kind - k_binary;  // of the binary instruction
                return fuse_with_fetched_cell(o, row) || fold_constants(o, row) || fuse_add(o) ||
                       fuse_with_constant(o, row);
            }
        }
    }

    // `!` on a constant: the constant's negation.
    bool fold_not(const op& o) {
        if (!before(0, k_push)) return false;
        op& push = out.ops.back();
        plain::logical_not::effect(&push.a, &push.a);
        push.folded = true;
        push.ticks = o.ticks;
        push.x = o.x;
        push.y = o.y;
        push.dir = o.dir;
        return true;
    }

    // A `g` with constant coordinates, then arithmetic: one operation with the fetched cell as
    // operand b, and with a `:` or `\` before the `g` too.
    bool fuse_with_fetched_cell(op& o, int arithmetic) {
        const op* fetch = before(0, k_get_imm);
        if (!fetch) return false;
        const op get = *fetch;
        o.a = get.a;
        o.b = get.b;
        o.block = get.block;
        o.index = get.index;
        if (const op* dup = before(1, k_dup)) {
            o.kind = family_member(k_dup_cell, arithmetic);
            starts_as(o, *dup, fused_room(o.kind, {get.room}));
            replace_last(2, o);
        } else if (const op* swap = before(1, k_swap)) {
            o.kind = family_member(k_swap_cell, arithmetic);
            starts_as(o, *swap, fused_room(o.kind, {get.room}));
            replace_last(2, o);
        } else {
            o.kind = family_member(k_cell, arithmetic);
            starts_as(o, get, fused_room(o.kind, {get.room}));
            replace_last(1, o);
        }
        return true;
    }

    // `+` after `+`, or after arithmetic with a constant.
    bool fuse_add(op& o) {
        if (o.kind != family_member(k_binary, plain::table['+'].index) || out.ops.empty())
            return false;
        const op first = out.ops.back();
        if (first.kind == o.kind) {
            o.kind = k_add_add;
            starts_as(o, first, fused_room(o.kind, {}));
        } else if (in_family(first.kind, k_imm)) {
            o.kind = family_member(k_imm_add, binary_row(first.kind));
            o.a = first.a;
            starts_as(o, first, fused_room(o.kind, {first.room}));
        } else {
            return false;
        }
        replace_last(1, o);
        return true;
    }

    // A constant, then arithmetic: one operation with the constant as operand b, and with a
    // `g` at constant coordinates or a `:` before the constant too.
    bool fuse_with_constant(op& o, int arithmetic) {
        const op* constant = before(0, k_push);
        if (!constant) return false;
        const op push = *constant;
        o.a = push.a;
        if (const op* fetch = before(1, k_get_imm)) {
            // The cell fetched is the operand a, the constant b.
            const op get = *fetch;
            o.kind = family_member(k_cell_imm, arithmetic);
            o.c = push.a;
            o.a = get.a;
            o.b = get.b;
            o.block = get.block;
            o.index = get.index;
            starts_as(o, get, fused_room(o.kind, {get.room, push.room}));
            replace_last(2, o);
        } else if (const op* dup = before(1, k_dup)) {
            o.kind = family_member(k_dup_imm, arithmetic);
            starts_as(o, *dup, fused_room(o.kind, {push.room}));
            replace_last(2, o);
        } else {
            o.kind = family_member(k_imm, arithmetic);
            starts_as(o, push, fused_room(o.kind, {push.room}));
            replace_last(1, o);
        }
        return true;
    }

    // Arithmetic with a constant, then `:`.
    bool fuse_arithmetic_then_dup(op& o) {
        if (out.ops.empty() || !in_family(out.ops.back().kind, k_imm)) return false;
        const op first = out.ops.back();
        o.kind = family_member(k_imm_dup, binary_row(first.kind));
        o.a = first.a;
        starts_as(o, first, fused_room(o.kind, {first.room}));
        replace_last(1, o);
        return true;
    }

    // `+`, then `g`, where the `+` does not add a constant.
    bool fuse_add_then_get(op& o) {
        if (!before(0, family_member(k_binary, plain::table['+'].index)) || before(1, k_push))
            return false;
        const op first = out.ops.back();
        o.kind = k_add_get;
        starts_as(o, first, fused_room(o.kind, {}));
        replace_last(1, o);
        return true;
    }

    // Two constants, then `g` or `p`: one operation with constant coordinates, and with a
    // constant before a `g`, or a `:` before a `p`, too.
    bool fuse_constant_coordinates(op& o) {
        const op* first = before(1, k_push);
        const op* second = before(0, k_push);
        if (!first || !second) return false;
        const op px = *first, py = *second;
        const bool get = o.kind == k_get;
        o.kind = get ? k_get_imm : k_put_imm;
        const cell pushed[] = {px.a, py.a};
        const fi_coordinates at = fi_get_cell::at(pushed);  // `p`'s coordinates are `g`'s
        o.a = at.x;
        o.b = at.y;
        const std::uint16_t coordinates = coordinates_room(px, py);
        starts_as(o, px,
                  get ? fused_room(o.kind, {coordinates}) : fused_room(o.kind, {}, coordinates));
        o.folded = px.folded || py.folded;
        keytree* block = dense_block_at(o.a, o.b);
        if (block && (get || bfspace_inbounds(e.space, o.a, o.b))) {
            o.block = block;
            o.index = bfspace_cell_index(o.a, o.b);
        }
        if (const op* dup = get ? nullptr : before(2, k_dup)) {
            o.kind = k_dup_put_imm;
            starts_as(o, *dup, fused_room(o.kind, {}, coordinates));
            replace_last(3, o);
        } else if (const op* constant = get ? before(2, k_push) : nullptr) {
            const op push = *constant;
            o.kind = k_push_get_imm;
            o.c = push.a;
            starts_as(o, push, fused_room(o.kind, {push.room, coordinates}));
            replace_last(3, o);
        } else {
            replace_last(2, o);
        }
        return true;
    }

    // `!`, `:` or arithmetic with a constant then `:` (the tail of a loop that counts down,
    // `1-:`), then `_` or `|`.
    bool fuse_branch(op& o) {
        if (out.ops.empty()) return false;
        const op first = out.ops.back();
        if (first.kind == k_logical_not) {
            o.kind = k_not_branch;
        } else if (first.kind == k_dup) {
            o.kind = k_dup_branch;
        } else if (in_family(first.kind, k_imm_dup)) {
            o.kind = family_member(k_imm_dup_branch, binary_row(first.kind));
            o.a = first.a;
            starts_as(o, first, first.room);  // the same parts as the arithmetic and `:`
            replace_last(1, o);
            return true;
        } else {
            return false;
        }
        starts_as(o, first, fused_room(o.kind, {}));
        replace_last(1, o);
        return true;
    }

    // Puts the operation `kind` in the place of the constant pushed just before it, its count:
    // the general loop runs both when the fast form cannot.
    void fuse_count(op_kind kind, cell repeated) {
        const op push = out.ops.back();
        op o = operation(kind, push.a, 0);
        o.c = repeated;
        starts_as(o, push, push.room);
        replace_last(1, o);
    }

    // `{`, `}` or `u` after a constant that is a small count.
    bool stack_stack_operation(cell c) {
        const op* count = before(0, k_push);
        if (!count || cell_magnitude(count->a) > most_compiled_block_cells) return false;
        fuse_count(c == '{' ? k_begin_block : c == '}' ? k_end_block : k_under, 0);
        return true;
    }

    // `k` after a constant count: skipping the next instruction (a count of 0 or less), which
    // leaves the IP on it, or repeating it when it is a plain instruction, which leaves the IP
    // on the `k`. The instruction is found by the move the `k` makes; it is a cell the path
    // relies on, as the move of the next tick onto it does.
    bool iterate() {
        const op* count = before(0, k_push);
        if (!count || count->a > most_compiled_repeats) return false;
        const cell n = count->a;
        const bool general_block = deps.general_block;
        cell repeated, rx, ry;
        if (!move(repeated, rx, ry)) {
            deps.general_block = general_block;  // the `k` is called instead, as before
            return false;
        }
        if (n <= 0) {
            x = rx;
            y = ry;
            fuse_count(k_iterate, 0);
            return true;
        }
        if (!plain::of(repeated) || e.rewritten.count(pack(rx, ry))) return false;
        fuse_count(k_iterate, repeated);
        return true;
    }

    // The block of a cell a compiled operation reads or writes by its place, made dense for
    // it; null when the block does not exist (or memory ran out).
    keytree* dense_block_at(cell x, cell y) {
        keytree* block = find_keytree(e.space, x >> 4, y >> 4);
        return block ? bfspace_make_dense(e.space, block) : nullptr;
    }

    // The block of a `'`'s cell, when it exists.
    void ops_of_quote(op& o) {
        if (keytree* block = dense_block_at(o.a, o.b)) {
            o.block = block;
            o.index = bfspace_cell_index(o.a, o.b);
        }
    }

    // Adds an exit leaving the IP at (ex, ey) heading `d`; the operation emitted next, the
    // path's last, takes it. It is linked once the path is compiled (link_exits).
    void add_exit(cell ex, cell ey, int d) {
        path_exit way{};
        way.slot = e.slot_for(ex, ey, d);
        way.stub.x = ex;
        way.stub.y = ey;
        way.stub.dir = static_cast<std::uint8_t>(d);
        out.exits.push_back(way);
    }

    // Whether a fingerprint binds the letter for the IP now.
    bool letter_bound(cell letter) const { return e.p->letters[letter - 'A'].run != fi_unimp; }

    void emit_exit() {
        add_exit(x, y, dir);
        emit(k_exit);
    }

    // A branch with exits from the IP's cell in each of the given directions.
    void emit_branch(op_kind kind, const std::vector<int>& dirs) {
        for (int d : dirs) add_exit(x, y, d);
        emit(kind);
    }

    void start_scratch(cell sx, cell sy, int d, int stringmode) {
        ip& s = e.scratch;
        s.x = sx;
        s.y = sy;
        s.dx = delta_of(d).dx;
        s.dy = delta_of(d).dy;
        s.stringmode = stringmode;
        s.space_seen = 0;
        s.stranded = 0;
        s.halted = 0;
    }

    // The move from the current state, checked against the motion code's own ip_move.
    bool move(cell& c, cell& nx, cell& ny) {
        start_scratch(x, y, dir, 0);
        walker w{e, deps};
        if (!w.move(c)) return false;
        nx = e.scratch.x;
        ny = e.scratch.y;
        start_scratch(x, y, dir, 0);
        const cell judged = ip_move(&e.scratch);
        return !e.scratch.halted && judged == c && e.scratch.x == nx && e.scratch.y == ny &&
               e.scratch.space_seen == 0;
    }

    // A string literal from the opening quote at (qx, qy): the cells pushed, and the closing
    // quote's position. False when it is not one for a path.
    bool literal(cell qx, cell qy, std::vector<cell>& pushed, cell& ex, cell& ey,
                 std::uint32_t& literal_ticks) {
        start_scratch(qx, qy, dir, 1);
        walker w{e, deps};
        for (;;) {
            cell c;
            if (!w.move(c)) return false;
            ++literal_ticks;
            if (c == '"') {
                ex = e.scratch.x;
                ey = e.scratch.y;
                return e.scratch.space_seen == 0;
            }
            pushed.push_back(c);
            if (pushed.size() > most_literal_cells) return false;
        }
    }

    // Compiles the instruction `c` met at (nx, ny). False when the path ends before it.
    bool instruction(cell c, cell nx, cell ny, bool& ended) {
        const cell dx = delta_of(dir).dx, dy = delta_of(dir).dy;
        x = nx;
        y = ny;
        ++ticks;
        if (e.befunge93 && cell_printable(c) && !is_befunge93_instruction(c))
            return true;  // does nothing
        const plain::instruction* plain_one = plain::of(c);
        if (plain_one && e.rewritten.count(pack(nx, ny)) && !deps.cells.empty()) {
            // A cell changed under paths before: what it holds is looked at when the operation
            // runs, so nothing relies on it (the move onto it does not depend on it either).
            deps.forget_last();
            emit(k_rewritten, nx, ny);
            ops_of_quote(out.ops.back());
            return true;
        }
        if (plain_one) {
            switch (plain_one->kind) {
                case plain::family::constant:
                    emit(k_push, plain::constant_value(*plain_one));
                    break;
                case plain::family::binary: emit(family_member(k_binary, plain_one->index)); break;
                default: emit(stack_operations[plain_one->index]); break;
            }
            return true;
        }
        switch (c) {
            case ' ': return true;  // reached under -93 only
            case 'n': emit(k_clear); return true;
            case 'g':
            case 'p':
                if (torus)  // the Befunge-93 table's, which know the torus
                    emit(k_call, c);
                else
                    emit(c == 'g' ? k_get : k_put);
                return true;
#define PATH_TURN(context, character) \
    case character: dir = direction_of(plain::turned(character, delta_of(dir))); return true;
                FI_TURN_INSTRUCTIONS(PATH_TURN, _)
#undef PATH_TURN
            case 'z': return true;
            case '#':
                x = cell_add(nx, dx);
                y = cell_add(ny, dy);
                if (e.befunge93) ip_keep_on_torus(x, y);
                return true;
            case '\'': {
                const fi_coordinates quoted = fi_quoted_at(nx, ny, dx, dy);
                x = quoted.x;
                y = quoted.y;
                if (e.rewritten.count(pack(x, y))) {
                    // A cell that paths relied on was changed: it is read when the operation
                    // runs, and nothing relies on what it holds.
                    emit(k_quote, x, y);
                    ops_of_quote(out.ops.back());
                    return true;
                }
                start_scratch(x, y, dir, 0);
                walker w{e, deps};
                const cell fetched = w.fetch();
                if (deps.general_block) {  // a cell no longer watched
                    --ticks;
                    return false;
                }
                emit(k_push, fetched);
                out.ops.back().folded = true;  // the push is the `'`'s, at the `'`
                return true;
            }
            case '"': {
                std::vector<cell> pushed;
                cell ex, ey;
                std::uint32_t literal_ticks = 0;
                if (!literal(nx, ny, pushed, ex, ey, literal_ticks)) {
                    --ticks;
                    return false;
                }
                ticks += literal_ticks;
                x = ex;
                y = ey;
                if (pushed.size() == 1) {
                    emit(k_push, pushed[0]);
                    out.ops.back().folded = true;  // the push is at the literal's cell
                } else if (!pushed.empty()) {
                    emit(k_push_many, static_cast<cell>(out.data.size()),
                         static_cast<cell>(pushed.size()));
                    out.data.insert(out.data.end(), pushed.begin(), pushed.end());
                }
                return true;
            }
            case '_':
            case '|':
                // The exits of k_branch: first for a cell that is not 0, then for 0.
                emit_branch(k_branch, {direction_of(plain::branched(c, 1)),
                                       direction_of(plain::branched(c, 0))});
                ended = true;
                return true;
            case 'w': {
                // The exits of k_compare, in the order of plain::comparison.
                const plain::delta d = delta_of(dir);
                emit_branch(k_compare,
                            {direction_of(plain::after_comparison(plain::compared_less, d)),
                             direction_of(plain::after_comparison(plain::compared_greater, d)),
                             direction_of(plain::after_comparison(plain::compared_equal, d))});
                ended = true;
                return true;
            }
            case '?': {
                // The exits of k_random, in the order of plain::random_ways.
                std::vector<int> ways;
                for (plain::delta d : plain::random_ways) ways.push_back(direction_of(d));
                emit_branch(k_random, ways);
                ended = true;
                return true;
            }
            case '@':
                emit(k_halt);
                ended = true;
                return true;
            case 'k':
                if (!iterate()) emit(k_call, c);
                return true;
            case '{':
            case '}':
            case 'u':
                if (!stack_stack_operation(c)) emit(k_call, c);
                return true;
            default:
                // Every other cell is a call of its handler, a letter's too: its call runs
                // whatever the IP's fingerprints bind it to when it runs, and the path goes on
                // only where the handler left the IP as the path expects. A letter that nothing
                // binds now would reflect: the path ends before it.
                if (!e.befunge93 && c >= 'A' && c <= 'Z' && !letter_bound(c)) {
                    --ticks;
                    return false;
                }
                emit(k_call, c);
                return true;
        }
    }
};

// Gives the last operation of a compiled path its exits, and each exit its stub.
void link_exits(path& compiled) {
    if (compiled.exits.empty()) return;
    compiled.ops.back().out = compiled.exits.data();
    for (path_exit& way : compiled.exits) {
        way.stub.out = &way;
        way.next = stub_link(&compiled, way);
    }
}

// Writes the path compiled from (x, y) heading `dir` to path_dump.
void dump(const path& compiled, cell x, cell y, int dir) {
    static constexpr const char* directions[] = {"east", "south", "west", "north"};
    std::fprintf(path_dump, "%ld,%ld %s:", static_cast<long>(x), static_cast<long>(y),
                 directions[dir]);
    if (compiled.general > 0) std::fputs(" general", path_dump);
    for (const op& o : compiled.ops) std::fprintf(path_dump, " %s", op_name(o.kind));
    std::fputc('\n', path_dump);
}

}  // namespace

path* engine::compile(cell x0, cell y0, int dir0, path** slot) {
    auto owned = std::make_unique<path>();
    path* fresh = owned.get();
    fresh->slot = slot;
    if (free_numbers.empty()) {
        fresh->id = static_cast<std::uint32_t>(paths.size());
        paths.push_back(nullptr);
        generations.push_back(0);
    } else {
        fresh->id = free_numbers.back();
        free_numbers.pop_back();
    }
    paths[fresh->id] = std::move(owned);

    builder b{*this, *fresh, {}, 0, x0, y0, dir0};
    const long long work_before = work;
    // The states the path has had, by position: a bit per direction.
    std::unordered_map<cell_pair, std::uint8_t, cell_pair_hash> visited;
    for (;;) {
        std::uint8_t& seen = visited[pack(b.x, b.y)];
        if ((seen >> b.dir) & 1 || fresh->ops.size() >= most_ops ||
            visited.size() > most_instructions || work - work_before > most_work_per_path) {
            b.emit_exit();
            break;
        }
        seen |= std::uint8_t(1 << b.dir);
        cell c, nx, ny;
        const cell sx = b.x, sy = b.y;
        const int sdir = b.dir;
        b.bx = sx;
        b.by = sy;
        b.bdir = sdir;
        b.bticks = b.ticks;
        bool ended = false;
        if (!b.move(c, nx, ny) || !b.instruction(c, nx, ny, ended)) {
            b.x = sx;
            b.y = sy;
            b.dir = sdir;
            b.emit_exit();
            break;
        }
        if (ended) break;
    }
    fresh->ticks = fresh->ops.back().ticks;
    fresh->sure_ticks = fresh->ticks;
    for (const op& o : fresh->ops)
        if (o.kind == k_call) {
            fresh->sure_ticks = o.ticks;
            break;
        }
    work += static_cast<long long>(fresh->ops.size());
    if (fresh->ticks == 0) {
        // Not one instruction compiled: the general loop runs from here.
        fresh->ops.clear();
        fresh->exits.clear();
        fresh->general = 1;
        fresh->general_for_good = b.deps.general_block;
    }
    link_exits(*fresh);
    enlist(fresh, b.deps);
    if (path_dump) dump(*fresh, x0, y0, dir0);
    return fresh;
}

}  // namespace zelk_path_engine

}  // namespace ZELK_CELL_NAMESPACE
