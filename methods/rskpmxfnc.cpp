/*
** The parameter-matrix functions of compiled methods: PMXELEM returns an
** element, a row, a column of a parameter matrix into a method variable,
** and _LINTRANS applies a matrix as a linear transformation between the
** variables its rows and columns name. The executor's install table calls
** qovrskpmx_install for every executor kind.
*/
#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskhash.h"
#include "qovrskinst.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr int32_t kKeyCap = 1024;           /* characters of a row or column key */
constexpr int32_t kWarnLimit = 20;          /* invalid-access warnings of a slot before message 48 */

/* Return codes of PMXELEM. */
constexpr int32_t kRcColumn = 1, kRcRow = 2, kRcMatrix = 5, kRcNoMem = -2;

/* What one PMXELEM call site keeps per execution slot (16 bytes). */
struct PmxSlot {
    double* buffer;       /* result buffer of a row, column or matrix */
    int32_t capacity;     /* doubles of the buffer */
    int32_t truncations;  /* message-110 warnings written for the slot */
};
static_assert(sizeof(PmxSlot) == 16);

/* What one _LINTRANS call site keeps. */
struct LinTransSite {
    DvxSymbol** inputs;   /* one per matrix row, null for a row without a name */
    DvxSymbol** outputs;  /* one per matrix column, null for a column without a name */
    double*     work;     /* slots x rows doubles */
    PmxSet*     set;
    int32_t     rows;     /* of the matrix that defined the binding */
    int32_t     columns;
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* The parameter-matrix set of a name (instance slot 29), or null. */
PmxSet* findSet(void** inst, const char* name) {
    auto fn = reinterpret_cast<PmxSet* (*)(void**, const char*)>(inst[QRI_FINDPMXSETBYNAME]);
    return fn != nullptr ? fn(inst, name) : nullptr;
}

/*
** The set named by a text without trailing blanks, or null (also for a
** name over kKeyCap characters); name receives the name (cut to kKeyCap
** characters) with a NUL, *len (may be null) its bytes.
*/
PmxSet* setNamed(void** inst, const DvxText* t, char* name, int32_t* len) {
    int32_t full = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    int32_t n = full < kKeyCap ? full : kKeyCap;
    if (n > 0) memcpy(name, t->text, static_cast<size_t>(n));
    name[n] = 0;
    if (len != nullptr) *len = n;
    return full <= kKeyCap ? findSet(inst, name) : nullptr;
}

/* The matrix of a set for a cube index: entry 0 for an index at or beyond the count. */
PmxMatrix* matrixFor(const PmxSet* set, int32_t cube) {
    if (set->count <= 0 || set->matrices == nullptr) return nullptr;
    return set->matrices[cube >= 0 && cube < set->count ? cube : 0];
}

/* The cube index of a PMXELEM call by executor kind. */
int32_t pmxelemCube(CmpExecutor* x, int32_t slot) {
    if (x->kind == CMPE_KIND_STATISTICS) return cmpeGetStatPhysicalCube(x, slot);
    if (x->kind == CMPE_KIND_COMPUTED) return 0;
    return rskPricingCube(x->instance, slot);
}

/* The cube index of a _LINTRANS call: the statistic context's on the General, the pricing thread's else. */
int32_t lintransCube(CmpExecutor* x, int32_t slot) {
    if (rskNodeIsGeneral(x->instance) != 0) return cmpeGetStatPhysicalCube(x, slot);
    return rskPricingCube(x->instance, slot);
}

/* A zero-filled block of the instance pool, or null. */
void* instAlloc(CmpExecutor* x, uint64_t bytes) {
    return qovmAllocTracker(__FILE__, __LINE__, rskInstPool(x->instance), bytes, QOV_ALLOC_ZERO);
}

/* A key of a row or column: its upper-cased text, or a 0-based number taken directly. */
struct Key {
    char    text[kKeyCap + 1];
    int32_t len;
    bool    all;        /* the literal missing value: every row or column */
    bool    overLong;   /* more than kKeyCap characters: finds nothing */
    int32_t number;     /* >= 0: the position itself (a row without a name) */
};

/* The invalid-access journal of a call and its counter rule (messages 29, 30, 37, 39, 40, 41). */
struct Warner {
    QOVJournal* jnl;    /* null with a return-code argument */
    RuntimeCtx* ctx;
    const char* set;

