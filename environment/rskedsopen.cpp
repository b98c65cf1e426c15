/*
** Opening environments: the environment directory found (or made) in a
** library of one directory or of several quoted ones, the store handle
** filled from the environment row or a new row written, the existence
** test, the processed-time update and the changed-on-disk test, the
** stamp that begins a working copy, and the callbacks of the environment
** kind. Callers: the lifecycle, the loaders.
*/
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "zlibpath.h"

namespace {

/* Offsets of the environment row. */
constexpr int32_t kLabel = 0;
constexpr int32_t kProcessed = 40;
constexpr int32_t kProcessedBy = 48;
constexpr int32_t kCreated = 80;
constexpr int32_t kCreatedBy = 88;
constexpr int32_t kCounter = 120;
constexpr int32_t kVersionTxt = 128;
constexpr int32_t kStatus = 136;
constexpr int32_t kRowLen = 144;
constexpr int32_t kTable = 667;
constexpr int32_t kPathMax = 4096;

bool missingOrBelowOne(double v) { return !(v >= 1.0); }

/* The host macro variable SYSUSERID into out (at most cap characters); its length, 0 when unset. */
int32_t sysUserId(char* out, int32_t cap) {
    char* v = nullptr;
    int64_t len = 0;
    if (xjsymgc(xalanch(), "SYSUSERID", 9, &v, &len, 89, 0) != 0 || v == nullptr) return 0;
    int32_t n = len < cap ? static_cast<int32_t>(len) : cap;
    std::memcpy(out, v, static_cast<size_t>(n));
    xjsymfr(v);
    return n;
}

/* A libref that is not all blanks. */
bool stripped8(const char* libref) {
    for (int i = 0; i < 8; ++i)
        if (libref[i] != ' ' && libref[i] != '\0') return true;
    return false;
}

bool blankFirst(const uint8_t* row, int32_t off) { return row[off] == ' ' || row[off] == '\0'; }

/* The environment directory: dir joined with the lower-cased name. */
int32_t envDir(const char* dir, int32_t dirLen, const char* name, int32_t nameLen, char* out) {
    char lower[32];
    std::memcpy(lower, name, static_cast<size_t>(nameLen));
    for (int32_t i = 0; i < nameLen; ++i)
        if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = static_cast<char>(lower[i] + 32);
    return zlnknam(out, kPathMax, dir, dirLen, lower, nameLen);
}

/* Does the environment directory hold JQX_ENVIRONMENT or JQX_METHOD? */
bool holdsEnvironment(const char* dir, int32_t dirLen) {
    static const char* const kMembers[] = {"JQX_ENVIRONMENT", "JQX_METHOD"};
    for (const char* m : kMembers) {
        char path[kPathMax];
        int32_t n = 0;
        if (zxname(path, kPathMax, &n, m, static_cast<int32_t>(std::strlen(m)), "DATA    ", dir, dirLen) != 0) continue;
        if (zfexist(path, n) == 0) return true;
    }
    return false;
}

/* A quoted directory of a concatenation, from position *at; false at the end, *bad for a missing quote. */
bool nextQuoted(const char* path, int32_t len, int32_t* at, const char** dir, int32_t* dirLen, bool* bad) {
    *bad = false;
    int32_t i = *at;
    while (i < len && path[i] != '\'' && path[i] != '"') ++i;
    if (i >= len) return false;
    char q = path[i];
    int32_t e = i + 1;
    while (e < len && path[e] != q) ++e;
    if (e >= len) {
        *bad = true;
        return false;
    }
    *dir = path + i + 1;
    *dirLen = e - i - 1;
    *at = e + 1;
    return true;
}

/* Fill the handle's name from the caller's spelling. */
void fillName(EDS* e, const char* name, int32_t nameLen) {
    e->nameLen = nameLen;
    std::memset(e->nameBuf, ' ', 32);
    std::memcpy(e->nameBuf, name, static_cast<size_t>(nameLen));
    std::memcpy(e->upperBuf, e->nameBuf, 32);
    qovcmp_upcase(e->upperBuf, e->upperBuf, nameLen);
}

/*
** Steps 1 to 4 of writing the environment row: defaults for the counter,
** the version text and the times; the handle takes them; the label of the
** session's current environment; the user id into blank user columns.
*/
void prepareRow(KindTable* t) {
    uint8_t* row = t->row;
    if (missingOrBelowOne(rskRowNum(row, kCounter))) rskRowSetNum(row, kCounter, 1.0);
    if (blankFirst(row, kVersionTxt)) std::memcpy(row + kVersionTxt, rskedsGetVersionString(), 8);
    if (missingOrBelowOne(rskRowNum(row, kProcessed))) {
        double now = wzdttme();
        rskRowSetNum(row, kProcessed, now);
        rskRowSetNum(row, kCreated, now);
    }
    EDS* e = t->store;
    e->processed = rskRowNum(row, kProcessed);
    e->changeCounter = rskRowNum(row, kCounter);
    std::memcpy(e->versionText, row + kVersionTxt, 8);
    const EnvironmentRecord* cur = e->session->working;
    if (cur != nullptr) {
        std::memset(row + kLabel, ' ', 40);
        int32_t n = cur->labelLen < 40 ? cur->labelLen : 40;
        if (n > 0) std::memcpy(row + kLabel, cur->label, static_cast<size_t>(n));
    }
    if (blankFirst(row, kCreatedBy) || blankFirst(row, kProcessedBy)) {
        char user[32];
        int32_t n = sysUserId(user, 32);
        for (int32_t off : {kCreatedBy, kProcessedBy}) {
            if (n > 0 && blankFirst(row, off)) {
                std::memset(row + off, ' ', 32);
                std::memcpy(row + off, user, static_cast<size_t>(n));
            }
        }
    }
}

/* Read the environment row of an open handle into row (kind 0, read-only); 0, 3 or the read status. */
int32_t readEnvRow(EDS* e, uint8_t* row) {
    KindTable* t = rskedsOpenDS(e, 0, KT_READONLY);
    if (t == nullptr) return 3;
    int32_t rc = rskedsReadDS(t);
    if (rc == 0) std::memcpy(row, t->row, 144);
    rskedsCloseDS(t);
    return rc;
}

}  // namespace

