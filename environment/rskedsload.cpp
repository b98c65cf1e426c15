/*
** Loading objects into the risk session: every row of one object type's
** table made into (or merged into) an object of the type's symbol table,
** header only or complete, working rows over permanent ones, and one
** object loaded completely on first use. Objects come from the session's
** free lists, refilled a block at a time. Callers: the lifecycle services.
*/
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

// Objects carved from one pool block, indexed by free group, so the order must follow the
// RSK_FREE_ values. A group with entry 20 and objects of 500 bytes is refilled with 10000 bytes.
constexpr int32_t kBlock[RSK_FREE_GROUPS] = {100, 10, 20, 10, 10};

/* One environment: the same library and name (a working copy has its permanent environment's name in another library). */
bool sameEnv(const EnvironmentRecord* a, const EnvironmentRecord* b) {
    // The lengths are compared first so that memcmp reads no further than both names reach. The
    // comparison is by bytes, so names that differ in case are different environments.
    return a != nullptr && b != nullptr && a->nameLen == b->nameLen && std::memcmp(a->libref, b->libref, 8) == 0 &&
           std::memcmp(a->name, b->name, static_cast<size_t>(a->nameLen)) == 0;
}

// The group also decides the object's size, through objectSize in rskedsTakeObject. A kind that
// falls to the default must therefore fit the size of RSK_FREE_OTHERS.
int32_t groupOf(int32_t listIndex) {
    switch (listIndex) {
        case 11: return RSK_FREE_VARIABLES;
        case 21: return RSK_FREE_INSTRUMENTS;
        case 27: case 60: return RSK_FREE_TYPES;
        case 29: case 62: return RSK_FREE_DATA;
        default: return RSK_FREE_OTHERS;
    }
}

/* Counterparty and mitigation set-up for a new object of kinds 27, 29, 60, 62; 0 or 12. */
int32_t setUpContainers(RiskSession* s, int32_t listIndex) {
    RiskMsgContext* ctx = &s->msgContext;
    if (listIndex == 27 || listIndex == 29) {
        // The two kinds of call report differently: the initializers give 0 on failure, the table
        // builders 0 on success. The hash test skips the builder once the table exists, so calling
        // this for each new object does not build it again.
        if (!initialize_cptycon(s)) {
            rskmlog(ctx, 598, 7720);
            return 12;
        }
        int32_t type = listIndex == 27 ? RSK_TYPE_CPTY_TYPE : RSK_TYPE_CPTY_DATA;
        if (!rsksymHashExists(s->symtabs[type]) && (listIndex == 27 ? rskcptytypet(s) : rskcptydatasett(s)) != 0) {
            rskmlog(ctx, 598, 7726);
            return 12;
        }
    } else if (listIndex == 60 || listIndex == 62) {
        if (!initialize_mitcon(s)) {
            rskmlog(ctx, 598, 321);
            return 12;
        }
        int32_t type = listIndex == 60 ? RSK_TYPE_MIT_TYPE : RSK_TYPE_MIT_DATA;
        if (!rsksymHashExists(s->symtabs[type]) && (listIndex == 60 ? rskmittypet(s) : rskmitdatasett(s)) != 0) {
            rskmlog(ctx, 598, 322);
            return 12;
        }
    }
    return 0;
}

// Keeps the order of loading. The link used is the same next field that chains the free list, so
// an object must be off that list, and off any other list using next, before it comes here.
void appendTo(RiskObjectList* l, RiskObjectHeader* o) {
    o->next = nullptr;
    if (l->tail != nullptr) l->tail->next = o;
    else l->head = o;
    l->tail = o;
    ++l->count;
}

