/*
** Execution slots and runs of the compiler object: slot handles, pools
** and journals, run set-up and clean-up, and the execution interface
** that calls functions of the program directly (the run and quick-run
** of methods are in dvx_vm.cpp, beside the units they enter). Called through the operation table (dvx_compiler.cpp).
*/
#include "dvx_compiler_internal.h"

namespace dvx {

/* --------------------------------------------------------- Slots */

int32_t opSlotCount(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    return c ? c->slotCount : 0;
}

DvxExec* opSlotHandle(DvxCompiler* cc, int32_t n) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || n < 0 || n >= c->slotCount) return nullptr;
    return reinterpret_cast<DvxExec*>(c->execs[size_t(n)].get());
}

int32_t opSlotOf(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    return e ? e->slot : -1;
}

QovStatus opPrepareSlot(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    if (!sealChunks(e->owner)) return QOV_S_NOMEM;
    return prepareExec(e);
}

QovStatus opInitRunRec(DvxExec* pe, DvxRunRec* out) noexcept {
    Exec* e = E(pe);
    if (e == nullptr || out == nullptr) return QOV_S_BADARG;
    out->exec = pe;
    out->slot = e->slot;
    out->print = e->print;
    return QOV_OK;
}

QOVPool* opSlotPool(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return nullptr;
    if (e->pool == nullptr && prepareExec(e) != QOV_OK) return nullptr;
    return e->pool;
}

QOVJournal* opSlotJournal(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return nullptr;
    if (e->journal == nullptr && prepareExec(e) != QOV_OK) return nullptr;
    return e->journal;
}

QovStatus opSetSlotJournal(DvxExec* pe, QOVJournal* j) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    e->journal = j != nullptr ? j : e->ownJournal;
    return QOV_OK;
}

QOVJournal* opCompileJournal(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    return c ? c->cjournal : nullptr;
}

QovStatus opSetDrawKey(DvxExec* pe, uint64_t position, uint64_t state) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    e->keyPos = position;
    e->keyState = state;
    ++e->epoch;
    return QOV_OK;
}

/* ---------------------------------------------------------- Runs */

/* The object instances of slot e: made where missing (make) or destroyed, their words cleared. */
void slotInstances(Exec* e, bool make) {
    Compiler* c = e->owner;
    for (const Chunk& ch : c->chunks) {
        if (e->own.size() <= ch.seg || e->own[ch.seg] == nullptr) continue;
        for (Symbol* s : ch.syms) {
            if (s->objClass == nullptr) continue;
            void** word = reinterpret_cast<void**>(e->own[ch.seg] + s->ref.off);
            if (make && *word == nullptr && s->objClass->create != nullptr) {
                *word = s->objClass->create(s->objClass->context, reinterpret_cast<DvxExec*>(e),
                                            reinterpret_cast<DvxSymbol*>(s));
            } else if (!make && *word != nullptr) {
                if (s->objClass->destroy) s->objClass->destroy(s->objClass->context, *word);
                *word = nullptr;
            }
        }
    }
    e->instances.clear();
}

/* The slots a run record names: its own, or every slot for a null record; false when it is bad. */
bool slotsOf(Compiler* c, const DvxRunRec* rec, std::vector<Exec*>* out) {
    if (rec == nullptr) {
        for (auto& e : c->execs) out->push_back(e.get());
        return true;
    }
    Exec* e = E(rec->exec);
    if (e == nullptr || e->owner != c || e->slot != rec->slot) return false;
    out->push_back(e);
    return true;
}

/*
** Starts the program's run on the record's slot (null record: on every
** slot): prepares the slot, makes object instances an earlier end
** destroyed, and runs the program statements.
*/
QovStatus opRunInit(DvxCompiler* cc, const DvxRunRec* rec) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    if (!c->generatedOnce) return DVX_S_ORDER;
    std::vector<Exec*> slots;
    if (!slotsOf(c, rec, &slots)) return QOV_S_BADARG;
    for (Exec* e : slots) {
        if (!e->prepared) {
            QovStatus st = prepareExec(e);
            if (st != QOV_OK) return st;
        }
        if (e->ended) {
            slotInstances(e, true);
            e->ended = false;
        }
        for (int32_t u : c->programUnits) {
            QovStatus st = runUnit(e, u, e->stack + e->sp);
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}

/*
** Ends the program's run on the record's slot (null record: every slot):
** destroys the slot's object instances, flushes its journal and refuses
** further runs (DVX_S_ORDER) until the next runInit. Refused with
** DVX_S_ORDER while a run is in progress on the slot.
*/
QovStatus opRunTerm(DvxCompiler* cc, const DvxRunRec* rec) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    std::vector<Exec*> slots;
    if (!slotsOf(c, rec, &slots)) return QOV_S_BADARG;
    for (Exec* e : slots)
        if (e->depth > 0) return DVX_S_ORDER;
    for (Exec* e : slots) {
        slotInstances(e, false);
        if (e->journal != nullptr) e->journal->flush(e->journal);
        e->ended = true;
    }
    return QOV_OK;
}