    template <typename... A>
    void warn(int32_t message, A... args) {
        if (jnl == nullptr || ctx == nullptr) return;
        int32_t n = ctx->pmxWarnings;
        if (n < kWarnLimit) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(message), args...);
        else if (n == kWarnLimit) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(48));
        ctx->pmxWarnings = n + 1;
    }
};

/*
** Reads row (isRow) or column argument k into key: the literal missing
** value, a number checked against the count (rows also need usable row
** numbers), or a blank-stripped upper-cased text. False after a warning.
*/
bool readKey(DvxCall* call, int32_t k, const PmxSet* set, const PmxMatrix* mx, bool isRow, Key* key, Warner& w) {
    const DvxApi* api = apiOf(call);
    key->all = api->argMissingLiteral(call, k) != 0;
    key->number = -1;
    key->len = 0;
    key->overLong = false;
    key->text[0] = 0;
    if (key->all) return true;
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    if (d.type == 'n') {
        const double* pv = api->argNum(call, k);
        double v = pv != nullptr ? *pv : skMissVal('.');
        int32_t count = isRow ? mx->rows : mx->columns;
        if (v != v) {
            w.warn(isRow ? 29 : 30, set->name);
            return false;
        }
        if (v < 1.0 || v > static_cast<double>(count) || (isRow && set->rowNumberFlag == 0)) {
            w.warn(isRow ? 37 : 39, v, set->name);
            return false;
        }
        auto pos = static_cast<int32_t>(v - 1.0);
        char** names = isRow ? mx->rowNames : mx->colNames;
        const int32_t* lens = isRow ? mx->rowNameLens : mx->colNameLens;
        if (names == nullptr || names[pos] == nullptr) {
            key->number = pos;
            return true;
        }
        int32_t len = lens[pos] < kKeyCap ? lens[pos] : kKeyCap;
        memcpy(key->text, names[pos], static_cast<size_t>(len));
        key->text[len] = 0;
        key->len = len;
        key->number = pos;  /* the position the name came from */
        return true;
    }
    const DvxText* t = api->argText(call, k);
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    if (len > kKeyCap) {
        key->overLong = true;
        len = kKeyCap;
    }
    if (len > 0) qovtwvUpcase(rskCollation(static_cast<CmpExecutor*>(call->context)->instance), t->text, key->text, len);
    key->text[len] = 0;
    key->len = len;
    return true;
}

/* The 0-based position of a key in an index of count entries, or -1. */
int32_t position(QovRskHash* index, const Key& key, int32_t count) {
    if (key.len == 0 && key.number >= 0) return key.number;
    if (key.overLong || index == nullptr) return -1;
    auto* e = static_cast<PmxNameEntry*>(qovrsk_hashfind(index, key.text));
    if (e == nullptr) return key.number;  /* a stored name that reads back unchanged */
    return e->index >= 0 && e->index < count ? e->index : -1;
}

