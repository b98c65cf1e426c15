/*
** The set-up an environment keeps beside its objects: the inherit list in
** INDEX_NO order and the options row with its four option item tables, as
** the lifecycle's open reads them and a save writes them back, and the
** stamp that begins a working copy of a permanent environment. Callers:
** the environment open (rssenv*) and the save of deltas.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "zoutfil.h"

namespace {

/* Inherit table (kind 98). */
constexpr int32_t kInherit = 98;
// Byte offsets into the row. The text of the request fills the first 1024 bytes, then come a
// 32-byte name, an 8-byte libref and three 8-byte numbers.
constexpr int32_t kInhEnvName = 1024;
constexpr int32_t kInhLibref = 1056;
constexpr int32_t kInhIndex = 1064;
constexpr int32_t kInhKey = 1072;
constexpr int32_t kInhTotal = 1080;
constexpr int64_t kMaxInherit = 65535;      /* entries an inheritance list can hold */

/* Options table (kind 99). */
constexpr int32_t kOptions = 99;
// Byte offsets again: the 256-byte label runs from 32 to 288, and the four id lengths are
// consecutive numbers at 312, 320, 328 and 336.
constexpr int32_t kOptLabel = 32;
constexpr int32_t kOptOutlib = 288;
constexpr int32_t kOptSample = 296;
constexpr int32_t kOptOutlibKey = 304;
constexpr int32_t kOptIdLengths = 312;
constexpr int32_t kOptionKinds[] = {100, 101, 102, 103};

// As a double this pattern is a NaN, so comparisons with it are false and storedKey turns it into
// 0.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

// Below this limit a double holds whole numbers exactly, so a key survives being stored as a
// number.
constexpr double kKeyLimit = 9007199254740992.0;   /* 2^53 */

