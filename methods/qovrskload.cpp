/*
** The readers of a RiskMetadata item store (version, arrays, methods,
** reference types and rezu, variables, instruments, counterparties,
** analyses, projects, market data, portfolios, formats, matrices, scenario
** cash flows, filters, distortion measures, statistics, drivers) and the
** metadata import operations of the loader instance that run them in order.
*/
#include "qovrskload.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "qov/ext/qovezx.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"
#include "rskenv.h"
#include "skmem.h"
#include "versionlabels.h"

/*
** A case-blind hash of the instance in the store's encoding (key length
** -1: NUL-terminated names), kept on the instance's hash list so that
** destruction releases its case-folding object. Null when it cannot be made.
*/
QovRskHash* rskHash(SefranePrivate* priv, int32_t buckets, int32_t keyLength) {
    auto* node = static_cast<RskHashNode*>(
        qovmAllocTracker(__FILE__, __LINE__, priv->pool, sizeof(RskHashNode), QOV_ALLOC_ZERO));
    if (node == nullptr) return nullptr;
    node->hash = qovrsk_hashcreateIgnoreCase(priv->pool, buckets, keyLength, priv->encoding);
    if (node->hash == nullptr) {
        priv->pool->free(priv->pool, node);
        return nullptr;
    }
    node->next = priv->hashes;
    priv->hashes = node;
    return node->hash;
}

namespace {

/* ------------------------------------------------------------- Helpers */

/* A name hash sized for expected entries. */
QovRskHash* nameHash(SefranePrivate* priv, int32_t expected) { return rskHash(priv, qovrsk_hashsize(expected), -1); }

/* Writes a status with a wide label to the instance's journal at level 4, when it has one. */
void jnlLabel(void** inst, QovStatus st, const QOVChar* label) {
    QOVJournal* j = rskJournal(inst);
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st, static_cast<int32_t>(wcslen(label)), label);
}

/* Writes a status with its arguments to the instance's journal at level 4, when it has one. */
template <typename... A>
void jnl(void** inst, int32_t level, QovStatus st, A... args) {
    QOVJournal* j = rskJournal(inst);
    if (j != nullptr) qovlStatusToJnl(j, level, st, args...);
}

/* A member of the open store, read with the instance's text conversion. */
bool openMember(RskMember& m, void** inst, QoveitemExt* x, QoveitemStore* s, const QOVChar* name) {
    return m.open(x, s, name, static_cast<int32_t>(wcslen(name)), rskTextMap(inst));
}

/*
** An int32 length L and L text bytes into a zero-filled field of width
** characters (plus its terminator). L <= 0 leaves the field empty; a
** length above the width is a read error.
*/
QovStatus fieldText(RskMember& m, char* field, int32_t width, int32_t* outLen = nullptr) {
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    if (len > width) return RSK_S_READ;
    if (len > 0 && !m.text(field, len)) return RSK_S_READ;
    if (outLen != nullptr) *outLen = len > 0 ? len : 0;
    return QOV_OK;
}

/*
** An int32 length L and L text bytes into a new NUL-terminated buffer of
** L + 1 bytes; L <= 0 gives null. Lengths the member cannot hold are read
** errors.
*/
QovStatus allocText(RskMember& m, QOVPool* pool, char** out, int32_t* outLen = nullptr) {
    int32_t len = 0;
    *out = nullptr;
    if (!m.i32(&len)) return RSK_S_READ;
    if (outLen != nullptr) *outLen = 0;
    if (len <= 0) return QOV_OK;
    if (len > m.remaining()) return RSK_S_READ;
    char* buf = rskNew<char>(pool, static_cast<int64_t>(len) + 1);
    if (buf == nullptr) return RSK_S_NOMEM;
    if (!m.text(buf, len)) return RSK_S_READ;
    *out = buf;
    if (outLen != nullptr) *outLen = len;
    return QOV_OK;
}

/*
** A label into a reusable buffer: int32 count then the characters. A
** count <= 0 sets length 0; otherwise the buffer is kept when its capacity
** exceeds the count, else replaced by one of count + 1 bytes; it is
** cleared before the read.
*/
QovStatus labelText(RskMember& m, QOVPool* pool, char** buf, int64_t* cap, int64_t* len) {
    int32_t n = 0;
    if (!m.i32(&n)) return RSK_S_READ;
    if (n <= 0) {
        *len = 0;
        return QOV_OK;
    }
    if (n > m.remaining()) return RSK_S_READ;
    if (*buf == nullptr || *cap <= n) {
        if (*buf != nullptr) pool->free(pool, *buf);
        *buf = rskNew<char>(pool, static_cast<int64_t>(n) + 1);
        *cap = *buf != nullptr ? n + 1 : 0;
        if (*buf == nullptr) return RSK_S_NOMEM;
    }
    memset(*buf, 0, static_cast<size_t>(*cap));
    if (!m.text(*buf, n)) return RSK_S_READ;
    *len = n;
    return QOV_OK;
}

/* Length of a fixed field up to its first zero byte. */
int32_t fieldLen(const char* f, int32_t width) {
    int32_t n = 0;
    while (n < width && f[n] != 0) ++n;
    return n;
}

/* Linear-search name compare: same length, then case-blind with the store's handle. */
bool sameName(void** inst, const char* a, int32_t alen, const char* b, int32_t blen) {
    return alen == blen && qovtwvCompup(rskPrivate(inst)->encodingHandle, a, b, alen) == 0;
}

/* Sets the hidden-methods word of the instance table. */
void markHidden(void** inst) { *reinterpret_cast<int32_t*>(&inst[SEFRANE_W_HIDDEN]) = 1; }

/* ----------------------------------------------------- Version, arrays */

}  // namespace

/*
** loadVersion: export version, encoding and, from version 59, the
** environment information of "VERSION_INFO". A missing member leaves the
** version 0 (the import rejects it); a version below 17 ends with
** 0x84BFF805 before the encoding is read.
*/
QovStatus loadVersion(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->encoding = 0;
    RskMember m;
    if (!openMember(m, inst, x, s, L"VERSION_INFO")) {
        priv->exportVersion = 0;
        return QOV_OK;
    }
    int32_t version = 0, encoding = 0;
    if (!m.i32(&version)) return RSK_S_READ;
    priv->exportVersion = version;
    if (version < RSK_VERSION_MIN) return RSK_S_VERSION;
    if (!m.i32(&encoding)) return RSK_S_READ;
    priv->encoding = encoding;
    QOVLangService* ls = Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
    if (encoding > 0 && ls != nullptr && ls->caseFoldCreate != nullptr) {
        QOVCollator* coll = nullptr;
        if (ls->caseFoldCreate(ls, encoding, 0, &coll, Exported_QOVHandle) == QOV_OK && coll != nullptr) {
            if (priv->encodingHandle != nullptr) priv->encodingHandle->destroy(priv->encodingHandle);
            priv->encodingHandle = coll;
        }
    }
    if (version >= 59) {
        EnvInfo* env = rskNew<EnvInfo>(priv->pool);
        if (env == nullptr) return RSK_S_NOMEM;
        priv->envInfo = env;
        if (!m.text(env->libraryName, 8)) return RSK_S_READ;
        char** texts[3] = {&env->text1, &env->text2, &env->text3};
        int64_t* lens[3] = {&env->text1Len, &env->text2Len, &env->text3Len};
        for (int i = 0; i < 3; ++i) {
            int32_t len = 0;
            QovStatus st = allocText(m, priv->pool, texts[i], &len);
            if (st != QOV_OK) return st;
            *lens[i] = len;
        }
    }
    return QOV_OK;
}

/*
** loadArrays: every array of "ARRAY" with its elements, interpolation and
** dimension names; risk-factor arrays are those named after variables of
** type code 2 or 4. A missing member loads nothing.
*/
QovStatus loadArrays(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"ARRAY")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 4)) return RSK_S_READ;
    priv->arrayCount = count;
    priv->arrayHash = nameHash(priv, count);
    priv->surfaceHash = nameHash(priv, count);
    if (priv->arrayHash == nullptr || priv->surfaceHash == nullptr) return RSK_S_NOMEM;
    ArraySpec* rfTail = priv->rfArrayList;
    while (rfTail != nullptr && rfTail->nextRf != nullptr) rfTail = rfTail->nextRf;
    for (int32_t a = 0; a < count; ++a) {
        ArraySpec* arr = rskNew<ArraySpec>(priv->pool);
        if (arr == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, arr->name, 35);
        if (st != QOV_OK) return st;
        arr->next = priv->arrayList;
        priv->arrayList = arr;
        RfVarSpec* var = static_cast<RfVarSpec*>(qovrsk_hashfind(priv->varHash, arr->name));
        if (priv->varHash != nullptr && var != nullptr && (var->typeCode == 2 || var->typeCode == 4)) {
            arr->rfIndex = priv->rfArrayCount++;
            if (rfTail == nullptr) priv->rfArrayList = arr; else rfTail->nextRf = arr;
            rfTail = arr;
        } else {
            arr->rfIndex = -1;
        }
        if (qovrsk_hashinsert2(priv->arrayHash, arr, arr->name, nullptr) != 0) return RSK_S_NOMEM;
        int32_t signedCount = 0;
        if (!m.i32(&signedCount) || signedCount == INT32_MIN) return RSK_S_READ;
        arr->elementCount = signedCount < 0 ? -signedCount : signedCount;
        if (!m.i32(&arr->roleCode)) return RSK_S_READ;
        st = allocText(m, priv->pool, &arr->group);
        if (st != QOV_OK) return st;
        if (!m.text(arr->currency, 3) || !m.text(arr->fromCurrency, 3)) return RSK_S_READ;
        if (signedCount > 0) {
            /* Each element takes at least a length word and a value. */
            if (static_cast<int64_t>(signedCount) * 12 > m.remaining()) return RSK_S_READ;
            arr->elements = rskNew<ArrayElement>(priv->pool, signedCount);
            if (arr->elements == nullptr) return RSK_S_NOMEM;
            for (int32_t e = 0; e < signedCount; ++e) {
                st = fieldText(m, arr->elements[e].name, 39);
                if (st != QOV_OK) return st;
            }
            for (int32_t e = 0; e < signedCount; ++e)
                if (!m.f64(&arr->elements[e].value)) return RSK_S_READ;
        }
        arr->interp = rskNew<ArrayInterp>(priv->pool);
        if (arr->interp == nullptr) return RSK_S_NOMEM;
        ArrayInterp* in = arr->interp;
        if (!m.i32(&in->method) || !m.i32(&in->extrapolation)) return RSK_S_READ;
        if (in->method == 4) {
            if (!m.i32(&in->lowerCondition) || !m.f64(&in->lowerValue) || !m.i32(&in->upperCondition) ||
                !m.f64(&in->upperValue))
                return RSK_S_READ;
        }
        int32_t dims = 0;
        if (!m.count(&dims, 4)) return RSK_S_READ;
        if (dims >= 1) {
            SurfaceDims* sd = rskNew<SurfaceDims>(priv->pool);
            if (sd == nullptr) return RSK_S_NOMEM;
            sd->next = priv->surfaceList;
            priv->surfaceList = sd;
            sd->array = arr;
            sd->count = dims;
            arr->surface = sd;
            SurfaceDim* tail = nullptr;
            for (int32_t d = 0; d < dims; ++d) {
                SurfaceDim* dim = rskNew<SurfaceDim>(priv->pool);
                if (dim == nullptr) return RSK_S_NOMEM;
                if (tail == nullptr) sd->dims = dim; else tail->next = dim;
                tail = dim;
                st = fieldText(m, dim->name, 39);
                if (st != QOV_OK) return st;
            }
            if (qovrsk_hashinsert2(priv->surfaceHash, arr, arr->name, nullptr) != 0) return RSK_S_NOMEM;
            priv->surfaceCount++;
        }
    }
    return QOV_OK;
}

/* ------------------------------------------------------------- Methods */

