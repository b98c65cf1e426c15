/*
** The method compiler bridge: the method compile state of a compilation
** (made, renewed and ended for the host compiler record), whether a method
** is defined, the block section names, and the declaration of names a
** method uses but does not declare. The host method compiler calls these
** through the entries of rskcompEntries.
*/
#include <cctype>
#include <cstring>

#include "qovext.h"
#include "rskmeth.h"
#include "rskmlog.h"
#include "rskpars.h"
#include "qov/sup.h"

namespace {

// Creates, renews and ends the state that ties a host compiler record to its method and block
// records, and decides how an undeclared name is declared from a risk variable. rskcompi keeps the
// state in a host pool and the records in a second pool, so a renewal can clear the records and
// reuse the state; rskcompe releases both. rskcmpd splits a name into variable and suffix, looks
// the variable up in the session, and hands it to matrix or arrayDeclaration, or declares it with
// the caller's letters. cmpErrCallback gets the compiler record as its context and reports errors
// against the current method.
constexpr char CMPMB_NAMES[RSKM_SECTIONS][10] = {"INIT", "INST_INIT", "MAIN", "INST_TERM", "TERM", "AGE_INDEX"};

const RskMsgContext* ctx(const RiskSession* s) { return s != nullptr ? &s->msgContext : nullptr; }

/* The system-variable suffixes, in their fixed order. */
constexpr int32_t kCastCount = 47;
// Kept in step with kCastLength and the kSuf constants by position: NDIMS is entry 33, has length
// 5 and is kSufNdims. Inserting a suffix anywhere but at the end shifts all three. An entry holds
// at most 7 characters plus its NUL.
constexpr char kCasts[kCastCount][8] = {
    "MAT", "DIM", "LGRID", "NLAG", "LAGS", "NROWS", "NCOLS", "DER", "DER2", "VOL", "SVOL", "MAXDIM",
    "MATDATE", "MATAMT", "REPDATE", "REPAMT", "CFINT", "CFNOTE", "NUM", "OVERLAP", "MTM", "MEAN", "MAX", "MIN",
    "VAR", "VALUE", "VAR_L", "VAR_U", "STD", "MEDIAN", "SECAMT", "MARGVAR", "COMPVAR", "NDIMS", "CONTVAR",
    "CONTES", "ES", "VARWO", "ESWO", "INCVAR", "INCES", "CE", "PE", "EE", "EEE", "EPE", "EEPE",
};
constexpr int32_t kCastLength[kCastCount] = {3, 3, 5, 4, 4, 5, 5, 3, 4, 3, 4, 6, 7, 6, 7, 6, 5, 6, 3, 7, 3, 4, 3, 3,
                                             3, 5, 5, 5, 3, 6, 6, 7, 7, 5, 7, 6, 2, 5, 4, 6, 5, 2, 2, 2, 3, 3, 4};
enum : int32_t {
    kSufDim = 1, kSufLgrid = 2, kSufNlag = 3, kSufLags = 4, kSufNrows = 5, kSufNcols = 6, kSufVol = 9, kSufSvol = 10,
    kSufMatdate = 12, kSufMatamt = 13, kSufRepdate = 14, kSufRepamt = 15, kSufCfint = 16, kSufCfnote = 17,
    kSufNum = 18, kSufOverlap = 19, kSufSecamt = 30, kSufNdims = 33,
};

/* Variable kinds the declarations tell apart. */
constexpr int32_t kKindCharA = 2;        /* character variables */
constexpr int32_t kKindCharB = 10;
constexpr int32_t kKindArray = 60;       /* arrays */
constexpr int32_t kKindCurve = 70;       /* curves */
constexpr int32_t kKindTransition = 80;  /* transition matrices */
constexpr int32_t kVariableType = 12;    /* the variables' object type */

// Compares exactly n characters and looks for no NUL, so the caller must make sure both texts have
// that many. Names inside a longer text can be compared this way.
bool sameText(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/* The risk session's variable of that name, or null. */
const RiskVariable* riskVariable(RiskSession* s, const char* name, int32_t len) {
    // The bound protects the fixed buffer below, which is filled without a terminating NUL; the
    // length travels in the NameValue instead.
    if (len <= 0 || len > RSK_NAME_MAX) return nullptr;
    char up[RSK_NAME_MAX];
    // The symbol table is searched with the upper-case spelling, so "Curve" and "CURVE" find the
    // same variable.
    for (int32_t i = 0; i < len; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    RiskSymTable* t = rsp_get_rsksymtbl(s, kVariableType, 0);
    NameValue n{RSK_NAME_MAX, len, up};
    RiskObjectHeader* h = t != nullptr ? rsksym(s, t, &n) : nullptr;
    // The type test comes before the cast: only a header of the variables' type may be read as a
    // RiskVariable.
    return h != nullptr && h->type == kVariableType ? reinterpret_cast<const RiskVariable*>(h) : nullptr;
}

/*
** A numeric matrix of dims dimensions: rows by cols, count elements; with
** storage, count cells of the state's host pool holding the missing value.
*/
CmpSymbol* matrix(CmpRecord* r, const char* name, int32_t len, int32_t dims, int64_t rows, int64_t cols, int64_t count,
                  bool storage) {
    CmpSymbol* s = cmpsymd(r, name, len, 'm', 'n');
    if (s == nullptr) return nullptr;
    double* el = nullptr;
    // Without storage, or with a count of 0, el stays null and the matrix is declared with its
    // shape only.
    if (storage && count > 0) {
        RskMethodState* st = rskmState(r);
        el = static_cast<double*>(st->hostPool->alloc(st->hostPool, static_cast<uint64_t>(count) * 8, 0));
        if (el == nullptr) return nullptr;
        const uint64_t missing = 0xFFFFFE0000000000ull;
        // Copies the bit pattern rather than assigning a number, so the cells hold exactly these
        // 64 bits.
        for (int64_t i = 0; i < count; ++i) std::memcpy(el + i, &missing, 8);
    }
    return cmpmtrx(r, s, dims, rows, cols, count, el) == 0 ? s : nullptr;
}

/* Elements of a variable: its array elements, 1 without any. */
int64_t elementCount(const RiskVariable* v) {
    int64_t n = 0;
    for (const RiskNameNode* e = v->elements; e != nullptr; e = e->next) ++n;
    return n > 0 ? n : 1;
}

/*
** The declaration of a curve, an array, or a variable named with a lag
** suffix: scalars for DIM, NLAG, NROWS, NCOLS and NDIMS, matrices (with
** missing values) for every other suffix. A curve's rows and columns are
** 10 by 10 (the time grids of our variables carry no point counts here);
** DIM and NLAG hold its element count, as in the one-dimensional case.
*/
CmpSymbol* arrayDeclaration(RskMethodState* st, CmpRecord* r, const char* name, int32_t len, int32_t suffix,
                            const RiskVariable* v) {
    // These suffixes ask for a size and get one number. Any other value, including -1 for no
    // recognised suffix, takes the matrix path, so "Curve" and "Curve.MAT" are both declared as 10
    // by 10 with 100 cells.
    bool scalar = suffix == kSufDim || suffix == kSufNlag || suffix == kSufNrows || suffix == kSufNcols ||
                  suffix == kSufNdims;
    CmpSymbol* s = nullptr;
    if (v->kind == kKindCurve) {
        const int64_t rows = 10, cols = 10, count = 10;
        if (scalar) {
            s = cmpsymd(r, name, len, 'v', 'n');
            // The value cell comes from the host pool, not the record pool, so clearing the method
            // records on renewal leaves it in place.
            if (s != nullptr && (s->value = static_cast<double*>(st->hostPool->alloc(st->hostPool, 8, 0))) != nullptr)
                *s->value = static_cast<double>(suffix == kSufNrows ? rows : suffix == kSufNcols ? cols : count);
        } else {
            s = matrix(r, name, len, 2, rows, cols, rows * cols, true);
        }
    } else {
        // An array with three elements gives size 3: "Arr" becomes 3 by 1 and "Arr.DIM" holds 3. A
        // variable without elements counts as 1, so "Spot.LAGS" becomes 1 by 1.
        int64_t size = elementCount(v);
        if (scalar) {
            s = cmpsymd(r, name, len, 'v', 'n');
            if (s != nullptr && (s->value = static_cast<double*>(st->hostPool->alloc(st->hostPool, 8, 0))) != nullptr)
                *s->value = static_cast<double>(size);
        } else {
            s = matrix(r, name, len, 1, size, 1, size, true);
        }
    }
    if (s != nullptr) {
        // Set for the scalar sizes as well as for the matrices. Only the matrices also change from
        // the letter 'm' that matrix declared to 'a'.
        s->flags |= CMPA_SYM_ARRAY;
        if (!scalar) s->type1 = 'a';
    }
    return s;
}

}  // namespace

extern "C" {

const char* rskcompn(int32_t section) {
    return section >= 0 && section < RSKM_SECTIONS ? CMPMB_NAMES[section] : "UNDEFINED";
}

// Returns the state, or null after logging. A record that already has a state gets it renewed and
// the pool argument is then ignored; otherwise a new state is made in the given pool, or in one
// created and owned here. With a null record a compiler record is made too, and is found in
// st->compiler.
RskMethodState* rskcompi(CmpRecord* r, RiskSession* session, QovsHostPool* pool, CmpErrorFn error,
                         CmpActionFn chained, int32_t option, int32_t integer) {
    RskMethodState* st = rskmState(r);
    QovsHostPool* hostPool = nullptr;
    QOVPool* kpool = nullptr;
    int32_t owns = 0, created = 0;
    if (st != nullptr) {
        /* renewed: every method and block record of the compilation before goes */
        hostPool = st->hostPool;
        kpool = st->pool;
        owns = st->ownsPool;
        created = st->compilerCreated;
        // Frees the method and block records together. The state itself lives in the host pool and
        // survives; the four fields just saved are what must outlast the memset below.
        kpool->clear(kpool);
    } else {
        hostPool = pool;
        if (hostPool == nullptr) {
            hostPool = xmpoolc(16384, 16384, 6);
            if (hostPool == nullptr) { rskmlog(ctx(session), RSKM_GROUP, 3000); return nullptr; }
            owns = 1;
        }
        st = static_cast<RskMethodState*>(hostPool->alloc(hostPool, sizeof(RskMethodState), 0));
        QOVHandle* k = Exported_QOVHandle;
        QOVPoolParams pp{};
        // One test covers three failures: no memory for the state, no handle, or no new pool. A
        // host pool made here is deleted on that path, while a caller's pool is left to the
        // caller.
        kpool = st != nullptr && k != nullptr ? k->qovPoolCreate(k, &pp, L"nolmarc", nullptr) : nullptr;
        if (kpool == nullptr) {
            rskmlog(ctx(session), RSKM_GROUP, 3001);
            if (owns) xmpoold(hostPool);
            return nullptr;
        }
    }
    // Restarts the label counters, the open flags and the lists whose records were just cleared.
    // Without it a renewed state would point into freed records.
    std::memset(st, 0, sizeof *st);
    st->hostPool = hostPool;
    st->ownsPool = owns;
    st->pool = kpool;
    st->intArg = integer;
    st->riskSession = session != nullptr ? 1 : 0;
    st->flag1 = 1;
    st->option = option;
    st->flag2 = 1;
    // Carried over a renewal, so rskcompe still releases a record that an earlier call created.
    st->compilerCreated = created;
    if (r == nullptr) {
        r = static_cast<CmpRecord*>(hostPool->alloc(hostPool, sizeof(CmpRecord), 0));
        if (r == nullptr) {
            rskmlog(ctx(session), RSKM_GROUP, 3002);
            kpool->destroy(kpool);
            if (owns) xmpoold(hostPool);
            return nullptr;
        }
        // The compiler reports through pointers into the record itself. In a risk session
        // cmpErrCallback replaces the caller's error function, with the record as its context.
        CmpInitParams ip{&r->returnCode, &r->errorStatus, session != nullptr ? cmpErrCallback : error, r};
        if (cmpinit(r, &ip, 1) != 0 || cmppy(r) != 0) {
            rskmlog(ctx(session), RSKM_GROUP, 3003);
            cmprelease(r);
            kpool->destroy(kpool);
            if (owns) xmpoold(hostPool);
            return nullptr;
        }
        st->mark = 2;
        st->compilerCreated = 1;
        r->compilerCreated = 1;
    }
    r->methodState = st;
    // A record that already has an entry table keeps it.
    if (r->entries == nullptr) r->entries = rskcompEntries();
    st->compiler = r;
    st->chained = chained;
    st->session = session;
    st->compilerFlag = 1;
    return st;
}

// Ends the state. When the host pool was created here, the state, and a compiler record made by
// rskcompi, are gone with it, so neither pointer may be used afterwards.
void rskcompe(CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr) return;
    r->methodState = nullptr;
    st->pool->destroy(st->pool);
    // Both fields are copied and compilerCreated is read before the host pool is deleted, because
    // the state lies in that pool. For the same reason xmpoold comes last.
    QovsHostPool* hostPool = st->hostPool;
    int32_t owns = st->ownsPool;
    if (st->compilerCreated) cmprelease(r);
    if (owns) xmpoold(hostPool);
}

int32_t rskcompm(CmpRecord* r, const char* name, int32_t length) {
    RskMethod* m = find_method(rskmState(r), name, length);
    // A record exists from the METHOD statement on, but methodEnd sets defined, so a method still
    // being compiled answers 0.
    return m != nullptr && m->defined ? 1 : 0;
}

// Returns the symbol for a name, declaring it on first use. A negative length means the name ends
// with a NUL. Null comes back for a null or empty name, a failed declaration, or a recognised
// suffix on a transition matrix.
CmpSymbol* rskcmpd(const char* name, int32_t length, char type1, char type2, CmpRecord* r) {
    if (name == nullptr || r == nullptr) return nullptr;
    if (length < 0) length = static_cast<int32_t>(std::strlen(name));
    if (length <= 0) return nullptr;
    // A known symbol wins over the letters passed in, so asking again with other types gives the
    // first declaration.
    if (CmpSymbol* known = cmpsyms(r, name, length)) return known;
    RskMethodState* st = rskmState(r);
    RiskSession* session = st != nullptr ? st->session : nullptr;
    if (session == nullptr) return cmpsymd(r, name, length, type1, type2);

    /* the suffix after the last "." (not a leading one) */
    int32_t suffix = -1, dot = -1, lastDot = -1;
    // Two dots are kept: the variable ends at the first, the suffix starts after the last.
    // "A.B.MAT" looks up "A" with suffix MAT. For ".VOL" both are 0, so there is no suffix and the
    // whole text is the variable name.
    for (int32_t i = 0; i < length; ++i)
        if (name[i] == '.') {
            if (dot < 0) dot = i;
            lastDot = i;
        }
    if (lastDot > 0) {
        const char* sfx = name + lastDot + 1;
        int32_t n = length - lastDot - 1;
        // Lengths must match before the text is compared, so VAR does not match VAR_L. A suffix
        // outside the table leaves -1 and is treated like none.
        for (int32_t k = 0; k < kCastCount && suffix < 0; ++k)
            if (kCastLength[k] == n && sameText(kCasts[k], sfx, n)) suffix = k;
    }
    // Decided before the variable is looked up, so "Curve.VOL" stays a plain symbol although Curve
    // itself becomes a matrix.
    if (suffix == kSufVol || suffix == kSufSvol) return cmpsymd(r, name, length, type1, type2);
    int32_t varLen = dot > 0 ? dot : length;
    const RiskVariable* v = riskVariable(session, name, varLen);
    if (v == nullptr) return cmpsymd(r, name, length, type1, type2);

    // The length test keeps the ten-character comparison inside the name.
    if (varLen >= 10 && sameText("_cashflow_", name, 10)) {
        if (suffix == kSufMatdate || suffix == kSufMatamt || suffix == kSufRepdate || suffix == kSufRepamt ||
            suffix == kSufCfint || suffix == kSufCfnote || suffix == kSufSecamt)
            return matrix(r, name, length, 1, 100, 100, 100, false);
        if (suffix == kSufNum || suffix == kSufOverlap) return cmpsymd(r, name, length, 'v', 'n');
        return cmpsymd(r, name, length, type1, type2);
    }
    if (v->kind == kKindTransition) {
        // Only a suffix from the table is refused. The error status makes the compilation fail
        // besides the null returned here.
        if (suffix >= 0) {
            xpslog("%1zThe suffix %.*s is not valid for transition matrix %.*s.", kCastLength[suffix], kCasts[suffix],
                   varLen, name);
            r->errorStatus = 3000;
            return nullptr;
        }
        return matrix(r, name, length, 2, 1, 1, 1, false);
    }
    // The three lag suffixes make an array of any kind of variable that gets this far, character
    // variables included, so this test must come before the character test.
    if (v->kind == kKindCurve || v->kind == kKindArray || suffix == kSufLgrid || suffix == kSufNlag || suffix == kSufLags)
        return arrayDeclaration(st, r, name, length, suffix, v);
    if (v->kind == kKindCharA || v->kind == kKindCharB) return cmpsymd(r, name, length, 'v', 'c');
    return cmpsymd(r, name, length, type1, type2);
}

const CmpEnvEntries* rskcompEntries(void) {
    // One table shared by every compilation. The functions are matched to the fields by position,
    // so their order must follow CmpEnvEntries.
    static const CmpEnvEntries kEntries = {
        rskpars, rskcust, method_endcheck, handle_liblist, copy_methods, convert_methods, delete_method, rskcmpd,
    };
    return &kEntries;
}

void cmpErrCallback(CmpErrorContext* error, void*, void* context) {
    auto* r = static_cast<CmpRecord*>(context);
    if (r == nullptr || rskmState(r) == nullptr || r->itemTable == nullptr || r->currentItem <= 0) return;
    // currentItem counts from 1, and the guard above excludes 0 and below.
    const CmpItem& item = r->itemTable[r->currentItem - 1];
    char kind[11];
    kindName(item.kind, kind, sizeof kind);
    int32_t line = error != nullptr ? static_cast<int32_t>(error->position / 256) : 0;
    int32_t code = error != nullptr ? error->code : 0;
    const char* text = error != nullptr ? error->text : nullptr;
    // A positive code with text prints the text, and code 0 with a line inside the method prints
    // that line. Anything else, a null error included, falls back to naming the method alone.
    if (code > 0 && text != nullptr) {
        xpslog("%1zStatus 0x%08X: the %s method %.*s: %s", RSKM_S_ERRTEXT, kind, item.nameLength, item.methodName, text);
    } else if (code == 0 && line > item.firstLine && line <= item.lastLine) {
        xpslog("%1zStatus 0x%08X: line %d of the %s method %.*s.", RSKM_S_ERRLINE, line - item.firstLine, kind,
               item.nameLength, item.methodName);
    } else {
        xpslog("%1zStatus 0x%08X: the %s method %.*s.", RSKM_S_ERROR, kind, item.nameLength, item.methodName);
    }
}

}  // extern "C"
