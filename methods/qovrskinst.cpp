/*
** The runtime instance of andrith: the 174-word table from its one slot
** list, Destroy and Reset, and the imported risk data (RiskData stores:
** parameter matrices, transition matrices, lag data; table-built parameter
** matrices). Created by sefrane's CreateInstance through andrith's record.
*/
#include "qovrskinst.h"
#include "rskqscen.h"
#include "rskscencf.h"
#include "rskrankvals.h"
#include "rsksymbols.h"
#include "rsktmx.h"

#include <cstring>
#include <cwchar>

#include "cmpexecutor.h"
#include "instslots.h"
#include "objrollup.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskload.h"
#include "qovtwvutil.h"
#include "qovzs.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

QOVPool* poolOf(void** inst) { return static_cast<QOVPool*>(inst[QRI_W_POOL]); }
QOVJournal* journalOf(void** inst) { return static_cast<QOVJournal*>(inst[QRI_W_JOURNAL]); }

/* Zero-filled n records of T from the instance pool, with overflow checked; null when none. */
template <typename T>
T* qriNew(void** inst, int64_t n = 1) {
    if (n < 1 || static_cast<uint64_t>(n) > UINT64_MAX / sizeof(T) / 2) return nullptr;
    return static_cast<T*>(qovmAllocTracker(__FILE__, __LINE__, poolOf(inst), sizeof(T) * static_cast<uint64_t>(n),
                                            QOV_ALLOC_ZERO));
}

/* A word of the loader instance this runtime serves, by slot. */
void* loaderSlot(void** inst, int32_t slot) {
    auto** loader = static_cast<void**>(inst[QRI_W_SEFRANE]);
    return loader != nullptr ? loader[slot] : nullptr;
}

/* The loader's encoding (its slot 50), 0 without a loader. */
int32_t loaderEncoding(void** inst) {
    auto fn = reinterpret_cast<int32_t (*)(void**)>(loaderSlot(inst, 50));
    return fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE])) : 0;
}

/* The loader's collation handle (its slot 51), or null. */
QOVCollator* loaderCollation(void** inst) {
    auto fn = reinterpret_cast<QOVCollator* (*)(void**)>(loaderSlot(inst, 51));
    return fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE])) : nullptr;
}

/* The loader's pipeline into the store encoding (its slot 52), or null. */
QOVTranscoder* loaderPipeline(void** inst) {
    auto fn = reinterpret_cast<QOVTranscoder* (*)(void**)>(loaderSlot(inst, 52));
    return fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE])) : nullptr;
}

/* Message 850 with a wide name and the host status, at level 4, when there is a journal. */
void jnlOpenStatus(void** inst, const QOVChar* name, int32_t len, int32_t status) {
    if (journalOf(inst) != nullptr)
        qovlStatusToJnl(journalOf(inst), QOV_LVL_ERROR, 0x84BFFB52u, len, name, status);
}

/* Slot 0: releases qoveaa and clears its word. */
QovStatus Destroy(void** inst) {
    auto* aa = static_cast<ExtensionRec*>(inst[QRI_W_AAEXT]);
    if (aa != nullptr) aa->release(aa);
    inst[QRI_W_AAEXT] = nullptr;
    return QOV_OK;
}

/*
** Slot 1: releases the FX-spot lookups, forgets the store-read matrices,
** releases qoveaa and the set hash's case-folding object, and last
** destroys the instance pool; the instance is
** gone afterwards. Before them NLPOPT's optimiser instances are freed and
** the optimisation service released.
*/
QovStatus Reset(void** inst) {
    auto** lookups = static_cast<QoveaaTable**>(inst[QRI_W_FXLOOKUPS]);
    int32_t n = *reinterpret_cast<int32_t*>(&inst[QRI_W_FXLOOKUPCNT]);
    for (int32_t i = 0; lookups != nullptr && i < n; ++i)
        if (lookups[i] != nullptr) lookups[i]->destroy(lookups[i]);
    inst[QRI_W_PMXLIST] = nullptr;
    qovnlpopt_freeInst(inst);
    qovnlpopt_freeext(inst);
    Destroy(inst);
    qovrsk_hashdelete(static_cast<QovRskHash*>(inst[QRI_W_PMXSETHASH]));
    QOVPool* pool = poolOf(inst);
    pool->destroy(pool);
    return QOV_OK;
}

/* Slot 5: forgets the store-read parameter matrices; the sets still answer. */
QovStatus DestroyData(void** inst, void*, void*) {
    inst[QRI_W_PMXLIST] = nullptr;
    return QOV_OK;
}

/* Slot 113: stores the compute context. */
QovStatus SetPricingInstance(void** inst, void* compute) {
    inst[QRI_W_COMPUTE] = compute;
    return QOV_OK;
}

int32_t qovrskgetPMXList(void** inst, void** out) { *out = inst[QRI_W_PMXLIST]; return 0; }
int32_t qovrskgetTMXList(void** inst, void** out) { *out = inst[QRI_W_TMXLIST]; return 0; }
int32_t qovrskgetLAGData(void** inst, void** out) { *out = inst[QRI_W_LAGDATA]; return 0; }