namespace {

/* Which version-dependent tail a kind's entries carry. */
enum MethodTail : int32_t { TAIL_OTHER, TAIL_COMPUTED, TAIL_PRICING, TAIL_ALWAYS };

/* Which variable lists a kind's entries carry. */
enum MethodLists : int32_t { LISTS_NONE, LISTS_REFCAST, LISTS_ALL };

/* Kind hash: never, always, or only when the member holds a method. */
enum MethodHash : int32_t { HASH_NONE, HASH_ALWAYS, HASH_NONEMPTY };

/* One kind's reader: members, collections of the private block and reading rules. */
struct MethodKind {
    const QOVChar* methods;                        /* methods member */
    const QOVChar* margs;                          /* arguments member, or null */
    QovStatus missing;                             /* status of a missing methods member */
    bool prepend;                                  /* list newest first */
    MethodHash hashMode;
    MethodLists lists;
    MethodTail tail;
    int32_t argBit;                                /* array usage bit, -1 none */
    MethodSpec* SefranePrivate::* head;
    MethodSpec* SefranePrivate::* tailPtr;         /* null for prepended lists */
    QovRskHash* SefranePrivate::* hash;            /* null: no kind hash */
    int32_t SefranePrivate::* count;               /* null: no kind count */
};

const MethodKind kPRC = {L"PRICING_METHODS", L"PRICING_MARGS", RSK_S_OPENITEM, true, HASH_ALWAYS,
                         LISTS_ALL, TAIL_PRICING, 0, &SefranePrivate::prcList, nullptr,
                         &SefranePrivate::prcHash, &SefranePrivate::prcCount};
const MethodKind kRFT = {L"RFT_METHODS", L"RFT_MARGS", QOV_OK, false, HASH_ALWAYS, LISTS_NONE,
                         TAIL_OTHER, 1, &SefranePrivate::rftList, &SefranePrivate::rftTail,
                         &SefranePrivate::rftHash, nullptr};
const MethodKind kPV = {L"PV_METHODS", L"POSTVAR_MARGS", RSK_S_OPENITEM, false, HASH_NONE,
                        LISTS_REFCAST, TAIL_OTHER, 2, &SefranePrivate::pvList, &SefranePrivate::pvTail,
                        nullptr, nullptr};
const MethodKind kCOMP = {L"COMP_METHODS", L"COMP_MARGS", RSK_S_OPENITEM, false, HASH_NONEMPTY,
                          LISTS_NONE, TAIL_COMPUTED, 4, &SefranePrivate::compList,
                          &SefranePrivate::compTail, &SefranePrivate::compHash, nullptr};
const MethodKind kMIT = {L"MIT_METHODS", L"MIT_MARGS", QOV_OK, true, HASH_ALWAYS, LISTS_ALL,
                         TAIL_OTHER, 5, &SefranePrivate::mitList, nullptr, &SefranePrivate::mitHash,
                         &SefranePrivate::mitCount};
const MethodKind kPL = {L"POSTLOAD_METHODS", L"POSTLOAD_MARGS", QOV_OK, true, HASH_ALWAYS,
                        LISTS_REFCAST, TAIL_OTHER, 6, &SefranePrivate::plList, nullptr,
                        &SefranePrivate::plHash, &SefranePrivate::plCount};
const MethodKind kMOD = {L"MODEL_METHODS", L"MODEL_MARGS", QOV_OK, true, HASH_ALWAYS, LISTS_REFCAST,
                         TAIL_OTHER, 7, &SefranePrivate::modList, nullptr, &SefranePrivate::modHash,
                         &SefranePrivate::modCount};
const MethodKind kMOV = {L"MOVERRIDE_METHODS", L"MOVERRIDE_MARGS", QOV_OK, true, HASH_ALWAYS,
                         LISTS_REFCAST, TAIL_OTHER, 8, &SefranePrivate::movList, nullptr,
                         &SefranePrivate::movHash, &SefranePrivate::movCount};
const MethodKind kPQRY = {L"PQRY_METHODS", L"PQRY_MARGS", QOV_OK, false, HASH_NONEMPTY, LISTS_REFCAST,
                          TAIL_OTHER, 9, &SefranePrivate::pqryList, &SefranePrivate::pqryTail,
                          &SefranePrivate::pqryHash, nullptr};
const MethodKind kROLLUP = {L"ROLLUP_METHODS", L"ROLLUP_MARGS", QOV_OK, false, HASH_NONEMPTY,
                            LISTS_REFCAST, TAIL_ALWAYS, 10, &SefranePrivate::rollupList,
                            &SefranePrivate::rollupTail, &SefranePrivate::rollupHash, nullptr};
const MethodKind kINPUT = {L"INPUT_METHODS", L"INPUT_MARGS", QOV_OK, false, HASH_NONEMPTY,
                           LISTS_REFCAST, TAIL_ALWAYS, 11, &SefranePrivate::inputList,
                           &SefranePrivate::inputTail, &SefranePrivate::inputHash, nullptr};
const MethodKind kPROJ = {L"PROJECT_METHODS", nullptr, QOV_OK, false, HASH_NONE, LISTS_NONE,
                          TAIL_OTHER, -1, &SefranePrivate::projMethList, nullptr, nullptr, nullptr};

/* Reads the variable lists of one method entry; every count and field read is tested. */
QovStatus readVarLists(RskMember& m, QOVPool* pool, MethodSpec* meth, MethodLists lists) {
    if (lists == LISTS_ALL) {
        int32_t n = 0;
        if (!m.count(&n, 108)) return RSK_S_READ;
        for (int32_t i = 0; i < n; ++i) {
            CashFlowVarSpec* cf = rskNew<CashFlowVarSpec>(pool);
            if (cf == nullptr) return RSK_S_NOMEM;
            if (!m.text(cf->name, 64) || !m.text(cf->attribute, 32) || !m.i32(&cf->legKind) ||
                !m.text(cf->castText, 8))
                return RSK_S_READ;
            cf->next = meth->cfList;
            meth->cfList = cf;
            meth->cfCount++;
        }
    }
    if (lists == LISTS_NONE) return QOV_OK;
    int32_t n = 0;
    if (!m.count(&n, 76)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        RefVarSpec* ref = rskNew<RefVarSpec>(pool);
        if (ref == nullptr) return RSK_S_NOMEM;
        if (!m.text(ref->name, 64) || !m.i32(&ref->castIndex) || !m.text(ref->suffix, 8)) return RSK_S_READ;
        ref->next = meth->refList;
        meth->refList = ref;
        meth->refCount++;
    }
    if (!m.count(&n, 68)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        CastVarSpec* cv = rskNew<CastVarSpec>(pool);
        if (cv == nullptr) return RSK_S_NOMEM;
        if (!m.text(cv->name, 64) || !m.i32(&cv->castIndex)) return RSK_S_READ;
        cv->next = meth->castList;
        meth->castList = cv;
        meth->castCount++;
    }
    return QOV_OK;
}

/* The version-dependent tail of a method entry: option, hidden and no-cache bytes, text. */
QovStatus readMethodTail(void** inst, RskMember& m, MethodSpec* meth, MethodTail tail) {
    SefranePrivate* priv = rskPrivate(inst);
    int32_t v = priv->exportVersion;
    uint8_t b = 0;
    bool hidden = false, nocache = false, text = v >= 70;
    switch (tail) {
        case TAIL_COMPUTED:
            if (v >= 32) {
                if (!m.byte(&b)) return RSK_S_READ;
                if (b != 0) meth->flags |= RSK_MFLAG_OPT1;
                if (!m.byte(&b)) return RSK_S_READ;
                if (b != 0) meth->flags |= RSK_MFLAG_OPT2;
            } else {
                meth->flags |= RSK_MFLAG_OPT1;
            }
            if (v >= 131) {
                if (!m.byte(&b)) return RSK_S_READ;
                if (b != 0) meth->flags |= RSK_MFLAG_OPT3;
            }
            hidden = v >= 59;
            nocache = v >= 70;
            break;
        case TAIL_PRICING: hidden = nocache = v >= 59; break;
        case TAIL_ALWAYS: hidden = nocache = true; break;
        case TAIL_OTHER: hidden = v >= 59; nocache = v >= 70; break;
    }
    if (hidden) {
        if (!m.byte(&b)) return RSK_S_READ;
        if (b != 0) {
            meth->hidden = b;
            markHidden(inst);
        }
    }
    if (nocache) {
        if (!m.byte(&b)) return RSK_S_READ;
        if (b != 0) meth->flags |= RSK_MFLAG_NOCACHE;
    }
    if (text) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len > 0) {
            if (len > m.remaining()) return RSK_S_READ;
            meth->text = rskNew<char>(priv->pool, len);
            if (meth->text == nullptr) return RSK_S_NOMEM;
            if (!m.text(meth->text, len)) return RSK_S_READ;
            meth->textLen = len;
        }
    }
    return QOV_OK;
}

/* The common method reader, driven by the kind's description. */
QovStatus loadMethodKind(void** inst, QoveitemExt* x, QoveitemStore* s, const MethodKind& k) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m, args;
    if (!openMember(m, inst, x, s, k.methods)) return k.missing;
    if (k.margs != nullptr) openMember(args, inst, x, s, k.margs);
    priv->*k.head = nullptr;
    if (k.tailPtr != nullptr) priv->*k.tailPtr = nullptr;
    const bool pricing = &k == &kPRC;
    if (pricing) {
        MethodSpec* quad = rskNew<MethodSpec>(priv->pool);
        if (quad == nullptr) return RSK_S_NOMEM;
        memcpy(quad->name, "_QUAD_VALUE_", 12);
        quad->kind = RSK_METH_PRICING;
        priv->prcList = quad;
    }
    int32_t count = 0;
    if (!m.count(&count, 8)) return RSK_S_READ;
    if (k.hash != nullptr) {
        priv->*k.hash = nullptr;
        if (k.hashMode == HASH_ALWAYS || count > 0) {
            priv->*k.hash = nameHash(priv, count);
            if (priv->*k.hash == nullptr) return RSK_S_NOMEM;
        }
    }
    if (k.count != nullptr) priv->*k.count = count;
    if (pricing) {
        priv->scoringList = nullptr;
        priv->scoringCount = 0;
        if (qovrsk_hashinsert2(priv->prcHash, priv->prcList, priv->prcList->name, nullptr) != 0 ||
            qovrsk_hashinsert2(priv->allMethodsHash, priv->prcList, priv->prcList->name, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        MethodSpec* meth = rskNew<MethodSpec>(priv->pool);
        if (meth == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, meth->name, 39);
        if (st != QOV_OK) return st;
        if (!m.i32(&meth->kind)) return RSK_S_READ;
        bool project = &k == &kPROJ;
        if (!project) {
            if (k.hash != nullptr && priv->*k.hash != nullptr &&
                qovrsk_hashinsert2(priv->*k.hash, meth, meth->name, nullptr) != 0)
                return RSK_S_NOMEM;
            if (qovrsk_hashinsert2(priv->allMethodsHash, meth, meth->name, nullptr) != 0) return RSK_S_NOMEM;
        }
        if (pricing && meth->kind == RSK_METH_SCORING) {
            meth->next = priv->scoringList;
            priv->scoringList = meth;
            priv->scoringCount++;
            priv->prcCount--;
        } else if (k.prepend) {
            meth->next = priv->*k.head;
            priv->*k.head = meth;
        } else {
            MethodSpec* tail = k.tailPtr != nullptr ? priv->*k.tailPtr : nullptr;
            if (tail == nullptr && k.tailPtr == nullptr)
                for (tail = priv->*k.head; tail != nullptr && tail->next != nullptr; tail = tail->next) {}
            if (tail == nullptr) priv->*k.head = meth; else tail->next = meth;
            if (k.tailPtr != nullptr) priv->*k.tailPtr = meth;
        }
        st = readVarLists(m, priv->pool, meth, k.lists);
        if (st != QOV_OK) return st;
        if (args.item != nullptr) {
            st = read_method_args(inst, &args, s, meth, k.argBit);
            if (st != QOV_OK) return st;
        }
        st = readMethodTail(inst, m, meth, k.tail);
        if (st != QOV_OK) return st;
        if (project && qovrsk_hashinsert2(priv->allMethodsHash, meth, meth->name, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    return QOV_OK;
}

}  // namespace

/*
** read_method_args: the arguments of one method from the arguments
** member: distinct names with their input and output marks, the array
** usage bit, the result length of computed methods, and the key variables
** of the method's references as hidden inputs. Every read is tested.
*/
QovStatus read_method_args(void** inst, RskMember* args, QoveitemStore* s, MethodSpec* meth,
                           int32_t argBit) {
    (void)s;
    SefranePrivate* priv = rskPrivate(inst);
    RskMember& m = *args;
    int32_t count = 0;
    if (!m.count(&count, 72)) return RSK_S_READ;
    meth->argHash = rskHash(priv, qovrsk_hashsize(count), 64);
    if (meth->argHash == nullptr) return RSK_S_NOMEM;
    int32_t distinct = 0;
    for (int32_t i = 0; i < count; ++i) {
        char scratch[64];
        int32_t in = 0, out = 0;
        if (!m.text(scratch, 64)) return RSK_S_READ;
        auto* arg = static_cast<MethodArg*>(qovrsk_hashfind(meth->argHash, scratch));
        bool fresh = arg == nullptr;
        if (fresh) {
            arg = rskNew<MethodArg>(priv->pool);
            if (arg == nullptr) return RSK_S_NOMEM;
        }
        memcpy(arg->name, scratch, 64);
        if (!m.i32(&in) || !m.i32(&out)) return RSK_S_READ;
        if (in != 0) arg->input = 1;
        if (out != 0) arg->output = 1;
        if (fresh) {
            ArraySpec* arr = argBit >= 0 ? rsku_findArray(inst, arg->name, 64) : nullptr;
            if (arr != nullptr) arr->kindUsage[argBit / 8] |= static_cast<uint8_t>(0x80 >> (argBit % 8));
            arg->next = meth->argList;
            meth->argList = arg;
            if (qovrsk_hashinsert2(meth->argHash, arg, arg->name, nullptr) != 0) return RSK_S_NOMEM;
            ++distinct;
        }
    }
    meth->argCount = distinct;
    if (meth->kind == RSK_METH_COMPUTED || meth->kind == RSK_METH_COMPUTED_ROLLUP) {
        if (!m.i32(&meth->resultLength)) return RSK_S_READ;
    }
    for (RefVarSpec* ref = meth->refList; ref != nullptr; ref = ref->next) {
        int32_t len = fieldLen(ref->name, 64);
        int32_t dot = qovcmp_zstrpos(ref->name, len, '.');
        if (dot < 0) continue;
        int32_t start = dot + 1;
        int32_t end = start;
        while (end < len && ref->name[end] != '.') ++end;
        char key[64] = {};
        memcpy(key, ref->name + start, static_cast<size_t>(end - start));
        auto* known = static_cast<MethodArg*>(qovrsk_hashfind(meth->argHash, key));
        if (known != nullptr) {
            known->input = 1;
            continue;
        }
        MethodArg* arg = rskNew<MethodArg>(priv->pool);
        if (arg == nullptr) return RSK_S_NOMEM;
        memcpy(arg->name, key, 64);
        arg->input = 1;
        if (qovrsk_hashinsert2(meth->argHash, arg, arg->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus loadPRCMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPRC); }
QovStatus loadRFTMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kRFT); }
QovStatus loadPVMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPV); }
QovStatus loadCOMPMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kCOMP); }
QovStatus loadMITMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kMIT); }
QovStatus loadPLMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPL); }
QovStatus loadMODMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kMOD); }
QovStatus loadMOVMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kMOV); }
QovStatus loadPQRYMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPQRY); }
QovStatus loadROLLUPMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kROLLUP); }
QovStatus loadINPUTMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kINPUT); }
QovStatus loadPROJMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPROJ); }

/* --------------------------------------------------- Reference types, rezu */

