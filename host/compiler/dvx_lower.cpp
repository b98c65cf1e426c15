/*
** Run form of the method compiler: turns a unit's generated code into the
** instructions the interpreter runs (handler addresses, immediates, fused
** sequences), and finds the loops that end by themselves, for both back
** ends. Called by code generation once per unit, for the traced and the
** untraced code. Every rewrite keeps the results bit for bit: a fused
** instruction does what its parts did, in their order.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dvx_impl.h"

namespace dvx {

namespace {

bool sameRef(uint16_t s1, uint32_t o1, uint16_t s2, uint32_t o2) { return s1 == s2 && o1 == o2; }

bool isFalseJump(uint16_t op) { return op >= OP_JNEQ && op <= OP_JNGE; }
bool isTrueJump(uint16_t op) { return op >= OP_JEQ && op <= OP_JGE; }
bool isCmpJump(uint16_t op) { return isFalseJump(op) || isTrueJump(op); }
/* Relation number 0..5 (EQ NE LT LE GT GE) of a compare-and-jump. */
int32_t relOf(uint16_t op) { return isFalseJump(op) ? op - OP_JNEQ : op - OP_JEQ; }
/* The relation with its operands swapped: a < b is b > a. */
int32_t mirror(int32_t rel) {
    static const int32_t kMirror[6] = {0, 1, 4, 5, 2, 3};
    return kMirror[rel];
}
uint16_t relOp(uint16_t family, int32_t rel) { return uint16_t(family + rel); }

bool isArith(uint16_t op) { return op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV; }
int32_t arithIndex(uint16_t op) { return op == OP_ADD ? 0 : op == OP_SUB ? 1 : op == OP_MUL ? 2 : 3; }

/* How a numeric instruction uses the 8-byte slot T: read, written, or unknown (not modelled). */
enum Use { U_NONE, U_READ, U_WRITE, U_UNKNOWN };
Use useOf(const Ins& in, uint16_t seg, uint32_t off) {
    bool ra = sameRef(in.sa, in.a, seg, off), rb = sameRef(in.sb, in.b, seg, off),
         rc = sameRef(in.sc, in.c, seg, off);
    switch (in.op) {
        case OP_NOP: case OP_JMP: case OP_SETOP: case OP_RET: case OP_RETV: return U_NONE;
        case OP_MOV: case OP_NEG: case OP_NOT: case OP_MATH1: case OP_AGET:
            return rb ? U_READ : ra ? U_WRITE : U_NONE;
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_POW: case OP_AND: case OP_OR:
        case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GT: case OP_GE: case OP_MATH2:
            return rb || rc ? U_READ : ra ? U_WRITE : U_NONE;
        case OP_JF: case OP_JT: case OP_TRACE: case OP_STREAMINIT: return ra ? U_READ : U_NONE;
        case OP_ASET: return ra || rb ? U_READ : U_NONE;
        case OP_DOTEST: return ra || rb || rc ? U_READ : U_NONE;
        case OP_DOSTEP: return ra || rb || rc ? U_READ : U_NONE;
        default:
            if (isCmpJump(in.op)) return ra || rb ? U_READ : U_NONE;
            return U_UNKNOWN;
    }
}


/* ---------------------------------------------- Loops that end by themselves */

/* Most passes counted for one loop, and most passes (nested loops' passes included) that a
** loop without stop test may make before its own back-edge tests again. */
constexpr int64_t kQuietPasses = int64_t(1) << 16;

/* True for the operations a loop without stop test may hold: numeric steps, element reads and
** writes, jumps and tests. */
bool quietOp(uint16_t op) {
    return writesFirst(op) || op == OP_NOP || op == OP_TRACE || op == OP_ASET || isJump(op);
}
/* A compare-and-jump on a number: its relation (0..5) and whether it jumps when the relation holds. */
bool compareJump(uint16_t op, int32_t* rel, bool* whenHolds) {
    if (op >= OP_JEQ && op <= OP_JGE) {
        *rel = int32_t(op - OP_JEQ);
        *whenHolds = true;
        return true;
    }
    if (op >= OP_JNEQ && op <= OP_JNGE) {
        *rel = int32_t(op - OP_JNEQ);
        *whenHolds = false;
        return true;
    }
    return false;
}
/* Whether p rel q holds for two numbers (neither missing): the relation's mask over their order. */
bool holds(int32_t rel, double p, double q) {
    int32_t order = int32_t(p > q) - int32_t(p < q);
    return ((relMask(rel) >> (order + 1)) & 1u) != 0;
}