/* Resolves argument 1 to a set: 0, or kRcMatrix after message 25, 26 or 27. */
int32_t resolveSet(DvxCall* call, QOVJournal* jnl, PmxSet** out) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    DvxArgDesc d{};
    api->argDesc(call, 1, &d);
    if (d.type == 'c' && d.form != DVX_FORM_MATRIX) {
        char name[kKeyCap + 1];
        *out = setNamed(x->instance, api->argText(call, 1), name, nullptr);
        if (*out != nullptr) return 0;
        if (jnl != nullptr) {
            const char* dot = static_cast<const char*>(memchr(d.text, '.', static_cast<size_t>(d.textLen)));
            const char* after = dot != nullptr ? dot + 1 : d.text;
            int32_t afterLen = dot != nullptr ? static_cast<int32_t>(d.text + d.textLen - after) : d.textLen;
            qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(25), d.textLen, d.text, afterLen, after, name);
        }
        return kRcMatrix;
    }
    if (d.form == DVX_FORM_MATRIX) {
        DvxLink link{};
        if (d.symbol != nullptr && api->getLink(d.symbol, &link) == QOV_OK && link.owner != nullptr &&
            link.subkind == 'p') {
            *out = static_cast<PmxSet*>(link.owner);
            return 0;
        }
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(27), d.textLen, d.text);
        return kRcMatrix;
    }
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(26), d.textLen, d.text);
    return kRcMatrix;
}

/* The slot's result buffer of at least n doubles (grown from the slot's pool), or null. */
double* slotBuffer(DvxCall* call, PmxSlot* s, int64_t n) {
    if (s->buffer != nullptr && s->capacity >= n) return s->buffer;
    QOVPool* pool = apiOf(call)->slotPool(call->exec);
    if (pool == nullptr || n > INT32_MAX) return nullptr;
    if (s->buffer != nullptr) pool->free(pool, s->buffer);
    s->buffer = static_cast<double*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * static_cast<uint64_t>(n), 0));
    s->capacity = s->buffer != nullptr ? static_cast<int32_t>(n) : 0;
    return s->buffer;
}

/*
** Compile-time check of PMXELEM: 4 or 5 arguments, a numeric return-code
** variable, not both row and column missing, a numeric result for an
** element and an array for a row or column; one entry per slot as the
** site's data. 0 accepts; 1 after a message at level 4.
*/
int32_t qovrskpmx_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message, const DvxArgDesc* d) {
        if (jnl != nullptr) {
            if (d != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), d->textLen, d->text);
            else qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message));
        }
        return 1;
    };
    if (call->argc != 4 && call->argc != 5) return fail(31, nullptr);
    DvxArgDesc rc{}, res{};
    if (call->argc == 5) {
        api->argDesc(call, 5, &rc);
        if (rc.form != DVX_FORM_VARIABLE || rc.type != 'n') return fail(33, &rc);
        api->setArgMark(call, 5, DVX_MARK_WRITTEN);
    }
    bool rowAll = api->argMissingLiteral(call, 2) != 0;
    bool colAll = api->argMissingLiteral(call, 3) != 0;
    if (rowAll && colAll) return fail(28, nullptr);
    api->setArgMark(call, 4, DVX_MARK_RESULT);
    api->argDesc(call, 4, &res);
    if (!rowAll && !colAll) {
        if (res.form != DVX_FORM_VARIABLE || res.type != 'n') return fail(33, &res);
    } else if (rskVectorArg(&res) == 0 && api->makeArray(call, 4) != QOV_OK) {
        return fail(32, &res);
    }
    int32_t slots = api->slotCount(call->compiler);
    uint64_t bytes = sizeof(PmxSlot) * static_cast<uint64_t>(slots > 0 ? slots : 1);
    void* entries = instAlloc(static_cast<CmpExecutor*>(call->context), bytes);
    if (entries == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
        return 1;
    }
    api->setSiteData(call, entries);
    return 0;
}