/*
** loadRefTypes: "REFTYPES" up to its zero length: reference types with
** their type and role codes; five names are built in.
*/
QovStatus loadRefTypes(void** inst, QoveitemExt* x, QoveitemStore* s) {
    static const char* const kBuiltIn[] = {"RiskFactor", "Parameter", "TransitionMatrix", "RF_Array", "FX_Spot"};
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"REFTYPES")) return RSK_S_OPENITEM;
    priv->refTypeHash = rskHash(priv, qovrsk_hashsize(100), -1);
    if (priv->refTypeHash == nullptr) return RSK_S_NOMEM;
    for (;;) {
        RefType* t = rskNew<RefType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len == 0) return QOV_OK;
        if (len < 0 || len > 35 || !m.text(t->name, len)) return RSK_S_READ;
        if (!m.i32(&t->typeCode) || !m.i32(&t->roleCode)) return RSK_S_READ;
        for (const char* b : kBuiltIn) {
            int32_t bl = static_cast<int32_t>(strlen(b));
            if (bl == len && qovcmp_zcompup(t->name, b, len) == 0) t->builtIn = 1;
        }
        if (qovrsk_hashinsert2(priv->refTypeHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
        t->next = priv->refTypeList;
        priv->refTypeList = t;
    }
}

/*
** loadRefRezu: "REFMAPS" up to its zero length: ordinary entries keyed by
** map name and key values, automatic entries (target "#...") by map name.
*/
QovStatus loadRefRezu(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"REFMAPS")) return RSK_S_OPENITEM;
    priv->refMapHash = rskHash(priv, qovrsk_hashsize(1000), 99);
    priv->autoMapHash = rskHash(priv, qovrsk_hashsize(100), -1);
    if (priv->refMapHash == nullptr || priv->autoMapHash == nullptr) return RSK_S_NOMEM;
    for (;;) {
        RefMapEntry* e = rskNew<RefMapEntry>(priv->pool);
        if (e == nullptr) return RSK_S_NOMEM;
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len == 0) return QOV_OK;
        if (len < 0 || len > 32 || !m.text(e->mapName, len)) return RSK_S_READ;
        QovStatus st = fieldText(m, e->key1, 32);
        if (st == QOV_OK) st = fieldText(m, e->key2, 32);
        if (st == QOV_OK) st = fieldText(m, e->target, 36);
        if (st != QOV_OK) return st;
        if (e->target[0] == '#') {
            if (qovrsk_hashinsert2(priv->autoMapHash, e, e->mapName, nullptr) != 0) return RSK_S_NOMEM;
            e->next = priv->autoMapList;
            priv->autoMapList = e;
        } else {
            if (qovrsk_hashinsert2(priv->refMapHash, e, e->mapName, nullptr) != 0) return RSK_S_NOMEM;
            e->next = priv->refMapList;
            priv->refMapList = e;
        }
    }
}

/* ------------------------------------------------------------ Variables */

/*
** loadVars: "RFVARS": the variables, their lag variables, the FX-spot
** index of rf_fx_spot variables, then the volatility list and the
** dynamic-volatility hash built from the variables of role 501. Built
** twice, for processors with AVX2 and for the rest, behind one dispatcher
** that the loader resolves once; both builds read the same layout.
*/
__attribute__((target_clones("avx2", "default")))
QovStatus loadVars(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"RFVARS")) return RSK_S_OPENITEM;
    priv->varList = nullptr;
    priv->lagVarList = nullptr;
    int32_t count = 0;
    if (!m.count(&count, 16)) return RSK_S_READ;
    priv->varCount = count;
    if (priv->aaExt == nullptr) return RSK_S_NOMEM;
    if (priv->fxSpotAA != nullptr) priv->fxSpotAA->destroy(priv->fxSpotAA);
    QoveaaParams params{};
    params.kind = QOVEAA_KIND_HASHED;
    priv->fxSpotAA = priv->aaExt->create(priv->aaExt, &params, count);
    if (priv->fxSpotAA == nullptr || priv->fxSpotAA->setKey(priv->fxSpotAA, 6, 1) != QOV_OK ||
        priv->fxSpotAA->setLengths(priv->fxSpotAA, 6, static_cast<int32_t>(sizeof(RfVarSpec))) != QOV_OK)
        return RSK_S_NOMEM;
    priv->varHash = nameHash(priv, count);
    if (priv->varHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        RfVarSpec* v = rskNew<RfVarSpec>(priv->pool);
        if (v == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, v->name, 32);
        if (st != QOV_OK) return st;
        v->next = priv->varList;
        priv->varList = v;
        if (qovrsk_hashinsert2(priv->varHash, v, v->name, nullptr) != 0) return RSK_S_NOMEM;
        if (!m.f64(&v->maturity) || !m.f64(&v->maturity2) || !m.i32(&v->maturityCode)) return RSK_S_READ;
        st = allocText(m, priv->pool, &v->group);
        if (st != QOV_OK) return st;
        if (!m.i32(&v->post) || !m.i32(&v->roleCode) || !m.text(v->currency, 3) ||
            !m.text(v->fromCurrency, 3) || !m.i32(&v->valueType))
            return RSK_S_READ;
        char grid[33] = {};
        int32_t gridLen = 0;
        st = fieldText(m, grid, 32, &gridLen);
        if (st == QOV_OK) st = fieldText(m, v->baseVar, 32);
        if (st != QOV_OK) return st;
        if (!m.f64(&v->svol) || !m.byte(&v->flags) || !m.i32(&v->typeCode) || !m.i32(&v->measurementLevel))
            return RSK_S_READ;
        if (v->measurementLevel == 3) priv->gbmFlag = 1;
        if (gridLen > 0) {
            for (TGSpec* g = priv->tgList; g != nullptr; g = g->next) {
                if (sameName(inst, g->name, fieldLen(g->name, 35), grid, gridLen)) {
                    v->lagGrid = g;
                    break;
                }
            }
        }
        if (v->lagGrid != nullptr && v->typeCode == 2) {
            LagVarSpec* lag = rskNew<LagVarSpec>(priv->pool);
            int32_t n = v->lagGrid->elementCount + 1;
            if (lag == nullptr) return RSK_S_NOMEM;
            lag->elementNames = rskNew<char[41]>(priv->pool, n);
            if (lag->elementNames == nullptr) return RSK_S_NOMEM;
            lag->var = v;
            memcpy(lag->name, v->name, sizeof lag->name);
            lag->elementCount = n;
            for (int32_t k = 0; k < n; ++k) {
                char elem[64];
                snprintf(elem, sizeof elem, "%s_%d", v->name, k + 1);
                memcpy(lag->elementNames[k], elem, 40);
            }
            lag->next = priv->lagVarList;
            priv->lagVarList = lag;
        }
        if (v->roleCode == 441) {
            int32_t r = priv->fxSpotAA->insert(priv->fxSpotAA, v->currency, v, 0);
            if (r != QOVEAA_INSERTED && r != QOVEAA_PRESENT) return RSK_S_AAINSERT;
        }
        if (v->typeCode == 2) {
            int32_t n = 0;
            if (!m.count(&n, 12)) return RSK_S_READ;
            if (n > 0) {
                v->coordNames = rskNew<char[32]>(priv->pool, n);
                v->coordValues = rskNew<double>(priv->pool, n);
                if (v->coordNames == nullptr || v->coordValues == nullptr) return RSK_S_NOMEM;
                v->coordCount = n;
                for (int32_t k = 0; k < n; ++k) {
                    int32_t len = 0;
                    if (!m.i32(&len) || len > 32 || (len > 0 && !m.text(v->coordNames[k], len)) ||
                        !m.f64(&v->coordValues[k]))
                        return RSK_S_READ;
                }
            }
        }
        st = labelText(m, priv->pool, &v->label, &v->labelCap, &v->labelLen);
        if (st != QOV_OK) return st;
    }
    m.close();
    priv->dynVolHash = nameHash(priv, count);
    if (priv->dynVolHash == nullptr) return RSK_S_NOMEM;
    priv->volCount = 0;
    priv->volList = nullptr;
    for (RfVarSpec* v = priv->varList; v != nullptr; v = v->next) {
        if (v->roleCode != 501) continue;
        DynVolEntry* d = rskNew<DynVolEntry>(priv->pool);
        if (d == nullptr) return RSK_S_NOMEM;
        memcpy(d->baseName, v->baseVar, sizeof d->baseName);
        memcpy(d->volName, v->name, sizeof d->volName);
        if (qovrsk_hashinsert2(priv->dynVolHash, d, d->baseName, nullptr) != 0) return RSK_S_NOMEM;
        d->next = priv->volList;
        priv->volList = d;
        priv->volCount++;
    }
    return QOV_OK;
}

/* ---------------------------------------------------------- Instruments */