/* ---------------------------------------------- Execution interface */

DvxFunction* opFindFunction(DvxCompiler* cc, const char* name, int64_t len) noexcept {
    return unitByName<DvxFunction>(cc, &Compiler::functions, name, len,
                                   [](const Function& f) { return f.kind == U_FUNCTION; });
}

/* Frame of a native call of f on slot e, or null (status in *st) when it does not fit. */
char* nativeFrame(Function* f, Exec* e, QovStatus* st) {
    *st = QOV_OK;
    if (!f->generated) {
        *st = DVX_S_ORDER; /* known at parse, no code yet */
        return nullptr;
    }
    if (!e->prepared) {
        *st = prepareExec(e);
        if (*st != QOV_OK) return nullptr;
    }
    char* frame = e->stack + e->sp;
    if (frame + e->owner->units[size_t(f->unit)].frameSize > e->stack + e->stackSize) {
        *st = DVX_S_NESTING;
        return nullptr;
    }
    return frame;
}

/* Sets array parameter k (from 0) in a native call's frame: given elements, else the bound ones. */
bool setArrayParam(Function* f, Exec* e, char* frame, size_t k, double* elements, int64_t count) {
    ArrayRef r{elements, count};
    if (elements == nullptr) r = f->bound[size_t(e->slot) * f->params.size() + k];
    if (r.base == nullptr && r.count > 0) return false;
    if (r.base == nullptr) r.count = 0;
    *reinterpret_cast<ArrayRef*>(frame + f->paramRefs[k].off) = r;
    return true;
}

QovStatus opRunFunction(DvxFunction* pf, DvxExec* pe, const double* args, int32_t n, double* result) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    Exec* e = E(pe);
    if (f == nullptr || e == nullptr || result == nullptr || f->owner != e->owner || f->retChar ||
        n != int32_t(f->params.size()) || (n > 0 && args == nullptr))
        return QOV_S_BADARG;
    for (const Param& p : f->params)
        if (p.isChar) return QOV_S_BADARG;
    QovStatus st;
    char* frame = nativeFrame(f, e, &st);
    if (frame == nullptr) return st;
    for (int32_t i = 0; i < n; ++i) {
        if (f->params[size_t(i)].isArray) {
            ArrayRef r = f->bound[size_t(e->slot) * f->params.size() + size_t(i)];
            if (r.base == nullptr) return DVX_S_ORDER;
            *reinterpret_cast<ArrayRef*>(frame + f->paramRefs[size_t(i)].off) = r;
        } else {
            *reinterpret_cast<double*>(frame + f->paramRefs[size_t(i)].off) = args[i];
        }
    }
    st = runUnit(e, f->unit, frame);
    *result = st == QOV_OK ? *reinterpret_cast<double*>(frame) : missing();
    return st;
}

QovStatus opBindArrayArg(DvxFunction* pf, DvxExec* pe, int32_t k, double* elements, int64_t count) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    Exec* e = E(pe);
    if (f == nullptr || e == nullptr || f->owner != e->owner || k < 1 || k > int32_t(f->params.size()) ||
        !f->params[size_t(k - 1)].isArray || count < 0 || (elements == nullptr && count > 0))
        return QOV_S_BADARG;
    f->bound[size_t(e->slot) * f->params.size() + size_t(k - 1)] = ArrayRef{elements, count};
    return QOV_OK;
}