/*
** Run of PMXELEM: resolves the set and the matrix of the call's cube, the
** row and column keys, and writes the element, row or column (missing on
** failure) and the return code. Always 0.
*/
int32_t qovrskpmx(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    auto* slots = static_cast<PmxSlot*>(api->getSiteData(call));
    PmxSlot* mine = slots != nullptr && call->slot >= 0 ? &slots[call->slot] : nullptr;
    double* rcVar = call->argc == 5 ? api->argNum(call, 5) : nullptr;
    if (rcVar != nullptr) *rcVar = 0.0;
    QOVJournal* jnl = rskExecJnl(call);
    DvxArgDesc res{};
    api->argDesc(call, 4, &res);
    const double missing = skMissVal('.');
    PmxSet* set = nullptr;
    int32_t rc = resolveSet(call, jnl, &set);
    PmxMatrix* mx = set != nullptr ? matrixFor(set, pmxelemCube(x, call->slot)) : nullptr;
    if (rc == 0 && mx == nullptr) rc = kRcMatrix;
    double value = missing;
    const double* vector = &missing;
    int64_t count = 1;
    if (rc == 0) {
        Warner w{rcVar != nullptr ? nullptr : jnl, cmpeGetRuntimeCtx(x, call->slot), set->name};
        Key row{}, col{};
        if (!readKey(call, 2, set, mx, true, &row, w)) rc = kRcRow;
        if (!readKey(call, 3, set, mx, false, &col, w)) rc += kRcColumn;
        int32_t r = -1, c = -1;
        if (rc == 0) {
            /* Both keys are examined: a bad row gives 2, a bad column adds 1. */
            if (!row.all && (r = position(mx->rowHash, row, mx->rows)) < 0) {
                w.warn(40, row.text, set->name);
                rc = kRcRow;
            }
            if (!col.all && (c = position(mx->colHash, col, mx->columns)) < 0) {
                w.warn(41, col.text, set->name);
                rc += kRcColumn;
            }
        }
        if (rc == 0) {
            if (!row.all && !col.all) {
                value = mx->values[static_cast<int64_t>(r) * mx->columns + c];
            } else {
                count = row.all ? mx->rows : mx->columns;
                double* buf = mine != nullptr ? slotBuffer(call, mine, count) : nullptr;
                if (buf == nullptr) {
                    rc = kRcNoMem;
                    count = 1;
                } else {
                    for (int64_t i = 0; i < count; ++i)
                        buf[i] = row.all ? mx->values[i * mx->columns + c]
                                         : mx->values[static_cast<int64_t>(r) * mx->columns + i];
                    vector = buf;
                }
            }
        }
    }
    if (rskVectorArg(&res) != 0) {
        setResultVector(call, 4, &res, count, 0, rc == 0 ? vector : &missing,
                        mine != nullptr ? &mine->truncations : nullptr, 1, "PMXELEM");
    } else if (double* out = api->argNum(call, 4)) {
        *out = rc == 0 ? value : missing;
    }
    if (rcVar != nullptr) *rcVar = static_cast<double>(rc);
    return 0;
}