/* The number after "_RSKOBJ_" of a generated second name, or -1. */
int64_t generatedNumber(const RiskObjectHeader* o) {
    const NameValue& n = o->name2;
    // A bare prefix of 8 characters has no number and gives -1. For "_RSKOBJ_42  " the length is
    // 12, which leaves 4 characters; two blanks are dropped and "42" is converted.
    if (n.text == nullptr || n.length <= 8 || std::memcmp(n.text, "_RSKOBJ_", 8) != 0) return -1;
    int32_t len = static_cast<int32_t>(n.length - 8);
    while (len > 0 && n.text[8 + len - 1] == ' ') --len;
    if (len > 24) len = 24;
    double v = wzrlchr(n.text + 8, len);
    // The bound lies just below 2 to the 53rd, up to which a double holds whole numbers exactly. A
    // missing value (NaN) fails the first comparison and also gives -1.
    return v >= 0 && v < 9.0e15 ? static_cast<int64_t>(v) : -1;
}

/* Open flags of a type's table for a header-only or complete load. */
int32_t loadFlags(int32_t listIndex, int32_t headerOnly) {
    // A complete load opens all kinds alike. Among the header-only sets, kinds 7, 21 and 33 add
    // bit 0x10 to the default 0xA1, and kind 11 drops bit 0x20 from it.
    if (!headerOnly) return 0x91;
    if (listIndex == 7 || listIndex == 21 || listIndex == 33) return 0xB1;
    if (listIndex == 11) return 0x81;
    return 0xA1;
}

}  // namespace