/* The number of constant [seg:off] (false when it is not a constant). */
bool constantAt(const Compiler* c, uint16_t seg, uint32_t off, double* v) {
    if (seg != SEG_CONST || uint64_t(off) + 8 > c->consts.size()) return false;
    std::memcpy(v, c->consts.data() + off, 8);
    return true;
}

}  // namespace

/* True for the operations that write the number at their first operand. */
bool writesFirst(uint16_t op) {
    switch (op) {
        case OP_MOV: case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_POW: case OP_NEG:
        case OP_NOT: case OP_AND: case OP_OR: case OP_EQ: case OP_NE: case OP_LT: case OP_LE:
        case OP_GT: case OP_GE: case OP_MATH1: case OP_MATH2: case OP_AGET: case OP_DOSTEP:
        case OP_TEQ: case OP_TNE: case OP_TLT: case OP_TLE: case OP_TGT: case OP_TGE:
            return true;
        default: return false;
    }
}
bool arrayHolds(const Compiler* c, uint32_t arr, uint16_t seg, uint32_t off) {
    if (arr >= c->arrays.size()) return true;
    const ArrayInfo& a = c->arrays[arr];
    if (a.contiguous) {
        if (a.base.seg != seg) return false;
        uint64_t from = a.base.off, to = from + uint64_t(a.count < 0 ? 0 : a.count) * a.stride;
        return uint64_t(off) + 8 > from && off < to;
    }
    for (const Ref& r : a.elems)
        if (r.seg == seg && r.off < uint64_t(off) + 8 && uint64_t(r.off) + 8 > off) return true;
    return false;
}

