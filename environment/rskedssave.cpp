/*
** Saving environments: the changed objects of the session written into the
** working copy (deltas), the working copy committed kind by kind into the
** permanent tables through the host's save macros, save-as, the copy of a
** whole environment, the merge of three and the removal of an
** environment's tables. Callers: the environment lifecycle services.
*/
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmeth.h"
#include "rskmlog.h"
#include "zlibpath.h"

namespace {

constexpr int32_t kMessages = 667;
constexpr int32_t kTextCap = 1024;        /* the submitted call */
constexpr int32_t kKeyCap = 256;          /* its key list */
constexpr int32_t kStatusCap = 64;        /* its status column */

/* Seconds of the host clock, for the debug notes. */
double now() { return wzdttme(); }

void debugNote(const RiskSession* s, const char* text) {
    if (s->debug) xpslog("Debug note: %s", text);
}

/* Bytes of an 8-byte libref without trailing blanks. */
int32_t librefLen(const char* lib) {
    int32_t n = 8;
    while (n > 0 && (lib[n - 1] == ' ' || lib[n - 1] == '\0')) --n;
    return n;
}

bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

/* A libref of the form [A-Za-z_][A-Za-z0-9_]{0,7}, blank-padded to 8. */
bool validLibref(const char* lib) {
    const int32_t n = librefLen(lib);
    if (n == 0 || !nameStart(lib[0])) return false;
    for (int32_t i = 1; i < n; ++i)
        if (!nameChar(lib[i])) return false;
    return true;
}

/* A table or column name: 1 to 32 name characters (len, -1: to the NUL), not led by a digit. */
bool validName(const char* n, int32_t given = -1) {
    const size_t len = given < 0 ? std::strlen(n) : static_cast<size_t>(given);
    if (len == 0 || len > 32 || !nameStart(n[0])) return false;
    for (size_t i = 1; i < len; ++i)
        if (!nameChar(n[i])) return false;
    return true;
}

bool blankLibref(const char* lib) { return librefLen(lib) == 0; }

/* The library a store's tables are in: its libref, or the WORK library when that is blank. */
const char* tableLib(const EDS* e) { return blankLibref(e->libref) ? "WORK    " : e->libref; }

/* Bytes of a kind's table name that name its member (at most 32, as the kind tables cut it). */
int32_t memberLen(const char* table) {
    const size_t n = std::strlen(table);
    return static_cast<int32_t>(n > 32 ? 32 : n);
}

/* The table exists in the store's library. */
bool exists(const EDS* e, const char* table) { return zdfxst(tableLib(e), table, memberLen(table), "DATA    ") == 0; }

bool hasFlagged(const RskKindInfo* k, bool parent) {
    for (int64_t i = 0; i < k->columnCount; ++i)
        if (parent ? k->columns[i].parentKey : k->columns[i].key) return true;
    return false;
}

/* Rebuild the key and parent-key indexes of a committed table; 0, or 1 when it does not open. */
int32_t reindex(EDS* target, int32_t li) {
    const RskKindInfo* k = rskedsGetDSInfo(li);
    if (!exists(target, k->tableName)) return 0;
    for (int32_t parent = 0; parent < 2; ++parent) {
        if (!hasFlagged(k, parent != 0)) continue;
        KindTable* t = rskedsOpenDS(target, li, parent ? KT_PARENT_INDEX : KT_KEY_INDEX);
        if (t == nullptr || rskedsCloseDS(t) != 0) return 1;
    }
    return 0;
}

/* Submit one kind's call and read RSKEDS_STATUS back; 0 when the macro reported 0. */
int32_t submitKind(RiskSession* s, void* anchor, void* env, const RskKindInfo* k, EDS* source, EDS* target,
                   int32_t doDelete) {
    char text[kTextCap];
    const int32_t n = rskedsFormatSaveCall(k, source, target, doDelete, text);
    if (n < 0) return 1;
    if (xjsympn(anchor, "RSKEDS_STATUS", 13, -1.0, 0x4c, 0) != 0) return 1;
    rsk_zsubmit(text, n, env, 1);
    double status = -1.0;
    if (static_cast<int32_t>(xjsymgn(anchor, "RSKEDS_STATUS", 13, &status, 0x4c, 0)) < 0) return 1;
    (void)s;
    return status == 0.0 ? 0 : 1;
}

/*
** The kinds of source merged into target, one macro run each: kinds 1 to
** 120 in order, then the environment table (index 0) only when every other
** kind committed and withEnv is set, so that a failed commit leaves the
** permanent counter as it was and can be repeated. The count of failed
** kinds, each reported with 667/534; -1 without a host anchor (667/507).
**
** No lock is taken: two sessions that both pass the save service's
** changed-on-disk test before either commits both go on, and their kinds
** are merged in turn, so the later commit's rows win kind by kind and the
** two saves' changes can interleave. Each commit still raises the
** permanent counter by one; a lock held from that test to the commit of
** the environment row would close the window.
*/
int32_t commitKinds(RiskSession* s, EDS* target, EDS* source, int32_t deleteRows, int32_t withEnv, int32_t rebuild) {
    void* anchor = xalanch();
    void* env = anchor != nullptr ? rsk_zsubmit_env(s) : nullptr;
    if (anchor == nullptr || env == nullptr) {
        rskmlog(&s->msgContext, kMessages, 507);
        return -1;
    }
    const bool ownPermanent = s->permanent != nullptr && s->permanent->store == target && !s->permanent->sample;
    int32_t failed = 0;
    for (int32_t step = 1; step <= RSKEDS_COUNT; ++step) {
        const int32_t li = step % RSKEDS_COUNT;   /* 1 .. 120, then 0 */
        if (li == 0 && (!withEnv || failed > 0)) break;
        const RskKindInfo* k = rskedsGetDSInfo(li);
        if (k == nullptr || k->columns == nullptr) continue;
        if (ownPermanent && !exists(source, k->tableName)) continue;
        const int32_t doDelete = deleteRows && li != 0 ? 1 : 0;
        int32_t rc = submitKind(s, anchor, env, k, source, target, doDelete);
        if (rc == 0 && rebuild) rc = reindex(target, li);
        if (rc != 0) {
            rskmlog(&s->msgContext, kMessages, 534, k->tableName);
            ++failed;
        }
    }
    return failed;
}

/* Put a recycled object back on its free list, its label text back into the session pool. */
void recycle(RiskSession* s, RiskObjectHeader* o) {
    NameValue& label = o->props.label;
    if (label.capacity > 0 && label.text != nullptr) s->pool->free(s->pool, label.text);
    const int32_t type = o->type;
    std::memset(o, 0, sizeof *o);
    const int32_t group = type == 12 ? RSK_FREE_VARIABLES : type == 8 ? RSK_FREE_INSTRUMENTS : RSK_FREE_OTHERS;
    o->next = s->freeObjects[group];
    s->freeObjects[group] = o;
}

/*
** Remove the rows of o written before start by scanning the table (the
** keyed delete failed); 0, 3 when a reopen fails, 6 when a row cannot go.
*/
int32_t scanDelete(KindTable** tp, EDS* work, int32_t li, RiskObjectHeader* o, double start) {
    rskedsCloseDS(*tp);
    *tp = rskedsOpenDS(work, li, 0);
    if (*tp == nullptr) return 3;
    KindTable* t = *tp;
    if (cmpdsx_rewind(t->table) != 0) return 6;
    const RskKindInfo* k = t->kind;
    while (rskedsReadDS(t) == 0) {
        if (k->matches == nullptr || k->matches(t, o) != 0) continue;
        if (rskRowNum(t->row, k->columns[k->timeColumn].offset) < start && (k->del == nullptr || k->del(t) != 0))
            return 6;
    }
    rskedsCloseDS(t);
    *tp = rskedsOpenDS(work, li, KT_KEY_INDEX | KT_WITH_CHILDREN);
    return *tp == nullptr ? 3 : 0;
}

/* Write the changed objects of one symbol table into the working copy; 0 or a status. */
int32_t saveKind(RiskSession* s, EDS* work, RiskSymTable* table, RiskDelta* chain) {
    RiskObjectHeader* first = nullptr;
    for (RiskDelta* d = chain; d != nullptr && first == nullptr; d = d->next) first = d->object;
    const int32_t li = first->listIndex;
    const RskKindInfo* k = rskedsGetDSInfo(li);
    if (k == nullptr || k->columns == nullptr) return 101;
    if (k->timeColumn < 0) return 100;
    KindTable* t = rskedsOpenDS(work, li, KT_WITH_CHILDREN);
    if (t == nullptr) return 3;
    const bool empty = cmpdsx_getNobs(t->table) == 0;
    if (!empty) {
        rskedsCloseDS(t);
        t = rskedsOpenDS(work, li, KT_KEY_INDEX | KT_WITH_CHILDREN);
        if (t == nullptr) return 3;
    }
    const double start = now();
    for (RiskDelta* d = chain; d != nullptr; d = d->next) {
        RiskObjectHeader* o = d->object;
        if (o == nullptr) continue;
        if (!empty) {
            const bool keyed = k->copyKeys != nullptr && k->copyKeys(t, o) == 0;
            if (keyed && rskedsDeleteKeyDS(t) != 0) {
                const int32_t rc = scanDelete(&t, work, li, o, start);
                if (rc != 0) {
                    rskedsCloseDS(t);
                    return rc;
                }
            }
        }
        rskedsResetDS(t);
        if (rskedsWriteDS(t, o) != 0) {
            rskedsCloseDS(t);
            return 4;
        }
        if (o->deleted == 1) recycle(s, o);
    }
    const int32_t closed = rskedsCloseDS(t);
    if (closed != 0) return 4;
    rsksymClearDeltas(table);
    return 0;
}

/* Remove every kind table and the method catalogue of libref; the count of tables that stay. */
int32_t removeTables(const char* libref) {
    int32_t stayed = 0;
    for (int32_t li = 0; li <= RSKEDS_COUNT; ++li) {
        const char* name = li < RSKEDS_COUNT ? rskedsGetDSInfo(li)->tableName : "JQX_METHOD";
        XoOpenBlock b{};
        std::memcpy(b.libref, libref, 8);
        const int32_t n = memberLen(name);
        b.memberLen = static_cast<int16_t>(n);
        std::memcpy(b.member, name, static_cast<size_t>(n));
        std::memcpy(b.memtype, "DATA    ", 8);
        b.mode = XO_MODE_READ;
        b.limit = -1;
        b.one = 1;
        XoTable* t = nullptr;
        const XoStatus st = xoopen(&t, &b);
        if (st != XO_OK || t == nullptr) {
            if ((static_cast<uint32_t>(st) & 0x803FFFFFu) == 0x3809u) xprrlog(st);
        } else {
            const XoStatus closed = xoclose(t, 1);
            if (closed != XO_OK) xprrlog(closed);
        }
        if (zdfxst(libref, name, n, "DATA    ") == 0) ++stayed;
    }
    return stayed;
}

/* The directory of a libref, resolved; empty when it has none. */
bool libraryDir(const char* libref, char* out, size_t cap) {
    const char* path = nullptr;
    int32_t len = 0;
    if (zlib2ph(libref, &path, &len) != 0 || len <= 0 || static_cast<size_t>(len) >= cap) return false;
    char raw[PATH_MAX];
    std::memcpy(raw, path, static_cast<size_t>(len));
    raw[len] = '\0';
    if (realpath(raw, out) == nullptr) std::snprintf(out, cap, "%s", raw);
    return true;
}

/* Both handles name one physical library. */
bool sameLibrary(const EDS* a, const EDS* b) {
    if (std::memcmp(tableLib(a), tableLib(b), 8) == 0) return true;
    char da[PATH_MAX], db[PATH_MAX];
    return libraryDir(tableLib(a), da, sizeof da) && libraryDir(tableLib(b), db, sizeof db) && std::strcmp(da, db) == 0;
}

/* Copy every row of one kind; 0, or 1 when a table does not open or a row fails. */
int32_t copyKind(EDS* target, EDS* source, int32_t li, int32_t flags) {
    const RskKindInfo* k = rskedsGetDSInfo(li);
    KindTable* to = rskedsOpenDS(target, li, KT_CREATE | ((flags & 0x10) ? KT_KEY_INDEX : 0));
    KindTable* from = rskedsOpenDS(source, li, KT_READONLY);
    int32_t rc = to == nullptr || from == nullptr ? 1 : 0;
    while (rc == 0 && rskedsReadDS(from) == 0) {
        if (k->copy == rskedsDefCopy) {
            std::memcpy(to->row, from->row, static_cast<size_t>(k->rowLength));
            rc = rskedsDefAdd(to, nullptr);
        } else {
            rc = k->copy(to, from, flags & ~0x10);
        }
        if (rc != 0) rc = 1;
    }
    rskedsCloseDS(from);
    if (rskedsCloseDS(to) != 0) rc = 1;
    if (rc == 0 && k->child && hasFlagged(k, true)) {
        KindTable* t = rskedsOpenDS(target, li, KT_PARENT_INDEX);
        if (t == nullptr || rskedsCloseDS(t) != 0) rc = 1;
    }
    return rc;
}

/* Copy the parent's key columns, in order, into the child's parent-key columns. */
void parentKeysToChild(const KindTable* parent, KindTable* child) {
    int64_t pc = 0;
    for (int64_t i = 0; i < child->kind->columnCount; ++i) {
        const RskColumn& cc = child->kind->columns[i];
        if (!cc.parentKey) continue;
        while (pc < parent->kind->columnCount && !parent->kind->columns[pc].key) ++pc;
        if (pc >= parent->kind->columnCount) return;
        const RskColumn& p = parent->kind->columns[pc++];
        std::memcpy(child->row + cc.offset, parent->row + p.offset, static_cast<size_t>(p.length < cc.length ? p.length : cc.length));
    }
}

/* "libref.name" of an open store into out (64 bytes). */
void storeName(const char* libref, const char* name, int32_t len, char* out) {
    std::snprintf(out, 64, "%.*s.%.*s", librefLen(libref), libref, len, name);
}

}  // namespace