QovStatus opCallFunction(DvxFunction* pf, DvxExec* pe, const DvxValue* args, int32_t n, DvxValue* result) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    Exec* e = E(pe);
    if (f == nullptr || e == nullptr || result == nullptr || f->owner != e->owner || f->kind != U_FUNCTION ||
        n != int32_t(f->params.size()) || (n > 0 && args == nullptr))
        return QOV_S_BADARG;
    for (int32_t i = 0; i < n; ++i)
        if (f->params[size_t(i)].isChar && args[i].text == nullptr && args[i].length > 0) return QOV_S_BADARG;
    QovStatus st;
    char* frame = nativeFrame(f, e, &st);
    if (frame == nullptr) return st;
    for (int32_t i = 0; i < n; ++i) {
        const Param& p = f->params[size_t(i)];
        char* at = frame + f->paramRefs[size_t(i)].off;
        if (p.isArray) {
            if (!setArrayParam(f, e, frame, size_t(i), args[i].elements, args[i].count)) return DVX_S_ORDER;
        } else if (p.isChar) {
            auto* t = reinterpret_cast<DvxText*>(at);
            std::memset(t, 0, sizeof *t);
            t->capacity = p.charLen;
            t->length = p.charLen;
            t->text = at + sizeof(DvxText);
            textSet(t, args[i].text, args[i].length < 0 ? 0 : args[i].length);
        } else {
            *reinterpret_cast<double*>(at) = args[i].num;
        }
    }
    st = runUnit(e, f->unit, frame);
    *result = DvxValue{};
    if (st != QOV_OK) {
        result->num = missing();
        return st;
    }
    if (!f->retChar) {
        result->num = *reinterpret_cast<double*>(frame);
        return QOV_OK;
    }
    const char* s;
    int64_t len;
    textView(reinterpret_cast<DvxText*>(frame), &s, &len);
    if (len > e->resultCap) {
        char* buf = new (std::nothrow) char[size_t(len)];
        if (buf == nullptr) return QOV_S_NOMEM;
        delete[] e->resultText;
        e->resultText = buf;
        e->resultCap = len;
    }
    if (len > 0) std::memcpy(e->resultText, s, size_t(len));
    result->text = e->resultText;
    result->length = len;
    result->num = missing();
    return QOV_OK;
}

QovStatus opLangFunction(DvxCompiler* cc, const char* name, int64_t len, void** handle, DvxLangEntry* entry) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len) || entry == nullptr) return QOV_S_BADARG;
    std::string k = keyOf(name, len);
    if (k == "RAND") *entry = langRand;
    else if (k == "STREAMINIT") *entry = langStreaminit;
    else return DVX_S_NOTFOUND;
    if (handle) *handle = c;
    return QOV_OK;
}

int32_t opNativeCode(DvxMethod* mm, int32_t block) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr || block < 0 || block >= DVX_BLOCK_COUNT || !m->generated) return -1;
    int32_t unit = m->blocks[block];
    if (unit < 0) return -1;
    /* a compile in hand is waited for: the answer says what the unit runs from here on */
    nativeWait(m->owner);
    return nativeOf(m->owner->units[size_t(unit)]) != nullptr ? 1 : 0;
}

int32_t opFunctionParam(DvxFunction* pf, int32_t k, char* type, int32_t* isArray) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    if (f == nullptr) return -1;
    const auto count = static_cast<int32_t>(f->params.size());
    if (k >= 1 && k <= count) {
        const Param& p = f->params[size_t(k - 1)];
        if (type != nullptr) *type = p.isChar ? 'c' : 'n';
        if (isArray != nullptr) *isArray = p.isArray ? 1 : 0;
    }
    return count;
}

QovStatus opStopRuns(DvxExec* ee, int32_t on) noexcept {
    Exec* e = reinterpret_cast<Exec*>(ee);
    if (e == nullptr) return QOV_S_BADARG;
    e->stop.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
    return QOV_OK;
}

}  // namespace dvx

/* ------------------------------------------------ Why a run gave no value */