// Length without trailing blanks and NULs: "AB  " with n = 4 gives 2, and a blank field gives 0.
// The field needs no terminator.
int32_t trimmed(const uint8_t* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

/* A stored key: the number when strictly between 0 and 2^53, else 0. */
int64_t storedKey(double v) { return v > 0.0 && v < kKeyLimit ? static_cast<int64_t>(v) : 0; }

/* A whole, non-negative position below 2^31 from a stored number, or -1. */
int64_t position(double v) {
    // The first test is negated so that NaN fails it too. The range is checked before the cast,
    // which is undefined for values that do not fit. 3.5 gives -1, and so does 2147483647 itself.
    if (!(v >= 0.0) || v >= 2147483647.0 || v != static_cast<double>(static_cast<int64_t>(v))) return -1;
    return static_cast<int64_t>(v);
}

/* The store to work on: the one handed over, else one opened here (owned). */
struct StoreUse {
    EDS* store = nullptr;
    bool owned = false;
    // Closes a store opened here on whichever path the caller returns, and leaves a store that was
    // handed over open. Callers close their table first, while the store is still open.
    ~StoreUse() {
        if (owned && store != nullptr) rskedsClose(store);
    }
};

// A given store wins and the names are then ignored. False means there is no store to read, which
// both loaders treat as nothing to load and answer with 0.
bool useStore(RiskSession* s, StoreUse& u, EDS* given, const char* libref, int16_t nameLen, const char* name,
              int32_t create) {
    if (given != nullptr) {
        u.store = given;
        return true;
    }
    if (libref == nullptr || name == nullptr) return false;
    u.store = rskedsOpen(s, libref, nullptr, name, nameLen, create);
    u.owned = u.store != nullptr;
    return u.store != nullptr;
}

double missingValue() {
    double v;
    std::memcpy(&v, &kMissingBits, 8);
    return v;
}

/* The environment a save writes: the working one, or the import's target; its store opened (no create) when needed. */
EnvironmentRecord* saveTarget(RiskSession* s, EnvironmentRecord** second) {
    // Outside an import the pair is the working and the permanent environment; during one,
    // rssimpGetEnv supplies both. A null result makes the two saves return 0 without writing.
    EnvironmentRecord* env = s->working;
    *second = s->permanent;
    if (s->importActive && rssimpGetEnv(s, &env, second) != 0) return nullptr;
    // The opened store stays in the environment record, so later saves reuse it and the save
    // functions do not close it.
    if (env != nullptr && env->store == nullptr) env->store = rskedsOpen(s, env->libref, env, nullptr, 0, 0);
    return env != nullptr && env->store != nullptr ? env : nullptr;
}

/*
** A kind's table rewritten whole (deleted with the given child kinds, then
** opened with flags), or during an import, or when that fails, opened by
** key so that its rows replace the stored rows of their key; *keyed tells
** which. Null (667/4002) when it does not open.
*/
KindTable* openForSave(RiskSession* s, EnvironmentRecord* env, int32_t kind, std::initializer_list<int32_t> children,
                       int32_t flags, bool* keyed) {
    KindTable* t = nullptr;
    *keyed = false;
    // An import must keep rows that it does not bring itself, so the delete is skipped and the
    // table is opened by key below.
    if (!s->importActive) {
        // Opening with KT_DELETE_ON_CLOSE and closing at once is how a table is removed. The
        // children go before their parent.
        for (int32_t k : children) rskedsCloseDS(rskedsOpenDS(env->store, k, KT_DELETE_ON_CLOSE));
        KindTable* gone = rskedsOpenDS(env->store, kind, KT_DELETE_ON_CLOSE);
        // If the old table cannot be opened for deletion, t stays null and control falls through
        // to the keyed open.
        if (gone != nullptr) {
            rskedsCloseDS(gone);
            t = rskedsOpenDS(env->store, kind, flags);
        }
    }
    if (t == nullptr) {
        // With *keyed set, the caller has to delete the stored rows of a key before adding its
        // own, or old and new rows would stand side by side.
        t = rskedsOpenDS(env->store, kind, flags | KT_KEY_INDEX);
        *keyed = t != nullptr;
    }
    if (t == nullptr)
        rskmlog(&s->msgContext, 667, 4002, env->store->libref, rskedsGetDSInfo(kind)->tableName,
                static_cast<int32_t>(env->nameLen), env->name);
    return t;
}

/* The transient owner of the environment's option rows: "OPTIONS", its load scratch slot the session's option block. */
void optionsObject(RiskSession* s, RiskObjectHeader* o, EnvironmentRecord* env) {
    *o = RiskObjectHeader{};
    rsk_object_names(o);
    rskname(s, &o->usn, "OPTIONS", 7);
    rskname(s, &o->name, "OPTIONS", 7);
    rskname(s, &o->name2, "OPTIONS", 7);
    o->type = 11;
    o->listIndex = kOptions;
    o->env = env;
    // The child table calls get at the options through this slot, so one transient object serves
    // both loading (env null) and saving.
    o->scratch = rskoptb(s);
}

}  // namespace