/* Slot 32: the horizon insertion of the transition-matrix functions, every argument passed on as given. */
QovStatus qovrskinsertTmxHorizons(void** inst, CmpExecutor* x, const int32_t* interval, const void* desc,
                                  const int32_t* horizons, int32_t count) {
    return qovrsktmx_insertTmxHorizons(inst, x, interval, desc, horizons, count);
}

/* Slot 29: the parameter-matrix set of a NUL-terminated name, or null. */
PmxSet* findPmxSetByName(void** inst, const char* name) {
    auto* hash = static_cast<QovRskHash*>(inst[QRI_W_PMXSETHASH]);
    if (hash == nullptr || name == nullptr) return nullptr;
    return static_cast<PmxSet*>(qovrsk_hashfind(hash, name));
}

/* The set hash, made when missing; false when it cannot be. */
bool setHash(void** inst) {
    if (inst[QRI_W_PMXSETHASH] != nullptr) return true;
    inst[QRI_W_PMXSETHASH] =
        qovrsk_hashcreateIgnoreCase(poolOf(inst), qovrsk_hashsize(1000), -1, loaderEncoding(inst));
    return inst[QRI_W_PMXSETHASH] != nullptr;
}

/* A new set of a name (up to 39 bytes) with cubes matrix entries, in the list and the hash. */
PmxSet* newPmxSet(void** inst, const char* name, int32_t cubes, int32_t rowNumberFlag) {
    PmxSet* set = qriNew<PmxSet>(inst);
    if (set == nullptr) return nullptr;
    set->matrices = qriNew<PmxMatrix*>(inst, cubes);
    if (set->matrices == nullptr) return nullptr;
    strncpy(set->name, name, sizeof set->name - 1);
    set->count = cubes;
    set->rowNumberFlag = rowNumberFlag;
    set->next = static_cast<PmxSet*>(inst[QRI_W_PMXSETS]);
    inst[QRI_W_PMXSETS] = set;
    if (qovrsk_hashinsert2(static_cast<QovRskHash*>(inst[QRI_W_PMXSETHASH]), set, set->name, nullptr) != 0)
        return nullptr;
    return set;
}

/* A name entry of len bytes: its own text pointer, the index, the text (zero-filled when text is null). */
PmxNameEntry* nameEntry(void** inst, const char* text, int32_t len, int32_t index) {
    int64_t bytes = ((static_cast<int64_t>(len) + 24) / 8) * 8;  /* pointer, index, len + 1 bytes */
    auto* e = static_cast<PmxNameEntry*>(
        qovmAllocTracker(__FILE__, __LINE__, poolOf(inst), static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO));
    if (e == nullptr) return nullptr;
    if (text != nullptr) memcpy(e->bytes, text, static_cast<size_t>(len));
    e->text = e->bytes;
    e->index = index;
    return e;
}

/* ------------------------------------------------------ Reading RiskData */

/* What a walk of a RiskData store needs. */
struct DataWalk {
    void**         inst;
    QoveitemExt*   x;
    int32_t        version;     /* export version of the store, 0 without VERSION_STORE */
    int32_t        flags;       /* QRI_IMPORT_* */
};

/*
** The item name converted into the store encoding as a new NUL-terminated
** text (ASCII when no metadata store named an encoding); null on failure.
*/
char* narrowName(void** inst, const QOVChar* name, int32_t len) {
    char* text = nullptr;
    int32_t cap = 0;
    QOVTranscoder* t = loaderEncoding(inst) > 0 ? loaderPipeline(inst) : nullptr;
    if (t != nullptr) {
        int32_t n = qovtwvFromQOVCharWithExtra(t, poolOf(inst), name, len, &text, &cap, 1);
        if (n <= 0 || text == nullptr || n >= cap) return nullptr;
        text[n] = 0;
        return text;
    }
    text = qriNew<char>(inst, static_cast<int64_t>(len) + 1);
    if (text == nullptr) return nullptr;
    for (int32_t i = 0; i < len; ++i) text[i] = name[i] < 128 ? static_cast<char>(name[i]) : '?';
    return text;
}

/* Maps reader failures: lack of memory stays 0x803FC002, every read failure 0x803FC009. */
constexpr QovStatus kNoMem = QOV_S_NOMEM;
constexpr QovStatus kBad = QOV_S_BADARG;