namespace dvx {
namespace {

/* A named scalar variable of slot e read on line of unit u whose value is missing now; empty: none. */
std::string missingOperandOnLine(const Exec* e, const Unit& u, bool traced, uint32_t line) {
    const Compiler* c = e->owner;
    const std::vector<Ins>& code = traced ? u.code : u.fast;
    const std::vector<uint32_t>& pos = traced ? u.pos : u.fastPos;
    for (size_t k = 0; k < code.size() && k < pos.size(); ++k) {
        if ((pos[k] >> 12) != line) continue;
        const Ins& g = code[k];
        for (const Ref r : {Ref{g.sb, g.b}, Ref{g.sc, g.c}}) {
            /* the frame holds temporaries and parameters, gone once the run ended; constants are never missing */
            if (r.seg == SEG_FRAME || r.seg == SEG_CONST || r.seg >= e->bases.size() || e->bases[r.seg] == nullptr)
                continue;
            for (const auto& sp : c->symbols) {
                const Symbol* s = sp.get();
                if (s->alias != nullptr || !s->placed || s->type != 'n' || s->shape != 'v' || s->isConst ||
                    s->ref.seg != r.seg || s->ref.off != r.off)
                    continue;
                double v;
                std::memcpy(&v, e->bases[r.seg] + r.off, sizeof v);
                if (isMiss(v)) return s->name;
            }
        }
    }
    return std::string();
}

/*
** Where line of unit lies: its method or function and the line's
** statements as written, with the line's number in the method file when
** the unit came out of one, else in the text compiled.
*/
std::string placeOf(const Compiler* c, int32_t unit, int32_t line) {
    const Unit& u = c->units[size_t(unit)];
    std::string owner = u.label;
    for (const auto& m : c->methods)
        for (int32_t b = 0; b < DVX_BLOCK_COUNT; ++b)
            if (m->blocks[b] == unit) owner = "method " + m->name;
    for (const auto& f : c->functions)
        if (f->unit == unit) owner = "function " + f->key;
    std::string text;
    /* the line of the text compiled that stands at the method file's line */
    int32_t own = line;
    if (u.fileLines && u.lines != nullptr) {
        own = 0;
        for (size_t k = 0; k < u.lines->size() && own == 0; ++k)
            if ((*u.lines)[k].line == line) own = int32_t(k + 1);
    }
    if (u.source != nullptr && own > 0) {
        size_t at = 0;
        for (int32_t k = 1; k < own && at != std::string::npos; ++k) {
            at = u.source->find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at != std::string::npos) {
            size_t end = u.source->find('\n', at);
            text = u.source->substr(at, end == std::string::npos ? std::string::npos : end - at);
            for (char& ch : text)
                if (ch == '\r' || ch == '\t' || ch == 0) ch = ' ';
            text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (text.size() > 80) text = text.substr(0, 77) + "...";
        }
    }
    const std::string number =
        "line " + std::to_string(line) + (u.fileLines ? " of its method file" : " of its program");
    return text.empty() ? owner + " at " + number : owner + " at '" + text + "' (" + number + ")";
}

}  // namespace

std::string failureText(const Exec* e) {
    const RunFailure& f = e->failure;
    const Compiler* c = e->owner;
    if (f.unit < 0 || size_t(f.unit) >= c->units.size()) return std::string();
    const Unit& u = c->units[size_t(f.unit)];
    const std::vector<uint32_t>& pos = f.traced ? u.pos : u.fastPos;
    const uint32_t at = f.org < pos.size() ? pos[f.org] : 0;
    const char* name = f.fn >= kFailPower   ? "**"
                       : f.fn >= kFailMath2 ? builtinName(OP_MATH2, uint32_t(f.fn - kFailMath2))
                       : f.fn >= kFailMath1 ? builtinName(OP_MATH1, uint32_t(f.fn - kFailMath1))
                                            : nullptr;
    const std::string fn = name != nullptr ? std::string(name) : std::string();
    std::string what;
    if (isMiss(f.p) || isMiss(f.q)) {
        const std::string var = missingOperandOnLine(e, u, f.traced, at >> 12);
        if (!fn.empty()) what = "a missing argument to " + fn;
        else what = "a missing value";
        if (!var.empty()) what += " (" + var + " has no value)";
    } else if (f.q == 0 && (f.fn == kFailArith || f.fn == kFailMath2 + M2_MOD)) {
        what = "a division by zero";
    } else if (f.fn == kFailArith || f.fn == kFailPower || f.fn == kFailMath1 + M_EXP) {
        what = fn.empty() ? "a result too large for a number" : "a result of " + fn + " too large for a number";
    } else {
        what = "an argument " + fn + " does not take";
    }
    /* the line only: a fused step of the interpreter and native code may place one operation at different columns */
    return what + " in " + placeOf(c, f.unit, int32_t(at >> 12));
}

int32_t opRunFailure(DvxExec* pe, char* buf, int32_t cap) noexcept {
    Exec* e = E(pe);
    if (e == nullptr || buf == nullptr || cap <= 0) return 0;
    const std::string text = failureText(e);
    const size_t n = text.size() < size_t(cap - 1) ? text.size() : size_t(cap - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return int32_t(n);
}

QovStatus opClearRunFailure(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    e->failure = RunFailure{};
    return QOV_OK;
}

}  // namespace dvx