extern "C" {

// Creates the pool on first use and keeps it in the session, so that later calls share it.
QOVPool* rskedsEnvPool(RiskSession* s) {
    if (s == nullptr) return nullptr;
    if (s->envPool == nullptr) {
        QOVPoolParams p{};
        s->envPool = s->h->qovPoolCreate(s->h, &p, L"RiskEnvLinks", nullptr);
    }
    return s->envPool;
}

// Hands out a zeroed cell from a free list, refilled ten cells at a time: a size of 48 takes one
// block of 480 bytes. A free cell stores the link to the next one in its own first bytes, hence
// the minimum size. One list must serve one cell size, since the size is not recorded anywhere.
void* rskedsTakeCell(RiskSession* s, QOVPool* pool, void** freeList, uint64_t size) {
    if (s == nullptr || freeList == nullptr || size < sizeof(void*)) return nullptr;
    if (*freeList == nullptr) {
        constexpr uint64_t kBlock = 10;
        const uint64_t bytes = kBlock * size;
        auto* block = pool != nullptr ? static_cast<uint8_t*>(pool->alloc(pool, bytes, 0)) : nullptr;
        if (block == nullptr) {
            // The shortage is logged once per session; later failures just return null.
            if (!s->oomReported) xpmlog(598, 2797, "%lld %s", static_cast<long long>(bytes), "add elements to a list");
            s->oomReported = 1;
            return nullptr;
        }
        // Counts 9 down to 0; testing before the decrement keeps the unsigned index from wrapping.
        // Pushing the last cell first means the cells are handed out in address order.
        for (uint64_t i = kBlock; i-- > 0;) {
            void* cell = block + i * size;
            std::memcpy(cell, freeList, sizeof(void*));
            *freeList = cell;
        }
    }
    void* cell = *freeList;
    // The link has to be read out before the memset below wipes it.
    std::memcpy(freeList, cell, sizeof(void*));
    std::memset(cell, 0, static_cast<size_t>(size));
    return cell;
}

// The node's text points into its own buffer, so a node copied by value would still refer to the
// original's characters. The libref starts as blanks, which is the stored form of none.
EnvNameNode* rskedsTakeNameNode(RiskSession* s) {
    if (s == nullptr) return nullptr;
    auto* n = static_cast<EnvNameNode*>(rskedsTakeCell(s, rskedsEnvPool(s), &s->freeNameNodes, sizeof(EnvNameNode)));
    if (n == nullptr) return nullptr;
    n->capacity = 1024;
    n->text = n->buf;
    std::memset(n->libref, ' ', 8);
    return n;
}

void rskedsGiveNameNode(RiskSession* s, EnvNameNode* n) {
    if (s == nullptr || n == nullptr) return;
    // rskedsTakeCell follows the link in a cell's first bytes, so next must stay the first member
    // of EnvNameNode. It is overwritten here, so a node still linked in a list has to be unlinked
    // before it is given back.
    n->next = static_cast<EnvNameNode*>(s->freeNameNodes);
    s->freeNameNodes = n;
}

// Rows may come in any order: nodes are placed in an array by their stored index and linked at the
// end. No store or no table counts as an empty list, with 0 returned and *out null. Bad rows give
// 8, a failed array allocation 12, and a null argument or a failed node 1.
int32_t rskedsLoadEnvInherit(RiskSession* s, EDS* store, const char* libref, int16_t nameLen, const char* name,
                             EnvNameNode** out) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr) return 1;
    StoreUse u;
    if (!useStore(s, u, store, libref, nameLen, name, 0)) return 0;
    if (!rskedsExistsDS(u.store, kInherit)) return 0;
    KindTable* t = rskedsOpenDS(u.store, kInherit, KT_READONLY);
    if (t == nullptr) return 0;
    EnvNameNode** slots = nullptr;
    int64_t size = 0;
    int32_t rc = 0;
    while (rc == 0 && rskedsReadDS(t) == 0) {
        const uint8_t* row = t->row;
        /* positions and counts are whole numbers of at most kMaxInherit entries (a missing count reads as 0) */
        const double storedTotal = rskRowNum(row, kInhTotal);
        const int64_t at = position(rskRowNum(row, kInhIndex));
        // A missing total is tolerated because the index alone can size the array, but a missing
        // index becomes -1 and is refused below.
        const int64_t total = std::isnan(storedTotal) ? 0 : position(storedTotal);
        if (at < 0 || at >= kMaxInherit || total < 0 || total > kMaxInherit) {
            rskmlog(&s->msgContext, 598, 1749, rskedsGetDSInfo(kInherit)->tableName,
                    at < 0 || at >= kMaxInherit ? rskRowNum(row, kInhIndex) : storedTotal);
            rc = 8;
            break;
        }
        // The array must cover both the announced count and this index: total 3 with index 0 asks
        // for 3 slots, a missing total with index 4 asks for 5.
        const int64_t want = total > at + 1 ? total : at + 1;
        if (want > size) {
            EnvNameNode** grown = static_cast<EnvNameNode**>(
                s->pool->alloc(s->pool, static_cast<uint64_t>(want) * sizeof(EnvNameNode*), QOV_ALLOC_ZERO));
            if (grown == nullptr) {
                rc = 12;
                break;
            }
            if (size > 0) std::memcpy(grown, slots, static_cast<size_t>(size) * sizeof(EnvNameNode*));
            if (slots != nullptr) s->pool->free(s->pool, slots);
            slots = grown;
            size = want;
        }
        EnvNameNode* n = rskedsTakeNameNode(s);
        if (n == nullptr) {
            rc = 1;
            break;
        }
        const int32_t ll = trimmed(row + kInhLibref, 8);
        NameValue text{1024, 0, n->buf};
        // A non-blank libref is refused when rskpnam fails and still leaves some text; a failure
        // with empty text is let through. The node's buffer is lent as its output area and is
        // filled again below.
        if (ll > 0 && rskpnam(s, &text, reinterpret_cast<const char*>(row + kInhLibref), ll) != 0 && text.length > 0) {
            rc = 8;
            break;
        }
        std::memcpy(n->libref, row + kInhLibref, 8);
        n->key = storedKey(rskRowNum(row, kInhKey));
        // Joins the two parts with a dot: libref "RISK" and name "BASE" give "RISK.BASE", length
        // 9. Without a libref the name stands alone. At most 8 + 1 + 32 characters are written,
        // well within the buffer.
        const int32_t el = trimmed(row + kInhEnvName, 32);
        int64_t len = 0;
        if (ll > 0) {
            std::memcpy(n->buf, row + kInhLibref, static_cast<size_t>(ll));
            n->buf[ll] = '.';
            len = ll + 1;
        }
        std::memcpy(n->buf + len, row + kInhEnvName, static_cast<size_t>(el));
        n->length = len + el;
        // When two rows carry the same index the later one wins, and the earlier node goes back to
        // the free list.
        if (slots[at] != nullptr) rskedsGiveNameNode(s, slots[at]);
        slots[at] = n;
    }
    if (rc == 0) {
        EnvNameNode* head = nullptr;
        EnvNameNode** link = &head;
        for (int64_t i = 0; i < size; ++i) {
            // Gaps are closed up: slots 0 and 2 filled with 1 empty give a list of two nodes,
            // still in index order.
            if (slots[i] == nullptr) continue;
            *link = slots[i];
            link = &slots[i]->next;
        }
        *link = nullptr;
        *out = head;
    } else {
        // A failed load hands over no partial list: the placed nodes are recycled and *out keeps
        // the null set on entry.
        for (int64_t i = 0; i < size; ++i)
            if (slots[i] != nullptr) rskedsGiveNameNode(s, slots[i]);
    }
    if (slots != nullptr) s->pool->free(s->pool, slots);
    rskedsCloseDS(t);
    return rc;
}