/*
** Compile-time check of _LINTRANS: a character literal naming a set whose
** first matrix binds its named rows and columns to method variables. 0
** accepts; 1 after message 35, 25, 1 or 34.
*/
int32_t qovrskpmxLINTRANS_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    QOVJournal* jnl = rskCompileJnl(api, call);
    DvxArgDesc d{};
    api->argDesc(call, 1, &d);
    if (d.form != DVX_FORM_LITERAL || d.type != 'c') {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(35));
        return 1;
    }
    char name[kKeyCap + 1];
    int32_t n = 0;
    PmxSet* set = setNamed(x->instance, api->argText(call, 1), name, &n);
    PmxMatrix* mx = set != nullptr ? matrixFor(set, 0) : nullptr;
    if (mx == nullptr) {
        if (jnl != nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(25), n, name, 12, "the function", "qovrskpmxLINTRANS_init");
        return 1;
    }
    int32_t slots = api->slotCount(call->compiler);
    auto fail = [&](uint64_t bytes) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
        return 1;
    };
    auto* site = static_cast<LinTransSite*>(instAlloc(x, sizeof(LinTransSite)));
    if (site == nullptr) return fail(sizeof(LinTransSite));
    uint64_t inBytes = sizeof(DvxSymbol*) * static_cast<uint64_t>(mx->rows > 0 ? mx->rows : 1);
    uint64_t outBytes = sizeof(DvxSymbol*) * static_cast<uint64_t>(mx->columns > 0 ? mx->columns : 1);
    uint64_t workBytes = sizeof(double) * static_cast<uint64_t>(slots > 0 ? slots : 1) *
                         static_cast<uint64_t>(mx->rows > 0 ? mx->rows : 1);
    if ((site->inputs = static_cast<DvxSymbol**>(instAlloc(x, inBytes))) == nullptr) return fail(inBytes);
    if ((site->outputs = static_cast<DvxSymbol**>(instAlloc(x, outBytes))) == nullptr) return fail(outBytes);
    if ((site->work = static_cast<double*>(instAlloc(x, workBytes))) == nullptr) return fail(workBytes);
    site->rows = mx->rows;
    site->columns = mx->columns;
    bool unknown = false;
    auto bind = [&](char** names, const int32_t* lens, int32_t count, DvxSymbol** to) {
        for (int32_t i = 0; names != nullptr && i < count; ++i) {
            if (names[i] == nullptr || lens[i] <= 0) continue;
            to[i] = api->findSymbol(call->compiler, names[i], lens[i], nullptr);
            if (to[i] == nullptr) {
                unknown = true;
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(34), lens[i], names[i], set->name);
            }
        }
    };
    bind(mx->rowNames, mx->rowNameLens, mx->rows, site->inputs);
    bind(mx->colNames, mx->colNameLens, mx->columns, site->outputs);
    if (unknown) return 1;
    site->set = set;
    api->setSiteData(call, site);
    return 0;
}

/*
** Run of _LINTRANS: every bound column variable receives
** (Σ x_i M_ij) STD_j + MEAN_j over the bound row variables (rows without a
** variable contribute nothing), or the missing value when an input is
** missing or the cube's matrix has another shape. Always 0.
*/
int32_t qovrskpmxLINTRANS(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    auto* site = static_cast<LinTransSite*>(api->getSiteData(call));
    if (site == nullptr || call->slot < 0) return 0;
    PmxMatrix* mx = matrixFor(site->set, lintransCube(x, call->slot));
    double* in = site->work + static_cast<int64_t>(call->slot) * site->rows;
    bool anyMissing = mx == nullptr || mx->rows != site->rows || mx->columns != site->columns;
    for (int32_t i = 0; i < site->rows; ++i) {
        in[i] = 0.0;
        if (site->inputs[i] == nullptr) continue;
        const double* v = api->numAddress(site->inputs[i], call->exec);
        in[i] = v != nullptr ? *v : skMissVal('.');
        if (in[i] != in[i]) anyMissing = true;
    }
    for (int32_t j = 0; j < site->columns; ++j) {
        double* out = site->outputs[j] != nullptr ? api->numAddress(site->outputs[j], call->exec) : nullptr;
        if (out == nullptr) continue;
        if (anyMissing) {
            *out = skMissVal('.');
            continue;
        }
        double sum = 0.0;
        for (int32_t i = 0; i < site->rows; ++i) sum += in[i] * mx->values[static_cast<int64_t>(i) * mx->columns + j];
        if (mx->stdScale != nullptr) sum *= mx->stdScale[j];
        if (mx->meanShift != nullptr) sum += mx->meanShift[j];
        *out = sum;
    }
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskpmx_install(CmpExecutor* x) {
    static const DvxArgShape kText[1] = {{DVX_SHAPE_CHARACTER, 0, 0, {}}};
    QovStatus st = rskRegister(x, "PMXELEM", &qovrskpmx_init, &qovrskpmx, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
    if (st != QOV_OK) return st;
    return rskRegister(x, "_LINTRANS", &qovrskpmxLINTRANS_init, &qovrskpmxLINTRANS, DVX_CLASS_ROUTINE, 0, kText, 1);
}