namespace {

/*
** The passes of the loop whose back-edge is instruction i (target t), or 0
** when the loop is not known to end by itself; *step: the instruction
** that steps its variable.
*/
int64_t loopPasses(const Compiler* c, const std::vector<Ins>& code, const std::vector<std::vector<uint32_t>>& from,
                   const std::vector<uint8_t>& ownSeg, size_t i, size_t* step) {
    const size_t t = code[i].x;
    for (size_t k = t; k <= i; ++k)
        if (!quietOp(code[k].op)) return 0;
    /* one way in (falling into t), one way back (i) */
    for (size_t k = t; k <= i; ++k)
        for (uint32_t s : from[k])
            if ((k == t && s != i) || (k > t && (s < t || s > i))) return 0;
    /* the variable, its step p and its test q */
    const Ins& back = code[i];
    uint16_t vs = 0;
    uint32_t vo = 0;
    size_t p = i, q = i;
    double by = 0, bound = 0;
    int32_t rel = 0;
    bool whenHolds = false;
    bool backTest = false; /* the test is the back-edge: it jumps back when it holds as whenHolds says */
    bool inRange = false;  /* the test is an element read: it leaves unless 1 <= v + offset < bound */
    double offset = 0;
    auto stepOf = [&](size_t k, double* d) {
        const Ins& g = code[k];
        if ((g.op != OP_ADD && g.op != OP_SUB) || g.sa != vs || g.a != vo) return false;
        if (g.sb == vs && g.b == vo && constantAt(c, g.sc, g.c, d)) {
            if (g.op == OP_SUB) *d = -*d;
            return true;
        }
        return g.op == OP_ADD && g.sc == vs && g.c == vo && constantAt(c, g.sb, g.b, d);
    };
    /* the one instruction in the loop that writes the variable, or i + 1 */
    auto writer = [&]() -> size_t {
        size_t w = i + 1;
        for (size_t k = t; k <= i; ++k) {
            const Ins& g = code[k];
            bool writes = (writesFirst(g.op) && g.sa == vs && g.a < uint64_t(vo) + 8 && uint64_t(g.a) + 8 > vo) ||
                          (g.op == OP_ASET && arrayHolds(c, g.x, vs, vo));
            if (!writes) continue;
            if (w != i + 1) return i + 2;
            w = k;
        }
        return w;
    };
    if (back.op == OP_DOSTEP) {
        vs = back.sa;
        vo = back.a;
        if (!constantAt(c, back.sb, back.b, &bound) || !constantAt(c, back.sc, back.c, &by) || by == 0) return 0;
        if (vs >= ownSeg.size() || !ownSeg[vs] || writer() != i) return 0;
    } else {
        bool found = false;
        int32_t r = 0;
        bool wh = false;
        if (back.op != OP_JMP && compareJump(back.op, &r, &wh)) {
            vs = back.sa;
            vo = back.a;
            if (vs < ownSeg.size() && ownSeg[vs] && constantAt(c, back.sb, back.b, &bound)) {
                p = writer();
                found = p < i && stepOf(p, &by);
                rel = r;
                whenHolds = wh;
                backTest = true;
            }
        }
        for (size_t k = t; !found && back.op == OP_JMP && k < i; ++k) {
            const Ins& g = code[k];
            bool element = g.op == OP_AGET && g.x < c->arrays.size() && c->arrays[g.x].count >= 0;
            if (element) {
                /* an element read leaves the loop with a run error once its subscript is out of range */
                vs = g.sb;
                vo = g.b;
                bound = double(c->arrays[g.x].count) + 1;
                offset = double(int32_t(g.c));
            } else {
                if (!compareJump(g.op, &r, &wh) || (g.x >= t && g.x <= i)) continue;
                vs = g.sa;
                vo = g.a;
                if (!constantAt(c, g.sb, g.b, &bound)) continue;
            }
            if (vs >= ownSeg.size() || !ownSeg[vs]) continue;
            p = writer();
            if (p > i || !stepOf(p, &by)) continue;
            q = k;
            rel = r;
            whenHolds = wh;
            inRange = element;
            found = true;
        }
        if (!found || by == 0) return 0;
    }
    /* p and q run once a pass: no jump in the loop passes over them or back before them */
    for (size_t k = t; k < i; ++k) {
        if (!isJump(code[k].op)) continue;
        size_t x = code[k].x;
        for (size_t at : {p, q})
            if ((k < at && x > at && x <= i) || (k >= at && x <= at && x >= t)) return 0;
    }
    /* the value on entry: set to a constant on the one way into the loop (maybe through copies) */
    double v = 0;
    bool known = false;
    uint16_t ws = vs;
    uint32_t wo = vo;
    for (size_t w = t; w-- > 0 && t - w <= 64;) {
        const Ins& g = code[w];
        if ((writesFirst(g.op) && g.sa == ws && g.a < uint64_t(wo) + 8 && uint64_t(g.a) + 8 > wo) ||
            (g.op == OP_ASET && arrayHolds(c, g.x, ws, wo))) {
            if (g.op != OP_MOV || g.a != wo) break;
            if (constantAt(c, g.sb, g.b, &v)) {
                known = true;
                break;
            }
            if (g.sb >= ownSeg.size() || !ownSeg[g.sb]) break;
            ws = g.sb;  /* a copy: the value of its source before it */
            wo = g.b;
        }
        if (!from[w].empty() || !quietOp(g.op)) break;
    }
    if (!known || !std::isfinite(v)) return 0;
    /* the passes, counted in the code's arithmetic (every step's result finite) */
    int64_t passes = 0;
    for (;;) {
        if (++passes > kQuietPasses) return 0;
        if (back.op == OP_DOSTEP) {
            v += by;
            if (!std::isfinite(v)) return 0;
            if (!(by > 0 ? v <= bound : v >= bound)) break;
            continue;
        }
        auto leaves = [&] {
            if (inRange) return !(v + offset >= 1 && v + offset < bound);
            return backTest ? holds(rel, v, bound) != whenHolds : holds(rel, v, bound) == whenHolds;
        };
        if (q < p && leaves()) break;  /* the test before the step leaves */
        v += by;
        if (!std::isfinite(v)) return 0;
        if (q < p) continue;
        if (leaves()) break;
    }
    *step = p;
    return passes;
}

}  // namespace