// The output pointers are optional, and without a stored row they are left untouched. noCreate
// matters just when the store is opened here; with it unset, the open may create the store.
int32_t rskedsLoadEnvOptions(RiskSession* s, EDS* store, const char* libref, int16_t nameLen, const char* name,
                             int16_t* labelLen, char* label, NameValue* outlib, uint8_t* sample, int32_t loadLengths,
                             int32_t loadChildren, int32_t noCreate) {
    if (s == nullptr) return 1;
    StoreUse u;
    if (!useStore(s, u, store, libref, nameLen, name, noCreate ? 0 : 1)) return 0;
    if (!rskedsExistsDS(u.store, kOptions)) return 0;
    // The child tables are read through this same handle further down, so it needs the key index
    // and the children whenever they are wanted.
    KindTable* t = rskedsOpenDS(u.store, kOptions, KT_READONLY | (loadChildren ? KT_KEY_INDEX | KT_WITH_CHILDREN : 0));
    if (t == nullptr) return 0;
    int32_t rc = 0;
    if (rskedsReadDS(t) == 0) {
        const uint8_t* row = t->row;
        if (labelLen != nullptr && label != nullptr) {
            const int32_t n = trimmed(row + kOptLabel, 256);
            // Copies up to 256 bytes and adds no terminator, so the caller's buffer must hold 256
            // and the length must be taken from labelLen.
            std::memcpy(label, row + kOptLabel, static_cast<size_t>(n));
            *labelLen = static_cast<int16_t>(n);
        }
        if (outlib != nullptr) {
            if (trimmed(row + kOptOutlib, 8) == 0) {
                // No output library is a normal state, reported as length 0 rather than as an
                // error.
                outlib->length = 0;
            } else {
                char lib[8];
                std::memcpy(lib, row + kOptOutlib, 8);
                // The caller's names win, with the store's own as fallback. The length is chosen
                // by the same test as the name, so the two stay a pair.
                const char* envLib = libref != nullptr ? libref : u.store->libref;
                const char* envName = name != nullptr ? name : u.store->name;
                const int32_t envLen = name != nullptr ? nameLen : u.store->nameLen;
                // A library that cannot be resolved does not stop the remaining columns from being
                // read, but it does keep the child tables from loading.
                if (rskpthGetLibPath(s, lib, envLib, envName, envLen, 0, outlib, storedKey(rskRowNum(row, kOptOutlibKey))) != 0)
                    rc = 1;
            }
        }
        if (sample != nullptr) *sample = row[kOptSample] == '1' ? 1 : 0;
        if (loadLengths) {
            for (int32_t i = 0; i < 4; ++i) {
                const int64_t v = position(rskRowNum(row, kOptIdLengths + 8 * i));
                // Fills in just the lengths the session has not set: with 8 in the session and 12
                // stored, 8 stays. Missing, fractional or zero values are ignored.
                if (s->idLength[i] == 0 && v > 0) s->idLength[i] = static_cast<int32_t>(v);
            }
        }
    }
    if (rc == 0 && loadChildren) {
        RiskObjectHeader o;
        optionsObject(s, &o, nullptr);
        // Stops at the first option table that fails and returns its code.
        for (int32_t i = 0; i < 4 && rc == 0; ++i) rc = rskedsLoadChildTable(t, kOptionKinds[i], &o);
    }
    rskedsCloseDS(t);
    return rc;
}