/* loadInstVars: "IVARS" (optional): instrument variables in store order. */
QovStatus loadInstVars(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"IVARS")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 44)) return RSK_S_READ;
    priv->instVarCount = count;
    priv->instVarHash = nameHash(priv, count);
    if (priv->instVarHash == nullptr) return RSK_S_NOMEM;
    InstVar* tail = priv->instVarList;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    for (int32_t i = 0; i < count; ++i) {
        InstVar* v = rskNew<InstVar>(priv->pool);
        if (v == nullptr) return RSK_S_NOMEM;
        if (!m.text(v->name, 32)) return RSK_S_READ;
        if (tail == nullptr) priv->instVarList = v; else tail->next = v;
        tail = v;
        if (qovrsk_hashinsert2(priv->instVarHash, v, v->name, nullptr) != 0) return RSK_S_NOMEM;
        if (!m.i32(&v->typeCode) || !m.i32(&v->length)) return RSK_S_READ;
        QovStatus st = labelText(m, priv->pool, &v->label, &v->labelCap, &v->labelLen);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

namespace {

/*
** One model assignment into the type's list and hashes (made by the
** caller). A record that cannot be had is the kernel's lack of memory.
*/
QovStatus readModel(void** inst, RskMember& m, ModelAssignment** head, ModelAssignment** tail,
                    QovRskHash* byRole, QovRskHash* byTrans) {
    SefranePrivate* priv = rskPrivate(inst);
    ModelAssignment* a = rskNew<ModelAssignment>(priv->pool);
    if (a == nullptr) return QOV_S_NOMEM;
    char from[33] = {}, to[33] = {}, matrix[33] = {};
    int32_t fromLen = 0, toLen = 0, matrixLen = 0;
    QovStatus st = fieldText(m, a->modelMethod, 32);
    if (st == QOV_OK) st = fieldText(m, a->role, 32);
    if (st == QOV_OK) st = fieldText(m, from, 32, &fromLen);
    if (st == QOV_OK) st = fieldText(m, to, 32, &toLen);
    if (st != QOV_OK) return st;
    if (!m.f64(&a->overrideValue)) return RSK_S_READ;
    if (priv->exportVersion >= 59) {
        st = fieldText(m, a->overrideMethod, 32);
        if (st == QOV_OK) st = fieldText(m, matrix, 32, &matrixLen);
        if (st != QOV_OK) return st;
    }
    if (fromLen > 0 && toLen > 0)
        rsku_createModelKeyByTrans(from, fromLen, to, toLen, matrix, matrixLen, a->transKey, nullptr);
    if (*tail == nullptr) *head = a; else (*tail)->next = a;
    *tail = a;
    if (qovrsk_hashinsert2(byRole, a, a->role, nullptr) != 0) return RSK_S_NOMEM;
    if (a->transKey[0] != 0 && qovrsk_hashinsert2(byTrans, a, a->transKey, nullptr) != 0) return RSK_S_NOMEM;
    return QOV_OK;
}

/* A model count, its two hashes when it is not 0, and that many assignments. */
QovStatus readModels(void** inst, RskMember& m, ModelAssignment** head, ModelAssignment** tail,
                     QovRskHash** byRole, QovRskHash** byTrans) {
    SefranePrivate* priv = rskPrivate(inst);
    int32_t n = 0;
    if (!m.count(&n, 24)) return RSK_S_READ;
    if (n == 0) return QOV_OK;
    *byRole = nameHash(priv, n);
    *byTrans = nameHash(priv, n);
    if (*byRole == nullptr || *byTrans == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        QovStatus st = readModel(inst, m, head, tail, *byRole, *byTrans);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/*
** loadInstruments: "INSTRUMENTS" (required): instrument types with their
** methods, models, Monte Carlo settings, default values and extra names.
*/
QovStatus loadInstruments(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    int32_t v = priv->exportVersion;
    RskMember m;
    if (!openMember(m, inst, x, s, L"INSTRUMENTS")) return RSK_S_OPENITEM;
    int32_t count = 0;
    if (!m.count(&count, 16)) return RSK_S_READ;
    priv->instHash = nameHash(priv, count);
    if (priv->instHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        InstType* t = rskNew<InstType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        int32_t plen = 0;
        QovStatus st = fieldText(m, t->name, 32);
        if (st == QOV_OK) st = fieldText(m, t->pricingMethod, 32, &plen);
        if (st != QOV_OK) return st;
        if (plen == 12 && memcmp(t->pricingMethod, "_QUAD_VALUE_", 12) == 0) t->quadFlag = 1;
        if (v >= 22) {
            st = fieldText(m, t->postLoadMethod, 32);
            if (st != QOV_OK) return st;
        }
        if (v >= 26) {
            st = readModels(inst, m, &t->modelHead, &t->modelTail, &t->byRole, &t->byTrans);
            if (st != QOV_OK) return st;
        }
        if (v >= 22 && !m.i32(&t->mcType)) return RSK_S_READ;
        t->mcReplications = 2;
        if (v >= 32 && !m.i32(&t->mcReplications)) return RSK_S_READ;
        int32_t dcount = 0;
        if (!m.i32(&dcount) || dcount == INT32_MIN) return RSK_S_READ;
        if (dcount == -1111111111) {
            t->negatedFlag = 1;
            dcount = 0;
        } else if (dcount < 0) {
            t->negatedFlag = 1;
            dcount = -dcount;
        }
        if (static_cast<int64_t>(dcount) * 40 > m.remaining()) return RSK_S_READ;
        for (int32_t d = 0; d < dcount; ++d) {
            DefaultValue* dv = rskNew<DefaultValue>(priv->pool);
            if (dv == nullptr) return RSK_S_NOMEM;
            if (!m.text(dv->name, 32) || !m.i32(&dv->length) || !m.i32(&dv->type)) return RSK_S_READ;
            if (dv->type == 1 && !m.f64(&dv->numValue)) return RSK_S_READ;
            if (dv->type == 2) {
                int32_t len = 0;
                if (!m.i32(&len) || len < 0 || len > m.remaining()) return RSK_S_READ;
                dv->charValue = rskNew<char>(priv->pool, static_cast<int64_t>(len) + 1);
                if (dv->charValue == nullptr) return RSK_S_NOMEM;
                if (!m.text(dv->charValue, len)) return RSK_S_READ;
            }
            dv->next = t->defaults;
            t->defaults = dv;
        }
        int32_t ecount = 0;
        if (!m.i32(&ecount)) return RSK_S_READ;
        if (ecount > 0) {
            if (static_cast<int64_t>(ecount) * 32 > m.remaining()) return RSK_S_READ;
            t->extraNames = rskNew<char[33]>(priv->pool, ecount);
            if (t->extraNames == nullptr) return RSK_S_NOMEM;
            t->extraCount = ecount;
            for (int32_t e = 0; e < ecount; ++e)
                if (!m.text(t->extraNames[e], 32)) return RSK_S_READ;
        }
        if (priv->instTail == nullptr) priv->instList = t; else priv->instTail->next = t;
        priv->instTail = t;
        if (qovrsk_hashinsert2(priv->instHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

namespace {

/*
** Options 0, 1, 2, 4, 5, 6 and 8, then option 9 (version 59 on, else the
** post value of the variable of that name) and option 3 (version 100 on,
** else 1) of an output variable.
*/
QovStatus readOutVarOptions(void** inst, RskMember& m, OutVarSpec* ov) {
    int32_t v = rskPrivate(inst)->exportVersion;
    static const int kOrder[] = {0, 1, 2, 4, 5, 6, 8};
    for (int k : kOrder)
        if (!m.i32(&ov->options[k])) return RSK_S_READ;
    if (v >= 59) {
        if (!m.i32(&ov->options[9])) return RSK_S_READ;
    } else {
        RfVarSpec* var = rsku_findVar(inst, ov->name, 32);
        ov->options[9] = var != nullptr ? var->post : 0;
    }
    if (v >= 100) {
        if (!m.i32(&ov->options[3])) return RSK_S_READ;
    } else {
        ov->options[3] = 1;
    }
    return QOV_OK;
}

}  // namespace

/* loadUserOutVars: "USEROUTVARS" (optional): the user's output variables in store order. */
QovStatus loadUserOutVars(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"USEROUTVARS")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    priv->userOutVarCount = count;
    if (count <= 0) return QOV_OK;
    OutVarSpec* tail = priv->userOutVars;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    for (int32_t i = 0; i < count; ++i) {
        OutVarSpec* ov = rskNew<OutVarSpec>(priv->pool);
        if (ov == nullptr) return RSK_S_NOMEM;
        int32_t kind = 0;
        if (!m.text(ov->name, 32) || !m.i32(&kind)) return RSK_S_READ;
        if (kind == 1) ov->typeFlags = RSK_OV_KIND1;
        else if (kind == 2) ov->typeFlags = RSK_OV_KIND2;
        else if (kind == 0) ov->typeFlags = RSK_OV_KIND0;
        QovStatus st = readOutVarOptions(inst, m, ov);
        if (st != QOV_OK) return st;
        if (tail == nullptr) priv->userOutVars = ov; else tail->next = ov;
        tail = ov;
    }
    return QOV_OK;
}

/* ----------------------------------------------- Counterparties, mitigants */

/* loadMitigants: "MITIGANTS" (required): mitigant types, newest first. */
QovStatus loadMitigants(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"MITIGANTS")) return RSK_S_OPENITEM;
    int32_t count = 0;
    if (!m.count(&count, 8)) return RSK_S_READ;
    priv->mitigantHash = nameHash(priv, count);
    if (priv->mitigantHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        MitigantType* t = rskNew<MitigantType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, t->name, 32);
        if (st == QOV_OK) st = fieldText(m, t->method, 32);
        if (st != QOV_OK) return st;
        t->next = priv->mitigantList;
        priv->mitigantList = t;
        if (qovrsk_hashinsert2(priv->mitigantHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* loadCounterparties: "COUNTERPARTIES" (optional): counterparty types, newest first. */
QovStatus loadCounterparties(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"COUNTERPARTIES")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 8)) return RSK_S_READ;
    priv->cptyHash = nameHash(priv, count);
    if (priv->cptyHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        CptyType* t = rskNew<CptyType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, t->name, 32);
        if (st == QOV_OK) st = fieldText(m, t->scoringMethod, 32);
        if (st != QOV_OK) return st;
        if (priv->exportVersion >= 32) {
            st = readModels(inst, m, &t->modelHead, &t->modelTail, &t->byRole, &t->byTrans);
            if (st != QOV_OK) return st;
            if (!m.i32(&t->mcType)) return RSK_S_READ;
        }
        t->next = priv->cptyList;
        priv->cptyList = t;
        if (qovrsk_hashinsert2(priv->cptyHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* --------------------------------------------------------- Market data */

namespace {

/*
** The rest of one market-data source after its library-path length:
** path, library and member names, type, interval record, name and, from
** version 43, the extra text and number.
*/
QovStatus loadOneMarketData(void** inst, RskMember& m, MarketDataSource* src, int32_t pathLen) {
    SefranePrivate* priv = rskPrivate(inst);
    if (pathLen < 0 || pathLen > m.remaining()) return RSK_S_READ;
    if (pathLen > 0) {
        src->libraryPath = rskNew<char>(priv->pool, static_cast<int64_t>(pathLen) + 1);
        if (src->libraryPath == nullptr) return RSK_S_NOMEM;
        if (!m.text(src->libraryPath, pathLen)) return RSK_S_READ;
    }
    QovStatus st = allocText(m, priv->pool, &src->libraryName);
    if (st == QOV_OK) st = allocText(m, priv->pool, &src->memberName);
    if (st != QOV_OK) return st;
    if (!m.i32(&src->type) || !m.i32s(src->interval, 12)) return RSK_S_READ;
    st = allocText(m, priv->pool, &src->name);
    if (st != QOV_OK) return st;
    if (priv->exportVersion >= 43) {
        st = allocText(m, priv->pool, &src->extraText);
        if (st != QOV_OK) return st;
        if (!m.i32(&src->extraNumber)) return RSK_S_READ;
    }
    return QOV_OK;
}

/* A market-data count and, when it is not 0, the array of that many sources. */
QovStatus readSourceArray(void** inst, RskMember& m, MarketDataSource** out, int32_t* outCount, bool link) {
    int32_t n = 0;
    if (!m.count(&n, 72)) return RSK_S_READ;
    if (n == 0) return QOV_OK;
    MarketDataSource* arr = rskNew<MarketDataSource>(rskPrivate(inst)->pool, n);
    if (arr == nullptr) return RSK_S_NOMEM;
    *out = arr;
    *outCount = n;
    for (int32_t i = 0; i < n; ++i) {
        int32_t pathLen = 0;
        if (!m.i32(&pathLen)) return RSK_S_READ;
        QovStatus st = loadOneMarketData(inst, m, &arr[i], pathLen);
        if (st != QOV_OK) return st;
        if (link && i + 1 < n) arr[i].next = &arr[i + 1];
    }
    return QOV_OK;
}

/* A 48-byte interval record and its descriptor. */
QovStatus readInterval(void** inst, RskMember& m, int32_t* rec, IntervalDesc** desc) {
    if (!m.i32s(rec, 12)) return RSK_S_READ;
    *desc = rskNew<IntervalDesc>(rskPrivate(inst)->pool);
    if (*desc == nullptr) return RSK_S_NOMEM;
    zintport2qov(reinterpret_cast<const PortableInterval*>(rec), *desc);
    if ((*desc)->multiplier == 1 && (*desc)->nameLen > 0) (*desc)->nameLen--;
    return QOV_OK;
}

}  // namespace

/* loadMarketDataSources: "MKTDATA" (version 43 on, optional): the environment's sources. */
QovStatus loadMarketDataSources(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    if (priv->exportVersion < 43) return QOV_OK;
    RskMember m;
    if (!openMember(m, inst, x, s, L"MKTDATA")) return QOV_OK;
    return readSourceArray(inst, m, &priv->marketData, &priv->marketDataCount, false);
}

/* ------------------------------------------------------------ Analyses */

namespace {

/*
** The output-variable list of an analysis up to its empty name, with the
** options of user output variables taken over by the kind-2 entries. A
** list cut before its empty name is a read error.
*/
QovStatus loadAnalysisOutVars(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    OutVarSpec* tail = nullptr;
    bool kind2 = false;
    for (;;) {
        char name[33] = {};
        /* Stores always end the list with an empty name: a name that cannot be read is a cut store. */
        if (!m.text(name, 32)) return RSK_S_READ;
        if (fieldLen(name, 32) == 0) break;
        OutVarSpec* ov = rskNew<OutVarSpec>(priv->pool);
        if (ov == nullptr) return RSK_S_NOMEM;
        memcpy(ov->name, name, 32);
        if (tail == nullptr) an->outVars = ov; else tail->next = ov;
        tail = ov;
        int32_t kind = 0;
        if (!m.i32(&kind)) return RSK_S_READ;
        if (kind == 1) ov->typeFlags = RSK_OV_KIND1;
        else if (kind == 2) ov->typeFlags = RSK_OV_KIND1 | RSK_OV_KIND2;
        else if (kind == 0) ov->typeFlags = RSK_OV_KIND0;
        if (kind == 2) {
            kind2 = true;
            continue;
        }
        QovStatus st = readOutVarOptions(inst, m, ov);
        if (st != QOV_OK) return st;
    }
    if (!kind2 || priv->userOutVars == nullptr) return QOV_OK;
    QovRskHash* users = qovrsk_hashcreateIgnoreCase(priv->pool, qovrsk_hashsize(priv->userOutVarCount), 32,
                                                    priv->encoding);
    if (users == nullptr) return RSK_S_NOMEM;
    for (OutVarSpec* u = priv->userOutVars; u != nullptr; u = u->next)
        if (qovrsk_hashinsert2(users, u, u->name, nullptr) != 0) {
            qovrsk_hashdelete(users);
            return RSK_S_NOMEM;
        }
    for (OutVarSpec* ov = an->outVars; ov != nullptr; ov = ov->next) {
        if ((ov->typeFlags & RSK_OV_KIND2) == 0) continue;
        auto* u = static_cast<OutVarSpec*>(qovrsk_hashfind(users, ov->name));
        if (u == nullptr) continue;
        memcpy(ov->name, u->name, sizeof ov->name);
        memcpy(ov->options, u->options, sizeof ov->options);
    }
    qovrsk_hashdelete(users);
    return QOV_OK;
}

/* The settings of a simulation analysis (kinds 6 to 9 and 15). */
QovStatus readSimSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->evalDate = skMissVal('.');
    SimSpec* sp = rskNew<SimSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    sp->kind = an->kind;
    if (!m.i32(&sp->replications) || !m.i32(&sp->horizonCount)) return RSK_S_READ;
    QovStatus st = readInterval(inst, m, sp->interval, &sp->intervalDesc);
    if (st != QOV_OK) return st;
    if (!m.text(&sp->alignment, 1) || !m.f64(&sp->startDate)) return RSK_S_READ;
    if (priv->exportVersion >= 59 && (!m.f64(&sp->endDate) || !m.i32(&sp->overlap))) return RSK_S_READ;
    if (!m.f64(&sp->wishart) || !m.i32(&sp->shockParameters) || !m.i32(&sp->pivot) ||
        !m.i32(&sp->errorModel) || !m.i32(&sp->tDegrees) || !m.i32(&sp->copulaType))
        return RSK_S_READ;
    if (sp->copulaType == 1) {
        if (!m.count(&sp->mixCount, 16)) return RSK_S_READ;
        if (sp->mixCount != 0) {
            sp->mixProbabilities = rskNew<double>(priv->pool, sp->mixCount);
            sp->mixVariances = rskNew<double>(priv->pool, sp->mixCount);
            if (sp->mixProbabilities == nullptr || sp->mixVariances == nullptr) return RSK_S_NOMEM;
            if (!m.f64s(sp->mixProbabilities, sp->mixCount) || !m.f64s(sp->mixVariances, sp->mixCount))
                return RSK_S_READ;
        }
    } else if (sp->copulaType == 2) {
        if (!m.f64(&sp->copulaDegrees)) return RSK_S_READ;
    }
    int32_t cov[3] = {};
    if (!m.i32(&sp->useAsymmetry) || !m.i32s(cov, 3)) return RSK_S_READ;
    sp->covarianceType = cov[0] != 0 ? cov[0] : (cov[1] != 0 ? cov[1] : cov[2]);
    if (!m.i32(&sp->randomKind) || !m.i64(&sp->seed) || !m.f64(&sp->stressRandom) || !m.f64(&sp->lambda) ||
        !m.f64(&sp->evalDate) || !m.f64(&sp->alpha))
        return RSK_S_READ;
    priv->evalDate = sp->evalDate;
    if (sp->horizonCount > 0) {
        if (static_cast<int64_t>(sp->horizonCount) * 4 > m.remaining()) return RSK_S_READ;
        sp->horizons = rskNew<int32_t>(priv->pool, sp->horizonCount);
        if (sp->horizons == nullptr) return RSK_S_NOMEM;
        if (!m.i32s(sp->horizons, sp->horizonCount)) return RSK_S_READ;
    }
    return readSourceArray(inst, m, &sp->marketData, &sp->marketDataCount, false);
}

/* The settings of a delta-normal analysis (kind 10); empty before version 43. */
QovStatus readDNSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->evalDate = skMissVal('.');
    DNSpec* sp = rskNew<DNSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    sp->kind = an->kind;
    if (priv->exportVersion < 43) return QOV_OK;
    QovStatus st = readInterval(inst, m, sp->interval, &sp->intervalDesc);
    if (st != QOV_OK) return st;
    if (!m.text(&sp->alignment, 1) || !m.f64(&sp->evalDate) || !m.f64(&sp->extra1) || !m.f64(&sp->extra2) ||
        !m.f64(&sp->epsilon) || !m.f64(&sp->horizonLower))
        return RSK_S_READ;
    priv->evalDate = sp->evalDate;
    return readSourceArray(inst, m, &sp->marketData, &sp->marketDataCount, false);
}

/* The settings of a sensitivity analysis (kind 2, version 43 on). */
QovStatus readSensSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    if (priv->exportVersion < 43) return QOV_OK;
    priv->evalDate = skMissVal('.');
    SensSpec* sp = rskNew<SensSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    if (!m.f64(&sp->evalDate)) return RSK_S_READ;
    priv->evalDate = sp->evalDate;
    if (!m.f64(&sp->epsilon) || !m.f64(&sp->horizonLower) || !m.i32(&sp->dateFactor) ||
        !m.i32(&sp->crossGammas) || !m.count(&sp->factorCount, 4))
        return RSK_S_READ;
    if (sp->factorCount <= 0) return QOV_OK;
    sp->factors = rskNew<SensFactor>(priv->pool, sp->factorCount);
    if (sp->factors == nullptr) return RSK_S_NOMEM;
    int64_t total = sp->factorCount;
    for (int32_t i = 0; i < sp->factorCount; ++i) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len > 32) return RSK_S_LONGNAME;
        sp->factors[i].nameLen = len > 0 ? len : 0;
        total += sp->factors[i].nameLen;
    }
    char* buf = rskNew<char>(priv->pool, total);
    if (buf == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < sp->factorCount; ++i) {
        SensFactor& f = sp->factors[i];
        if (f.nameLen == 0) continue;
        if (!m.text(buf, f.nameLen)) return RSK_S_READ;
        f.name = buf;
        buf += f.nameLen + 1;
    }
    return QOV_OK;
}

/* The settings of a cash-flow analysis (kind 13). */
QovStatus readCfSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    CfSpec* sp = rskNew<CfSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    if (len > 32) return RSK_S_LONGNAME;
    if (len > 0 && !m.text(sp->analysisName, len)) return RSK_S_READ;
    if (!m.i32(&sp->method) || !m.i32(&sp->duration) || !m.i32(&sp->bucketType) || !m.f64(&sp->evalDate) ||
        !m.count(&sp->rateCount, 4))
        return RSK_S_READ;
    if (sp->rateCount >= 1) {
        sp->riskFactors = rskNew<char*>(priv->pool, sp->rateCount);
        if (sp->riskFactors == nullptr) return RSK_S_NOMEM;
        for (int32_t i = 0; i < sp->rateCount; ++i) {
            QovStatus st = allocText(m, priv->pool, &sp->riskFactors[i]);
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}

}  // namespace

/*
** loadAnalyses: "ANALYSES" (optional): analyses, newest first, each with
** its kind's specification and its output variables; sets the
** environment's evaluation date.
*/
QovStatus loadAnalyses(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"ANALYSES")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 4)) return RSK_S_READ;
    priv->analysisHash = nameHash(priv, count);
    if (priv->analysisHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len == 0) continue;
        if (len < 0) return RSK_S_READ;
        if (len > 32) return RSK_S_LONGNAME;
        Analysis* an = rskNew<Analysis>(priv->pool);
        if (an == nullptr) return RSK_S_NOMEM;
        if (!m.text(an->name, len)) return RSK_S_READ;
        QovStatus st = labelText(m, priv->pool, &an->label, &an->labelCap, &an->labelLen);
        if (st != QOV_OK) return st;
        if (!m.i32(&an->kind)) return RSK_S_READ;
        switch (an->kind) {
            case 2: st = readSensSpec(inst, m, an); break;
            case 6: case 7: case 8: case 9: case 15: st = readSimSpec(inst, m, an); break;
            case 10: st = readDNSpec(inst, m, an); break;
            case 13: st = readCfSpec(inst, m, an); break;
            default: break;
        }
        if (st == QOV_OK) st = loadAnalysisOutVars(inst, m, an);
        if (st != QOV_OK) return st;
        an->next = priv->analysisList;
        priv->analysisList = an;
        if (qovrsk_hashinsert2(priv->analysisHash, an, an->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* ---------------------------------------------------- Projects, time grids */

/* loadTimeGrids: "TIMEGRID" (required): time grids, newest first. */
QovStatus loadTimeGrids(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"TIMEGRID")) return RSK_S_OPENITEM;
    int32_t count = 0;
    if (!m.count(&count, 8)) return RSK_S_READ;
    for (int32_t i = 0; i < count; ++i) {
        TGSpec* g = rskNew<TGSpec>(priv->pool);
        if (g == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, g->name, 35);
        if (st != QOV_OK) return st;
        if (!m.count(&g->elementCount, 20)) return RSK_S_READ;
        if (g->elementCount > 0) {
            g->elements = rskNew<TGElement>(priv->pool, g->elementCount);
            if (g->elements == nullptr) return RSK_S_NOMEM;
            for (int32_t e = 0; e < g->elementCount; ++e) {
                TGElement& el = g->elements[e];
                if (!m.f64(&el.number) || !m.i32(&el.unit) || !m.f64(&el.years)) return RSK_S_READ;
            }
        }
        g->next = priv->tgList;
        priv->tgList = g;
    }
    return QOV_OK;
}

namespace {

/* One optional method-name list of a project container: count and names of 32 bytes, or L + L names. */
QovStatus loadMethodNames(void** inst, QoveitemExt* x, QoveitemStore* container, const QOVChar* member,
                          MethodName** head, MethodName** tail, bool counted) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    *head = *tail = nullptr;
    if (!openMember(m, inst, x, container, member)) return QOV_OK;
    int32_t n = 0;
    if (!m.count(&n, counted ? 4 : 32)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        MethodName* mn = rskNew<MethodName>(priv->pool);
        if (mn == nullptr) return QOV_S_NOMEM;
        QovStatus st = QOV_OK;
        if (counted) st = fieldText(m, mn->name, 32);
        else if (!m.text(mn->name, 32)) st = RSK_S_READ;
        if (st != QOV_OK) return st;
        if (*tail == nullptr) *head = mn; else (*tail)->next = mn;
        *tail = mn;
    }
    return QOV_OK;
}

/* Project options of a PROJECT item. */
QovStatus loadProjectOpts(void** inst, RskMember& m, ProjectOptions** out) {
    SefranePrivate* priv = rskPrivate(inst);
    ProjectOptions* o = rskNew<ProjectOptions>(priv->pool);
    if (o == nullptr) return RSK_S_NOMEM;
    *out = o;
    if (!m.text(&o->fix, 1) || !m.text(&o->pca, 1) || !m.f64(&o->compress) || !m.f64(&o->alpha) ||
        !m.f64(&o->bandwidth) || !m.i32(&o->ndens) || !m.text(&o->kernel, 1) || !m.text(&o->pctldef, 1))
        return RSK_S_READ;
    if (priv->exportVersion < 22) return QOV_OK;
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    if (len == 0) return QOV_OK;
    char category[33] = {};
    if (len < 0 || len > 32 || !m.text(category, len)) return RSK_S_READ;
    QovStatus st = fieldText(m, o->noteFormat, 34);
    if (st != QOV_OK) return st;
    if (!m.i32(&o->noteWidth) || !m.i32(&o->noteDecimals)) return RSK_S_READ;
    return QOV_OK;
}

/* Analysis names of a PROJECT item: the wanted name, or the first non-empty stored one. */
QovStatus loadAnalysisNames(RskMember& m, const char* wanted, char* name) {
    memset(name, 0, 33);
    size_t wl = wanted != nullptr ? strlen(wanted) : 0;
    if (wl > 32) return RSK_S_READ;
    if (wl > 0) memcpy(name, wanted, wl);
    int32_t n = 0;
    if (!m.count(&n, 4)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        char buf[33] = {};
        int32_t len = 0;
        QovStatus st = fieldText(m, buf, 32, &len);
        if (st != QOV_OK) return st;
        if (wl == 0 && name[0] == 0 && len > 0) memcpy(name, buf, 33);
    }
    return QOV_OK;
}

/* Appends an output variable to an analysis. */
OutVarSpec* appendOutVar(QOVPool* pool, Analysis* an, const char* name, uint32_t flags) {
    OutVarSpec* ov = rskNew<OutVarSpec>(pool);
    if (ov == nullptr) return nullptr;
    strncpy(ov->name, name, 32);
    ov->typeFlags = flags;
    OutVarSpec** at = &an->outVars;
    while (*at != nullptr) at = &(*at)->next;
    *at = ov;
    return ov;
}

/* Why a project is not kept. */
enum ProjectFate : int32_t { KEEP, DROP };

/*
** The body of one project from its container: method-name lists, PROJECT,
** CF and the analysis; DROP for every failure and every rule that makes
** the project unusable (the record then stays in the pool).
*/
ProjectFate readProject(void** inst, QoveitemExt* x, QoveitemStore* container, RskMember& pm,
                        Project* p, const char* analysis) {
    SefranePrivate* priv = rskPrivate(inst);
    struct ListDesc { const QOVChar* member; RskProjList list; const char* label; bool counted; };
    static const ListDesc kLists[] = {
        {L"RFT_METHNAMES", RSK_PL_RFT, "RFT", true},          {L"COMP_METHNAMES", RSK_PL_COMP, "COMPUTED", false},
        {L"PARY_METHNAMES", RSK_PL_PQRY, "PREQUERY", false},  {L"ROLLUP_METHNAMES", RSK_PL_ROLLUP, "ROLLUP", false},
        {L"INPUT_METHNAMES", RSK_PL_INPUT, "INPUT", false},   {L"CINPUT_METHNAMES", RSK_PL_CINPUT, "INPUT", false},
        {L"PROJ_METHNAMES", RSK_PL_PROJ, "PROJECT", false},   {L"PVAR_METHNAMES", RSK_PL_PVAR, "POSTVAR", false},
    };
    for (const ListDesc& d : kLists) {
        if (loadMethodNames(inst, x, container, d.member, &p->listHead[d.list], &p->listTail[d.list], d.counted) !=
            QOV_OK) {
            jnl(inst, QOV_LVL_ERROR, RSK_S_PROJMETH, d.label);
            return DROP;
        }
    }
    if (fieldText(pm, p->portfolioName, 39) != QOV_OK) return DROP;
    if (readSourceArray(inst, pm, &p->marketData, &p->marketDataCount, true) != QOV_OK) return DROP;
    if (!pm.text(p->numeraire, 3) || !pm.f64(&p->runDate)) return DROP;
    if (loadProjectOpts(inst, pm, &p->options) != QOV_OK) return DROP;
    if (loadAnalysisNames(pm, analysis, p->analysisName) != QOV_OK) return DROP;
    if (!pm.i32(&p->setting) || !pm.i32(&p->netType)) return DROP;
    RskMember cf;
    if (!openMember(cf, inst, x, container, L"CF")) return DROP;
    if (!cf.i32(&p->cfMax) || !cf.i32(&p->cfDistribution) || !cf.f64(&p->cfRatio)) return DROP;
    CfSpec* cfs = nullptr;
    if (p->analysisName[0] != 0) {
        auto* an = static_cast<Analysis*>(qovrsk_hashfind(priv->analysisHash, p->analysisName));
        if (priv->analysisHash == nullptr || an == nullptr) return DROP;
        p->analysis = an;
        memcpy(p->analysisName, an->name, 33);
        switch (an->kind) {
            case 2: p->analysisType = 4; break;
            case 6: case 7: case 8: case 9: case 15: {
                p->analysisType = 1;
                auto* sp = static_cast<SimSpec*>(an->spec);
                int32_t code = sp != nullptr ? sp->interval[1] : 0;
                if (code == 10 || code == 15 || code == 20) {
                    jnl(inst, QOV_LVL_WARN, RSK_S_SUBDAY, an->name, p->name);
                    return DROP;
                }
                break;
            }
            case 10: p->analysisType = 3; break;
            case 13: {
                p->analysisType = 2;
                cfs = static_cast<CfSpec*>(an->spec);
                if (cfs != nullptr && priv->analysisHash != nullptr)
                    cfs->refAnalysis = static_cast<Analysis*>(qovrsk_hashfind(priv->analysisHash, cfs->analysisName));
                break;
            }
            default: break;
        }
    }
    int32_t buckets = 0;
    if (!cf.i32(&buckets)) return DROP;
    if (buckets != 0 && p->analysisType != 2) {
        jnl(inst, QOV_LVL_NOTE, RSK_S_NOTCF, p->analysisName, p->name);
    } else if (buckets != 0 && cfs != nullptr) {
        cfs->bucketType = buckets - 1;
        int32_t legs = 0;
        if (!cf.count(&legs, 20)) return DROP;
        if (legs != 0) {
            p->legs = rskNew<ProjectLeg>(priv->pool, legs);
            if (p->legs == nullptr) return DROP;
            p->legCount = legs;
            for (int32_t l = 0; l < legs; ++l) {
                ProjectLeg& leg = p->legs[l];
                int32_t gl = 0;
                if (fieldText(cf, leg.name, 32) != QOV_OK || fieldText(cf, leg.gridName, 38, &gl) != QOV_OK) return DROP;
                for (TGSpec* g = priv->tgList; gl > 0 && g != nullptr; g = g->next)
                    if (sameName(inst, g->name, fieldLen(g->name, 35), leg.gridName, gl)) {
                        leg.grid = g;
                        break;
                    }
                if (!cf.i32(&leg.startType) || !cf.f64(&leg.startDate)) return DROP;
                if (priv->exportVersion >= 26 && !cf.i32(&leg.legFlag)) return DROP;
                if (!cf.count(&leg.outVarCount, 4)) return DROP;
                if (leg.outVarCount > 0) {
                    leg.outVarNames = rskNew<char[33]>(priv->pool, leg.outVarCount);
                    if (leg.outVarNames == nullptr) return DROP;
                    for (int32_t k = 0; k < leg.outVarCount; ++k)
                        if (fieldText(cf, leg.outVarNames[k], 32) != QOV_OK) return DROP;
                }
                if (cfs->bucketType == 0 && leg.outVarCount > 0) cfs->bucketType = 1;
            }
        }
    }
    if (p->analysis != nullptr) {
        if (cfs != nullptr && cfs->duration != 0) {
            bool mac = cfs->duration == 1;
            const char* names[2] = {mac ? "MacaulayDur" : "ModifiedDur", mac ? "MacaulayCnvx" : "ModifiedCnvx"};
            for (const char* nm : names) {
                OutVarSpec* ov = appendOutVar(priv->pool, p->analysis, nm, RSK_OV_KIND1);
                if (ov == nullptr) return DROP;
                ov->options[1] = 1;
                ov->options[3] = 1;
                ov->options[8] = 1;
            }
        }
        for (int32_t l = 0; l < p->legCount; ++l) {
            ProjectLeg& leg = p->legs[l];
            for (int32_t k = 0; k < leg.outVarCount; ++k) {
                OutVarSpec* ov = appendOutVar(priv->pool, p->analysis, leg.outVarNames[k], RSK_OV_KIND0);
                if (ov == nullptr) return DROP;
                if (leg.legFlag == 0) {
                    ov->options[0] = ov->options[1] = ov->options[3] = 1;
                    ov->options[2] = -1;
                }
            }
        }
    }
    return KEEP;
}

}  // namespace

/*
** loadProjectInfo: the projects of the containers "PROJSTORE_0", "_1" ...:
** each kept project is appended in store order, unusable ones dropped;
** the first kept one becomes current. 1 when none was kept; 0x84BFF80E
** for a container without PROJECT.
*/
QovStatus loadProjectInfo(void** inst, QoveitemExt* x, QoveitemStore* s, const char* analysis,
                          const char* project) {
    SefranePrivate* priv = rskPrivate(inst);
    size_t wantedLen = project != nullptr ? strlen(project) : 0;
    bool firstOnly = wantedLen == 9 && qovcmp_zcompup(project, "<DEFAULT>", 9) == 0;
    if (firstOnly) wantedLen = 0;
    for (int32_t n = 0;; ++n) {
        QOVChar cname[32];
        int len = swprintf(cname, 32, L"PROJSTORE_%d", n);
        int32_t st = 0;
        QoveitemStore* c = x->openStore(x, s, cname, len, QOVEITEM_READ, &st);
        if (st != 0) {
            if (c != nullptr) x->closeStore(x, c);
            if (st != QOVEITEM_S_NOTFOUND) jnl(inst, QOV_LVL_ERROR, RSK_S_OPENSTAT, len, cname, st);
            break;
        }
        RskMember pm;
        if (!openMember(pm, inst, x, c, L"PROJECT")) {
            x->closeStore(x, c);
            return RSK_S_OPENITEM;
        }
        Project* p = rskNew<Project>(priv->pool);
        bool kept = false, skipped = false;
        if (p != nullptr && pm.text(p->name, 32)) {
            int32_t pl = fieldLen(p->name, 32);
            if (wantedLen > 0 && !sameName(inst, p->name, pl, project, static_cast<int32_t>(wantedLen))) {
                priv->pool->free(priv->pool, p);
                skipped = true;
            } else if (readProject(inst, x, c, pm, p, analysis) == KEEP) {
                if (priv->projectTail == nullptr) priv->projectList = p; else priv->projectTail->next = p;
                priv->projectTail = p;
                kept = true;
            }
        }
        pm.close();
        x->closeStore(x, c);
        if (firstOnly) break;
        if (kept && wantedLen > 0) break;
        (void)skipped;
    }
    if (priv->projectList != nullptr) {
        rsku_setProject(inst, priv->projectList);
        return QOV_OK;
    }
    if (wantedLen > 0) jnl(inst, QOV_LVL_ERROR, RSK_S_NOPROJSEL, project);
    else jnl(inst, QOV_LVL_ERROR, RSK_S_NOPROJECT);
    return 1;
}

/* ------------------------------------------------------------ Portfolios */

namespace {

/* One portfolio source: output path, names, type name and its rename pairs. */
QovStatus loadPortSource(void** inst, RskMember& m, PortSource* src) {
    SefranePrivate* priv = rskPrivate(inst);
    QovStatus st = allocText(m, priv->pool, &src->outputPath);
    if (st == QOV_OK) st = fieldText(m, src->libraryName, 8);
    if (st == QOV_OK) st = fieldText(m, src->memberName, 32);
    if (st == QOV_OK) st = fieldText(m, src->typeName, 37);
    if (st != QOV_OK) return st;
    for (;;) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len <= 0) {
            if (len == -2) src->endFlag = 1;
            return QOV_OK;
        }
        if (len > m.remaining()) return RSK_S_READ;
        RenamePair* rp = rskNew<RenamePair>(priv->pool);
        if (rp == nullptr) return RSK_S_NOMEM;
        rp->sourceName = rskNew<char>(priv->pool, static_cast<int64_t>(len) + 1);
        if (rp->sourceName == nullptr) return RSK_S_NOMEM;
        if (!m.text(rp->sourceName, len)) return RSK_S_READ;
        rp->sourceLen = qovcmp_zstrip(rp->sourceName, len);
        int32_t nl = 0;
        st = allocText(m, priv->pool, &rp->newName, &nl);
        if (st != QOV_OK) return st;
        rp->newLen = rp->newName != nullptr ? qovcmp_zstrip(rp->newName, nl) : 0;
        rp->next = src->renames;
        src->renames = rp;
    }
}