LoopFacts loopFacts(const Compiler* c, const std::vector<Ins>& code) {
    const size_t n = code.size();
    LoopFacts f;
    f.quiet.assign(n, 0);
    f.exact.assign(n, 0);
    std::vector<std::vector<uint32_t>> from(n + 1);
    for (size_t k = 0; k < n; ++k)
        if (isJump(code[k].op) && code[k].x <= n) from[code[k].x].push_back(uint32_t(k));
    std::vector<uint8_t> ownSeg(c->segCount, 0);
    ownSeg[SEG_FRAME] = 1;
    for (const Chunk& ch : c->chunks)
        if (ch.seg < ownSeg.size()) ownSeg[ch.seg] = 1;
    struct Loop {
        size_t  t, i;
        int64_t passes;
        int64_t weight;  /* passes with those of the loops inside it that test no stop */
        bool    quiet;
    };
    std::vector<Loop> loops;
    for (size_t i = 0; i < n; ++i) {
        const Ins& g = code[i];
        if (!isJump(g.op) || g.x > i) continue;
        size_t step = i;
        int64_t passes = loopPasses(c, code, from, ownSeg, i, &step);
        if (passes == 0) continue;
        if (code[step].op != OP_DOSTEP) f.exact[step] = 1;
        loops.push_back({g.x, i, passes, 0, false});
    }
    std::sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) { return a.i - a.t < b.i - b.t; });
    auto inside = [&](size_t a, size_t b) {
        return a != b && loops[a].t >= loops[b].t && loops[a].i <= loops[b].i;
    };
    for (size_t a = 0; a < loops.size(); ++a) {
        int64_t inner = 0;
        for (size_t b = 0; b < a; ++b) {
            if (!loops[b].quiet || !inside(b, a)) continue;
            bool outermost = true;
            for (size_t m = 0; m < a && outermost; ++m)
                if (loops[m].quiet && inside(b, m) && inside(m, a)) outermost = false;
            if (outermost) inner += loops[b].weight;
        }
        loops[a].weight = loops[a].passes * (1 + inner);
        if (loops[a].weight <= kQuietPasses) {
            loops[a].quiet = true;
            f.quiet[loops[a].t] = 1;
        }
    }
    return f;
}

namespace {

struct Lowerer {
    const Compiler* c;
    uint32_t tempBase;             /* frame offsets from here on are temporaries */
    std::vector<Ins> v;            /* code after jump inversion */
    std::vector<uint32_t> org;     /* generated instruction of each entry of v */
    std::vector<uint32_t> targets; /* jumps landing on each entry of v */

    /*
    ** True when no path from instruction from on reads the temporary T
    ** before writing it: the fused forms may then leave T unwritten. Gives
    ** up (false) on anything it does not model or after a bounded search.
    */
    bool deadFrom(size_t from, uint16_t seg, uint32_t off) const {
        if (seg != SEG_FRAME || off < tempBase) return false;
        std::vector<size_t> todo{from};
        std::vector<bool> seen(v.size() + 1, false);
        int32_t budget = 256;
        while (!todo.empty()) {
            size_t p = todo.back();
            todo.pop_back();
            if (p >= v.size()) continue;  /* the end of the unit */
            if (seen[p]) continue;
            seen[p] = true;
            if (--budget < 0) return false;
            const Ins& in = v[p];
            Use use = useOf(in, seg, off);
            if (use == U_READ || use == U_UNKNOWN) return false;
            if (use == U_WRITE || in.op == OP_RET || in.op == OP_RETV) continue;
            if (in.op == OP_JMP) {
                todo.push_back(in.x);
                continue;
            }
            if (isJump(in.op)) todo.push_back(in.x);
            todo.push_back(p + 1);
        }
        return true;
    }
    /* The _D form of a writing form when its intermediates are dead after the group. */
    uint16_t dropWrites(uint16_t op, size_t after, const LIns& l, bool two) const {
        if (!deadFrom(after, l.st, l.t)) return op;
        if (two && !deadFrom(after, l.st2, l.t2)) return op;
        return uint16_t(op + (L_MULADD_D - L_MULADD));
    }

    /* A constant operand's value. */
    bool constant(uint16_t seg, uint32_t off, double* out) const {
        if (seg != SEG_CONST || size_t(off) + 8 > c->consts.size()) return false;
        std::memcpy(out, c->consts.data() + off, 8);
        return true;
    }
    /* A constant operand that is a finite number (so operand order cannot matter). */
    bool finiteConst(uint16_t seg, uint32_t off, double* out) const {
        return constant(seg, off, out) && std::isfinite(*out);
    }

    /*
    ** Step 1: a jump over an unconditional jump becomes the opposite
    ** conditional jump ("jump if not x to L; jump M; L:" is "jump if x to M").
    */
    void invert(const std::vector<Ins>& src) {
        size_t n = src.size();
        std::vector<uint32_t> hits(n + 1, 0);
        for (const Ins& in : src)
            if (isJump(in.op) && in.x <= n) ++hits[in.x];
        std::vector<uint32_t> map(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            map[i] = uint32_t(v.size());
            Ins in = src[i];
            if (isFalseJump(in.op) && i + 1 < n && src[i + 1].op == OP_JMP && in.x == i + 2 &&
                hits[i + 1] == 0) {
                in.op = uint16_t(in.op - OP_JNEQ + OP_JEQ);
                in.x = src[i + 1].x;
                v.push_back(in);
                org.push_back(uint32_t(i));
                map[i + 1] = uint32_t(v.size());
                ++i;
                continue;
            }
            v.push_back(in);
            org.push_back(uint32_t(i));
        }
        map[n] = uint32_t(v.size());
        for (Ins& in : v)
            if (isJump(in.op)) in.x = in.x <= n ? map[in.x] : uint32_t(v.size());
        targets.assign(v.size() + 1, 0);
        for (const Ins& in : v)
            if (isJump(in.op) && in.x <= v.size()) ++targets[in.x];
    }