// Writes one row per inherit request, numbered in list order. A request that cannot be expressed
// is logged and left out, while a failed add ends the loop and sets the result.
int32_t rskedsSaveEnvInherit(RiskSession* s) {
    if (s == nullptr) return 1;
    EnvironmentRecord* second = nullptr;
    EnvironmentRecord* env = saveTarget(s, &second);
    if (env == nullptr) return 0;
    bool keyed = false;
    KindTable* t = openForSave(s, env, kInherit, {}, 0, &keyed);
    if (t == nullptr) return 1;
    int64_t total = 0;
    // Counted beforehand because the rows, from the first on, carry the total.
    for (auto* n = static_cast<const EnvNameNode*>(s->inheritRequests); n != nullptr; n = n->next) ++total;
    int32_t rc = 0;
    int64_t i = 0;
    for (auto* n = static_cast<const EnvNameNode*>(s->inheritRequests); n != nullptr && rc == 0; n = n->next, ++i) {
        rskedsResetDS(t);
        char* row = reinterpret_cast<char*>(t->row);
        rskedsPutText(t, 0, 1024, n->text, n->length);
        // Borrows the node's text without copying and caps the length at 1024, the width of the
        // first column.
        NameValue ref{1024, n->length > 1024 ? 1024 : n->length, const_cast<char*>(n->text)};
        char lib[8];
        std::memset(lib, ' ', 8);
        NameRecord member{};
        char path[ZOUTFIL_PATH_MAX] = {};
        if (rskpthGetLibAndEnvForRskeds(s, &ref, lib, &member, path, 0) == 0) {
            std::memcpy(row + kInhLibref, lib, 8);
            rskedsPutText(t, kInhEnvName, 32, member.text, member.length);
            const LibrefKeyEntry* e = rskpthFindOrCreateKeyLib(s, env, lib);
            // Without a key entry the column is stored as missing, which the load reads back as
            // key 0.
            rskRowSetNum(t->row, kInhKey, e != nullptr ? static_cast<double>(e->key) : missingValue());
        } else if (ref.length <= 32) {
            rskedsPutText(t, kInhEnvName, 32, ref.text, ref.length);
        } else {
            rskmlog(&s->msgContext, 667, 4017, static_cast<int32_t>(ref.length), ref.text);
            // The loop step still advances i, so a skipped entry leaves a gap in the numbering: of
            // three requests with the second skipped, rows 0 and 2 are written with total 3, and
            // the load closes the gap.
            continue;
        }
        rskRowSetNum(t->row, kInhIndex, static_cast<double>(i));
        rskRowSetNum(t->row, kInhTotal, static_cast<double>(total));
        // In the keyed case the old row must go before the new one is added. If that fails, the
        // entry is logged and left out instead of being stored twice.
        if (keyed && rskedsDeleteKeyDS(t) != 0) {
            rskmlog(&s->msgContext, 667, 4003, row, static_cast<int32_t>(env->nameLen), env->name,
                    static_cast<int32_t>(ref.length), ref.text);
            continue;
        }
        rc = rskedsDefAdd(t, nullptr);
        if (rc != 0)
            rskmlog(&s->msgContext, 667, 4003, row, static_cast<int32_t>(env->nameLen), env->name,
                    static_cast<int32_t>(ref.length), ref.text);
    }
    rskedsCloseDS(t);
    return rc;
}

