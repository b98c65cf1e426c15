/*
** The positions whose base-case value came out missing: counted in the
** compute object, and on each pricing thread the lowest-numbered ones with
** their ids and the inputs the first of them lacked, so that the pass can
** say which positions went unpriced and why.
*/
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"

namespace {

/* The blank- or NUL-ended name of a description record. */
int32_t infoNameLength(const NameInfo& d) {
    int32_t n = 0;
    while (n < 32 && d.name[n] != 0 && d.name[n] != ' ') ++n;
    return n;
}

/* Appends "kind name" to the note's text, comma-separated; false once the text is full. */
bool appendInput(MissingBaseNote& n, const char* kind, const char* name, int32_t length) {
    const int32_t kindLength = static_cast<int32_t>(std::strlen(kind));
    const int32_t sep = n.inputsLength > 0 ? 2 : 0;
    const int32_t need = sep + kindLength + 1 + length;
    if (n.inputsLength + need > QOVRSK_MISSING_TEXT - 4) {
        if (n.inputsLength + 5 <= QOVRSK_MISSING_TEXT) {
            std::memcpy(n.inputs + n.inputsLength, ", ...", 5);
            n.inputsLength += 5;
        }
        n.inputs[n.inputsLength] = 0;
        return false;
    }
    char* at = n.inputs + n.inputsLength;
    if (sep != 0) std::memcpy(at, ", ", 2);
    std::memcpy(at + sep, kind, static_cast<size_t>(kindLength));
    at[sep + kindLength] = ' ';
    std::memcpy(at + sep + kindLength + 1, name, static_cast<size_t>(length));
    n.inputsLength += need;
    n.inputs[n.inputsLength] = 0;
    return true;
}

/* True when name is among the count description records (case-blind). */
bool described(const NameInfo* vars, int32_t count, const char* name) {
    const int32_t length = static_cast<int32_t>(strnlen(name, 32));
    for (int32_t i = 0; vars != nullptr && i < count; ++i)
        if (infoNameLength(vars[i]) == length && strncasecmp(vars[i].name, name, static_cast<size_t>(length)) == 0)
            return true;
    return false;
}

/* The environment's variables that the run has no column for: each is named in the note's text. */
struct AbsentScan {
    MissingBaseNote* note;
    const NameInfo* vars; /* the run's variables of the kind */
    int32_t count;
    const char* kind; /* "instrument variable", "market variable" */
    bool room;
    const ThreadCtx* t; /* market variables: the thread, whose position's variables are none */
    const char* type;   /* and its position's instrument type */
    int32_t typeLength;
};

bool noteAbsent(void* context, const char* name) {
    AbsentScan& a = *static_cast<AbsentScan*>(context);
    if (name == nullptr || name[0] == 0 || described(a.vars, a.count, name)) return true;
    if (a.t != nullptr) {
        const NodeState* ns = a.t->owner->node;
        if (described(ns->posVars, ns->posVarCount, name) ||
            rskIsTypeVar(ns->methodInstance, a.type, a.typeLength, name))
            return true;
    }
    char text[48];
    const int32_t length = static_cast<int32_t>(strnlen(name, 32));
    std::memcpy(text, name, static_cast<size_t>(length));
    std::memcpy(text + length, " (no column)", 12);
    a.room = appendInput(*a.note, a.kind, text, length + 12);
    return a.room;
}

/* The blank-stripped instrument type of the thread's current position (not terminated) and its length. */
int32_t positionType(const ThreadCtx* t, const char** type) {
    const NodeState* ns = t->owner->node;
    *type = "";
    for (int32_t i = 0; ns != nullptr && t->positionRow != nullptr && i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int32_t length = v.attr[0], offset = v.attr[1];
        if (v.kind != 0 || infoNameLength(v) != 8 || strncasecmp(v.name, "InstType", 8) != 0) continue;
        if (offset < 0 || length <= 0 || offset + length > t->positionRowLength) return 0;
        *type = reinterpret_cast<const char*>(t->positionRow + offset);
        int32_t n = length;
        while (n > 0 && ((*type)[n - 1] == ' ' || (*type)[n - 1] == 0)) --n;
        return n;
    }
    return 0;
}

/* The position variables whose missing value has a meaning of its own (a holding of 1, a long position). */
bool missingMeansDefault(const NameInfo& v) {
    for (const char* name : {"Holding", "ShortPosition", "ALPosition"})
        if (infoNameLength(v) == static_cast<int32_t>(std::strlen(name)) &&
            strncasecmp(v.name, name, std::strlen(name)) == 0)
            return true;
    return false;
}

/*
** The inputs of the current position without a value: its numeric position
** variables that are missing, the market variables (from record 2 on) that
** the base case leaves missing, then the environment's instrument and
** risk-factor variables that the run has no column for.
*/
void noteInputs(const ThreadCtx* t, const double* baseState, MissingBaseNote& n) {
    const QovrskPrivate* q = t->owner;
    const NodeState* ns = q->node;
    n.inputsLength = 0;
    n.inputs[0] = 0;
    bool room = true;
    if (ns != nullptr && t->positionRow != nullptr) {
        for (int32_t i = 0; room && i < ns->posVarCount; ++i) {
            const NameInfo& v = ns->posVars[i];
            const int32_t offset = v.attr[1];
            if (v.kind == 0 || offset < 0 || offset + 8 > t->positionRowLength || missingMeansDefault(v)) continue;
            double value = 0;
            std::memcpy(&value, t->positionRow + offset, sizeof value);
            if (qovrskIsMissing(value)) room = appendInput(n, "position variable", v.name, infoNameLength(v));
        }
    }
    /* the market-data descriptions: the compute object's, else the pricing program's */
    const NameInfo* vars = q->marketVarInfo;
    int32_t count = q->marketVarCount;
    if (vars == nullptr && ns != nullptr && ns->program != nullptr) {
        vars = ns->program->marketVars;
        count = ns->program->marketCount;
    }
    for (int32_t i = 2; baseState != nullptr && vars != nullptr && room && i < count; ++i) {
        const NameInfo& d = vars[i];
        const int32_t slot = d.attr[1] / 8;
        if (d.attr[1] < 0 || (t->stateWidth > 0 && slot >= t->stateWidth)) continue;
        if (qovrskIsMissing(baseState[slot])) room = appendInput(n, "market variable", d.name, infoNameLength(d));
    }
    if (ns == nullptr || !room) return;
    const char* type = nullptr;
    const int32_t typeLength = positionType(t, &type);
    AbsentScan a{&n, ns->posVars, ns->posVarCount, "instrument variable", true, nullptr, nullptr, 0};
    rskEachTypeVarWithoutValue(ns->methodInstance, type, typeLength, noteAbsent, &a);
    if (!a.room || vars == nullptr || baseState == nullptr) return;
    a = AbsentScan{&n, vars, count, "market variable", true, t, type, typeLength};
    rskEachRiskFactor(ns->methodInstance, noteAbsent, &a);
}

}  // namespace