    static LIns make(uint16_t op, const Ins& in) {
        LIns l{};
        l.op = op;
        l.sa = in.sa;
        l.a = in.a;
        l.sb = in.sb;
        l.b = in.b;
        l.sc = in.sc;
        l.c = in.c;
        l.x = in.x;
        return l;
    }
    /* True for an array whose elements are 8-byte numbers one after the other. */
    bool contiguous(uint32_t id) const {
        if (id >= c->arrays.size()) return false;
        const ArrayInfo& a = c->arrays[id];
        return a.contiguous && a.type == 'n' && a.stride == 8 && a.count >= 0;
    }
    /* The element access of an AGET as E (first) or E2 (second). */
    void element(LIns* l, const Ins& g, bool second) const {
        if (contiguous(g.x)) {
            const ArrayInfo& a = c->arrays[g.x];
            (second ? l->n2 : l->n) = uint64_t(a.count);
            (second ? l->e2 : l->e) = a.base.off;
            (second ? l->se2 : l->se) = a.base.seg;
        }
        if (!second) {
            l->arr = g.x;
            l->si = g.sb;
            l->i = g.b;
            l->k = double(int32_t(g.c));
            l->st = g.sa;
            l->t = g.a;
        } else {
            l->arr2 = g.x;
            l->si2 = g.sb;
            l->i2 = g.b;
            l->k2 = double(int32_t(g.c));
            l->st2 = g.sa;
            l->t2 = g.a;
        }
    }

    /*
    ** d = p + constant; d compared with a constant; an element at d + k;
    ** the element compared: the step of a search loop (STEP), or false.
    */
    bool stepForm(size_t i, LIns* out) const {
        auto free = [&](size_t j) { return j < v.size() && targets[j] == 0; };
        if (!free(i + 1) || !free(i + 2) || !free(i + 3)) return false;
        const Ins& g = v[i];
        const Ins& h = v[i + 1];
        const Ins& el = v[i + 2];
        const Ins& t = v[i + 3];
        if ((g.op != OP_ADD && g.op != OP_SUB) || !isCmpJump(h.op) || el.op != OP_AGET || !isCmpJump(t.op))
            return false;
        double step, bound;
        LIns l{};
        if (finiteConst(g.sc, g.c, &step)) {
            l.sb = g.sb;
            l.b = g.b;
            if (g.op == OP_SUB) step = -step;
        } else if (g.op == OP_ADD && finiteConst(g.sb, g.b, &step)) {
            l.sb = g.sc;
            l.b = g.c;
        } else {
            return false;
        }
        int32_t rel1;
        if (sameRef(h.sa, h.a, g.sa, g.a) && finiteConst(h.sb, h.b, &bound)) rel1 = relOf(h.op);
        else if (sameRef(h.sb, h.b, g.sa, g.a) && finiteConst(h.sa, h.a, &bound)) rel1 = mirror(relOf(h.op));
        else return false;
        if (!contiguous(el.x) || !sameRef(el.sb, el.b, g.sa, g.a) || sameRef(el.sa, el.a, g.sa, g.a)) return false;
        bool left = sameRef(t.sa, t.a, el.sa, el.a), right = sameRef(t.sb, t.b, el.sa, el.a);
        if (left == right) return false;
        int32_t rel2 = left ? relOf(t.op) : mirror(relOf(t.op));
        l.op = L_STEP;
        l.sa = g.sa;
        l.a = g.a;
        l.imm = step;
        l.imm2 = bound;
        l.x = h.x;
        l.m1 = relMask(rel1);
        l.j1 = isFalseJump(h.op) ? 0 : 1;
        element(&l, el, false);
        l.sc = left ? t.sb : t.sa;
        l.c = left ? t.b : t.a;
        l.y = t.x;
        l.m2 = relMask(rel2);
        l.j2 = isFalseJump(t.op) ? 0 : 1;
        l.org = org[i + 2];
        if (deadFrom(i + 4, l.st, l.t) && deadFrom(t.x, l.st, l.t)) l.op = L_STEP_D;
        *out = l;
        return true;
    }