/* A source count and that many sources appended to a portfolio's list. */
QovStatus readPortSources(void** inst, RskMember& m, int32_t* count, PortSource** head, PortSource** tail) {
    if (!m.i32(count)) return RSK_S_READ;
    for (int32_t i = 0; i < *count; ++i) {
        PortSource* src = rskNew<PortSource>(rskPrivate(inst)->pool);
        if (src == nullptr) return RSK_S_NOMEM;
        if (*tail == nullptr) *head = src; else (*tail)->next = src;
        *tail = src;
        QovStatus st = loadPortSource(inst, m, src);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/*
** loadPortfolioSources: "PORTFOLIOS" (optional): portfolios in store
** order; then every project gets the portfolio of its name (case counts).
*/
QovStatus loadPortfolioSources(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"PORTFOLIOS")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    Portfolio* tail = priv->portfolioList;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < count && st == QOV_OK; ++i) {
        Portfolio* pf = rskNew<Portfolio>(priv->pool);
        if (pf == nullptr) return RSK_S_NOMEM;
        if (tail == nullptr) priv->portfolioList = pf; else tail->next = pf;
        tail = pf;
        st = fieldText(m, pf->name, 39);
        if (st == QOV_OK) st = allocText(m, priv->pool, &pf->outputPath);
        if (st == QOV_OK) st = readPortSources(inst, m, &pf->cptyCount, &pf->cptyHead, &pf->cptyTail);
        if (st == QOV_OK) st = readPortSources(inst, m, &pf->mitCount, &pf->mitHead, &pf->mitTail);
    }
    for (Project* p = priv->projectList; p != nullptr; p = p->next) {
        size_t pl = strlen(p->portfolioName);
        if (pl == 0) continue;
        for (Portfolio* pf = priv->portfolioList; pf != nullptr; pf = pf->next)
            if (strlen(pf->name) == pl && memcmp(pf->name, p->portfolioName, pl) == 0) {
                p->portfolio = pf;
                break;
            }
    }
    return st;
}