int32_t qovrskPositionId(const ThreadCtx* t, const char** id) {
    const QovrskPrivate* q = t->owner;
    const NodeState* ns = q->node;
    *id = "";
    if (ns == nullptr || q->instIdIndex < 0 || q->instIdIndex >= ns->posVarCount || t->positionRow == nullptr) return 0;
    const NameInfo& v = ns->posVars[q->instIdIndex];
    const int32_t length = v.attr[0], offset = v.attr[1];
    if (offset < 0 || length <= 0 || offset + length > t->positionRowLength) return 0;
    *id = reinterpret_cast<const char*>(t->positionRow + offset);
    int32_t n = length;
    while (n > 0 && (*id)[n - 1] == ' ') --n;
    return n;
}

void qovrskNoteMissingBase(ThreadCtx* t, int64_t number, const char* id, int32_t idLength, const double* baseState) {
    t->owner->missingBaseCount.fetch_add(1, std::memory_order_relaxed);
    MissingBaseNote& n = t->missingNote;
    /* the place of number among the kept ones, ascending; past the last kept when it is larger than all */
    int32_t at = 0;
    while (at < n.kept && n.number[at] < number) ++at;
    if (at < n.kept && n.number[at] == number) return;
    if (at >= QOVRSK_MISSING_IDS) return;
    const int32_t last = n.kept < QOVRSK_MISSING_IDS ? n.kept : QOVRSK_MISSING_IDS - 1;
    for (int32_t k = last; k > at; --k) {
        n.number[k] = n.number[k - 1];
        std::memcpy(n.id[k], n.id[k - 1], sizeof n.id[k]);
    }
    if (n.kept < QOVRSK_MISSING_IDS) ++n.kept;
    n.number[at] = number;
    int32_t length = id != nullptr ? idLength : qovrskPositionId(t, &id);
    while (length > 0 && id[length - 1] == ' ') --length;
    if (length > 32) length = 32;
    std::memcpy(n.id[at], id, static_cast<size_t>(length));
    n.id[at][length] = 0;
    if (at == 0) {
        noteInputs(t, baseState, n);
        n.cause[0] = 0;
        const DvxApi* api = qovrskCompilerApi(t->owner->node);
        if (api != nullptr && t->exec != nullptr) api->runFailure(t->exec, n.cause, sizeof n.cause);
        /* a value the method gave that no FX spot converts into the project's currency */
        if (n.cause[0] == 0 && qovrskIsMissing(t->fxSpot) && !qovrskIsMissing(t->rawValue))
            std::snprintf(n.cause, sizeof n.cause, "no FX spot converts its currency into the project's");
    }
}