extern "C" {

int32_t rskedsValidName(const char* name, int32_t len) {
    if (name == nullptr || len < 1 || len > 32) return 0;
    for (int32_t i = 0; i < len; ++i) {
        char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
    }
    return 1;
}

/*
** Open the environment name of library libref. A name that is not 1 to
** 32 letters, digits or '_' is refused before any path is built. With
** create the directory and the row are made when missing; null on failure.
*/
EDS* rskedsOpen(RiskSession* s, const char* libref, EnvironmentRecord* rec, const char* name, int32_t nameLen,
                int32_t create) {
    if (rec != nullptr) {
        name = rec->name;
        nameLen = rec->nameLen;
        if (libref == nullptr) libref = rec->libref;
    }
    if (s == nullptr || libref == nullptr || !rskedsValidName(name, nameLen)) return nullptr;
    EDS* e = rskedsCreateEDS(s, libref);
    if (e == nullptr) return nullptr;
    std::memset(e->libref, ' ', 8);
    const char* path = nullptr;
    int32_t pathLen = 0;
    bool taken = false;
    bool failed = false;
    char dir[kPathMax];
    if (zlib2ph(libref, &path, &pathLen) != 0 || pathLen <= 0) {
        failed = true;
    } else if (path[0] != '(') {
        if (zfexist(path, pathLen) != 0) {
            rskmlog(&s->msgContext, kTable, 4018, pathLen, path);
            failed = true;
        } else {
            int32_t dl = envDir(path, pathLen, name, nameLen, dir);
            if (zfexist(dir, dl) != 0 && create) {
                int32_t rc = zmkdir(dir, dl);
                if (rc != 0) {
                    xprrlog(static_cast<QovStatus>(rc));
                    rskedsClose(e);
                    return nullptr;
                }
            }
            if (zfexist(dir, dl) == 0) {
                char lib[8];
                std::memset(lib, ' ', 8);
                if (rskpthPath2Lib2(s, rec, nullptr, dir, dl, 0x302, lib) != 0) failed = true;
                else std::memcpy(e->libref, lib, 8);
            }
            taken = !failed;
        }
    } else {
        int32_t at = 1;
        const char* d = nullptr;
        int32_t dLen = 0;
        bool bad = false;
        while (!taken && nextQuoted(path, pathLen, &at, &d, &dLen, &bad)) {
            if (zfexist(d, dLen) != 0) {
                rskmlog(&s->msgContext, kTable, 4018, dLen, d);
                continue;
            }
            int32_t dl = envDir(d, dLen, name, nameLen, dir);
            if (zfexist(dir, dl) != 0) {
                if (!create) continue;
                int32_t rc = zmkdir(dir, dl);
                if (rc != 0) {
                    xprrlog(static_cast<QovStatus>(rc));
                    continue;
                }
            }
            char lib[8];
            std::memset(lib, ' ', 8);
            if (rskpthPath2Lib2(s, rec, nullptr, dir, dl, 0x302, lib) != 0) continue;
            std::memcpy(e->libref, lib, 8);
            taken = create || holdsEnvironment(dir, dl);
        }
        if (bad) rskmlog(&s->msgContext, kTable, 702, pathLen, path);
        failed = !taken;
    }
    if (failed && create) {
        rskedsClose(e);
        return nullptr;
    }
    fillName(e, name, nameLen);
    uint8_t row[144];
    if (stripped8(e->libref) && readEnvRow(e, row) == 0) {
        e->processed = rskRowNum(row, kProcessed);
        e->changeCounter = rskRowNum(row, kCounter);
        std::memcpy(e->versionText, row + kVersionTxt, 8);
        e->versionIndex = EnvironmentVersion(e->versionText);
        return e;
    }
    if (!stripped8(e->libref)) return e;
    KindTable* t = rskedsOpenDS(e, 0, 0);
    if (t == nullptr) return e;
    e->versionIndex = 5;
    double now = wzdttme();
    uint8_t* r = t->row;
    rskRowSetNum(r, kCreated, now);
    rskRowSetNum(r, kProcessed, now);
    e->processed = now;
    rskRowSetNum(r, kCounter, 1.0);
    e->changeCounter = 1.0;
    std::memcpy(r + kVersionTxt, rskedsGetVersionString(), 8);
    std::memcpy(e->versionText, rskedsGetVersionString(), 8);
    if (rec != nullptr && rec->labelLen > 0) {
        std::memset(r + kLabel, ' ', 40);
        std::memcpy(r + kLabel, rec->label, static_cast<size_t>(rec->labelLen < 40 ? rec->labelLen : 40));
    }
    char user[32];
    int32_t n = sysUserId(user, 32);
    if (n > 0) {
        std::memcpy(r + kCreatedBy, user, static_cast<size_t>(n));
        std::memcpy(r + kProcessedBy, user, static_cast<size_t>(n));
    }
    addFP_ENVIRONMENT(t, nullptr);
    rskedsCloseDS(t);
    return e;
}

/* 0 when the environment exists; 1 not found or not examinable; 15 missing directory of a single library. */
int32_t rskedsExists(RiskSession* s, const char* libref, char* librefOut, EnvironmentRecord* rec, const char* name,
                     int32_t nameLen, RskPathText* pathOut, int32_t firstOnly) {
    if (rec != nullptr) {
        name = rec->name;
        nameLen = rec->nameLen;
        if (libref == nullptr) libref = rec->libref;
    }
    if (s == nullptr || libref == nullptr || !rskedsValidName(name, nameLen)) return 1;
    const char* path = nullptr;
    int32_t pathLen = 0;
    if (zlib2ph(libref, &path, &pathLen) != 0 || pathLen <= 0) return 1;
    auto found = [&](const char* d, int32_t dLen) -> int32_t {
        char dir[kPathMax];
        int32_t dl = envDir(d, dLen, name, nameLen, dir);
        if (zfexist(dir, dl) != 0) return 15;
        if (librefOut != nullptr) {
            char lib[8];
            std::memset(lib, ' ', 8);
            if (rskpthPath2Lib2(s, rec, nullptr, dir, dl, 0x302, lib) != 0) return 1;
            std::memcpy(librefOut, lib, 8);
        }
        if (!holdsEnvironment(dir, dl)) return 1;
        if (pathOut != nullptr) {
            int32_t n = dLen < 1023 ? dLen : 1023;
            pathOut->text = pathOut->buf;
            pathOut->capacity = 1024;
            std::memcpy(pathOut->buf, d, static_cast<size_t>(n));
            pathOut->buf[n] = '\0';
            pathOut->length = n;
        }
        return 0;
    };
    if (path[0] != '(') {
        if (zfexist(path, pathLen) != 0) {
            rskmlog(&s->msgContext, kTable, 4018, pathLen, path);
            return 15;
        }
        return found(path, pathLen);
    }
    int32_t at = 1;
    const char* d = nullptr;
    int32_t dLen = 0;
    bool bad = false;
    while (nextQuoted(path, pathLen, &at, &d, &dLen, &bad)) {
        if (zfexist(d, dLen) != 0) {
            rskmlog(&s->msgContext, kTable, 4018, dLen, d);
        } else if (found(d, dLen) == 0) {
            return 0;
        }
        if (firstOnly) return 1;
    }
    if (bad) rskmlog(&s->msgContext, kTable, 702, pathLen, path);
    return 1;
}

/*
** Stamp the environment row with the current time, rewriting the row in
** place (a failed rewrite, or a close that cannot write the table, keeps
** the row as it was). 0, 2 without a handle, 3 when the table does not
** open, else the failing status.
*/
int32_t rskedsUpdateProcessedTime(RiskSession* s, EnvironmentRecord* rec) {
    if (rec == nullptr) return 0;
    if (rec->store == nullptr) {
        rec->store = rskedsOpen(s, rec->libref, rec, nullptr, 0, 1);
        if (rec->store == nullptr) return 2;
    }
    KindTable* t = rskedsOpenDS(rec->store, 0, 0);
    if (t == nullptr) return 3;
    int32_t rc = rskedsReadDS(t);
    if (rc == 0) {
        double now = wzdttme();
        rskRowSetNum(t->row, kProcessed, now);
        if (rskRowNum(t->row, kCounter) == 1.0) rskRowSetNum(t->row, kCreated, now);
        prepareRow(t);
        if (!s->copyMode) t->row[kStatus] = 'U';
        rc = cmpdsx_updateRecord(t->table);
    }
    /* the row is rewritten at the close: a close that cannot write it fails the update */
    int32_t closed = rskedsCloseDS(t);
    return rc != 0 ? rc : closed;
}

int32_t rskedsIsEnvChangedOnDisk(RiskSession*, EnvironmentRecord* rec) {
    if (rec == nullptr || rec->store == nullptr) return 2;
    uint8_t row[144];
    int32_t rc = readEnvRow(rec->store, row);
    if (rc != 0) return rc;
    return rskRowNum(row, kCounter) == rec->store->changeCounter ? 14 : 13;
}

int32_t addFP_ENVIRONMENT(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    prepareRow(t);
    return rskedsDefAdd(t, o);
}

int32_t copyFP_ENVIRONMENT(KindTable* target, KindTable* source, int32_t flags) {
    if (target == nullptr || source == nullptr) return 1;
    std::memcpy(target->row, source->row, 144);
    if (flags & 0x7) rskRowSetNum(target->row, kCounter, rskRowNum(target->row, kCounter) + 1.0);
    return addFP_ENVIRONMENT(target, nullptr);
}

int32_t rskedsBeginWorkingCopy(RiskSession* s, EnvironmentRecord* permanent, EnvironmentRecord* working,
                               int32_t updateHandles) {
    if (s == nullptr || permanent == nullptr || working == nullptr || permanent->store == nullptr ||
        working->store == nullptr)
        return 2;
    KindTable* pt = rskedsOpenDS(permanent->store, 0, KT_READONLY);
    if (pt == nullptr) return 2;
    KindTable* wt = rskedsOpenDS(working->store, 0, KT_READONLY);
    if (wt == nullptr) {
        rskedsCloseDS(pt);
        return 2;
    }
    double wCounter = 1.0;
    double wProcessed = 0.0;
    if (rskedsReadDS(wt) == 0) {
        wCounter = rskRowNum(wt->row, kCounter);
        wProcessed = rskRowNum(wt->row, kProcessed);
    }
    rskedsCloseDS(wt);
    int32_t rc = rskedsReadDS(pt);
    uint8_t prow[kRowLen];
    if (rc == 0) std::memcpy(prow, pt->row, kRowLen);
    rskedsCloseDS(pt);
    if (rc != 0) return rc;
    const double pCounter = rskRowNum(prow, kCounter);
    const double pProcessed = rskRowNum(prow, kProcessed);
    if (s->changeCheck && !(wCounter > pCounter) && pProcessed > wProcessed) return 7;
    if (wCounter == pCounter + 1.0) return 0;
    wt = rskedsOpenDS(working->store, 0, KT_CREATE | KT_KEY_INDEX);
    if (wt == nullptr) return 2;
    std::memcpy(wt->row, prow, kRowLen);
    rskRowSetNum(wt->row, kCounter, pCounter + 1.0);
    rskRowSetNum(wt->row, kProcessed, wzdttme());
    std::memcpy(wt->row + kVersionTxt, "6.2     ", 8);
    char user[32];
    const int32_t n = sysUserId(user, 32);
    if (n > 0) {
        std::memset(wt->row + kProcessedBy, ' ', 32);
        std::memcpy(wt->row + kProcessedBy, user, static_cast<size_t>(n));
    }
    rc = addFP_ENVIRONMENT(wt, nullptr);
    if (rc == 0 && updateHandles) {
        permanent->store->changeCounter = pCounter;
        permanent->store->processed = pProcessed;
    }
    const int32_t closed = rskedsCloseDS(wt);
    return rc != 0 ? rc : closed;
}

}  // extern "C"