    /* Fused forms starting at v[i]; the number of parts taken, 0 for none. */
    size_t fuse(size_t i, LIns* out) const {
        const Ins& g = v[i];
        auto free = [&](size_t j) { return j < v.size() && targets[j] == 0; };
        if (stepForm(i, out)) return 4;
        if (g.op == OP_AGET && free(i + 1) && contiguous(g.x)) {
            const Ins& h = v[i + 1];
            /* E then E2 then T op T2 */
            if (h.op == OP_AGET && free(i + 2) && isArith(v[i + 2].op) && contiguous(h.x) &&
                !sameRef(g.sa, g.a, h.sa, h.a)) {
                const Ins& k = v[i + 2];
                if (sameRef(k.sb, k.b, g.sa, g.a) && sameRef(k.sc, k.c, h.sa, h.a)) {
                    *out = make(uint16_t(L_AA_ADD + arithIndex(k.op)), k);
                    element(out, g, false);
                    element(out, h, true);
                    out->org = org[i];
                    out->org2 = org[i + 1];
                    out->op = dropWrites(out->op, i + 3, *out, true);
                    return 3;
                }
            }
            /* E then an operation on it */
            if (isArith(h.op)) {
                bool left = sameRef(h.sb, h.b, g.sa, g.a), right = sameRef(h.sc, h.c, g.sa, g.a);
                if (left != right) {
                    *out = make(uint16_t((left ? L_AL_ADD : L_AR_ADD) + arithIndex(h.op)), h);
                    element(out, g, false);
                    out->org = org[i];
                    out->op = dropWrites(out->op, i + 2, *out, false);
                    return 2;
                }
            }
            if (isCmpJump(h.op)) {
                bool left = sameRef(h.sa, h.a, g.sa, g.a), right = sameRef(h.sb, h.b, g.sa, g.a);
                if (left != right) {
                    int32_t rel = left ? relOf(h.op) : mirror(relOf(h.op));
                    *out = make(relOp(isFalseJump(h.op) ? L_AJN_EQ : L_AJY_EQ, rel), h);
                    if (!left) {
                        out->sb = h.sa;
                        out->b = h.a;
                    }
                    element(out, g, false);
                    out->org = org[i];
                    out->op = dropWrites(out->op, i + 2, *out, false);
                    return 2;
                }
            }
        }
        /* T = p * q, then S + T, T + S, S - T or T - S */
        if (g.op == OP_MUL && free(i + 1) && (v[i + 1].op == OP_ADD || v[i + 1].op == OP_SUB)) {
            const Ins& h = v[i + 1];
            bool left = sameRef(h.sb, h.b, g.sa, g.a), right = sameRef(h.sc, h.c, g.sa, g.a);
            if (left != right) {
                uint16_t op = h.op == OP_ADD ? (left ? L_TMULADD : L_MULADD) : (left ? L_TMULSUB : L_MULSUB);
                *out = make(op, g);
                out->sa = h.sa;
                out->a = h.a;
                out->st = g.sa;
                out->t = g.a;
                out->si = left ? h.sc : h.sb;
                out->i = left ? h.c : h.b;
                out->org = org[i];
                out->op = dropWrites(out->op, i + 2, *out, false);
                return 2;
            }
        }
        /* T = -S, then T * q, and maybe exp of that (a discount factor) */
        if (g.op == OP_NEG && free(i + 1) && v[i + 1].op == OP_MUL) {
            const Ins& h = v[i + 1];
            if (sameRef(h.sb, h.b, g.sa, g.a) && !sameRef(h.sc, h.c, g.sa, g.a) && free(i + 2) &&
                v[i + 2].op == OP_MATH1 && v[i + 2].x == M_EXP && sameRef(v[i + 2].sb, v[i + 2].b, h.sa, h.a)) {
                *out = make(L_NEGMULEXP, v[i + 2]);
                out->sc = h.sc;
                out->c = h.c;
                out->st = g.sa;
                out->t = g.a;
                out->st2 = h.sa;
                out->t2 = h.a;
                out->si = g.sb;
                out->i = g.b;
                out->org = org[i];
                out->op = dropWrites(out->op, i + 3, *out, true);
                return 3;
            }
            if (sameRef(h.sb, h.b, g.sa, g.a) && !sameRef(h.sc, h.c, g.sa, g.a)) {
                *out = make(L_NEGMUL, h);
                out->st = g.sa;
                out->t = g.a;
                out->si = g.sb;
                out->i = g.b;
                out->org = org[i];
                out->op = dropWrites(out->op, i + 2, *out, false);
                return 2;
            }
        }
        /* d = p + constant, then d compared with a constant */
        if ((g.op == OP_ADD || g.op == OP_SUB) && free(i + 1) && isCmpJump(v[i + 1].op)) {
            const Ins& h = v[i + 1];
            double step, bound;
            uint16_t ps = 0;
            uint32_t po = 0;
            bool ok = false;
            if (finiteConst(g.sc, g.c, &step)) {
                ps = g.sb;
                po = g.b;
                if (g.op == OP_SUB) step = -step;
                ok = true;
            } else if (g.op == OP_ADD && finiteConst(g.sb, g.b, &step)) {
                ps = g.sc;
                po = g.c;
                ok = true;
            }
            int32_t rel = -1;
            if (ok && sameRef(h.sa, h.a, g.sa, g.a) && finiteConst(h.sb, h.b, &bound)) rel = relOf(h.op);
            else if (ok && sameRef(h.sb, h.b, g.sa, g.a) && finiteConst(h.sa, h.a, &bound))
                rel = mirror(relOf(h.op));
            if (rel >= 0) {
                *out = make(relOp(isFalseJump(h.op) ? L_IJN_EQ : L_IJY_EQ, rel), g);
                out->sb = ps;
                out->b = po;
                out->imm = step;
                out->imm2 = bound;
                out->x = h.x;
                out->org = org[i];
                return 2;
            }
        }
        return 0;
    }