int32_t qovrskMissingBaseCause(const QovrskPrivate* q, char* cause, int32_t capacity) {
    if (capacity <= 0) return 0;
    cause[0] = 0;
    if (q == nullptr || q->threads == nullptr) return 0;
    const MissingBaseNote* first = nullptr;
    for (int32_t k = 0; k < q->threadCount; ++k) {
        const ThreadCtx* t = q->threads[k];
        if (t == nullptr || t->missingNote.kept == 0) continue;
        if (first == nullptr || t->missingNote.number[0] < first->number[0]) first = &t->missingNote;
    }
    if (first == nullptr) return 0;
    const int32_t n = static_cast<int32_t>(strnlen(first->cause, sizeof first->cause));
    const int32_t m = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(cause, first->cause, static_cast<size_t>(m));
    cause[m] = 0;
    return m;
}

int32_t qovrskMissingBaseIds(const QovrskPrivate* q, char* ids, int32_t capacity, char* inputs,
                             int32_t inputsCapacity) {
    if (capacity > 0) ids[0] = 0;
    if (inputsCapacity > 0) inputs[0] = 0;
    if (q == nullptr || q->threads == nullptr) return 0;
    /* per thread the next of its kept positions not yet taken */
    int32_t next[64] = {};
    const int32_t threads = q->threadCount < 64 ? q->threadCount : 64;
    int32_t written = 0, length = 0;
    while (written < QOVRSK_MISSING_IDS) {
        const MissingBaseNote* best = nullptr;
        int32_t from = -1;
        for (int32_t k = 0; k < threads; ++k) {
            const ThreadCtx* t = q->threads[k];
            if (t == nullptr || next[k] >= t->missingNote.kept) continue;
            const MissingBaseNote& n = t->missingNote;
            if (best == nullptr || n.number[next[k]] < best->number[next[from]]) {
                best = &n;
                from = k;
            }
        }
        if (best == nullptr) break;
        const char* id = best->id[next[from]][0] != 0 ? best->id[next[from]] : "(no id)";
        const int32_t idLength = static_cast<int32_t>(std::strlen(id));
        const int32_t sep = written > 0 ? 1 : 0;
        if (length + sep + idLength + 1 > capacity) break;
        if (sep != 0) ids[length] = ' ';
        std::memcpy(ids + length + sep, id, static_cast<size_t>(idLength));
        length += sep + idLength;
        ids[length] = 0;
        if (written == 0 && next[from] == 0 && inputsCapacity > 0) {
            const int32_t m = best->inputsLength < inputsCapacity - 1 ? best->inputsLength : inputsCapacity - 1;
            std::memcpy(inputs, best->inputs, static_cast<size_t>(m));
            inputs[m] = 0;
        }
        ++next[from];
        ++written;
    }
    return written;
}