/*
** One transition-matrix item: texts, type, states, horizon count, interval,
** state names, then one matrix (form 1) or the horizon entries (forms 2, 3).
*/
QovStatus readTmx(DataWalk& w, QoveitemStore* s, const QOVChar* name, int32_t nameLen) {
    void** inst = w.inst;
    RskMember m;
    if (!m.open(w.x, s, name, nameLen, nullptr)) return kBad;
    TmxSet* t = qriNew<TmxSet>(inst);
    if (t == nullptr) return kNoMem;
    t->next = static_cast<TmxSet*>(inst[QRI_W_TMXLIST]);
    inst[QRI_W_TMXLIST] = t;
    t->name = narrowName(inst, name, nameLen);
    if (t->name == nullptr) return kNoMem;
    if (!m.raw(t->text1, 32, nullptr) || !m.raw(t->cdfName, 64, nullptr) || !m.raw(t->invcdfName, 64, nullptr) ||
        !m.i32(&t->type) || !m.i32(&t->states) || !m.i32(&t->horizonCount))
        return kBad;
    if (w.version >= 130 && !m.i32(&t->cumulative)) return kBad;
    if (!m.i32s(t->interval, 12)) return kBad;
    zintport2qov(reinterpret_cast<const PortableInterval*>(t->interval), &t->intervalDesc);
    if (t->intervalDesc.multiplier == 1 && t->intervalDesc.nameLen > 0) t->intervalDesc.nameLen--;
    int64_t n = t->states;
    if (n < 0 || t->horizonCount < 0 || n * 32 > m.remaining()) return kBad;
    int64_t cells = n * n;
    if (n > 0) {
        t->stateNames = qriNew<char*>(inst, n);
        if (t->stateNames == nullptr) return kNoMem;
        for (int64_t i = 0; i < n; ++i) {
            t->stateNames[i] = qriNew<char>(inst, 33);
            if (t->stateNames[i] == nullptr) return kNoMem;
            if (!m.raw(t->stateNames[i], 32, nullptr)) return kBad;
        }
    }
    int32_t form = 0;
    if (!m.i32(&form)) return kBad;
    if (form == 1) {
        if (cells * 8 > m.remaining()) return kBad;
        if (cells > 0) {
            t->matrix = qriNew<double>(inst, cells);
            if (t->matrix == nullptr) return kNoMem;
            if (!m.f64s(t->matrix, cells)) return kBad;
        }
    } else if (form == 2 || form == 3) {
        if (static_cast<int64_t>(t->horizonCount) * (36 + cells * 8) > m.remaining()) return kBad;
        for (int32_t h = 0; h < t->horizonCount; ++h) {
            TmxHorizon* hz = qriNew<TmxHorizon>(inst);
            if (hz == nullptr) return kNoMem;
            hz->next = t->horizons;
            t->horizons = hz;
            uint8_t raw[32];
            int32_t value = 0;
            if (!m.raw(raw, 32, nullptr) || !m.i32(&value)) return kBad;
            for (int k = 0; k < 32; ++k) hz->name[k] = raw[k];
            hz->value = value;
            if (cells > 0) {
                double* mat = qriNew<double>(inst, cells);
                if (mat == nullptr) return kNoMem;
                if (!m.f64s(mat, cells)) return kBad;
                if (form == 2) hz->probabilities = mat; else hz->thresholds = mat;
            }
        }
    }
    return QOV_OK;
}

/* Row or column names of a matrix: count names of len raw bytes, upper-cased, into the hash. */
QovStatus readPmxNames(void** inst, RskMember& m, int32_t count, int32_t len, char*** names, int32_t** lens,
                       QovRskHash* hash) {
    if (count == 0) return QOV_OK;
    *names = qriNew<char*>(inst, count);
    *lens = qriNew<int32_t>(inst, count);
    if (*names == nullptr || *lens == nullptr) return kNoMem;
    for (int32_t i = 0; i < count; ++i) {
        PmxNameEntry* e = nameEntry(inst, nullptr, len, i);
        if (e == nullptr) return kNoMem;
        if (len > 0 && !m.raw(e->bytes, len, m.textMap)) return kBad;
        skStrUp(e->bytes, static_cast<uint64_t>(len));
        int32_t l = 0;
        while (l < len && e->bytes[l] != 0) ++l;
        (*names)[i] = e->bytes;
        (*lens)[i] = l;
        if (qovrsk_hashinsert2(hash, e, e->bytes, nullptr) != 0) return kNoMem;
    }
    return QOV_OK;
}