extern "C" {

int32_t rskedsFreeBlock(int32_t group) { return group >= 0 && group < RSK_FREE_GROUPS ? kBlock[group] : 0; }

/*
** An object of a free group, zeroed; the list is refilled with one block
** from the object pool when empty. Null when the block cannot be had
** (598/2797 once per session).
*/
RiskObjectHeader* rskedsTakeObject(RiskSession* s, int32_t group) {
    if (s == nullptr || group < 0 || group >= RSK_FREE_GROUPS) return nullptr;
    const int64_t size = s->objectSize[group];
    if (s->freeObjects[group] == nullptr) {
        const int64_t bytes = size * kBlock[group];
        // The block need not come zeroed, since each object is cleared when it is taken.
        uint8_t* block = static_cast<uint8_t*>(s->objectPool->alloc(s->objectPool, static_cast<uint64_t>(bytes), 0));
        if (block == nullptr) {
            if (!s->oomReported) xpmlog(598, 2797, "%lld %s", static_cast<long long>(bytes), "add elements to a list");
            s->oomReported = 1;
            return nullptr;
        }
        ++s->refills;
        s->listMemory += bytes;
        // Pushing from the last object to the first leaves the block's first one at the head, so
        // objects are handed out in address order. The step is the session's size for the group,
        // not the size of the header.
        for (int32_t i = kBlock[group] - 1; i >= 0; --i) {
            RiskObjectHeader* o = reinterpret_cast<RiskObjectHeader*>(block + i * size);
            o->next = s->freeObjects[group];
            s->freeObjects[group] = o;
        }
    }
    RiskObjectHeader* o = s->freeObjects[group];
    // The list must move on before the object is cleared, because clearing wipes the link.
    s->freeObjects[group] = o->next;
    std::memset(o, 0, static_cast<size_t>(size));
    ++s->objectsTaken;
    return o;
}

// Rows are matched to objects by name: a known name is merged into its object, a new one gets an
// object from the free list. Answers 0, 1 without memory, 2 without an open store, 3 when the
// table fails to open, 5 for an unknown kind or no session, and 12 when container set-up fails.
int32_t rskedsLoadAllRiskObjects(RiskSession* s, EnvironmentRecord* rec, int32_t own, RiskSymTable* table,
                                 int32_t type, int32_t headerOnly) {
    const int32_t li = rskedsDsNumFromObjtype(type);
    const RskKindInfo* k = rskedsGetDSInfo(li);
    if (s == nullptr || k == nullptr) return 5;
    // The permanent rows go in first so that the working rows then merge over them. The inner call
    // gets the permanent record, which fails this test, so the recursion is one level deep.
    if (rec != nullptr && rec == s->working && s->permanent != nullptr && !sameEnv(rec, s->permanent)) {
        EnvironmentRecord* perm = s->permanent;
        if (perm->store == nullptr) perm->store = rskedsOpen(s, perm->libref, perm, nullptr, 0, 0);
        int32_t prc = rskedsLoadAllRiskObjects(s, perm, 1, table, type, headerOnly);
        if (rec->store == nullptr) return prc != 0 ? 2 : 0;
    } else if (rec == nullptr || rec->store == nullptr) {
        return 2;
    }
    if (k->columns == nullptr) return 0;
    /* A table that exists but does not open records an error; one recorded before (an inheritance that failed) is kept. */
    const int32_t prevNumber = s->errorNumber;
    const int32_t prevFatal = s->errorFatal;
    char prevText[sizeof s->errorText];
    std::memcpy(prevText, s->errorText, sizeof prevText);
    // Cleared so that a nonzero number after the open can only come from this open. That separates
    // a failed open (3) from a null table without an error, which counts as nothing to load (0).
    s->errorNumber = 0;
    KindTable* t = rskedsOpenDS(rec->store, li, loadFlags(li, headerOnly));
    const bool openFailed = s->errorNumber != 0;
    if (!openFailed) {
        s->errorNumber = prevNumber;
        s->errorFatal = prevFatal;
        std::memcpy(s->errorText, prevText, sizeof prevText);
    }
    if (t == nullptr) return openFailed ? 3 : 0;
    const RskColumn& nc = k->columns[k->nameColumn < 0 ? 0 : k->nameColumn];
    char small[128];
    char* nameBuf = small;
    char* big = nullptr;
    if (nc.length > static_cast<int32_t>(sizeof small)) {
        big = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(nc.length), 0));
        if (big == nullptr) {
            rskedsCloseDS(t);
            return 1;
        }
        nameBuf = big;
    }
    const int32_t statusOff = k->statusColumn >= 0 ? k->columns[k->statusColumn].offset : -1;
    int32_t answer = 0;
    /* Objects registered by a load are not changes to be saved. */
    const uint8_t wasLoading = s->loading;
    s->loading = 1;
    // Leave this loop by break, not return: the lines after it restore the loading flag, free a
    // long name buffer and close the table.
    while (rskedsReadDS(t) == 0) {
        std::memcpy(nameBuf, t->row + nc.offset, static_cast<size_t>(nc.length));
        NameValue lookup{nc.length, nc.length, nameBuf};
        RiskObjectHeader* o = rsksym(s, table, &lookup);
        int32_t rc = 0;
        if (o != nullptr) {
            // Taken before env is overwritten below, because the origin depends on where the
            // object was. With own set, an object from the working or permanent environment stays
            // OWN, and one from elsewhere becomes OVER.
            EnvironmentRecord* before = o->env;
            if (k->load != nullptr) rc = k->load(t, o, headerOnly);
            if (rc == 0) o->loadState = headerOnly ? RSK_LOAD_HEADER : RSK_LOAD_COMPLETE;
            o->origin = !own ? RSK_ORIGIN_OTHER
                      : (before == s->working || before == s->permanent) ? RSK_ORIGIN_OWN : RSK_ORIGIN_OVER;
        } else {
            const int32_t setup = setUpContainers(s, li);
            if (setup != 0) {
                answer = setup;
                break;
            }
            o = rskedsTakeObject(s, groupOf(li));
            if (o == nullptr) {
                answer = 1;
                break;
            }
            rsk_object_names(o);
            if (k->load != nullptr) rc = k->load(t, o, headerOnly);
            if (o->usn.length == 0) {
                /* A complete load does not name the object: take the row's name. */
                int32_t n = nc.length;
                while (n > 0 && (nameBuf[n - 1] == ' ' || nameBuf[n - 1] == '\0')) --n;
                rskname(s, &o->usn, nameBuf, n);
                rskname(s, &o->name, nameBuf, n);
                rskname(s, &o->name2, nameBuf, n);
            }
            if (rc == 0) o->loadState = headerOnly ? RSK_LOAD_HEADER : RSK_LOAD_COMPLETE;
            const int64_t g = generatedNumber(o);
            if (g > rec->highestGenerated) rec->highestGenerated = g;
            o->origin = own ? RSK_ORIGIN_OWN : RSK_ORIGIN_OTHER;
            // The kinds with a case of their own in groupOf are registered through rsksymd_obj,
            // the rest through rsksymd.
            if (li == 11 || li == 21 || li == 27 || li == 29 || li == 60 || li == 62)
                rsksymd_obj(s, table, &o->usn, o, 0, 0);
            else
                rsksymd(s, table, &o->usn, o);
            // Done in the branch for new objects, so a working row merged over a permanent one
            // does not append the object a second time.
            if (rc == 0 && (li == 11 || li == 21) && (statusOff < 0 || t->row[statusOff] != 'D'))
                appendTo(li == 11 ? &s->variables : &s->instruments, o);
        }
        o->env = rec;
        o->type = type;
        o->listIndex = li;
        // The order matters: a successful load clears an earlier deletion, then status D sets it
        // again. A live working row thus revives an object whose permanent row was deleted, while
        // a failed load leaves the mark as it was.
        if (rc == 0) o->deleted = 0;
        if (statusOff >= 0 && t->row[statusOff] == 'D') o->deleted = 1;
        if (o->deleted == 1) rsksymf(s, table, &lookup);
    }
    // The former value is restored rather than 0, since the caller may itself be loading.
    s->loading = wasLoading;
    if (big != nullptr) s->pool->free(s->pool, big);
    rskedsCloseDS(t);
    return answer;
}

