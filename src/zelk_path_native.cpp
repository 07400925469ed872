// Machine code for paths: the operations at the start of a hot path that only compute on the TOSS
// (constants, `+`, `-`, `*`, `` ` ``, `!`, `:`, `\`, `$`, `/` and `%` by a constant, and their
// fused forms) become x86-64 code
// made with asmjit. The code keeps the stack's top cells in registers from its entry to its end,
// where it writes them back as one change of the stack; the interpreter of paths goes on from the
// first operation it does not serve. The stack is checked once, at the entry, for the deepest
// need and the greatest room of all the operations it serves: when the TOSS would make any of them
// take its slow form, the code changes nothing and the path runs as it would without it.
//
// Each piece of code has pages of its own, written while they are only readable and writable and
// then made only readable and executable, and unmapped when its path is freed. All the code alive
// at once is bounded (most_native_bytes); past that, paths run without.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "f98i_plain.h"
#include "zelk_path_engine.h"

#if defined(ZELK_NATIVE_CODE) && defined(__x86_64__)
#include <sys/mman.h>
#include <unistd.h>

#include <asmjit/x86.h>
#define ZELK_MAKES_NATIVE_CODE 1
#else
#define ZELK_MAKES_NATIVE_CODE 0
#endif

inline namespace ZELK_CELL_NAMESPACE {

namespace zelk_path_engine {

#if ZELK_MAKES_NATIVE_CODE

using native_entry = std::uint32_t (*)(native_state*);

struct native_code {
    void* memory;
    std::size_t size;  // of the mapping
    native_entry run;
};

namespace {

constexpr std::size_t most_native_bytes = std::size_t{16} << 20;
constexpr std::uint32_t most_native_ops = 64;
std::size_t native_bytes = 0;  // mapped for the code alive now

// ---- what the code serves --------------------------------------------------------------------

bool divides(char character) { return character == '/' || character == '%'; }

// `/` and `%` only by a constant pushed just before them that is neither 0 nor -1: for every
// other divisor they are the machine's signed division.
bool divides_by_constant(const op& o, const op_shape& shape, int at) {
    return at > 0 && shape.parts[at - 1] == part::operand_a && o.a != 0 && o.a != -1;
}

bool serves_part(const op& o, const op_shape& shape, int at) {
    switch (shape.parts[at]) {
        case part::operand_a:
        case part::operand_c:
        case part::add: return true;
        case part::binary: {
            const char character = plain::binary_characters[binary_row(o.kind)];
            return !divides(character) || divides_by_constant(o, shape, at);
        }
        case part::fetched:
        case part::get: return false;
        default: return stack_row(shape.parts[at]) >= 0;
    }
}

bool serves(const op& o) {
    const op_shape shape = shape_of(o.kind);
    if (shape.count == 0 || shape.then_pops || shape.stores_at_constant) return false;
    for (int i = 0; i < shape.count; ++i)
        if (!serves_part(o, shape, i)) return false;
    return true;
}

// The operations served from the start of a path, and what the stack must hold at the entry for
// every one of them to take its fast form: `need` cells, and room for `reach` more beyond the top
// (when `has_reach`). These are the tests of the interpreter's `fits`, moved to the entry by the
// change of depth before each operation.
struct prefix {
    std::uint32_t count = 0;
    int need = 0;
    int reach = 0;
    bool has_reach = false;
};

prefix served_prefix(const std::vector<op>& ops) {
    prefix served;
    int depth = 0;
    for (const op& o : ops) {
        if (served.count == most_native_ops || !serves(o)) break;
        const op_shape shape = shape_of(o.kind);
        const int needs = shape_needs(shape), peak = shape_peak(shape);
        if (needs > 0 && needs - depth > served.need) served.need = needs - depth;
        int room = -1;
        if (has_own_room(shape))
            room = o.room;
        else if (peak > 0)
            room = peak;
        if (room >= 0 && (!served.has_reach || depth + room > served.reach)) {
            served.reach = depth + room;
            served.has_reach = true;
        }
        depth += shape_net(shape);
        ++served.count;
    }
    return served;
}

// ---- making the code -------------------------------------------------------------------------

namespace x86 = asmjit::x86;

struct failure_note : asmjit::ErrorHandler {
    bool failed = false;
    void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { failed = true; }
};

// The stack while the code is made: each cell of the window over the stack's top, deepest first,
// is a register that holds it. A register is never changed once it holds a cell, so that `:` may
// push the same one twice.
struct emitter {
    x86::Compiler& cc;
    std::vector<x86::Gp> cells;

    x86::Gp fresh() { return sizeof(cell) == 8 ? cc.newGpq() : cc.newGpd(); }
    x86::Gp pop() {
        const x86::Gp r = cells.back();
        cells.pop_back();
        return r;
    }
    void push(const x86::Gp& r) { cells.push_back(r); }

    void constant(cell v) {
        const x86::Gp r = fresh();
        cc.mov(r, asmjit::imm(v));
        push(r);
    }
    // The binary instruction `character` on the two cells on top: a the deeper, b the top.
    void binary(char character) {
        const x86::Gp b = pop(), a = pop(), r = fresh();
        switch (character) {
            case '+':
                cc.mov(r, a);
                cc.add(r, b);
                break;
            case '-':
                cc.mov(r, a);
                cc.sub(r, b);
                break;
            case '*':
                cc.mov(r, a);
                cc.imul(r, b);
                break;
            case '/':
            case '%': {
                // By a divisor that is neither 0 nor -1 (served_prefix sees to it).
                const x86::Gp high = fresh();
                cc.mov(r, a);
                if constexpr (sizeof(cell) == 8)
                    cc.cqo(high, r);
                else
                    cc.cdq(high, r);
                cc.idiv(high, r, b);
                if (character == '%') cc.mov(r, high);
                break;
            }
            default:  // '`'
                cc.xor_(r, r);
                cc.cmp(a, b);
                cc.setg(r.r8());
                break;
        }
        push(r);
    }
    void logical_not() {
        const x86::Gp a = pop(), r = fresh();
        cc.xor_(r, r);
        cc.test(a, a);
        cc.sete(r.r8());
        push(r);
    }
    void stack_part(part x) {
        if (x == part::dup) {
            push(cells.back());
        } else if (x == part::swap) {
            std::swap(cells[cells.size() - 1], cells[cells.size() - 2]);
        } else if (x == part::drop) {
            pop();
        } else {
            logical_not();
        }
    }
    void part_of(const op& o, part x) {
        switch (x) {
            case part::operand_a: constant(o.a); break;
            case part::operand_c: constant(o.c); break;
            case part::add: binary('+'); break;
            case part::binary: binary(plain::binary_characters[binary_row(o.kind)]); break;
            default: stack_part(x); break;
        }
    }
    void operation(const op& o) {
        const op_shape shape = shape_of(o.kind);
        for (int i = 0; i < shape.count; ++i) part_of(o, shape.parts[i]);
    }
};

x86::Mem cell_at(const x86::Gp& base, int from_top) {
    return x86::ptr(base, from_top * static_cast<int>(sizeof(cell)), sizeof(cell));
}

// The function for `served` operations of `ops`: returns served.count, or 0 when the stack does
// not fit, with the state unchanged.
void emit(x86::Compiler& cc, const std::vector<op>& ops, const prefix& served) {
    asmjit::FuncNode* function = cc.addFunc(asmjit::FuncSignatureT<std::uint32_t, native_state*>());
    const x86::Gp s = cc.newIntPtr();
    function->setArg(0, s);
    const asmjit::Label no_fit = cc.newLabel();

    const x86::Gp top = cc.newGpq();
    cc.movsxd(top, x86::dword_ptr(s, offsetof(native_state, top)));
    if (served.need > 0) {
        cc.cmp(top, served.need - 1);
        cc.jl(no_fit);
    }
    if (served.has_reach) {
        const x86::Gp highest = cc.newGpq(), reached = cc.newGpq();
        cc.movsxd(highest, x86::dword_ptr(s, offsetof(native_state, highest)));
        cc.lea(reached, x86::ptr(top, served.reach));
        cc.cmp(reached, highest);
        cc.jg(no_fit);
    }

    // The window: the cells the operations take, the top one from the state, whose slot is
    // brought up to date first so that every slot below the window's end is.
    const x86::Gp base = cc.newIntPtr();
    cc.mov(base, x86::ptr(s, offsetof(native_state, cells)));
    cc.lea(base, x86::ptr(base, top, sizeof(cell) == 8 ? 3 : 2));
    emitter e{cc, {}};
    const x86::Gp tos = e.fresh();
    cc.mov(tos, x86::ptr(s, offsetof(native_state, tos), sizeof(cell)));
    cc.mov(cell_at(base, 0), tos);
    for (int i = 0; i + 1 < served.need; ++i) {
        const x86::Gp r = e.fresh();
        cc.mov(r, cell_at(base, i - served.need + 1));
        e.push(r);
    }
    if (served.need > 0) e.push(tos);

    for (std::uint32_t i = 0; i < served.count; ++i) e.operation(ops[i]);

    // Written back: the window's cells from where it starts, the new top, and its element.
    const int held = static_cast<int>(e.cells.size());
    for (int j = 0; j < held; ++j) cc.mov(cell_at(base, j - served.need + 1), e.cells[j]);
    x86::Gp new_tos = held > 0 ? e.cells.back() : e.fresh();
    if (held == 0) cc.mov(new_tos, cell_at(base, -served.need));
    cc.mov(x86::ptr(s, offsetof(native_state, tos), sizeof(cell)), new_tos);
    cc.add(top, held - served.need);
    cc.mov(x86::dword_ptr(s, offsetof(native_state, top)), top.r32());
    const x86::Gp ran = cc.newGpd();
    cc.mov(ran, served.count);
    cc.ret(ran);

    cc.bind(no_fit);
    const x86::Gp none = cc.newGpd();
    cc.xor_(none, none);
    cc.ret(none);
    cc.endFunc();
}

// Maps the finished code: written while its pages are readable and writable, then made readable
// and executable only.
native_code* map_code(asmjit::CodeHolder& code) {
    if (code.flatten() || code.resolveUnresolvedLinks()) return nullptr;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (code.codeSize() + page - 1) / page * page;
    if (native_bytes + size > most_native_bytes) return nullptr;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    const bool copied =
        !code.relocateToBase(reinterpret_cast<std::uintptr_t>(memory)) && code.codeSize() <= size &&
        !code.copyFlattenedData(memory, size, asmjit::CopySectionFlags::kPadSectionBuffer);
    if (!copied || mprotect(memory, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return nullptr;
    }
    native_bytes += size;
    return new native_code{memory, size, reinterpret_cast<native_entry>(memory)};
}

}  // namespace

bool native_available() { return true; }

native_code* native_compile(const path& compiled) {
    const prefix served = served_prefix(compiled.ops);
    if (served.count == 0 || native_bytes >= most_native_bytes) return nullptr;
    asmjit::CodeHolder code;
    failure_note note;
    code.init(asmjit::Environment::host());
    code.setErrorHandler(&note);
    x86::Compiler cc(&code);
    emit(cc, compiled.ops, served);
    if (cc.finalize() || note.failed) return nullptr;
    return map_code(code);
}

std::uint32_t native_run(const native_code* code, native_state* s) { return code->run(s); }

void native_code_free::operator()(native_code* code) const {
    munmap(code->memory, code->size);
    native_bytes -= code->size;
    delete code;
}

#else

struct native_code {};

bool native_available() { return false; }
native_code* native_compile(const path&) { return nullptr; }
std::uint32_t native_run(const native_code*, native_state*) { return 0; }
void native_code_free::operator()(native_code* code) const { delete code; }

#endif

}  // namespace zelk_path_engine

}  // namespace ZELK_CELL_NAMESPACE
