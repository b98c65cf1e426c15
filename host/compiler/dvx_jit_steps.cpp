/*
** The steps native code calls out to, the table of their names the JIT
** defines at their addresses, and the instructions left to the interpreter.
*/
#include <cmath>

#include "dvx_exp.h"
#include "dvx_jit_ir.h"

namespace dvx {
namespace {

/*
** Native code calls out only to these, to the interpreter's own steps
** (dvx_impl.h) and to the method language's exp (dvx_exp.h), by the names
** of kSteps, which the JIT defines at their addresses: the code itself holds no address of
** this process, only names resolved when it is linked. The ones that can
** change the slot's address table (a host function, a nested run) write
** the table back through B.
*/
QovStatus stepSlow(Exec* e, int32_t unit, uint32_t at, char*** B) {
    const Unit& u = e->owner->units[size_t(unit)];
    QovStatus st = slowStepOf(e, u, u.nativeSlow[at]);
    *B = e->bases.data();
    return st;
}
QovStatus stepSubscript(Exec* e, int32_t unit, uint32_t at, double iv, uint32_t arr) {
    return subscriptErrorOf(e, e->owner->units[size_t(unit)], at, iv, arr);
}
QovStatus stepByZero(Exec* e, int32_t unit, uint32_t at) { return byZeroErrorOf(e, e->owner->units[size_t(unit)], at); }
QovStatus stepStop(Exec* e, int32_t unit) { return stopErrorOf(e, e->owner->units[size_t(unit)]); }
/* An operation at position at of fast whose result came out missing: the slot's failure. */
void stepFailure(Exec* e, int32_t unit, uint32_t at, double p, double q, int32_t fn) {
    noteFailure(e, unit, at, false, fn, p, q);
}
/*
** An operation at position at of fast whose result was not finite: the
** slot's failure noted, and the result it then has: a missing operand's own
** value (p before q), else the standard missing value. One call does both,
** so that the code keeps no fix-up of its own beside each operation.
*/
double stepFix(Exec* e, int32_t unit, uint32_t at, double p, double q, int32_t fn) {
    if (e->failure.unit < 0) noteFailure(e, unit, at, false, fn, p, q); /* the first failure of the run is kept */
    if (isMiss(p)) return p;
    if (isMiss(q)) return q;
    return missing();
}
double* stepElem(Exec* e, uint32_t arr, double iv) { return numElemOf(e->owner->arrays[arr], e->bases.data(), iv); }
/* 1 when the n bytes at s are all blanks (the rest of a text compared with a shorter constant). */
int32_t stepAllBlank(const char* s, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (s[i] != ' ') return 0;
    return 1;
}

template <typename F>
uint64_t addrOf(F* f) {
    return reinterpret_cast<uint64_t>(f);
}

}  // namespace

const StepSym kSteps[STEP_COUNT] = {
    {"dvx.step.slow", addrOf(&stepSlow)},         {"dvx.step.subscript", addrOf(&stepSubscript)},
    {"dvx.step.byzero", addrOf(&stepByZero)},     {"dvx.step.stop", addrOf(&stepStop)},
    {"dvx.step.failure", addrOf(&stepFailure)},   {"dvx.step.elem", addrOf(&stepElem)},
    {"dvx.step.allblank", addrOf(&stepAllBlank)}, {"dvx.step.textblank", addrOf(&textBlank)},
    {"dvx.step.cmptext", addrOf(&cmpText)},       {"dvx.step.math1", addrOf(&math1Of)},
    {"dvx.step.math2", addrOf(&math2Of)},         {"dvx.step.pow", addrOf(&powOf)},
    {"dvx.step.cmpnum", addrOf(&cmpNumOf)},       {"dvx.step.exp", addrOf(&methodExp)},
    {"dvx.step.fix", addrOf(&stepFix)},
};

/* Instructions native code leaves to the interpreter (see dvx_jit_ir.h). */
bool isSlowOp(uint16_t op) {
    switch (op) {
        case OP_VARF:
        case OP_RAGET:
        case OP_RASET:
        case OP_RADIM:
        case OP_AGET2:
        case OP_ASET2:
        case OP_TAGET2:
        case OP_TASET2:
        case OP_TAGET:
        case OP_TASET:
        case OP_TMOV:
        case OP_TCAT:
        case OP_TFN:
        case OP_TNUM:
        case OP_TVAR:
        case OP_RCALL:
        case OP_UCALL:
        case OP_RUNM:
        case OP_RAND:
        case OP_STREAMINIT:
        case OP_SETOP:
        case OP_FILLM:
        case OP_TINIT:
        case OP_TBLANK: return true;
        default: return false;
    }
}

}  // namespace dvx