/*
** One parameter-matrix item: from version 59 its source description, then
** rows, columns, name length and names, and (when its values are stored
** and not skipped) the values, MEAN and STD; it becomes cube 0 of its set.
*/
QovStatus readPmx(DataWalk& w, QoveitemStore* s, const QOVChar* name, int32_t nameLen) {
    void** inst = w.inst;
    RskMember m;
    if (!m.open(w.x, s, name, nameLen, nullptr)) return kBad;
    PmxMatrix* mx = qriNew<PmxMatrix>(inst);
    if (mx == nullptr) return kNoMem;
    mx->next = static_cast<PmxMatrix*>(inst[QRI_W_PMXLIST]);
    inst[QRI_W_PMXLIST] = mx;
    char* nm = narrowName(inst, name, nameLen);
    if (nm == nullptr) return kNoMem;
    mx->name = nm;
    if (w.version >= 59) {
        int32_t len = 0, unused = 0;
        if (!m.i32(&mx->sourceKind) || !m.raw(mx->library, 8, nullptr) || !m.i32(&len) || len < 0 || len > 39 ||
            !m.raw(mx->member, len, nullptr) || !m.raw(mx->engine, 8, nullptr))
            return kBad;
        char** locs[2] = {&mx->location1, &mx->location2};
        for (char** loc : locs) {
            if (!m.i32(&len) || len < 0 || len > m.remaining()) return kBad;
            if (len > 0) {
                *loc = qriNew<char>(inst, static_cast<int64_t>(len) + 1);
                if (*loc == nullptr) return kNoMem;
                if (!m.raw(*loc, len, nullptr)) return kBad;
            }
        }
        if (!m.i32(&unused)) return kBad;
    }
    int32_t rows = 0, cols = 0, nlen = 0;
    if (!m.i32(&rows) || !m.i32(&cols) || !m.i32(&nlen) || rows < 0 || cols < 0 || nlen < 0) return kBad;
    if ((static_cast<int64_t>(rows) + cols) * nlen > m.remaining()) return kBad;
    int64_t cells = static_cast<int64_t>(rows) * cols;
    bool values = (w.flags & QRI_IMPORT_NOPMXVALUES) == 0 && mx->sourceKind == PMX_SOURCE_STORE;
    if (values && (cells + 2 * static_cast<int64_t>(cols)) * 8 > m.remaining()) return kBad;
    mx->rows = rows;
    mx->columns = cols;
    mx->nameLen = nlen;
    if (cells > 0) {
        mx->values = qriNew<double>(inst, cells);
        if (mx->values == nullptr) return kNoMem;
    }
    if (cols > 0) {
        mx->stdScale = qriNew<double>(inst, cols);
        mx->meanShift = qriNew<double>(inst, cols);
        if (mx->stdScale == nullptr || mx->meanShift == nullptr) return kNoMem;
    }
    mx->rowHash = qovrsk_hashcreate(poolOf(inst), qovrsk_hashsize(rows), -1);
    mx->colHash = qovrsk_hashcreate(poolOf(inst), qovrsk_hashsize(cols), -1);
    if (mx->rowHash == nullptr || mx->colHash == nullptr) return kNoMem;
    QovStatus st = readPmxNames(inst, m, rows, nlen, &mx->rowNames, &mx->rowNameLens, mx->rowHash);
    if (st == QOV_OK) st = readPmxNames(inst, m, cols, nlen, &mx->colNames, &mx->colNameLens, mx->colHash);
    if (st != QOV_OK) return st;
    if (values && (!m.f64s(mx->values, cells) || !m.f64s(mx->meanShift, cols) || !m.f64s(mx->stdScale, cols)))
        return kBad;
    if (nm[0] != 0) {
        if (strlen(nm) >= sizeof(PmxSet::name)) return kBad;  /* a set name must fit its field */
        if (!setHash(inst)) return kNoMem;
        PmxSet* set = findPmxSetByName(inst, nm);
        if (set == nullptr) set = newPmxSet(inst, nm, 1, 1);
        if (set == nullptr) return kNoMem;
        set->matrices[0] = mx;
        set->latest = mx;
    }
    return QOV_OK;
}

/*
** traverseHierarchy: walks the members of an open store; "TMXDATA" and
** "STATICPMXDATA" sub-stores are walked at their own level (2 and 1), the
** items inside them read as matrices. 0, 0x803FC009 for a sub-store that
** cannot be opened or an item that cannot be read, 0x803FC002 for lack
** of memory.
*/
QovStatus traverseHierarchy(DataWalk& w, QoveitemStore* s, int32_t level) {
    loaderPipeline(w.inst);
    QOVChar buf[QOVEITEM_NAME_MAX];
    QOVChar prev[QOVEITEM_NAME_MAX];
    int32_t prevLen = 0;
    for (;;) {
        int32_t len = 0, type = 0;
        if (w.x->nextMember(w.x, s, prevLen > 0 ? prev : nullptr, prevLen, buf, &len, &type) != 0) return QOV_OK;
        if (len <= 0 || len > QOVEITEM_NAME_MAX) return QOV_OK;
        if (type == QOVEITEM_MEMBER_STORE) {
            int32_t sub = 0;
            if (qovzseqn(buf, len, L"TMXDATA", 7) != 0) sub = 2;
            else if (qovzseqn(buf, len, L"STATICPMXDATA", 13) != 0) sub = 1;
            if (sub != 0) {
                int32_t st = 0;
                QoveitemStore* child = w.x->openStore(w.x, s, buf, len, QOVEITEM_READ, &st);
                if (st != 0 && st != QOVEITEM_S_NOTFOUND) {
                    if (child != nullptr) w.x->closeStore(w.x, child);
                    jnlOpenStatus(w.inst, buf, len, st);
                    return kBad;
                }
                if (child != nullptr) {
                    QovStatus ws = st == 0 ? traverseHierarchy(w, child, sub) : QOV_OK;
                    w.x->closeStore(w.x, child);
                    if (ws != QOV_OK) return ws;
                }
            }
        } else if (type == QOVEITEM_MEMBER_ITEM && level != 0) {
            QovStatus rs = level == 2 ? readTmx(w, s, buf, len) : readPmx(w, s, buf, len);
            if (rs != QOV_OK) return rs;
        }
        memcpy(prev, buf, sizeof(QOVChar) * static_cast<size_t>(len));
        prevLen = len;
    }
}