/* ------------------------------------------- Formats, matrices, filters */

/*
** loadVarFormats: "VARFORMATS" (which 0) or "FMTCATEGORIES" (which 1), up
** to a zero name length; the member's hash is made with its first entry.
*/
QovStatus loadVarFormats(void** inst, QoveitemExt* x, QoveitemStore* s, int32_t which) {
    SefranePrivate* priv = rskPrivate(inst);
    if (which != 0 && which != 1) return QOV_OK;
    VarFormat** head = which == 0 ? &priv->varFmtList : &priv->fmtCatList;
    QovRskHash** hash = which == 0 ? &priv->varFmtHash : &priv->fmtCatHash;
    RskMember m;
    if (!openMember(m, inst, x, s, which == 0 ? L"VARFORMATS" : L"FMTCATEGORIES")) return QOV_OK;
    VarFormat* tail = nullptr;
    for (;;) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len == 0) return QOV_OK;
        char name[33] = {};
        if (len < 0 || len > 32 || !m.text(name, len)) return RSK_S_READ;
        VarFormat* f = rskNew<VarFormat>(priv->pool);
        if (f == nullptr) return RSK_S_NOMEM;
        memcpy(f->name, name, sizeof name);
        if (tail == nullptr) {
            *head = f;
            *hash = rskHash(priv, qovrsk_hashsize(which == 0 ? 100 : 10), -1);
            if (*hash == nullptr) return 1;
        } else {
            tail->next = f;
        }
        tail = f;
        if (qovrsk_hashinsert2(*hash, f, f->name, nullptr) != 0) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, f->formatName, 34);
        if (st != QOV_OK) return st;
        if (!m.i32(&f->width) || !m.i32(&f->decimals)) return RSK_S_READ;
    }
}

/* loadTmxDescs: "TMXDESC" (optional): transition-matrix descriptions in one array. */
QovStatus loadTmxDescs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"TMXDESC")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 40)) return RSK_S_READ;
    TmxDesc* arr = rskNew<TmxDesc>(priv->pool, count > 0 ? count : 1);
    if (arr == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i)
        if (!m.text(arr[i].name, 32) || !m.i32(&arr[i].type) || !m.i32(&arr[i].second)) return RSK_S_READ;
    priv->tmxDescs = arr;
    priv->tmxCount = count;
    return QOV_OK;
}

/*
** loadScenCf: "SCENCF" (optional): scenario cash-flow descriptions; the
** array is kept only when every description was read. 1 for a name above
** 32 characters.
*/
QovStatus loadScenCf(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"SCENCF")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 16)) return RSK_S_READ;
    if (count == 0) return QOV_OK;
    ScenCfDesc* arr = rskNew<ScenCfDesc>(priv->pool, count);
    if (arr == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        ScenCfDesc& d = arr[i];
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len > 32) return 1;
        if (len > 0 && !m.text(d.name, len)) return RSK_S_READ;
        if (!m.i32(&d.kind)) return RSK_S_READ;
        if (priv->exportVersion >= 59) {
            if (!m.i32(&d.caseRule)) return RSK_S_READ;
        } else {
            d.caseRule = d.kind == 50 ? 83 : 73;
        }
        if (!m.count(&d.nameCount, 4)) return RSK_S_READ;
        if (d.nameCount >= 1) {
            d.names = rskNew<char*>(priv->pool, d.nameCount);
            if (d.names == nullptr) return RSK_S_NOMEM;
            for (int32_t k = 0; k < d.nameCount; ++k) {
                int32_t nl = 0;
                if (!m.i32(&nl)) return RSK_S_READ;
                if (nl > 32) return 1;
                if (nl < 0) return RSK_S_READ;
                d.names[k] = rskNew<char>(priv->pool, static_cast<int64_t>(nl) + 1);
                if (d.names[k] == nullptr) return RSK_S_NOMEM;
                if (!m.text(d.names[k], nl)) return RSK_S_READ;
            }
        }
        int32_t pathLen = 0;
        if (!m.i32(&pathLen)) return RSK_S_READ;
        QovStatus st = loadOneMarketData(inst, m, &d.source, pathLen);
        if (st != QOV_OK) return st;
    }
    priv->scenCfDescs = arr;
    priv->scenCfCount = count;
    return QOV_OK;
}

/*
** loadFilters: "FILTER" (optional): named filter texts; a filter read
** again keeps its place and takes the new text.
*/
QovStatus loadFilters(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"FILTER")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    if (priv->filterHash == nullptr) {
        priv->filterHash = nameHash(priv, count > 0 ? count : 0);
        if (priv->filterHash == nullptr) return RSK_S_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        char name[33] = {};
        if (!m.text(name, 32)) return RSK_S_READ;
        FilterSpec* f = rsku_findFilter(inst, name, 32);
        bool fresh = f == nullptr;
        if (fresh) {
            f = rskNew<FilterSpec>(priv->pool);
            if (f == nullptr) return RSK_S_NOMEM;
        } else if (f->text != nullptr) {
            priv->pool->free(priv->pool, f->text);
            f->text = nullptr;
            f->textLen = 0;
        }
        memcpy(f->name, name, 32);
        QovStatus st = allocText(m, priv->pool, &f->text, &f->textLen);
        if (st != QOV_OK) return st;
        if (fresh) {
            f->next = priv->filterList;
            priv->filterList = f;
            if (qovrsk_hashinsert2(priv->filterHash, f, f->name, nullptr) != 0) return RSK_S_NOMEM;
        }
    }
    return QOV_OK;
}

/* loadFormatXml: "FORMATXML" (optional): the XML text as raw bytes. */
QovStatus loadFormatXml(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"FORMATXML")) return QOV_OK;
    int32_t len = 0;
    if (!m.i32(&len) || len > m.remaining()) return RSK_S_READ;
    priv->formatXmlLen = len;
    if (len < 1) return QOV_OK;
    priv->formatXml = static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, priv->pool, static_cast<uint64_t>(len), 0));
    if (priv->formatXml == nullptr) return RSK_S_NOMEM;
    if (!m.raw(priv->formatXml, len, nullptr)) return RSK_S_READ;
    return QOV_OK;
}

/* --------------------------------- Distortion measures, statistics, drivers */

namespace {

/* A one-byte length and that many characters into a field of width characters. */
QovStatus byteText(RskMember& m, char* field, int32_t width, uint8_t* outLen) {
    uint8_t len = 0;
    if (!m.byte(&len)) return RSK_S_READ;
    if (len > width) return RSK_S_READ;
    if (len > 0 && !m.text(field, len)) return RSK_S_READ;
    if (outLen != nullptr) *outLen = len;
    return QOV_OK;
}

/* An int32 text length and, when it is 1 or more, the text into a new buffer; int16 length kept. */
QovStatus shortText(RskMember& m, QOVPool* pool, char** text, int16_t* textLen) {
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    if (len < 1) return QOV_OK;
    if (len > INT16_MAX || len > m.remaining()) return RSK_S_READ;
    *text = rskNew<char>(pool, static_cast<int64_t>(len) + 1);
    if (*text == nullptr) return RSK_S_NOMEM;
    if (!m.text(*text, len)) return RSK_S_READ;
    *textLen = static_cast<int16_t>(len);
    return QOV_OK;
}

}  // namespace

