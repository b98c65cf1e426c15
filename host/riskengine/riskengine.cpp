/*
** The host risk engine: risk sessions with their pools, names, case-blind
** symbol tables per object type that record the objects changed since the
** last save, the error state, the counterparty and mitigation set-up and
** filter texts. Callers: the environment store of the procedure libraries.
*/
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "qov/risk.h"
#include "qov/risk_filterdef.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "rskpool.h"

/* A symbol table: open hashing on the upper-cased, blank-stripped name. */
struct RiskSymEntry {
    RiskSymEntry*     next;      /* next entry of the bucket */
    RiskObjectHeader* object;    /* the registered object */
    uint64_t          hash;      /* hash of the key */
    int32_t           keyLen;    /* key length */
    char              key[RSK_NAME_MAX]; /* upper-cased key (names are at most 32 characters) */
    RiskSymEntry*     orderNext; /* registration order */
    RiskSymEntry*     orderPrev;
};

struct RiskSymTable {
    RiskSession*   session;      /* owner */
    int32_t        type;         /* object type */
    RiskSymEntry** buckets;      /* bucket heads */
    int64_t        bucketCount;  /* power of two */
    int64_t        count;        /* entries */
    RiskSymEntry*  freeEntries;  /* removed entries for reuse */
    RiskDelta*     deltaHead;    /* deltas chain, oldest first */
    RiskDelta*     deltaTail;
    RiskSymEntry*  orderHead;    /* entries in registration order */
    RiskSymEntry*  orderTail;
};