extern "C" {

int32_t rskedsSaveMethods(RiskSession* s) {
    if (s == nullptr) return 1;
    RiskSymTable* methods = rsp_get_rsksymtbl(s, RSK_TYPE_METHOD, 0);
    for (RiskDelta* d = methods != nullptr ? rsksymDeltasChain(methods) : nullptr; d != nullptr; d = d->next)
        if (d->object != nullptr && rsstrng(s, d->object) != 0) return 1;
    return 0;
}

int32_t rskedsFormatSaveCall(const RskKindInfo* k, const EDS* source, const EDS* target, int32_t doDelete, char* text) {
    const int32_t member = memberLen(k->tableName);
    if (!validLibref(source->libref) || !validLibref(target->libref) || !validName(k->tableName, member)) return -1;
    char keys[kKeyCap];
    int32_t used = 0;
    keys[0] = '\0';
    for (int64_t i = 0; i < k->columnCount; ++i) {
        const RskColumn& c = k->columns[i];
        if (!(k->child ? c.parentKey : c.key)) continue;
        if (!validName(c.name)) return -1;
        const int32_t n = std::snprintf(keys + used, static_cast<size_t>(kKeyCap - used), "%s'%s'", used > 0 ? ":" : "", c.name);
        if (n < 0 || used + n >= kKeyCap) return -1;
        used += n;
    }
    if (used == 0) return -1;
    char status[kStatusCap] = "";
    if (k->statusColumn >= 0) {
        const char* name = k->columns[k->statusColumn].name;
        if (!validName(name) || std::strlen(name) >= sizeof status) return -1;
        std::snprintf(status, sizeof status, "%s", name);
    }
    const int32_t n = std::snprintf(
        text, kTextCap,
        "%%%s(JQXEDS_DS_WORKING=%.*s.%.*s, JQXEDS_DS_PERM=%.*s.%.*s, JQXEDS_DS_KEYS=\"%s\", JQXEDS_UPDATE_DELETE_COL=%s, "
        "JQXEDS_DO_DELETE=%i);",
        k->child ? "jqx_eds_save_env_child" : "jqx_eds_save_env", librefLen(source->libref), source->libref, member,
        k->tableName, librefLen(target->libref), target->libref, member, k->tableName, keys, status, doDelete);
    return n > 0 && n < kTextCap ? n : -1;
}

int32_t rskedsSaveDeltas(RiskSession* s, EDS* work, EnvironmentRecord* target) {
    if (s == nullptr || work == nullptr) return 2;
    const double begin = now();
    debugNote(s, "Saving environment changes to working area.");
    int32_t rc = rskedsSaveEnvInherit(s);
    if (rc == 0) rc = rskedsSaveEnvOptions(s);
    if (rc == 0) rc = rskpthSaveEnvLibs(s, target);
    if (rc != 0) return rc;
    const double libsDone = now();
    for (int32_t li = 0; li < RSKEDS_COUNT; ++li) {
        const int32_t type = rskedsGetObjtype(li);
        if (type == -1) continue;
        RiskSymTable* table = rsp_get_rsksymtbl(s, type, 0);
        RiskDelta* chain = table != nullptr ? rsksymDeltasChain(table) : nullptr;
        bool any = false;
        for (RiskDelta* d = chain; d != nullptr && !any; d = d->next) any = d->object != nullptr;
        if (!any) continue;
        rc = saveKind(s, work, table, chain);
        if (rc != 0) return rc;
    }
    if (s->debug) {
        const double end = now();
        xpslog("Debug note:    %f seconds: Time to save Inherit/Options/Libs.", libsDone - begin);
        xpslog("Debug note:    %f seconds: Time to save other environment changes.", end - libsDone);
        xpslog("Debug note: %f seconds: Total time to save changes.", end - begin);
    }
    return rskedsUpdateProcessedTime(s, s->working);
}

int32_t rskedsSave(RiskSession* s, EDS* permanent, EDS* work) {
    if (s == nullptr || permanent == nullptr || work == nullptr) return 1;
    const double begin = now();
    debugNote(s, "Saving changes to permanent storage.");
    const int32_t failed = commitKinds(s, permanent, work, 1, 1, 1);
    if (failed < 0) return 1;
    if (s->debug) xpslog("Debug note: %f seconds: Total time to save.", now() - begin);
    return failed > 0 ? 4 : rskedsSaveMethods(s);
}

int32_t realSave(RiskSession* s, EDS* target, EDS* source, int32_t deleteRows, int32_t skipEnv) {
    if (s == nullptr || target == nullptr || source == nullptr) return 1;
    const double begin = now();
    debugNote(s, skipEnv ? "Saving original environment to permanent storage." : "Saving changes to permanent storage.");
    const int32_t failed = commitKinds(s, target, source, deleteRows, skipEnv ? 0 : 1, deleteRows || skipEnv);
    if (failed < 0) return 1;
    if (s->debug) xpslog("Debug note: %f seconds: Total time to save.", now() - begin);
    return failed > 0 ? 4 : rskedsSaveMethods(s);
}

int32_t rskedsSaveAs(RiskSession* s, EDS* target, EDS* base, EDS* work) {
    const int32_t rc = realSave(s, target, base, 0, 1);
    return rc != 0 ? rc : realSave(s, target, work, 1, 1);
}

int32_t rskedsCopy(EDS* target, EDS* source, int32_t flags) {
    if (target == nullptr) return 3;
    if (source == nullptr) return 4;
    if (sameLibrary(target, source)) return 1;
    RiskSession* s = target->session;
    if (target->processed == source->processed && target->changeCounter > source->changeCounter) {
        if (flags & 0x1) return 0;
        if (flags & 0x2) return 1;
    }
    removeTables(tableLib(target));
    const int32_t wasCopying = s->copyMode;
    s->copyMode = 1;
    int32_t failed = 0;
    for (int32_t li = 0; li < RSKEDS_COUNT; ++li) {
        const RskKindInfo* k = rskedsGetDSInfo(li);
        if (k == nullptr || k->copy == nullptr || k->columns == nullptr || !exists(source, k->tableName)) continue;
        if (copyKind(target, source, li, flags) != 0) {
            ++failed;
            if (li == 0) break;
        }
    }
    /* the result after a failure is the number of kinds that failed */
    int32_t rc = failed;
    if (failed > 0) {
        xpslog("%1z%d kinds of the environment could not be copied.", failed);
    } else {
        int32_t notes = 0;
        xoptbgt("NOTES", 5, &notes);
        if (notes) xoptbst("NOTES", 5, 0);
        rc = rskpthCopyYxuFile(tableLib(source), "JQX_METHOD", 10, tableLib(target), "JQX_METHOD", 10, "DATA    ", 1);
        if (notes) xoptbst("NOTES", 5, 1);
    }
    s->copyMode = wasCopying;
    return rc;
}

int32_t rskedsMerge(RiskSession* s, const char* targetLib, const char* targetName, int32_t targetLen,
                    const char* baseLib, const char* baseName, int32_t baseLen, const char* mergeLib,
                    const char* mergeName, int32_t mergeLen) {
    if (s == nullptr) return 1;
    EDS* target = rskedsOpen(s, targetLib, nullptr, targetName, targetLen, 1);
    if (target == nullptr) return 2;
    EDS* base = rskedsOpen(s, baseLib, nullptr, baseName, baseLen, 0);
    if (base == nullptr) {
        rskedsClose(target);
        return 2;
    }
    int32_t rc = rskedsCopy(target, base, 0x12);
    rskedsClose(base);
    if (rc != 0) {
        rskedsClose(target);
        return rc;
    }
    EDS* merge = rskedsOpen(s, mergeLib, nullptr, mergeName, mergeLen, 1);
    if (merge == nullptr) {
        rskedsClose(target);
        return 2;
    }
    s->copyMode = 1;
    int32_t rowFailures = 0;
    for (int32_t li = 1; li < RSKEDS_COUNT; ++li) {
        const RskKindInfo* k = rskedsGetDSInfo(li);
        if (k == nullptr || k->columns == nullptr || !exists(merge, k->tableName)) continue;
        KindTable* from = rskedsOpenDS(merge, li, KT_READONLY);
        KindTable* to = from != nullptr ? rskedsOpenDS(target, li, KT_KEY_INDEX | KT_WITH_CHILDREN) : nullptr;
        if (to == nullptr) {
            rskedsCloseDS(from);
            continue;
        }
        const size_t len = static_cast<size_t>(k->rowLength);
        while (rskedsReadDS(from) == 0) {
            std::memcpy(to->row, from->row, len);
            int32_t st = rskedsDeleteKeyDS(to);
            if (st != 0) {
                xpslog("Failure (%d) deleting a matching record.", st);
                ++rowFailures;
                continue;
            }
            for (KindTable* child : to->children) {
                if (child == nullptr) continue;
                parentKeysToChild(to, child);
                st = rskedsDeleteKeyDS(child);
                if (st != 0) {
                    xpslog("Failure (%d) deleting a matching CHILD record.", st);
                    ++rowFailures;
                }
            }
        }
        rskedsCloseDS(to);
        rskedsCloseDS(from);
        from = rskedsOpenDS(merge, li, KT_READONLY);
        to = from != nullptr ? rskedsOpenDS(target, li, 0) : nullptr;
        while (to != nullptr && rskedsReadDS(from) == 0) {
            std::memcpy(to->row, from->row, len);
            const int32_t st = rskedsDefAdd(to, nullptr);
            if (st != 0) {
                xpslog("Failure (%d) writing a record.", st);
                ++rowFailures;
            }
        }
        rskedsCloseDS(to);
        rskedsCloseDS(from);
    }
    s->copyMode = 0;
    CmpRecord* compiler = nullptr;
    rc = rssMethodCompiler(s, &compiler);
    if (rc != 0) {
        rskedsClose(target);
        rskedsClose(merge);
        return rc;
    }
    char from[64], to[64];
    storeName(merge->libref, merge->name, merge->nameLen, from);
    storeName(target->libref, target->name, target->nameLen, to);
    const int32_t imported = import_methods(compiler, nullptr, from, to, s->pool);
    rskedsClose(target);
    rskedsClose(merge);
    if (imported != 0) return 1;
    if (rowFailures > 0) {
        xpslog("%1z%d rows could not be merged.", rowFailures);
        return 4;
    }
    return 0;
}

/*
** A table that stays is reported and fails the delete with 4: a save over
** the environment would otherwise keep the stale kinds beside the new ones.
*/
int32_t rskedsDeleteEnv(RiskSession*, EDS* store) {
    if (store == nullptr) return 1;
    const int32_t stayed = removeTables(tableLib(store));
    if (stayed > 0) {
        xpslog("%1z%d tables of the environment could not be removed.", stayed);
        return 4;
    }
    return 0;
}

}  // extern "C"