/* LAGDATA: S, P, the point grid and S named series; lack of memory is reported. */
QovStatus readLagData(void** inst, QoveitemExt* x, QoveitemStore* s) {
    RskMember m;
    if (!m.open(x, s, L"LAGDATA", 7, nullptr)) return QOV_OK;
    LagData* lag = qriNew<LagData>(inst);
    if (lag == nullptr) return kNoMem;
    int32_t series = 0, points = 0;
    if (!m.i32(&series) || !m.i32(&points) || series < 0 || points < 0) return kBad;
    int64_t need = static_cast<int64_t>(points) * 8 + static_cast<int64_t>(series) * (40 + static_cast<int64_t>(points) * 8);
    if (need > m.remaining()) return kBad;
    inst[QRI_W_LAGDATA] = lag;
    if (points > 0) {
        lag->grid = qriNew<double>(inst, points);
        if (lag->grid == nullptr) return kNoMem;
        if (!m.f64s(lag->grid, points)) return kBad;
    }
    lag->points = points;
    if (series > 0) {
        lag->data = qriNew<LagSeries>(inst, series);
        if (lag->data == nullptr) return kNoMem;
        for (int32_t i = 0; i < series; ++i) {
            LagSeries& ls = lag->data[i];
            if (!m.raw(ls.name, 40, nullptr)) return kBad;
            if (points > 0) {
                ls.values = qriNew<double>(inst, points);
                if (ls.values == nullptr) return kNoMem;
                if (!m.f64s(ls.values, points)) return kBad;
            }
            lag->series = i + 1;
        }
    }
    return QOV_OK;
}

/*
** The import of slots 4 and 36 once the store is open: version, the walk
** of the matrices and, when asked for, the lag data. Closes the store and
** releases the extension.
*/
int32_t importOpen(void** inst, QoveitemExt* x, QoveitemStore* s, void* lagRequest, int32_t flags) {
    DataWalk w{inst, x, 0, flags};
    int32_t result = 0;
    int32_t st = 0;
    QoveitemStore* vs = x->openStore(x, s, L"VERSION_STORE", 13, QOVEITEM_READ, &st);
    if (st != 0 && st != QOVEITEM_S_NOTFOUND) {
        if (vs != nullptr) x->closeStore(x, vs);
        jnlOpenStatus(inst, L"VERSION_STORE", 13, st);
        result = static_cast<int32_t>(kBad);
    } else if (vs != nullptr && st == 0) {
        RskMember m;
        if (m.open(x, vs, L"VERSION_INFO", 12, nullptr) && !m.i32(&w.version)) w.version = 0;
        m.close();
        x->closeStore(x, vs);
    }
    if (result == 0) result = static_cast<int32_t>(traverseHierarchy(w, s, 0));
    if (result == 0 && lagRequest != nullptr && (flags & QRI_IMPORT_NOLAG) == 0)
        result = static_cast<int32_t>(readLagData(inst, x, s));
    x->closeStore(x, s);
    x->base.release(&x->base);
    return result;
}

/* qoveitem by name, or null. */
QoveitemExt* itemExt(void** inst) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    return reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, journalOf(inst), nullptr));
}

/* A store that could not be opened: closed, journaled unless absent, extension released; 1. */
int32_t openFailed(void** inst, QoveitemExt* x, QoveitemStore* s, int32_t st) {
    if (s != nullptr) x->closeStore(x, s);
    if (st != QOVEITEM_S_NOTFOUND) jnlOpenStatus(inst, L"RiskData", 8, st);
    x->base.release(&x->base);
    return 1;
}

/* Slot 4: a RiskData store from a path. */
int32_t ImportData(void** inst, const QOVChar* path, int64_t pathLen, void* lagRequest, int32_t flags, void*) {
    QoveitemExt* x = itemExt(inst);
    if (x == nullptr) return 1;
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, path, static_cast<int32_t>(pathLen), QOVEITEM_READ, &st);
    if (st != 0 || s == nullptr) return openFailed(inst, x, s, st != 0 ? st : QOVEITEM_S_NOTFOUND);
    return importOpen(inst, x, s, lagRequest, flags);
}

/* Slot 36: a RiskData store image whose top item is "RiskData". */
int32_t ImportDataFromMemory(void** inst, const void* image, int64_t imageLen, void* lagRequest, int32_t flags,
                             void*) {
    QoveitemExt* x = itemExt(inst);
    if (x == nullptr) return 1;
    int32_t st = 0;
    QoveitemStore* s = x->openImage(x, image, imageLen, L"RiskData", 8, QOVEITEM_READ, &st);
    if (st != 0 || s == nullptr) return openFailed(inst, x, s, st != 0 ? st : QOVEITEM_S_NOTFOUND);
    return importOpen(inst, x, s, lagRequest, flags);
}