namespace {

constexpr uint32_t kTag = 0x736b7372u;   /* 'rsks' */
constexpr int32_t kTableBits = 6;        /* a session table starts with 64 buckets */

/*
** The tables of the counterparty and mitigation containers: made up front
** but not set up (no buckets) until their set-up routines (rskcptytypet
** and the others) or a first registration give them their buckets, so
** that a load can ask whether they are set up yet.
*/
bool containerTable(int32_t type) {
    switch (type) {
        case RSK_TYPE_CPTY_TYPE:
        case RSK_TYPE_MIT_TYPE:
        case RSK_TYPE_CPTY_DATA:
        case RSK_TYPE_MIT_DATA:
        case RSK_TYPE_CPTY_INPUT:
        case RSK_TYPE_MIT_INPUT: return true;
        default: return false;
    }
}

QOVPool* makePool(QOVHandle* h, const wchar_t* name) {
    QOVPoolParams p{};
    return h->qovPoolCreate(h, &p, name, nullptr);
}

void* palloc(QOVPool* p, uint64_t n) { return p->alloc(p, n, QOV_ALLOC_ZERO); }

/* Key of a name: trailing blanks and NULs dropped, ASCII upper-cased, at most 32. */
int32_t keyOf(const NameValue* nv, char* key) {
    if (nv == nullptr || nv->text == nullptr || nv->length <= 0) return 0;
    int64_t n = nv->length;
    while (n > 0 && (nv->text[n - 1] == ' ' || nv->text[n - 1] == '\0')) --n;
    if (n > RSK_NAME_MAX) n = RSK_NAME_MAX;
    for (int64_t i = 0; i < n; ++i) {
        char c = nv->text[i];
        key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    return static_cast<int32_t>(n);
}

uint64_t hashOf(const char* key, int32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
    return h;
}

RiskSymEntry* find(RiskSymTable* t, const char* key, int32_t n, uint64_t h, RiskSymEntry*** link) {
    if (link != nullptr) *link = nullptr;
    if (t->buckets == nullptr) return nullptr;
    RiskSymEntry** p = &t->buckets[h & static_cast<uint64_t>(t->bucketCount - 1)];
    for (; *p != nullptr; p = &(*p)->next) {
        if ((*p)->hash == h && (*p)->keyLen == n && std::memcmp((*p)->key, key, static_cast<size_t>(n)) == 0) {
            if (link != nullptr) *link = p;
            return *p;
        }
    }
    if (link != nullptr) *link = p;
    return nullptr;
}

/* Double the bucket array when the table holds twice as many entries; false without memory. */
bool grow(RiskSymTable* t) {
    if (t->count < 2 * t->bucketCount) return true;
    QOVPool* pool = t->session->pool;
    int64_t n = t->bucketCount * 2;
    RiskSymEntry** b = static_cast<RiskSymEntry**>(palloc(pool, sizeof(RiskSymEntry*) * static_cast<uint64_t>(n)));
    if (b == nullptr) return false;
    for (int64_t i = 0; i < t->bucketCount; ++i) {
        for (RiskSymEntry* e = t->buckets[i]; e != nullptr;) {
            RiskSymEntry* next = e->next;
            RiskSymEntry** head = &b[e->hash & static_cast<uint64_t>(n - 1)];
            e->next = *head;
            *head = e;
            e = next;
        }
    }
    pool->free(pool, t->buckets);
    t->buckets = b;
    t->bucketCount = n;
    return true;
}

/* Append object (or null) to the deltas chain unless an environment is being loaded. */
void noteDelta(RiskSymTable* t, RiskObjectHeader* o) {
    RiskSession* s = t->session;
    if (s->loading || t->type < 0) return;
    RiskDelta* d = s->freeDeltas;
    if (d != nullptr) s->freeDeltas = d->next;
    else d = static_cast<RiskDelta*>(palloc(s->pool, sizeof(RiskDelta)));
    if (d == nullptr) return;
    d->next = nullptr;
    d->object = o;
    if (t->deltaTail != nullptr) t->deltaTail->next = d;
    else t->deltaHead = d;
    t->deltaTail = d;
}

/* Give a table that has none its first 2^bits buckets (it doubles them as it fills); false without memory. */
bool setUpBuckets(RiskSymTable* t, int32_t bits) {
    if (t->buckets != nullptr) return true;
    const int64_t n = int64_t{1} << bits;
    t->buckets =
        static_cast<RiskSymEntry**>(palloc(t->session->pool, sizeof(RiskSymEntry*) * static_cast<uint64_t>(n)));
    if (t->buckets == nullptr) return false;
    t->bucketCount = n;
    return true;
}

/* A table of type with 2^bits buckets; bits 0: the record alone, not set up until its first buckets are given. */
RiskSymTable* makeTable(RiskSession* s, int32_t type, int32_t bits) {
    RiskSymTable* t = static_cast<RiskSymTable*>(palloc(s->pool, sizeof(RiskSymTable)));
    if (t == nullptr) return nullptr;
    t->session = s;
    t->type = type;
    if (bits > 0 && !setUpBuckets(t, bits)) {
        s->pool->free(s->pool, t);
        return nullptr;
    }
    return t;
}

/* A table's entries, buckets and record back to the session pool; its deltas onto the session's free list. */
void dropTable(RiskSession* s, RiskSymTable* t) {
    if (t == nullptr) return;
    for (int64_t i = 0; i < t->bucketCount; ++i) {
        for (RiskSymEntry* e = t->buckets[i]; e != nullptr;) {
            RiskSymEntry* next = e->next;
            s->pool->free(s->pool, e);
            e = next;
        }
    }
    for (RiskSymEntry* e = t->freeEntries; e != nullptr;) {
        RiskSymEntry* next = e->next;
        s->pool->free(s->pool, e);
        e = next;
    }
    for (RiskDelta* d = t->deltaHead; d != nullptr;) {
        RiskDelta* next = d->next;
        d->next = s->freeDeltas;
        s->freeDeltas = d;
        d = next;
    }
    s->pool->free(s->pool, t->buckets);
    s->pool->free(s->pool, t);
}

/*
** The library of the temporary environment a session falls back to when an
** open fails: _RISKTMP, a directory "_risktmp" of WORK (so it goes with the
** host session), unless the program assigned _RISKTMP itself.
*/
void assignTemporaryLibrary() {
    XoLibInfo info{};
    std::memcpy(info.libref, "_RISKTMP", 8);
    if (xhlinf2(&info) == XO_OK) return;
    XoLibInfo work{};
    std::memcpy(work.libref, "WORK    ", 8);
    if (xhlinf2(&work) != XO_OK || work.path == nullptr || work.pathLen <= 0) return;
    const std::string dir = std::string(work.path, static_cast<size_t>(work.pathLen)) + "/_risktmp";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    xhlasn2("_RISKTMP", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr);
}

}  // namespace

int32_t rskpool::setUpTable(RiskSession* s, int32_t type) {
    if (s == nullptr || s->tag != kTag || type < 0 || type > RSK_MAX_TYPE) return 1;
    if (s->symtabs[type] == nullptr) s->symtabs[type] = makeTable(s, type, kTableBits);
    return s->symtabs[type] != nullptr && setUpBuckets(s->symtabs[type], kTableBits) ? 0 : 1;
}

extern "C" {

void rskSubmitRelease(RiskSession* s);   /* rsksubmit.cpp */

RiskSession* rsk_session_create(QOVHandle* h, const int64_t* objectSizes) {
    if (h == nullptr) return nullptr;
    QOVPool* pool = makePool(h, L"RiskSession");
    if (pool == nullptr) return nullptr;
    RiskSession* s = static_cast<RiskSession*>(palloc(pool, sizeof(RiskSession)));
    if (s == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    s->tag = kTag;
    s->h = h;
    s->pool = pool;
    s->objectPool = makePool(h, L"RiskObjects");
    s->pool2 = makePool(h, L"RiskSession2");
    s->keyPool = makePool(h, L"RiskKeys");
    s->listPool = makePool(h, L"RiskLists");
    if (!s->objectPool || !s->pool2 || !s->keyPool || !s->listPool) {
        rsk_session_destroy(s);
        return nullptr;
    }
    for (int32_t g = 0; g < RSK_FREE_GROUPS; ++g) {
        int64_t size = objectSizes != nullptr ? objectSizes[g] : 0;
        if (g == RSK_FREE_VARIABLES && size < static_cast<int64_t>(sizeof(RiskVariable))) size = sizeof(RiskVariable);
        if (g == RSK_FREE_INSTRUMENTS && size < static_cast<int64_t>(sizeof(RiskInstrument))) size = sizeof(RiskInstrument);
        s->objectSize[g] = size < static_cast<int64_t>(sizeof(RiskObjectHeader)) ? sizeof(RiskObjectHeader) : size;
        s->objectSize[g] = (s->objectSize[g] + 7) / 8 * 8;
    }
    s->msgContext.kind = 1;
    for (int32_t& l : s->idLength) l = 0;
    s->defaultIdLength = 32;
    s->checkLibrefs = 1;
    if (rskaltb(s, kTableBits) != 0) {
        rsk_session_destroy(s);
        return nullptr;
    }
    assignTemporaryLibrary();
    return s;
}

void rsk_session_destroy(RiskSession* s) {
    if (s == nullptr || s->tag != kTag) return;
    rskSubmitRelease(s);
    s->tag = 0;
    QOVPool* pools[] = {s->objectPool, s->pool2, s->keyPool, s->listPool, s->envPool, s->recordPool, s->importPool};
    for (QOVPool* p : pools)
        if (p != nullptr) p->destroy(p);
    s->pool->destroy(s->pool);
}

int32_t rskecmp(RiskSession* s) {
    if (s == nullptr || s->tag != kTag) return 1;
    for (RiskSymTable*& t : s->symtabs) {
        dropTable(s, t);
        t = nullptr;
    }
    s->variables = RiskObjectList{};
    s->instruments = RiskObjectList{};
    /* The objects' blocks go with their pool; a new one takes its place. */
    QOVPool* fresh = makePool(s->h, L"RiskObjects");
    if (fresh == nullptr) return 1;
    if (s->objectPool != nullptr) s->objectPool->destroy(s->objectPool);
    s->objectPool = fresh;
    for (RiskObjectHeader*& f : s->freeObjects) f = nullptr;
    s->freeFilters = nullptr;
    s->refills = 0;
    s->objectsTaken = 0;
    s->listMemory = 0;
    s->cptyConReady = s->mitConReady = 0;
    s->cptyOffset = s->cptyTotal = 0;
    return 0;
}

int32_t rskname(RiskSession* s, NameValue* nv, const char* text, int64_t len) {
    if (s == nullptr || nv == nullptr) return 1;
    if (text == nullptr || len < 0) len = 0;
    if (nv->text == nullptr || nv->capacity <= 0) {
        int64_t cap = len > 0 ? len : 1;
        nv->text = static_cast<char*>(palloc(s->pool, static_cast<uint64_t>(cap)));
        if (nv->text == nullptr) {
            nv->capacity = nv->length = 0;
            return 2;
        }
        nv->capacity = cap;
    }
    int64_t n = len < nv->capacity ? len : nv->capacity;
    if (n > 0) std::memmove(nv->text, text, static_cast<size_t>(n));
    nv->length = n;
    return 0;
}

int32_t rskpnam(RiskSession*, NameValue* path, const char* dir, int64_t len) {
    if (path == nullptr || path->text == nullptr || dir == nullptr || len < 0 || len > path->capacity) return 1;
    std::memcpy(path->text, dir, static_cast<size_t>(len));
    path->length = len;
    return 0;
}

int32_t allocate_point(RiskSession* s, RiskPoint** point) {
    if (s == nullptr || point == nullptr) return 1;
    *point = static_cast<RiskPoint*>(palloc(s->pool, sizeof(RiskPoint)));
    return *point != nullptr ? 0 : 1;
}

int32_t insert_dimension_into_point(RiskSession* s, RiskPoint* point, const char* name, int64_t len, int32_t unit,
                                    const NameValue*, double quantity) {
    if (s == nullptr || point == nullptr || name == nullptr || len < 0) return 1;
    auto* d = static_cast<RiskDimension*>(palloc(s->pool, sizeof(RiskDimension) + static_cast<uint64_t>(len)));
    if (d == nullptr) return 1;
    d->name = reinterpret_cast<char*>(d + 1);
    std::memcpy(d->name, name, static_cast<size_t>(len));
    d->nameLen = len;
    d->value = quantity;
    d->unit = unit;
    if (point->tail != nullptr) point->tail->next = d;
    else point->head = d;
    point->tail = d;
    return 0;
}

void rsk_object_names(RiskObjectHeader* o) {
    if (o == nullptr) return;
    o->usn = NameValue{RSK_NAME_MAX, 0, o->usnBuf};
    o->name = NameValue{RSK_NAME_MAX, 0, o->nameBuf};
    o->name2 = NameValue{RSK_NAME_MAX, 0, o->name2Buf};
}

int32_t rskaltb(RiskSession* s, int32_t bits) {
    if (s == nullptr || s->tag != kTag || bits < 1 || bits > 16) return 1;
    for (int32_t type = 0; type <= RSK_MAX_TYPE; ++type) {
        if (s->symtabs[type] != nullptr) continue;
        s->symtabs[type] = makeTable(s, type, containerTable(type) ? 0 : bits);
        if (s->symtabs[type] == nullptr) return 1;
    }
    return 0;
}

RiskSymTable* rsp_get_rsksymtbl(RiskSession* s, int32_t type, int32_t) {
    if (s == nullptr || type < 0 || type > RSK_MAX_TYPE) return nullptr;
    return s->symtabs[type];
}

/* A table of an object's own (type -1: it keeps no deltas chain). */
int32_t rsktbla(RiskSession* s, RiskSymTable** slot, int32_t size, int32_t, QOVPool*, RiskObjectList*, int32_t) {
    if (s == nullptr || slot == nullptr || size <= 0) return 1;
    *slot = makeTable(s, -1, kTableBits);
    return *slot != nullptr ? 0 : 2;
}

int32_t rsktblc(RiskSession* s, RiskSymTable** slot) {
    if (s == nullptr || slot == nullptr) return 1;
    RiskSymTable* t = *slot;
    *slot = nullptr;
    /* only an object's own table: the session's tables go with rskecmp */
    if (t != nullptr && t->type != -1) return 1;
    dropTable(s, t);
    return 0;
}

RiskObjectHeader* rsksym(RiskSession*, RiskSymTable* t, const NameValue* name) {
    if (t == nullptr) return nullptr;
    char key[RSK_NAME_MAX];
    int32_t n = keyOf(name, key);
    RiskSymEntry* e = find(t, key, n, hashOf(key, n), nullptr);
    return e != nullptr ? e->object : nullptr;
}

int32_t rsksymd(RiskSession* s, RiskSymTable* t, const NameValue* name, RiskObjectHeader* o) {
    if (s == nullptr || t == nullptr || o == nullptr) return 1;
    char key[RSK_NAME_MAX];
    int32_t n = keyOf(name, key);
    uint64_t h = hashOf(key, n);
    RiskSymEntry** link = nullptr;
    if (!setUpBuckets(t, kTableBits)) return 2;
    RiskSymEntry* e = find(t, key, n, h, &link);
    if (e == nullptr) {
        if (!grow(t)) return 2;
        find(t, key, n, h, &link);
        e = t->freeEntries;
        if (e != nullptr) t->freeEntries = e->next;
        else e = static_cast<RiskSymEntry*>(palloc(s->pool, sizeof(RiskSymEntry)));
        if (e == nullptr) return 2;
        e->next = nullptr;
        e->hash = h;
        e->keyLen = n;
        std::memcpy(e->key, key, static_cast<size_t>(n));
        *link = e;
        e->orderNext = nullptr;
        e->orderPrev = t->orderTail;
        if (t->orderTail != nullptr) t->orderTail->orderNext = e;
        else t->orderHead = e;
        t->orderTail = e;
        ++t->count;
    }
    e->object = o;
    noteDelta(t, o);
    return 0;
}

int32_t rsksymd_obj(RiskSession* s, RiskSymTable* t, const NameValue* name, RiskObjectHeader* o, int32_t, int32_t) {
    return rsksymd(s, t, name, o);
}

int32_t rsksymf(RiskSession*, RiskSymTable* t, const NameValue* name) {
    if (t == nullptr) return 1;
    char key[RSK_NAME_MAX];
    int32_t n = keyOf(name, key);
    RiskSymEntry** link = nullptr;
    RiskSymEntry* e = find(t, key, n, hashOf(key, n), &link);
    if (e == nullptr) return 1;
    *link = e->next;
    if (e->orderPrev != nullptr) e->orderPrev->orderNext = e->orderNext;
    else t->orderHead = e->orderNext;
    if (e->orderNext != nullptr) e->orderNext->orderPrev = e->orderPrev;
    else t->orderTail = e->orderPrev;
    e->next = t->freeEntries;
    t->freeEntries = e;
    --t->count;
    noteDelta(t, nullptr);
    return 0;
}

int32_t rsksymHashExists(const RiskSymTable* t) { return t != nullptr && t->buckets != nullptr ? 1 : 0; }

int64_t rsksymCount(const RiskSymTable* t) { return t != nullptr ? t->count : 0; }

RiskObjectHeader* rsksymNext(const RiskSymTable* t, const void** cursor) {
    if (t == nullptr || cursor == nullptr) return nullptr;
    const auto* at = static_cast<const RiskSymEntry*>(*cursor);
    const RiskSymEntry* e = at == nullptr ? t->orderHead : at->orderNext;
    *cursor = e;
    return e != nullptr ? e->object : nullptr;
}

void rsksymNoteChange(RiskSymTable* t, RiskObjectHeader* o) {
    if (t != nullptr && o != nullptr) noteDelta(t, o);
}

RiskDelta* rsksymDeltasChain(RiskSymTable* t) { return t != nullptr ? t->deltaHead : nullptr; }

void rsksymClearDeltas(RiskSymTable* t) {
    if (t == nullptr || t->deltaHead == nullptr) return;
    t->deltaTail->next = t->session->freeDeltas;
    t->session->freeDeltas = t->deltaHead;
    t->deltaHead = t->deltaTail = nullptr;
}

const char* cmpgfsrc(RiskGenLines* it, const RiskGenFunction* f) {
    if (it == nullptr || f == nullptr || f->source == nullptr || f->lineCount <= 0) return nullptr;
    it->next = f->source;
    it->left = f->lineCount;
    return cmpgsrc(it);
}

const char* cmpgsrc(RiskGenLines* it) {
    if (it == nullptr || it->left <= 0 || it->next == nullptr) return nullptr;
    const char* line = it->next;
    it->next = line + std::strlen(line) + 1;
    --it->left;
    return line;
}

int32_t cmpfnc(RiskGenProgram* program, const char* name, int32_t len) {
    if (program == nullptr || name == nullptr || len <= 0) return 1;
    for (RiskGenFunction* f = program->functions; f != nullptr; f = f->next) {
        if (f->name.length != len || f->name.text == nullptr) continue;
        int32_t i = 0;
        while (i < len && (f->name.text[i] | 0x20) == (name[i] | 0x20)) ++i;
        if (i == len) {
            f->flags1 |= 0x40;
            return 0;
        }
    }
    return 1;
}

void rskerrSetErrorValues(RiskSession* s, int32_t number, int32_t severity, const char* text, int64_t len) {
    if (s == nullptr) return;
    s->errorNumber = number;
    s->errorFatal = severity >= 2 ? 1 : 0;
    s->errorText[0] = '\0';
    if (text != nullptr) {
        size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
        if (n >= sizeof s->errorText) n = sizeof s->errorText - 1;
        std::memcpy(s->errorText, text, n);
        s->errorText[n] = '\0';
    }
}

int32_t rskerrGetErrorNumber(const RiskSession* s) { return s != nullptr ? s->errorNumber : 0; }
int32_t rskerrIsFatal(const RiskSession* s) { return s != nullptr ? s->errorFatal : 0; }

void rskerrClear(RiskSession* s) {
    if (s == nullptr) return;
    s->errorNumber = 0;
    s->errorFatal = 0;
    s->errorText[0] = '\0';
}

int32_t initialize_cptycon(RiskSession* s) {
    if (s == nullptr) return 0;
    s->cptyConReady = 1;
    return 1;
}

int32_t initialize_mitcon(RiskSession* s) {
    if (s == nullptr) return 0;
    s->mitConReady = 1;
    return 1;
}

int32_t rskcptytypet(RiskSession* s) { return rskpool::setUpTable(s, RSK_TYPE_CPTY_TYPE); }
int32_t rskcptydatasett(RiskSession* s) { return rskpool::setUpTable(s, RSK_TYPE_CPTY_DATA); }
int32_t rskmittypet(RiskSession* s) { return rskpool::setUpTable(s, RSK_TYPE_MIT_TYPE); }
int32_t rskmitdatasett(RiskSession* s) { return rskpool::setUpTable(s, RSK_TYPE_MIT_DATA); }

int32_t rskwhru(RiskSession*, RiskFilter* f, const NameValue* text, int64_t len, int32_t) {
    if (f == nullptr) return 1;
    f->text = text != nullptr ? text->text : nullptr;
    f->textLen = f->text != nullptr && len > 0 ? static_cast<int32_t>(len) : 0;
    return 0;
}

/*
** A filter record named name into *node: taken from the session's free
** list of filter records, which is refilled ten at a time from one block.
** 0; 1 when the arguments are missing or no record can be had (598/2797,
** once per session), *node then null.
*/
int32_t rskwhrd(RiskSession* s, const char* name, int32_t nameLen, RiskFilter** node) {
    if (node != nullptr) *node = nullptr;
    if (s == nullptr || node == nullptr || name == nullptr || nameLen < 0) return 1;
    if (s->freeFilters == nullptr) {
        constexpr int32_t kRefill = 10;
        const uint64_t bytes = sizeof(RiskFilter) * kRefill;
        auto* block = static_cast<RiskFilter*>(palloc(s->pool, bytes));
        if (block == nullptr) {
            if (!s->oomReported)
                xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(bytes), "add elements to a list");
            s->oomReported = 1;
            return 1;
        }
        for (int32_t i = 0; i < kRefill; ++i) block[i].next = i + 1 < kRefill ? &block[i + 1] : nullptr;
        s->freeFilters = block;
    }
    RiskFilter* f = s->freeFilters;
    s->freeFilters = f->next;
    std::memset(f, 0, sizeof *f);
    if (rskname(s, &f->name, name, nameLen) != 0) {
        f->next = s->freeFilters;
        s->freeFilters = f;
        return 1;
    }
    *node = f;
    return 0;
}

int32_t rskwhrf(RiskSession* s, void* payload) {
    auto* f = static_cast<RiskFilter*>(payload);
    if (s == nullptr || f == nullptr) return 1;
    s->pool->free(s->pool, f->name.text);
    s->pool->free(s->pool, const_cast<char*>(f->text));
    /* filter records come in shared blocks: the record goes back onto the session's free list */
    std::memset(f, 0, sizeof *f);
    f->next = s->freeFilters;
    s->freeFilters = f;
    return 0;
}

}  // extern "C"