/* loadDistortionMeasures: "DISTMEASURES" (optional, read once per instance): newest first. */
QovStatus loadDistortionMeasures(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    if (priv->dmHash != nullptr) return QOV_OK;
    RskMember m;
    if (!openMember(m, inst, x, s, L"DISTMEASURES")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    if (count <= 0) return QOV_OK;
    priv->dmHash = nameHash(priv, count);
    priv->dmFuncHash = nameHash(priv, count);
    if (priv->dmHash == nullptr || priv->dmFuncHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        DistortionMeasure* d = rskNew<DistortionMeasure>(priv->pool);
        if (d == nullptr) return RSK_S_NOMEM;
        QovStatus st = byteText(m, d->name, 32, &d->nameLen);
        if (st == QOV_OK) st = shortText(m, priv->pool, &d->text, &d->textLen);
        if (st == QOV_OK) st = byteText(m, d->funcName, 60, &d->funcLen);
        if (st != QOV_OK) return st;
        if (!m.byte(&d->paramCount)) return RSK_S_READ;
        if (d->paramCount > 0) {
            d->params = rskNew<double>(priv->pool, d->paramCount);
            if (d->params == nullptr) return RSK_S_NOMEM;
            if (!m.f64s(d->params, d->paramCount)) return RSK_S_READ;
        }
        if (!m.byte(&d->distribution) || !m.byte(&d->profitType) || !m.f64(&d->minReplications))
            return RSK_S_READ;
        d->active = 1;
        d->next = priv->dmList;
        priv->dmList = d;
        if (qovrsk_hashinsert2(priv->dmHash, d, d->name, nullptr) != 0 ||
            qovrsk_hashinsert2(priv->dmFuncHash, d, d->funcName, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* loadUserStatistics: "USERSTATS" (optional, read once per instance): store order. */
QovStatus loadUserStatistics(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    if (priv->usHash != nullptr) return QOV_OK;
    RskMember m;
    if (!openMember(m, inst, x, s, L"USERSTATS")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    if (count <= 0) return QOV_OK;
    priv->usHash = nameHash(priv, count);
    priv->usFuncHash = nameHash(priv, count);
    if (priv->usHash == nullptr || priv->usFuncHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        UserStatistic* u = rskNew<UserStatistic>(priv->pool);
        if (u == nullptr) return RSK_S_NOMEM;
        QovStatus st = byteText(m, u->name, 32, &u->nameLen);
        if (st == QOV_OK) st = shortText(m, priv->pool, &u->text, &u->textLen);
        if (st == QOV_OK) st = byteText(m, u->funcName, 60, &u->funcLen);
        if (st != QOV_OK) return st;
        if (!m.byte(&u->distribution)) return RSK_S_READ;
        u->active = 1;
        if (priv->usTail == nullptr) priv->usList = u; else priv->usTail->next = u;
        priv->usTail = u;
        if (qovrsk_hashinsert2(priv->usHash, u, u->name, nullptr) != 0 ||
            qovrsk_hashinsert2(priv->usFuncHash, u, u->funcName, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    return QOV_OK;
}

namespace {

/* Returns a driver's entries and names to the pool and clears their counts. */
void clearDriver(QOVPool* pool, DriverSpec* d) {
    for (int32_t i = 0; i < d->ivCount; ++i) {
        pool->free(pool, d->entries[i].ref1);
        pool->free(pool, d->entries[i].ref2);
    }
    pool->free(pool, d->entries);
    pool->free(pool, d->rfNames);
    pool->free(pool, d->driverNames);
    d->entries = nullptr;
    d->rfNames = d->driverNames = nullptr;
    d->ivCount = d->rfCount = d->driverCount = 0;
}

/* A reference variable of a driver entry: a buffer of 33 bytes and the text. */
QovStatus driverRef(RskMember& m, QOVPool* pool, char** out) {
    *out = rskNew<char>(pool, 33);
    if (*out == nullptr) return RSK_S_NOMEM;
    return fieldText(m, *out, 32);
}

/* A count and that many names of up to 32 characters. */
QovStatus driverNames(RskMember& m, QOVPool* pool, int32_t* count, char (**names)[33]) {
    int32_t n = 0;
    if (!m.count(&n, 4)) return RSK_S_READ;
    if (n == 0) return QOV_OK;
    *names = rskNew<char[33]>(pool, n);
    if (*names == nullptr) return RSK_S_NOMEM;
    *count = n;
    for (int32_t i = 0; i < n; ++i) {
        QovStatus st = fieldText(m, (*names)[i], 32);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/*
** loadDrivers: "DRIVER" (optional): drivers, newest first; a driver read
** again keeps its place and takes the new contents.
*/
QovStatus loadDrivers(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"DRIVER")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    if (priv->driverHash == nullptr) {
        priv->driverHash = nameHash(priv, count > 0 ? count : 0);
        if (priv->driverHash == nullptr) return RSK_S_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        char name[36] = {};
        int32_t nl = 0;
        QovStatus st = fieldText(m, name, 35, &nl);
        if (st != QOV_OK) return st;
        DriverSpec* d = rsku_findDriver(inst, name, nl);
        bool fresh = d == nullptr;
        if (fresh) {
            d = rskNew<DriverSpec>(priv->pool);
            if (d == nullptr) return RSK_S_NOMEM;
        } else {
            clearDriver(priv->pool, d);
        }
        memcpy(d->name, name, sizeof name);
        d->index = -1;
        st = labelText(m, priv->pool, &d->label, &d->labelCap, &d->labelLen);
        if (st != QOV_OK) return st;
        if (!m.i32(&d->level)) return RSK_S_READ;
        int32_t iv = 0;
        if (!m.count(&iv, 12)) return RSK_S_READ;
        if (iv != 0) {
            d->entries = rskNew<DriverEntry>(priv->pool, iv);
            if (d->entries == nullptr) return RSK_S_NOMEM;
            d->ivCount = iv;
            for (int32_t k = 0; k < iv; ++k) {
                DriverEntry& e = d->entries[k];
                int32_t flag = 0;
                st = fieldText(m, e.ivName, 39);
                if (st != QOV_OK) return st;
                if (!m.i32(&flag)) return RSK_S_READ;
                if (flag != 0) {
                    st = driverRef(m, priv->pool, &e.ref1);
                    if (st != QOV_OK) return st;
                    if (!m.i32(&flag)) return RSK_S_READ;
                    if (flag != 0) {
                        st = driverRef(m, priv->pool, &e.ref2);
                        if (st != QOV_OK) return st;
                    }
                }
            }
        }
        st = driverNames(m, priv->pool, &d->rfCount, &d->rfNames);
        if (st == QOV_OK) st = driverNames(m, priv->pool, &d->driverCount, &d->driverNames);
        if (st != QOV_OK) return st;
        if (fresh) {
            d->next = priv->driverList;
            priv->driverList = d;
            if (qovrsk_hashinsert2(priv->driverHash, d, d->name, nullptr) != 0) return RSK_S_NOMEM;
        }
    }
    return QOV_OK;
}

/* ---------------------------------------------------------------- Import */

namespace {

/* A host extension by name; journals 0x84BFF803 with the name when it cannot be loaded. */
ExtensionRec* loadHostExt(void** inst, const QOVChar* name) {
    QOVHandle* h = Exported_QOVHandle;
    int32_t len = static_cast<int32_t>(wcslen(name));
    ExtensionRec* rec = h != nullptr ? h->qovExtensionLoad(h, name, len, rskJournal(inst), nullptr) : nullptr;
    if (rec == nullptr) jnl(inst, QOV_LVL_ERROR, RSK_S_EXTLOAD, len, name);
    return rec;
}

/* Closes the store and releases the item-store extension, each when present. */
void closeStore(QoveitemExt* x, QoveitemStore* s) {
    if (x == nullptr) return;
    if (s != nullptr) x->closeStore(x, s);
    x->base.release(&x->base);
}

bool versionAccepted(int32_t v) { return v >= RSK_VERSION_MIN && v <= RSK_VERSION_MAX; }

/* Journals message 5 for the instance's export version. */
void jnlVersion(void** inst) {
    int32_t v = rskPrivate(inst)->exportVersion;
    jnl(inst, QOV_LVL_ERROR, RSK_S_VERSION, GetExportVersionName(v), v);
}

/*
** The version check of an import: reads "VERSION_INFO" again and judges
** the version. 0 when accepted, else the import result (1 or -4), with
** its journal line. metadataLabel: a failing read other than 0x84BFF805
** is journaled as 0x84BFF812 "VERSION" rather than with its own status.
*/
int32_t checkVersion(void** inst, QoveitemExt* x, QoveitemStore* s, bool metadataLabel) {
    QovStatus st = loadVersion(inst, x, s);
    if (st != QOV_OK) {
        if (st == RSK_S_VERSION) {
            if (!versionAccepted(rskPrivate(inst)->exportVersion)) jnlVersion(inst);
        } else {
            jnlLabel(inst, metadataLabel ? RSK_S_METADATA : st, L"VERSION");
        }
        return RSK_IMPORT_FAILED;
    }
    if (!versionAccepted(rskPrivate(inst)->exportVersion)) {
        jnlVersion(inst);
        return RSK_IMPORT_BADVER;
    }
    return 0;
}

/* A fresh all-methods hash for the import; false when it cannot be made. */
bool newAllMethods(void** inst) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->allMethodsHash = rskHash(priv, qovrsk_hashsize(200), -1);
    return priv->allMethodsHash != nullptr;
}

/* One reader of a member set with its journal label. */
typedef QovStatus (*ReaderFn)(void** inst, QoveitemExt* x, QoveitemStore* s);
struct SetReader {
    ReaderFn       fn;            /* null for the readers that take more arguments */
    int32_t        special;       /* 0 plain; 1 projects; 2 filters; 3 categories; 4 variable formats */
    const QOVChar* label;
};

enum : int32_t { SR_PLAIN, SR_PROJECTS, SR_FILTERS, SR_CATEGORIES, SR_VARFMTS };

/* Runs one set reader; the status of the reader. */
QovStatus runReader(void** inst, QoveitemExt* x, QoveitemStore* s, const SetReader& r, const char* analysis,
                    const char* project) {
    switch (r.special) {
        case SR_PROJECTS: return loadProjectInfo(inst, x, s, analysis, project);
        case SR_FILTERS: return loadFilters(inst, x, s);
        case SR_CATEGORIES: return loadVarFormats(inst, x, s, 1);
        case SR_VARFMTS: return loadVarFormats(inst, x, s, 0);
        default: return r.fn(inst, x, s);
    }
}

/* The Captain set, in reading order. */
const SetReader kCaptainSet[] = {
    {loadRefTypes, SR_PLAIN, L"REFERENCE TYPES"},
    {loadTimeGrids, SR_PLAIN, L"TIMEGRIDS"},
    {loadVars, SR_PLAIN, L"RFVARIABLES"},
    {loadArrays, SR_PLAIN, L"ARRAYS"},
    {loadInstVars, SR_PLAIN, L"INSTVARS"},
    {loadInstruments, SR_PLAIN, L"INSTRUMENTS"},
    {loadUserOutVars, SR_PLAIN, L"USEROUTVARS"},
    {loadMitigants, SR_PLAIN, L"MITIGANTS"},
    {loadCounterparties, SR_PLAIN, L"COUNTERPARTIES"},
    {loadRefRezu, SR_PLAIN, L"REFERENCE REZU"},
    {loadAnalyses, SR_PLAIN, L"ANALYSES"},
    {nullptr, SR_PROJECTS, L"PROJECTS"},
    {loadPRCMethodSpecs, SR_PLAIN, L"PRICING METHODS"},
    {loadPLMethodSpecs, SR_PLAIN, L"POSTLOAD METHODS"},
    {loadMODMethodSpecs, SR_PLAIN, L"MODEL METHODS"},
    {loadMOVMethodSpecs, SR_PLAIN, L"MODEL OVERRIDE METHODS"},
    {loadPROJMethodSpecs, SR_PLAIN, L"PROJECT METHODS"},
    {loadPVMethodSpecs, SR_PLAIN, L"POSTVAR METHODS"},
    {loadCOMPMethodSpecs, SR_PLAIN, L"COMPUTED METHODS"},
    {loadPQRYMethodSpecs, SR_PLAIN, L"PREQUERY METHODS"},
    {loadROLLUPMethodSpecs, SR_PLAIN, L"ROLLUP METHODS"},
    {loadINPUTMethodSpecs, SR_PLAIN, L"INPUT METHODS"},
    {loadMITMethodSpecs, SR_PLAIN, L"MITIGATION METHODS"},
    {loadScenCf, SR_PLAIN, L"SCENCF"},
    {loadRFTMethodSpecs, SR_PLAIN, L"RFT METHODS"},
    {loadPortfolioSources, SR_PLAIN, L"PORTFOLIO SPECS"},
    {loadDrivers, SR_PLAIN, L"DRIVER SPECS"},
    {nullptr, SR_FILTERS, L"FILTER SPECS"},
    {loadDistortionMeasures, SR_PLAIN, L"DISTMEASURE"},
    {loadUserStatistics, SR_PLAIN, L"USERSTATS"},
    {loadFormatXml, SR_PLAIN, L"FORMAT XML"},
    {nullptr, SR_CATEGORIES, L"VAR CATEGORY FORMATS"},
    {nullptr, SR_VARFMTS, L"VAR FORMATS"},
};

/* The client set, in reading order. */
const SetReader kClientSet[] = {
    {loadInstVars, SR_PLAIN, L"INSTVARS"},
    {loadInstruments, SR_PLAIN, L"INSTRUMENTS"},
    {loadUserOutVars, SR_PLAIN, L"USEROUTVARS"},
    {loadTimeGrids, SR_PLAIN, L"TIMEGRIDS"},
    {loadVars, SR_PLAIN, L"RFVARS"},
    {loadArrays, SR_PLAIN, L"ARRAYS"},
    {loadAnalyses, SR_PLAIN, L"ANALYSES SPECS"},
    {nullptr, SR_PROJECTS, L"PROJECT SPECS"},
    {loadPortfolioSources, SR_PLAIN, L"PORT SPECS"},
    {loadRFTMethodSpecs, SR_PLAIN, L"RFT METHODS"},
    {loadPRCMethodSpecs, SR_PLAIN, L"PRC METHODS"},
    {loadPVMethodSpecs, SR_PLAIN, L"PV METHODS"},
    {loadCOMPMethodSpecs, SR_PLAIN, L"COMPUTED METHODS"},
    {loadPQRYMethodSpecs, SR_PLAIN, L"PREQUERY METHODS"},
    {loadROLLUPMethodSpecs, SR_PLAIN, L"ROLLUP METHODS"},
    {loadINPUTMethodSpecs, SR_PLAIN, L"INPUT METHODS"},
    {loadPLMethodSpecs, SR_PLAIN, L"POSTLOAD METHODS"},
    {loadMODMethodSpecs, SR_PLAIN, L"MODEL METHODS"},
    {loadScenCf, SR_PLAIN, L"SCENCF"},
    {loadTmxDescs, SR_PLAIN, L"TMX SPECS"},
    {nullptr, SR_FILTERS, L"FILTER SPECS"},
    {loadDrivers, SR_PLAIN, L"DRIVER SPECS"},
    {loadDistortionMeasures, SR_PLAIN, L"DISTMEASURE"},
    {loadUserStatistics, SR_PLAIN, L"USERSTATS"},
    {loadMarketDataSources, SR_PLAIN, L"MKTDATASOURCES"},
    {nullptr, SR_CATEGORIES, L"VAR CATEGORY FORMATS"},
    {nullptr, SR_VARFMTS, L"VAR FORMATS"},
};

QoveitemStore* openRiskStore(void** inst, const QOVChar* path, int32_t pathLen, const void* image,
                             int32_t imageLen, QoveitemExt** outExt, int32_t journalOpenFailures,
                             int32_t* versionFailed);

/* Opens a store for one of the single-member operations; null with the extension released. */
QoveitemStore* openForMember(void** inst, const QOVChar* path, int32_t pathLen, const void* image,
                             int32_t imageLen, QoveitemExt** x, int32_t* versionFailed = nullptr) {
    *x = nullptr;
    QoveitemStore* s = openRiskStore(inst, path, pathLen, image, imageLen, x, 1, versionFailed);
    if (s == nullptr && *x != nullptr) {
        (*x)->base.release(&(*x)->base);
        *x = nullptr;
    }
    return s;
}

}  // namespace

/*
** load_itemstore: qoveaa (once), qoveitem, the store from the path or the
** image, the text conversion (once per instance) and, while no version was
** read, the version. Every failure closes what it opened, releases the
** item-store extension and returns null.
*/
QoveitemStore* load_itemstore(void** inst, const QOVChar* path, int32_t pathLen, const void* image,
                              int32_t imageLen, QoveitemExt** outExt, int32_t journalOpenFailures) {
    return openRiskStore(inst, path, pathLen, image, imageLen, outExt, journalOpenFailures, nullptr);
}

namespace {

/*
** load_itemstore with one more answer: *versionFailed (when given) becomes
** 1 when the store opened but its version could not be read or was below
** the accepted range, so the imports can tell that from a store that
** cannot be opened.
*/
QoveitemStore* openRiskStore(void** inst, const QOVChar* path, int32_t pathLen, const void* image,
                             int32_t imageLen, QoveitemExt** outExt, int32_t journalOpenFailures,
                             int32_t* versionFailed) {
    SefranePrivate* priv = rskPrivate(inst);
    *outExt = nullptr;
    if (versionFailed != nullptr) *versionFailed = 0;
    if (priv->aaExt == nullptr) {
        priv->aaExt = reinterpret_cast<QoveaaExt*>(loadHostExt(inst, L"qoveaa"));
        if (priv->aaExt == nullptr) return nullptr;
    }
    auto* x = reinterpret_cast<QoveitemExt*>(loadHostExt(inst, L"qoveitem"));
    if (x == nullptr) return nullptr;
    int32_t st = 0;
    QoveitemStore* s = path != nullptr
                           ? x->openStore(x, nullptr, path, pathLen, QOVEITEM_READ, &st)
                           : x->openImage(x, image, imageLen, L"RiskMetadata", 12, QOVEITEM_READ, &st);
    if (st != 0 || s == nullptr) {
        if (s != nullptr) x->closeStore(x, s);
        if (journalOpenFailures != 0) {
            const QOVChar* name = path != nullptr ? path : L"RiskMetadata";
            int32_t len = path != nullptr ? pathLen : 12;
            if (st == QOVEITEM_S_NOTFOUND || st == 0) jnl(inst, QOV_LVL_ERROR, RSK_S_OPENSTORE, len, name);
            else jnl(inst, QOV_LVL_ERROR, RSK_S_OPENSTAT, len, name, st);
        }
        closeStore(x, nullptr);
        return nullptr;
    }
    if (*reinterpret_cast<int32_t*>(&inst[SEFRANE_W_COMPARED]) == 0) {
        auto* zx = reinterpret_cast<QovezxExt*>(loadHostExt(inst, L"qovezx"));
        if (zx == nullptr) {
            closeStore(x, s);
            return nullptr;
        }
        QovezxRepresentation host{};
        zx->describe(zx, &host);
        uint8_t storeCode = x->representation(x, s);
        inst[SEFRANE_W_CONVERSION] = nullptr;
        if ((host.code == 2) != (storeCode == 2)) {
            auto* conv = static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, priv->pool, 8, QOV_ALLOC_ZERO));
            if (conv == nullptr) {
                /* Without the record every text would be read unconverted: refuse the store. */
                jnlLabel(inst, RSK_S_NOMEM, L"RiskMetadata");
                zx->base.release(&zx->base);
                closeStore(x, s);
                return nullptr;
            }
            conv[0] = RSK_TEXT_CONVERSION;
            conv[1] = 0;
            inst[SEFRANE_W_CONVERSION] = conv;
        }
        *reinterpret_cast<int32_t*>(&inst[SEFRANE_W_COMPARED]) = 1;
        zx->base.release(&zx->base);
    }
    if (priv->exportVersion == 0) {
        QovStatus vs = loadVersion(inst, x, s);
        if (vs != QOV_OK) {
            if (vs == RSK_S_VERSION) {
                if (!versionAccepted(priv->exportVersion)) jnlVersion(inst);
            } else {
                jnlLabel(inst, vs, L"VERSION");
            }
            if (versionFailed != nullptr) *versionFailed = 1;
            closeStore(x, s);
            return nullptr;
        }
    }
    *outExt = x;
    return s;
}

}  // namespace

/*
** rsku_importMetadataCpn: the Captain set from an open store, stopping at
** the first failing reader; then the store is closed and the extension
** released. 0, 1 or -4.
*/
int32_t rsku_importMetadataCpn(void** inst, QoveitemExt* x, QoveitemStore* store, const char* analysis,
                               int32_t withFilters) {
    int32_t result = checkVersion(inst, x, store, true);
    if (result == 0 && !newAllMethods(inst)) result = RSK_IMPORT_FAILED;
    if (result == 0) {
        for (const SetReader& r : kCaptainSet) {
            if (r.special == SR_FILTERS && withFilters == 0) continue;
            QovStatus st = runReader(inst, x, store, r, analysis, nullptr);
            if (st != QOV_OK) {
                bool own = r.special == SR_CATEGORIES || r.special == SR_VARFMTS;
                jnlLabel(inst, own ? st : RSK_S_METADATA, r.label);
                result = RSK_IMPORT_FAILED;
                break;
            }
        }
    }
    closeStore(x, store);
    return result;
}

namespace {

/* The import of slots 2 and 4 once the store is open. */
int32_t importOpen(void** inst, QoveitemExt* x, QoveitemStore* s, const char* analysis, int32_t withFilters,
                   int32_t subset) {
    if (subset == 0) return rsku_importMetadataCpn(inst, x, s, analysis, withFilters);
    int32_t result = checkVersion(inst, x, s, false);
    if (result == 0 && !newAllMethods(inst)) result = RSK_IMPORT_FAILED;
    if (result == 0) {
        QovStatus st = loadAnalyses(inst, x, s);
        if (st != QOV_OK) {
            jnlLabel(inst, st, L"ANALYSES");
            result = RSK_IMPORT_FAILED;
        }
    }
    if (result == 0) {
        QovStatus st = loadProjectInfo(inst, x, s, analysis, nullptr);
        if (st != QOV_OK) {
            jnlLabel(inst, st, L"PROJECTS");
            result = RSK_IMPORT_FAILED;
        }
    }
    if (result == 0 && loadCOMPMethodSpecs(inst, x, s) != QOV_OK) {
        jnlLabel(inst, RSK_S_METADATA, L"COMPUTED METHODS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

}  // namespace

/* Slot 2: a RiskMetadata store from a path; 0, 1, -3 or -4. */
int32_t rsku_importMetadata(void** inst, const QOVChar* path, int32_t pathLen, const char* analysis,
                            int32_t withFilters, int32_t subset) {
    QoveitemExt* x = nullptr;
    int32_t versionFailed = 0;
    QoveitemStore* s = openForMember(inst, path, pathLen, nullptr, 0, &x, &versionFailed);
    if (s == nullptr) return versionFailed != 0 ? RSK_IMPORT_FAILED : RSK_IMPORT_NOPATH;
    return importOpen(inst, x, s, analysis, withFilters, subset);
}

/* Slot 4: a RiskMetadata store image; 0, 1, -2 or -4. The Captain set reads no filters. */
int32_t rsku_importMetadataFromMemory(void** inst, const void* image, int32_t imageLen, const char* analysis,
                                      int32_t subset) {
    QoveitemExt* x = nullptr;
    int32_t versionFailed = 0;
    QoveitemStore* s = openForMember(inst, nullptr, 0, image, imageLen, &x, &versionFailed);
    if (s == nullptr) return versionFailed != 0 ? RSK_IMPORT_FAILED : RSK_IMPORT_NOIMAGE;
    return importOpen(inst, x, s, analysis, 0, subset);
}

/* Slot 12: the client set from an image or a path; 0, 1 or -4. */
int32_t rsku_loadTavrelMinimal(void** inst, const void* pathOrImage, int32_t length, const char* analysis,
                               int32_t fromMemory, const char* project) {
    QoveitemExt* x = nullptr;
    QoveitemStore* s = fromMemory != 0
                           ? openForMember(inst, nullptr, 0, pathOrImage, length, &x)
                           : openForMember(inst, static_cast<const QOVChar*>(pathOrImage), length, nullptr, 0, &x);
    if (s == nullptr) return RSK_IMPORT_FAILED;
    int32_t result = checkVersion(inst, x, s, false);
    if (result == 0 && !newAllMethods(inst)) result = RSK_IMPORT_FAILED;
    if (result == 0) {
        for (const SetReader& r : kClientSet) {
            QovStatus st = runReader(inst, x, s, r, analysis, project);
            if (st != QOV_OK) {
                jnlLabel(inst, st, r.label);
                result = RSK_IMPORT_FAILED;
                break;
            }
        }
    }
    closeStore(x, s);
    return result;
}

/* Slot 13: drivers and filters of an override store; 0, 1 or -1 (no store). */
int32_t rsku_loadTavrelOverride(void** inst, const void* pathOrImage, int32_t length, void* ignored,
                                int32_t fromMemory) {
    (void)ignored;
    QoveitemExt* x = nullptr;
    QoveitemStore* s =
        fromMemory != 0 ? load_itemstore(inst, nullptr, 0, pathOrImage, length, &x, 0)
                        : load_itemstore(inst, static_cast<const QOVChar*>(pathOrImage), length, nullptr, 0, &x, 0);
    if (s == nullptr) {
        closeStore(x, nullptr);
        return RSK_IMPORT_NOOVER;
    }
    int32_t result = 0;
    QovStatus st = loadDrivers(inst, x, s);
    if (st != QOV_OK) {
        jnlLabel(inst, st, L"DRIVER SPECS");
        result = RSK_IMPORT_FAILED;
    }
    st = loadFilters(inst, x, s);
    if (st != QOV_OK) {
        jnlLabel(inst, st, L"FILTER SPECS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

/* Slot 5: the filters of a second store image; 0, 1 or -1 (store cannot be prepared). */
int32_t rsku_importMetadataOverride(void** inst, const void* image, int32_t imageLen) {
    QoveitemExt* x = nullptr;
    QoveitemStore* s = openForMember(inst, nullptr, 0, image, imageLen, &x);
    if (s == nullptr) return RSK_IMPORT_NOOVER;
    int32_t result = 0;
    QovStatus st = loadFilters(inst, x, s);
    if (st != QOV_OK) {
        jnlLabel(inst, st, L"FILTER SPECS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

namespace {

/* Slots 7 and 8: one format member of a store, read once per instance. */
int32_t importFormats(void** inst, const QOVChar* path, int32_t pathLen, int32_t which) {
    SefranePrivate* priv = rskPrivate(inst);
    if ((which == 0 ? priv->varFmtList : priv->fmtCatList) != nullptr) return 0;
    QoveitemExt* x = nullptr;
    QoveitemStore* s = openForMember(inst, path, pathLen, nullptr, 0, &x);
    if (s == nullptr) return RSK_IMPORT_FAILED;
    int32_t result = 0;
    QovStatus st = loadVarFormats(inst, x, s, which);
    if (st != QOV_OK) {
        jnlLabel(inst, st, which == 0 ? L"VAR FORMATS" : L"VAR CATEGORY FORMATS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

}  // namespace

int32_t rsku_importVarFmts(void** inst, const QOVChar* path, int32_t pathLen) {
    return importFormats(inst, path, pathLen, 0);
}

int32_t rsku_importFmtCategories(void** inst, const QOVChar* path, int32_t pathLen) {
    return importFormats(inst, path, pathLen, 1);
}