/*
** Slot 28: a parameter matrix built from table rows. The value columns are
** all but the key and name columns; with meanStd the MEAN and STD rows
** give the per-column shift and scale. Attached to the flagged cubes (cube
** 0 without flags). 0, or 0x803FC002 when memory runs out.
*/
QovStatus AddPmxTable(void** inst, const char* name, const uint8_t* cubeFlags, int32_t cubeCount,
                      PmxColumnDesc* const* columns, int32_t columnCount, const uint8_t* rows, int32_t rowCount,
                      int32_t rowLength, int32_t nameLength, int32_t rowNumberFlag, int32_t meanStd,
                      int32_t keyColumn, int32_t nameColumn) {
    if (inst == nullptr || name == nullptr || name[0] == 0) return QOV_OK;
    if (columnCount < 0 || rowCount < 0 || rowLength < 0 || strlen(name) >= sizeof(PmxSet::name)) return kBad;
    QOVCollator* coll = loaderCollation(inst);
    if (!setHash(inst)) return kNoMem;
    int32_t cubes = cubeCount > 1 ? cubeCount : 1;
    PmxSet* set = findPmxSetByName(inst, name);
    if (set == nullptr) set = newPmxSet(inst, name, cubes, rowNumberFlag);
    if (set == nullptr) return kNoMem;
    int32_t valueCols = 0, firstValue = -1;
    for (int32_t c = 0; c < columnCount; ++c) {
        if (c == keyColumn || c == nameColumn) continue;
        if (firstValue < 0) firstValue = c;
        ++valueCols;
    }
    PmxMatrix* mx = qriNew<PmxMatrix>(inst);
    if (mx == nullptr) return kNoMem;
    mx->name = set->name;
    mx->columns = valueCols;
    int32_t keyLen = keyColumn >= 0 && keyColumn < columnCount ? columns[keyColumn]->length : 0;
    mx->nameLen = nameLength > keyLen ? nameLength : keyLen;
    int64_t rc = rowCount > 0 ? rowCount : 1;
    int64_t vc = valueCols > 0 ? valueCols : 1;
    mx->values = qriNew<double>(inst, rc * vc);
    mx->rowNames = qriNew<char*>(inst, rc);
    mx->rowNameLens = qriNew<int32_t>(inst, rc);
    mx->colNames = qriNew<char*>(inst, vc);
    mx->colNameLens = qriNew<int32_t>(inst, vc);
    mx->rowHash = qovrsk_hashcreate(poolOf(inst), qovrsk_hashsize(rowCount), -1);
    mx->colHash = qovrsk_hashcreate(poolOf(inst), qovrsk_hashsize(valueCols), -1);
    if (mx->values == nullptr || mx->rowNames == nullptr || mx->rowNameLens == nullptr || mx->colNames == nullptr ||
        mx->colNameLens == nullptr || mx->rowHash == nullptr || mx->colHash == nullptr)
        return kNoMem;
    if (meanStd != 0) {
        mx->meanShift = qriNew<double>(inst, vc);
        mx->stdScale = qriNew<double>(inst, vc);
        if (mx->meanShift == nullptr || mx->stdScale == nullptr) return kNoMem;
        for (int64_t c = 0; c < vc; ++c) mx->stdScale[c] = 1.0;
    }
    int32_t col = 0;
    for (int32_t c = 0; c < columnCount; ++c) {
        if (c == keyColumn || c == nameColumn) continue;
        const char* cn = columns[c]->name;
        int32_t len = static_cast<int32_t>(strnlen(cn, 32));
        PmxNameEntry* e = nameEntry(inst, cn, len, col);
        if (e == nullptr) return kNoMem;
        qovtwvUpcase(coll, cn, e->bytes, len);
        mx->colNames[col] = e->bytes;
        mx->colNameLens[col] = len;
        if (qovrsk_hashinsert2(mx->colHash, e, e->bytes, nullptr) != 0) return kNoMem;
        ++col;
    }
    int32_t valueOffset = firstValue >= 0 ? columns[firstValue]->offset : 0;
    for (int32_t r = 0; r < rowCount; ++r) {
        const uint8_t* row = rows + static_cast<int64_t>(r) * rowLength;
        if (meanStd != 0 && nameColumn >= 0 && nameColumn < columnCount) {
            const char* t = reinterpret_cast<const char*>(row + columns[nameColumn]->offset);
            int32_t tl = qovtwvStrip(t, columns[nameColumn]->length);
            double* target = nullptr;
            if (tl == 4 && qovcmp_zcompup(t, "MEAN", 4) == 0) target = mx->meanShift;
            else if (tl == 3 && qovcmp_zcompup(t, "STD", 3) == 0) target = mx->stdScale;
            if (target != nullptr) {
                memcpy(target, row + valueOffset, sizeof(double) * static_cast<size_t>(valueCols));
                continue;
            }
        }
        int32_t at = mx->rows;
        if (keyColumn >= 0 && keyColumn < columnCount) {
            const PmxColumnDesc* kc = columns[keyColumn];
            const char* kt = reinterpret_cast<const char*>(row + kc->offset);
            int32_t kl = kc->numeric != 0 ? 8 : qovtwvStrip(kt, kc->length);
            PmxNameEntry* e = nameEntry(inst, kt, kl, at);
            if (e == nullptr) return kNoMem;
            if (kc->numeric == 0) qovtwvUpcase(coll, kt, e->bytes, kl);
            mx->rowNames[at] = e->bytes;
            mx->rowNameLens[at] = kl;
            if (qovrsk_hashinsert2(mx->rowHash, e, e->bytes, nullptr) != 0) return kNoMem;
        }
        memcpy(mx->values + static_cast<int64_t>(at) * valueCols, row + valueOffset,
               sizeof(double) * static_cast<size_t>(valueCols));
        mx->rows++;
    }
    bool anyFlag = false;
    for (int32_t c = 0; cubeFlags != nullptr && c < cubeCount && c < set->count; ++c)
        if (cubeFlags[c] != 0) {
            set->matrices[c] = mx;
            anyFlag = true;
        }
    if (!anyFlag && (cubeFlags == nullptr || cubeCount == 0)) set->matrices[0] = mx;
    mx->next = set->latest;
    set->latest = mx;
    return QOV_OK;
}