// Draws on two records: the label and the sample flag come from env, the output directory from
// second. The option item tables are saved even when the main row failed, and the row's status
// takes precedence in the result.
int32_t rskedsSaveEnvOptions(RiskSession* s) {
    if (s == nullptr) return 1;
    EnvironmentRecord* second = nullptr;
    EnvironmentRecord* env = saveTarget(s, &second);
    if (env == nullptr) return 0;
    // With no second environment, the one being saved supplies its own output directory.
    if (second == nullptr) second = env;
    bool keyed = false;
    KindTable* t = openForSave(s, env, kOptions, {100, 101, 102, 103}, KT_WITH_CHILDREN, &keyed);
    if (t == nullptr) return 1;
    rskedsResetDS(t);
    uint8_t* row = t->row;
    rskedsPutText(t, 0, 32, "OPTIONS", 7);
    rskedsPutText(t, kOptLabel, 256, env->label, env->labelLen);
    int32_t rowStatus = 0;
    if (second->outputGiven) {
        char lib[8];
        std::memset(lib, ' ', 8);
        if (rskpthPath2Lib2(s, env, nullptr, second->outputDir.text, static_cast<int32_t>(second->outputDir.length),
                            0x101, lib) != 0) {
            // A directory that cannot be turned into a libref marks the row as failed, and neither
            // branch below then deletes or writes anything.
            rowStatus = 1;
        } else {
            std::memcpy(row + kOptOutlib, lib, 8);
            if (const LibrefKeyEntry* e = rskpthFindOrCreateKeyLib(s, env, lib))
                rskRowSetNum(row, kOptOutlibKey, static_cast<double>(e->key));
        }
    }
    row[kOptSample] = env->sample ? '1' : '0';
    for (int32_t i = 0; i < 4; ++i) rskRowSetNum(row, kOptIdLengths + 8 * i, s->idLength[i]);
    // Delete, then add, as for the inherit rows. A failed delete skips the add, so the stored row
    // is not doubled.
    if (rowStatus == 0 && keyed && rskedsDeleteKeyDS(t) != 0) {
        rskmlog(&s->msgContext, 667, 4003, "OPTIONS ", static_cast<int32_t>(env->nameLen), env->name, 7, "OPTIONS");
        rowStatus = 1;
    } else if (rowStatus == 0) {
        rowStatus = rskedsDefAdd(t, nullptr);
        if (rowStatus != 0)
            rskmlog(&s->msgContext, 667, 4003, "OPTIONS ", static_cast<int32_t>(env->nameLen), env->name, 7, "OPTIONS");
    }
    RiskObjectHeader o;
    // Here the owner carries the environment, unlike in the load, where it is null.
    optionsObject(s, &o, env);
    int32_t children = 0;
    for (int32_t i = 0; i < 4 && children == 0; ++i) children = rskedsSaveChildTable(t, kOptionKinds[i], &o);
    rskedsCloseDS(t);
    return rowStatus != 0 ? rowStatus : children;
}

}  // extern "C"