    /* The run form of one instruction on its own. */
    LIns single(size_t i) const {
        const Ins& g = v[i];
        double k;
        LIns l = make(L_SLOW, g);
        l.sop = g.op;
        l.org = org[i];
        switch (g.op) {
            case OP_MOV:
                if (constant(g.sb, g.b, &k)) {
                    l.op = L_MOVI;
                    l.imm = k;
                } else {
                    l.op = L_MOV;
                }
                break;
            case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV:
                if (finiteConst(g.sc, g.c, &k)) {
                    l.op = g.op == OP_ADD || g.op == OP_SUB ? L_ADDI : g.op == OP_MUL ? L_MULI : L_DIVI;
                    l.imm = g.op == OP_SUB ? -k : k;
                } else if (finiteConst(g.sb, g.b, &k)) {
                    l.imm = k;
                    if (g.op == OP_ADD || g.op == OP_MUL) {
                        l.op = g.op == OP_ADD ? L_ADDI : L_MULI;  /* a finite constant commutes exactly */
                        l.sb = g.sc;
                        l.b = g.c;
                    } else {
                        l.op = g.op == OP_SUB ? L_RSUBI : L_RDIVI;
                    }
                } else {
                    l.op = uint16_t(L_ADD + arithIndex(g.op));
                }
                break;
            case OP_NEG: l.op = L_NEG; break;
            case OP_MATH1:
                if (g.x == M_EXP) l.op = L_EXP;
                break;
            case OP_AGET:
            case OP_ASET:
                if (contiguous(g.x)) l.op = g.op == OP_AGET ? L_AGETC : L_ASETC;
                else l.op = g.op == OP_AGET ? L_AGET : L_ASET;
                element(&l, g, false);
                if (g.op == OP_ASET) {
                    l.sb = g.sa;  /* the value stored */
                    l.b = g.a;
                }
                break;
            case OP_JMP: l.op = L_JMP; break;
            case OP_JF: l.op = L_JF; break;
            case OP_JT: l.op = L_JT; break;
            case OP_DOTEST: l.op = L_DOTEST; break;
            case OP_DOSTEP: l.op = L_DOSTEP; break;
            case OP_RET: case OP_RETV: l.op = L_RET; break;
            case OP_TRACE: l.op = L_TRACE; break;
            default:
                if (isCmpJump(g.op)) {
                    uint16_t famR = isFalseJump(g.op) ? L_JN_EQ : L_JY_EQ;
                    uint16_t famI = isFalseJump(g.op) ? L_JNI_EQ : L_JYI_EQ;
                    int32_t rel = relOf(g.op);
                    if (finiteConst(g.sb, g.b, &k)) {
                        l.op = relOp(famI, rel);
                        l.imm = k;
                    } else if (finiteConst(g.sa, g.a, &k) && g.sb != SEG_CONST) {
                        l.op = relOp(famI, mirror(rel));
                        l.imm = k;
                        l.sa = g.sb;
                        l.a = g.b;
                    } else {
                        l.op = relOp(famR, rel);
                    }
                }
                break;
        }
        return l;
    }
};

bool lowJumps(uint16_t op) {
    return op == L_STEP || op == L_STEP_D || op == L_JMP || op == L_JF || op == L_JT || op == L_DOTEST || op == L_DOSTEP ||
           (op >= L_JN_EQ && op <= L_IJY_GE) || (op >= L_AJN_EQ && op <= L_AJY_GE) ||
           (op >= L_AJN_D_EQ && op <= L_AJY_D_GE);
}

/*
** An operand that the instruction before has just written is read from the
** interpreter's result register instead of storage, when the writer leaves
** its result there (writesAcc) and no jump lands between the two. The
** writer still stores the value, so storage is unchanged.
*/
void takeResults(std::vector<LIns>* out) {
    std::vector<bool> landed(out->size() + 1, false);
    for (const LIns& l : *out) {
        if (!lowJumps(l.op)) continue;
        if (l.x <= out->size()) landed[l.x] = true;
        if ((l.op == L_STEP || l.op == L_STEP_D) && l.y <= out->size()) landed[l.y] = true;
    }
    for (size_t i = 1; i < out->size(); ++i) {
        LIns& l = (*out)[i];
        const LIns& w = (*out)[i - 1];
        if (landed[i] || !writesAcc(w.op)) continue;
        bool q = sameRef(l.sc, l.c, w.sa, w.a), p = sameRef(l.sb, l.b, w.sa, w.a);
        if (l.op >= L_ADD && l.op <= L_DIV) {
            if (q) l.op = uint16_t(L_QA_ADD + (l.op - L_ADD));
            else if (p) l.op = uint16_t(L_PA_ADD + (l.op - L_ADD));
        } else if (q && l.op == L_MULADD) {
            l.op = L_MULADD_QA;
        } else if (q && l.op == L_MULADD_D) {
            l.op = L_MULADD_D_QA;
        }
    }
}

void lowerCode(const Compiler* c, uint32_t tempBase, const std::vector<Ins>& src, std::vector<LIns>* out) {
    Lowerer lw{c, tempBase, {}, {}, {}};
    lw.invert(src);
    const std::vector<Ins>& v = lw.v;
    std::vector<uint32_t> map(v.size() + 1, 0);
    const LoopFacts facts = loopFacts(c, src);
    out->clear();
    for (size_t i = 0; i < v.size();) {
        LIns l{};
        size_t taken = lw.fuse(i, &l);
        if (taken == 0) {
            l = lw.single(i);
            taken = 1;
        }
        for (size_t j = i; j < i + taken; ++j) map[j] = uint32_t(out->size());
        l.quiet = facts.quiet[lw.org[i]];  /* a jump lands on a run-form instruction's first part only */
        out->push_back(l);
        i += taken;
    }
    map[v.size()] = uint32_t(out->size());
    const void* const* handlers = runHandlers();
    for (LIns& l : *out) {
        if (lowJumps(l.op)) l.x = l.x <= v.size() ? map[l.x] : uint32_t(out->size() - 1);
        if (l.op == L_STEP || l.op == L_STEP_D) {
            l.y = l.y <= v.size() ? map[l.y] : uint32_t(out->size() - 1);
            l.self = l.y == uint32_t(&l - out->data()) && sameRef(l.sb, l.b, l.sa, l.a) ? 1 : 0;
            auto apart = [](uint16_t s1, uint32_t o1, uint16_t s2, uint32_t o2) {
                return s1 != s2 || (o1 >= o2 ? o1 - o2 : o2 - o1) >= 8;
            };
            l.fixedQ = apart(l.sc, l.c, l.sa, l.a) && (l.op == L_STEP_D || apart(l.sc, l.c, l.st, l.t)) ? 1 : 0;
        }
    }
    takeResults(out);
    for (LIns& l : *out) l.h = handlers[l.op];
}

}  // namespace

void lowerUnit(const Compiler* c, Unit* u) {
    lowerCode(c, u->tempBase, u->code, &u->run);
    lowerCode(c, u->tempBase, u->fast, &u->runFast);
    u->native = std::make_shared<NativeCell>(); /* made again from the code as it is now */
    u->nativeTried = false;
}

void lowerAll(Compiler* c) {
    for (Unit& u : c->units) lowerUnit(c, &u);
    nativeCompile(c);
}

}  // namespace dvx