/* The operations of the instance table by slot; slots of later modules stay null until they come. */
#define ANDRITH_SLOT_LIST(X) \
    X(QRI_DESTROY, Destroy) \
    X(QRI_RESET, Reset) \
    X(QRI_IMPORTDATA, ImportData) \
    X(QRI_DESTROYDATA, DestroyData) \
    X(QRI_ADDPMXTABLE, AddPmxTable) \
    X(QRI_FINDPMXSETBYNAME, findPmxSetByName) \
    X(QRI_GETPMXLIST, qovrskgetPMXList) \
    X(QRI_GETTMXLIST, qovrskgetTMXList) \
    X(QRI_INSERTTMXHORIZONS, qovrskinsertTmxHorizons) \
    X(QRI_GETLAGDATA, qovrskgetLAGData) \
    X(QRI_IMPORTDATAFROMMEMORY, ImportDataFromMemory) \
    X(QRI_SETPRICINGINSTANCE, SetPricingInstance) \
    X(QRI_INSTALLFUNCS, cmpeInstallFuncs) \
    X(QRI_INSTRUMENTINIT, InstrumentInit) X(QRI_REGISTERVARSCMP, RegisterVarsCmp) \
    X(QRI_LINKSYMBOLSPRC, LinkSymbolsPRC) X(QRI_LINKSYMBOLSPV, LinkSymbolsPV) X(QRI_LINKSYMBOLSRFT, LinkSymbolsRFT) \
    X(QRI_LINKSYMBOLSUSTAT, LinkSymbolsUSTAT) X(QRI_LINKSYMBOLSCOMP, LinkSymbolsCOMP) \
    X(QRI_LINKSYMBOLSRU, LinkSymbolsRU) X(QRI_FINDHASHVARGENERIC, findHashVarGeneric) \
    X(QRI_SETUPRFVARS, SetupRfVars) \
    X(QRI_SETSCENCFDATA, SetScenCfData) X(QRI_SETUPSCENCFKEYIDLKUP, SetupScenCfKeyIdLkup) \
    X(QRI_GETSCENCFOBJECT, GetScenCfObject) X(QRI_LOOKUPSCENCFNAME, LookupScenCfName) \
    X(QRI_GETNUMSCENCFOBJECTS, GetNumScenCfObjects) X(QRI_GETSCENCFOBJECTS, GetScenCfObjects) \
    X(QRI_GETHORIZSTATEIDX, GetHorizStateIdx) X(QRI_GETSCENSTATEIDX, GetScenStateIdx) \
    X(QRI_CFREAD_REGISTERVARS, qovrskcfread_registervars) \
    X(104, removeScenario) X(116, findScenario) X(117, findResultSet) X(118, updateScenResults) X(119, allocScenData) \
    X(120, deleteDynamicScens) \
    X(23, cmpeGetFxCurve) X(24, cmpeGetFxSpotResStruct) X(25, cmpeGetFxCurveResStruct) \
    X(26, cmpeGetFromCurrency) X(27, cmpeGetForcedHierData) X(38, cmpeGetExecutionJnl) \
    X(QRI_RUNMETHOD, cmpeRunMethod) X(40, cmpeRunInit) X(41, cmpeRunTerm) \
    X(43, cmpeGetMethodName) X(44, cmpeGetMethodKind) X(45, cmpeGetCmpMethod) X(46, cmpeGetMethodStruct) \
    X(47, cmpeGetMethodBlock) X(48, cmpeGetParseMethodStruct) \
    X(QRI_CREATECMPEXECUTOR, createCmpExecutor) X(QRI_DESTROYCMPEXECUTOR, destroyCmpExecutor) \
    X(57, cmpeSetStatReplication) X(58, cmpeGetStatReplication) X(59, cmpeSetStatHorizon) \
    X(60, cmpeGetStatHorizon) X(61, cmpeSetStatLogicalCube) X(62, cmpeGetStatLogicalCube) \
    X(63, cmpeSetStatPhysicalCube) X(64, cmpeGetStatPhysicalCube) X(65, cmpeGetInstNum) \
    X(66, cmpeGetCptyNum) X(67, cmpeGetInstType) X(68, cmpeGetCptyType) X(69, cmpeSetInstNumForCru) \
    X(70, cmpeGetModResErrCnt) X(71, cmpeSetModResErrCnt) X(72, cmpeGetCmpExech) X(73, cmpeGetRunStage) \
    X(74, cmpeSetRunStage) X(75, cmpeGetXStrings) X(76, cmpeSetXStrings) X(77, cmpeGetXStringsCpty) \
    X(78, cmpeSetXStringsCpty) X(79, cmpeGetXStringBuffer) X(80, cmpeSetXStringBuffer) \
    X(81, cmpeGetRInterp) X(82, cmpeGetSurfaceData) X(83, cmpeInsertTmxCtx) X(84, cmpeIsGetRfhCalled) \
    X(85, cmpeGetRfhCalled) X(86, cmpeIsSetMitvCalled) X(87, cmpeSetMitvCalled) \
    X(88, qovrskRankValsCalled) X(89, qovrskRankValsTopCalled) X(90, qovrskReleaseRankValsData) \
    X(91, qovrskSetupRankValsForMitigation) X(92, qovrskSetupRankValsForQuery) X(93, qovrskRankValsForPostvarLevel) \
    X(94, qovrskRankValsForPreQueryPos) X(95, qovrskInitRankValsTopForStats) X(96, qovrskInitRankValsForStatCtx) \
    X(97, qovrskFinishRankValsForStatCtx) X(98, qovrskInitRankValsSubPortForStats) \
    X(99, qovrskRankValsTopDataForOV) \
    X(100, cmpeIsRURankValsCalled) X(101, cmpeIsGetBCValCalled) \
    X(102, qovrskRUStartRankValsForMethod) X(103, qovrskRUFinishRankValsForMethod) X(105, cmpeGetResultSetIdx) \
    X(106, cmpeSetResultSetIdx) X(107, cmpeGetScenarioIndex) X(108, cmpeGetStressScenario) \
    X(109, cmpeSetStressScenario) X(110, cmpeGetGCScenario) X(111, cmpeSetGCScenario) \
    X(49, InitFxSpotLookup) X(50, StoreFxSpot) X(51, GetStoredFXSpots) X(52, GetStoredFxSpotValue) \
    X(53, SetFxSpotLookup) X(54, qovrskGetOutputVariable) X(QRI_GETFXSPOT, qovrskfxspot_getFxSpot) \
    X(QRI_RUNMODGROUPSCOMMON, runmodgroupsCommon) X(QRI_RUNMODGROUPSSETMODADDRS, runmodgroupsSetModAddrs) \
    X(115, setupDebugTrace) X(121, cmpeAllocGetStat) X(122, cmpeGetGetStat) X(123, cmpeGetRuntimeCtx)