/* Load one object completely from its environment (then the permanent one); 0, 16, 5 or 17. */
int32_t rskedsLoadRiskObject(RiskSession* s, RiskObjectHeader* o) {
    if (o == nullptr) return 16;
    const RskKindInfo* k = rskedsGetDSInfo(rskedsDsNumFromObjtype(o->type));
    if (s == nullptr || k == nullptr) return 5;
    // Set back before reading, so an object that is not found or fails to load remains header
    // only.
    if (o->loadState == RSK_LOAD_REQUESTED) o->loadState = RSK_LOAD_HEADER;
    bool found = false;
    int32_t last = 0;
    EnvironmentRecord* envs[2] = {o->env, nullptr};
    if (o->env != nullptr && o->env == s->working && s->permanent != nullptr) envs[1] = s->permanent;
    for (EnvironmentRecord* env : envs) {
        // The first environment with a matching row decides. If that row fails to load, the
        // permanent one is not tried and the answer is 17.
        if (env == nullptr || found) continue;
        bool opened = false;
        if (env->store == nullptr) {
            env->store = rskedsOpen(s, env->libref, env, nullptr, 0, 0);
            if (env->store == nullptr) return 17;
            opened = true;
        }
        KindTable* t = k->columns != nullptr ? rskedsKeyedTable(env->store, rskedsDsNumFromObjtype(o->type)) : nullptr;
        if (t != nullptr && k->nameColumn >= 0) {
            if (k->copyKeys != nullptr) k->copyKeys(t, o);
            if (rskedsSetIndexValuesFromBuf(t, 1) == 0) {
                const int32_t statusOff = k->statusColumn >= 0 ? k->columns[k->statusColumn].offset : -1;
                // Without a status column the first match ends the search. With one, D and U rows
                // are loaded and reading goes on, so a later match overrides: D followed by a live
                // row ends undeleted, U followed by D ends deleted.
                while (rskedsReadDS(t) == 0) {
                    if (k->matches == nullptr || k->matches(t, o) != 0) continue;
                    found = true;
                    if (k->load == nullptr) break;
                    last = k->load(t, o, 0);
                    if (last != 0) break;
                    o->deleted = 0;
                    o->loadState = RSK_LOAD_COMPLETE;
                    if (statusOff < 0) break;
                    char st = static_cast<char>(t->row[statusOff]);
                    if (st == 'D') o->deleted = 1;
                    else if (st != 'U') break;
                }
            }
        }
        // A store opened here is closed again and its pointer cleared; one that was already open
        // is left to its owner.
        if (opened) {
            rskedsClose(env->store);
            env->store = nullptr;
        }
    }
    return found && last == 0 ? 0 : 17;
}

}  // extern "C"