const InstSlotEntry kAndrithSlots[] = {ANDRITH_SLOT_LIST(INSTSLOT_ENTRY)};

/* The slot numbers of the list: operation slots of the table, each listed once, none of the null slots. */
constexpr int32_t kSlotNumbers[] = {ANDRITH_SLOT_LIST(INSTSLOT_NUMBER)};
constexpr int32_t kNullSlots[] = {QRI_NULL42};
static_assert(instSlotsValid(kSlotNumbers, 0, 123, kNullSlots));

}  // namespace

static_assert(ANDRITH_WORDS * sizeof(void*) == 1392);
static_assert(QRI_W_POOL == QRI_LAST_OPERATION + 1);

/*
** qovrskinst_init (CreateInstance): the pool "QOVRSKINST Pool", the table
** from it with the loader, pool and journal words, qoveaa loaded by name,
** the operations, the missing value and the blank text value. Null on any
** failure, leaving no pool behind.
*/
void** qovrskinst_init(ExtensionRec* rec, QOVJournal* journal, void** loader) {
    (void)rec;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovPoolCreate == nullptr) return nullptr;
    QOVPoolParams params{};
    QOVPool* pool = h->qovPoolCreate(h, &params, L"QOVRSKINST Pool", nullptr);
    if (pool == nullptr) return nullptr;
    auto** inst = static_cast<void**>(
        qovmAllocTracker(__FILE__, __LINE__, pool, ANDRITH_WORDS * sizeof(void*), QOV_ALLOC_ZERO));
    ExtensionRec* aa = inst != nullptr ? h->qovExtensionLoad(h, L"qoveaa", 6, journal, nullptr) : nullptr;
    if (aa == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    inst[QRI_W_SEFRANE] = loader;
    inst[QRI_W_POOL] = pool;
    inst[QRI_W_JOURNAL] = journal;
    inst[QRI_W_AAEXT] = aa;
    for (const InstSlotEntry& e : kAndrithSlots) inst[e.slot] = e.op;
    double missing = skMissVal('.');
    memcpy(&inst[QRI_W_MISSING], &missing, sizeof missing);
    *reinterpret_cast<int64_t*>(&inst[QRI_W_BLANKTEXT]) = 1;
    *reinterpret_cast<int64_t*>(&inst[QRI_W_BLANKTEXT + 1]) = 1;
    inst[QRI_W_BLANKTEXT + 2] = &inst[QRI_W_BLANK];
    *reinterpret_cast<char*>(&inst[QRI_W_BLANK]) = ' ';
    return inst;
}
