/*
** Saving the open environment: in place (rssenva) and under another
** environment (rssensa), the common commit (saveEnv: changed objects into
** the working copy, the working copy into the permanent tables, the method
** catalogue of a save-as), the write-access probe, and the backup of the
** tables taken before a save and put back when its commit fails.
** Callers: the host risk engine by exported name, the session program.
*/
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "zlibpath.h"
#include "zoutfil.h"

namespace {

constexpr int32_t kTable = 598;
constexpr const char kHidden[] = "<System-specific pathname>";
constexpr const char kBackupDir[] = "_backup_";

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameNoCase(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    return true;
}

int32_t libDirLen(const EnvironmentRecord* r) {
    int32_t n = static_cast<int32_t>(r->memberPath.length);
    if (n > 1 && r->memberPath.buf[n - 1] == '/') --n;
    return n;
}

void logPath(RiskSession* s, int32_t number, const EnvironmentRecord* r) {
    if (s->hidePaths) rskmlog(&s->msgContext, kTable, number, static_cast<int32_t>(r->nameLen), r->name,
                              static_cast<int32_t>(sizeof kHidden - 1), kHidden);
    else rskmlog(&s->msgContext, kTable, number, static_cast<int32_t>(r->nameLen), r->name, libDirLen(r), r->memberPath.buf);
}

/* The directory of r's tables: its library directory and its lower-case name. */
int32_t tableDir(const char* libDir, int32_t libLen, const EnvironmentRecord* r, char* out) {
    int32_t n = std::snprintf(out, ZPATH_MAX, "%.*s/", libLen, libDir);
    for (int32_t i = 0; i < r->nameLen && n < ZPATH_MAX - 1; ++i)
        out[n++] = lowerChar(r->name[i]);
    out[n] = '\0';
    return n;
}

/* A directory text without its trailing "/" (the root stays "/"); its length. */
int32_t trimmedDir(const RskPathText& p) {
    int32_t n = static_cast<int32_t>(p.length);
    while (n > 1 && p.buf[n - 1] == '/') --n;
    return n;
}

bool isDirectory(const char* p, int32_t n) { return n > 0 && zfexist(p, n) == 0 && zisdir(p, n) == 0; }

/* Close a host table with the option NOTES off for the close. */
void quietClose(XoTable* t) {
    int32_t notes = 0;
    xoptbgt("NOTES", 5, &notes);
    if (notes) xoptbst("NOTES", 5, 0);
    xoclose(t, 0);
    if (notes) xoptbst("NOTES", 5, 1);
}

/* The environment of r can be written: its library is writable and its environment table opens for update. */
bool writable(RiskSession* s, EnvironmentRecord* r) {
    XoLibInfo info{};
    std::memcpy(info.libref, r->libref, 8);
    bool ok = xhlinf2(&info) == XO_OK && (info.flags & (XO_LIB_NONEW | XO_LIB_READONLY)) == 0;
    if (ok && r->store != nullptr && rskedsExistsDS(r->store, 0)) {
        XoOpenBlock b{};
        std::memcpy(b.libref, r->store->libref, 8);
        b.memberLen = 15;
        std::memcpy(b.member, "JQX_ENVIRONMENT", 15);
        std::memcpy(b.memtype, "DATA    ", 8);
        b.mode = XO_MODE_UPDATE;
        b.limit = -1;
        b.one = 1;
        XoTable* t = nullptr;
        XoStatus st = xoopen(&t, &b);
        if (st != XO_OK && (static_cast<uint32_t>(st) & 0x7fbfc7f6u) == 0) {
            b.mode = XO_MODE_OUTPUT;
            st = xoopen(&t, &b);
        }
        ok = st == XO_OK && t != nullptr;
        if (t != nullptr) quietClose(t);
    }
    if (!ok) rskmlog(&s->msgContext, kTable, 3084, static_cast<int32_t>(r->nameLen), r->name);
    return ok;
}

/* p (n characters) without its trailing "/" into out (ZPATH_MAX bytes); its length, 0 when empty or too long. */
int32_t plainPath(const char* p, int32_t n, char* out) {
    while (p != nullptr && n > 1 && p[n - 1] == '/') --n;
    if (p == nullptr || n <= 0 || n >= ZPATH_MAX) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, p, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

/* Where one environment's files lie: its tables, its output directory ("" none), its library directory and name. */
struct EnvPlaces {
    const char* tables;          /* table directory, no trailing "/" */
    const char* out;             /* output directory, no trailing "/"; "" when none */
    const char* lib;             /* library directory */
    int32_t     libLen;
    const char* name;            /* environment name */
    int32_t     nameLen;
};

/*
** Remove path (a directory with what it holds, or a file) of the
** environment at where, only as the directory rules allow (below its
** library or its default output directory, no library root, no link).
** true when gone; a refusal or a failure writes 598/3077 with the path.
*/
bool removeOwned(RiskSession* s, char* path, int32_t n, const EnvPlaces& where) {
    const bool allowed = rssenvRemovable(path, n, where.lib, where.libLen, where.name, where.nameLen) != 0;
    if (allowed && (zisdir(path, n) == 0 ? zrmdir(path, n) : zfildel(path, n)) == 0) return true;
    if (s->hidePaths) rskmlog(&s->msgContext, kTable, 3077, static_cast<int32_t>(sizeof kHidden - 1), kHidden);
    else rskmlog(&s->msgContext, kTable, 3077, n, path);
    return false;
}

/*
** Put the environment at from into to. With move, from's output directory,
** when the directory rules let it go, is renamed to to's (an existing one
** removed first), else copied with its subdirectories and removed; *moved
** tells whether it went. The table files are copied unless they lie in
** the moved directory (the default output directory). Links are never
** followed. 0, or 1 (a moved directory may already be in to: *moved says).
*/
int32_t moveWholeEnv(RiskSession* s, const EnvPlaces& from, const EnvPlaces& to, bool move, bool* moved) {
    *moved = false;
    char fromOut[ZPATH_MAX], toOut[ZPATH_MAX];
    const int32_t fl = plainPath(from.out, static_cast<int32_t>(std::strlen(from.out)), fromOut);
    const int32_t tl = plainPath(to.out, static_cast<int32_t>(std::strlen(to.out)), toOut);
    const bool tablesInside = fl > 0 && std::strcmp(fromOut, from.tables) == 0;
    /* the tables' copy must not land in the moved directory, nor the directory inside itself */
    const bool apart = tablesInside || std::strcmp(toOut, to.tables) != 0;
    const bool nested = tl > fl && std::memcmp(toOut, fromOut, static_cast<size_t>(fl)) == 0 && toOut[fl] == '/';
    if (move && fl > 0 && tl > 0 && apart && !nested && isDirectory(fromOut, fl) &&
        rssenvRemovable(fromOut, fl, from.lib, from.libLen, from.name, from.nameLen) != 0) {
        if (zfexist(toOut, tl) == 0 && !removeOwned(s, toOut, tl, to)) return 1;
        QovsLogCallback log = nullptr;
        const bool quiet = xplogcb(rskeatlog, &log) == QOV_OK;
        const QovStatus renamed = xxrenam(fromOut, fl, toOut, tl);
        if (quiet) xplogcb(log, nullptr);
        if (renamed == QOV_OK) *moved = true;
        else if (rssen_copy_dir(s, fromOut, fl, toOut, tl, 2) == 0) {
            *moved = true;
            if (!removeOwned(s, fromOut, fl, from)) return 1;
        } else if (zfexist(toOut, tl) == 0) {
            removeOwned(s, toOut, tl, to);   /* a partial copy goes; the tables are copied below */
        }
        if (*moved && tablesInside) return 0;
    }
    const int32_t dl = static_cast<int32_t>(std::strlen(to.tables));
    if (zfexist(to.tables, dl) != 0 && zmkdirs(to.tables, dl, 0) != 0) return 1;
    return rssen_copy_dir(s, from.tables, static_cast<int32_t>(std::strlen(from.tables)), to.tables, dl, 1) != 0 ? 1 : 0;
}

/* The backup directory "_backup_" of r's library into out (ZPATH_MAX bytes); its length. */
int32_t backupRoot(const EnvironmentRecord* r, char* out) {
    return std::snprintf(out, ZPATH_MAX, "%.*s/%s", libDirLen(r), r->memberPath.buf, kBackupDir);
}

/* The places of r and of its backup under root, as b names them. */
EnvPlaces homePlaces(const EnvironmentRecord* r, const RssBackup& b) {
    return EnvPlaces{b.from, b.outFrom, r->memberPath.buf, libDirLen(r), r->name, r->nameLen};
}
EnvPlaces backupPlaces(const EnvironmentRecord* r, const RssBackup& b, const char* root, int32_t rootLen) {
    return EnvPlaces{b.dir, b.outDir, root, rootLen, r->name, r->nameLen};
}

/*
** Back r up into "_backup_" beside its tables: with outDir (a save-as, the
** output directory r's options row names) that directory is moved there
** as moveWholeEnv allows; the table files are copied unless they moved
** with it. false with 3220 or 3221 when no backup can be made; a move
** that fails halfway is put back first.
*/
bool takeBackup(RiskSession* s, EnvironmentRecord* r, const RskPathText* outDir, RssBackup* b) {
    const int32_t libLen = libDirLen(r);
    char root[ZPATH_MAX];
    const int32_t rl = backupRoot(r, root);
    if (zfexist(root, rl) == 0 && zisdir(root, rl) != 0 && zfildel(root, rl) != 0) {
        rskmlog(&s->msgContext, kTable, 3220, rl, root);
        return false;
    }
    tableDir(root, rl, r, b->dir);
    tableDir(r->memberPath.buf, libLen, r, b->from);
    b->outFrom[0] = b->outDir[0] = '\0';
    if (outDir != nullptr) {
        const int32_t ol = plainPath(outDir->buf, trimmedDir(*outDir), b->outFrom);
        int32_t last = ol;
        while (last > 0 && b->outFrom[last - 1] != '/') --last;
        const size_t ll = static_cast<size_t>(ol - last);
        if (ll > 0 && static_cast<size_t>(rl) + 1 + ll < sizeof b->outDir) {
            std::memcpy(b->outDir, root, static_cast<size_t>(rl));
            b->outDir[rl] = '/';
            std::memcpy(b->outDir + rl + 1, b->outFrom + last, ll);
            b->outDir[static_cast<size_t>(rl) + 1 + ll] = '\0';
        }
    }
    bool moved = false;
    if ((zfexist(root, rl) != 0 && zmkdir(root, rl) != 0) ||
        moveWholeEnv(s, homePlaces(r, *b), backupPlaces(r, *b, root, rl), outDir != nullptr, &moved) != 0) {
        bool back = false;
        if (moved) moveWholeEnv(s, backupPlaces(r, *b, root, rl), homePlaces(r, *b), true, &back);
        rskmlog(&s->msgContext, kTable, 3221, static_cast<int32_t>(r->nameLen), r->name);
        return false;
    }
    b->moved = moved;
    b->taken = true;
    return true;
}

/*
** After a failed commit: the partly written tables go (3048), and the
** backup comes back: a moved output directory in place of the one the
** commit wrote, the table files copied back.
*/
void restore(RiskSession* s, EnvironmentRecord* r, const RssBackup& b) {
    rskmlog(&s->msgContext, kTable, 3048, static_cast<int32_t>(r->nameLen), r->name);
    if (!b.taken) return;
    EDS* e = r->store != nullptr ? r->store : rskedsOpen(s, r->libref, r, nullptr, 0, 1);
    if (e != nullptr) rskedsDeleteEnv(s, e);
    char root[ZPATH_MAX];
    const int32_t rl = backupRoot(r, root);
    bool back = false;
    moveWholeEnv(s, backupPlaces(r, b, root, rl), homePlaces(r, b), b.moved != 0, &back);
    if (e != nullptr && e != r->store) rskedsClose(e);
}

int32_t librefLenOf(const char* libref) {
    int32_t n = 8;
    while (n > 0 && (libref[n - 1] == ' ' || libref[n - 1] == '\0')) --n;
    return n;
}

/* ENVIRONMENT_VERSION as the environment table of e holds it now; 0 when it holds no row. */
double storedCounter(EDS* e) {
    KindTable* t = e != nullptr ? rskedsOpenDS(e, 0, KT_READONLY) : nullptr;
    double v = 0.0;
    if (t != nullptr && rskedsReadDS(t) == 0) v = rskRowNum(t->row, 120);
    rskedsCloseDS(t);
    return v;
}

/* The registration the flags and the host ask for (bit 2 register, bit 4 never, else METASERVER). */
bool registrationWanted(const EnvironmentRecord* target, int32_t flags) {
    if (librefLenOf(target->libref) == 4 && sameNoCase(target->libref, "work", 4)) return false;
    if (flags & 2) return true;
    if (flags & 4) return false;
    int32_t on = 0;
    return xoptbgt("METASERVER", 10, &on) == QOV_OK && on != 0;
}

/*
** Save-as: the files of every portfolio the session holds in memory
** (not one of an inherited environment) copied from the portfolio
** directory under the source's output directory (else the other record's)
** into the one under the target's. 0, or 1 (598/3222 "portfolio files").
*/
int32_t copyPortfolios(RiskSession* s, EnvironmentRecord* target, EnvironmentRecord* source, EnvironmentRecord* other) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, RSK_TYPE_PORTFOLIO, 0);
    int32_t failed = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor)) {
        if (o == nullptr || o->origin == RSK_ORIGIN_OTHER || o->payload == nullptr) continue;
        const int32_t nl = static_cast<int32_t>(o->name.length);
        char from[ZPATH_MAX], to[ZPATH_MAX];
        int32_t fl = rssen_mk_port_path(s, from, source->outputDir.buf, trimmedDir(source->outputDir), o->name.text, nl);
        if (!isDirectory(from, fl) && other != nullptr)
            fl = rssen_mk_port_path(s, from, other->outputDir.buf, trimmedDir(other->outputDir), o->name.text, nl);
        if (!isDirectory(from, fl)) continue;   /* a portfolio without files */
        const int32_t tl = rssen_mk_port_path(s, to, target->outputDir.buf, trimmedDir(target->outputDir), o->name.text, nl);
        if (tl <= 0 || zmkdirs(to, tl, 0) != 0 || rssen_copy_dir(s, from, fl, to, tl, 1) != 0) {
            xpslog("%1zThe application cannot copy the portfolio \"%.*s\" to \"%.*s\".", fl, from, tl, to);
            xpslog("%1zThe application cannot save the portfolio \"%.*s\" when saving the environment.", nl, o->name.text);
            failed = 1;
        }
    }
    if (failed) rskmlog(&s->msgContext, kTable, 3222, "portfolio files", static_cast<int32_t>(target->nameLen), target->name);
    return failed;
}

/*
** Save-as: every output of the session (not one of an inherited
** environment) now belongs to the permanent environment and is read anew
** from it; the directory of each one in memory is copied with its
** subdirectories from the source's output directory (else the other
** record's) into the target's. 0, or 1 (598/3222 "output").
*/
int32_t copyOutputs(RiskSession* s, EnvironmentRecord* target, EnvironmentRecord* source, EnvironmentRecord* other) {
    constexpr int32_t kOutput = 41;
    RiskSymTable* t = rsp_get_rsksymtbl(s, kOutput, 0);
    int32_t failed = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor)) {
        if (o == nullptr || o->origin == RSK_ORIGIN_OTHER) continue;
        const bool inMemory = o->payload != nullptr;
        o->env = s->permanent;
        o->loadState = RSK_LOAD_HEADER;
        if (!inMemory || (static_cast<RiskOutput*>(o->payload)->typeFlags & (1 | 4)) != 0) continue;
        /* the output's directory is named as the user spelled the output */
        const int32_t nl = static_cast<int32_t>(o->usn.length);
        const char* name = o->usn.text;
        char from[ZPATH_MAX];
        int32_t fl = std::snprintf(from, sizeof from, "%.*s/%.*s", trimmedDir(source->outputDir), source->outputDir.buf, nl,
                                   name);
        if (!isDirectory(from, fl) && other != nullptr)
            fl = std::snprintf(from, sizeof from, "%.*s/%.*s", trimmedDir(other->outputDir), other->outputDir.buf, nl, name);
        if (!isDirectory(from, fl)) continue;
        const int32_t dl = trimmedDir(target->outputDir);
        char to[ZPATH_MAX];
        const int32_t tl = std::snprintf(to, sizeof to, "%.*s/%.*s", dl, target->outputDir.buf, nl, name);
        bool ok = true;
        if (!isDirectory(target->outputDir.buf, dl) && zmkdirs(target->outputDir.buf, dl, 0) != 0) {
            rskmlog(&s->msgContext, kTable, 3059, dl, target->outputDir.buf, static_cast<int32_t>(target->nameLen),
                    target->name);
            ok = false;
        }
        if (ok && zfexist(to, tl) == 0) {
            const bool gone = rssenvRemovable(to, tl, target->memberPath.buf, libDirLen(target), target->name,
                                              target->nameLen) != 0 &&
                              (zisdir(to, tl) == 0 ? zrmdir(to, tl) : zfildel(to, tl)) == 0;
            if (!gone) {
                rskmlog(&s->msgContext, kTable, 3043, tl, to);
                ok = false;
            }
        }
        if (ok) {
            rskmlog(&s->msgContext, kTable, 3039, nl, name);
            if (rssen_copy_dir(s, from, fl, to, tl, 2) != 0) {
                rskmlog(&s->msgContext, kTable, 3045, nl, name, dl, target->outputDir.buf);
                ok = false;
            }
        }
        if (!ok) {
            rskmlog(&s->msgContext, kTable, 3062, nl, name);
            failed = 1;
        }
    }
    if (failed) rskmlog(&s->msgContext, kTable, 3222, "output", static_cast<int32_t>(target->nameLen), target->name);
    return failed;
}

/*
** Save-as: back up the existing target with its output directory as its
** options row names it (the default one when it names none), moved aside.
*/
bool backupTarget(RiskSession* s, EnvironmentRecord* target, RssBackup* b) {
    char stored[1024];
    NameValue path{static_cast<int64_t>(sizeof stored), 0, stored};
    rskedsLoadEnvOptions(s, nullptr, target->libref, target->nameLen, target->name, nullptr, nullptr, &path, nullptr, 0,
                         0, 1);
    RskPathText out{};
    rssenvOutputDir(s, target->memberPath.buf, libDirLen(target), target->name, target->nameLen, &path, &out);
    return takeBackup(s, target, &out, b);
}

}  // namespace

extern "C" {

void rskeatlog(int32_t, const char*, int64_t) {}

int32_t rssenvBackup(RiskSession* s, EnvironmentRecord* r, RssBackup* b) {
    if (s == nullptr || r == nullptr || b == nullptr) return 1;
    return takeBackup(s, r, nullptr, b) ? 0 : 1;
}

void rssenvRestore(RiskSession* s, EnvironmentRecord* r, const RssBackup* b) {
    if (s != nullptr && r != nullptr && b != nullptr) restore(s, r, *b);
}

double rssenvStoredCounter(EDS* e) { return storedCounter(e); }

int32_t rssen_mk_port_path(RiskSession*, char* out, const char* lib, int32_t libLen, const char* name, int32_t nameLen) {
    char dir[ZPATH_MAX];
    const int32_t dl = std::snprintf(dir, sizeof dir, "%.*s/_JQX_PORTS", libLen, lib);
    char lower[33];
    const int32_t n = nameLen < 32 ? nameLen : 32;
    for (int32_t i = 0; i < n; ++i) lower[i] = lowerChar(name[i]);
    const int32_t len = zlnknam(out, ZPATH_MAX, dir, dl, lower, n);
    return len > 0 ? len : 0;
}

int32_t saveEnv(RiskSession* s, EnvironmentRecord* target, EnvironmentRecord* source, EnvironmentRecord* other,
                int32_t flags) {
    if (s == nullptr || target == nullptr || source == nullptr) return 1;
    const bool saveAs = (flags & 1) != 0;
    const char* libPath = nullptr;
    int32_t libPathLen = 0;
    if (zlib2ph(target->libref, &libPath, &libPathLen) == 0 && libPathLen > 0) rskpthd(s, libPath, libPathLen, 1, target->libref);
    if (source->store == nullptr) source->store = rskedsOpen(s, source->libref, source, nullptr, 0, 1);
    if (source->store == nullptr || rskedsSaveDeltas(s, source->store, saveAs ? other : nullptr) != 0) {
        xpslog("%1zFailed saving the environment changes.");
        return 1;
    }
    int32_t rc = 0;
    if (!s->mergeMode) {
        EnvironmentRecord* from = source;
        EnvironmentRecord* third = nullptr;
        if (saveAs && other != nullptr && other != source) {
            from = other;
            third = source;
        }
        EDS* opened[3] = {nullptr, nullptr, nullptr};
        auto need = [&](EnvironmentRecord* r, int32_t create, int32_t slot) {
            if (r == nullptr || r->store != nullptr) return true;
            r->store = opened[slot] = rskedsOpen(s, r->libref, r, nullptr, 0, create);
            return r->store != nullptr;
        };
        if (!need(from, 0, 0) || !need(third, 0, 1) || !need(target, 1, 2)) rc = 1;
        else if (third != nullptr) rc = rskedsSaveAs(s, target->store, from->store, third->store);
        else rc = rskedsSave(s, target->store, from->store);
        for (int32_t i = 0; i < 3; ++i) {
            if (opened[i] == nullptr) continue;
            for (EnvironmentRecord* r : {from, third, target})
                if (r != nullptr && r->store == opened[i]) r->store = nullptr;
            rskedsClose(opened[i]);
        }
        if (rc != 0) {
            rskmlog(&s->msgContext, kTable, 3222, "data sets", static_cast<int32_t>(target->nameLen), target->name);
            return 1;
        }
    }
    if (saveAs && copyPortfolios(s, target, source, other) != 0) return 1;
    if (saveAs && other != nullptr && other->store != nullptr && target->store != nullptr) {
        int32_t notes = 0;
        xoptbgt("NOTES", 5, &notes);
        if (notes) xoptbst("NOTES", 5, 0);
        rc = rskpthCopyYxuFile(other->store->libref, "JQX_METHOD", 10, target->store->libref, "JQX_METHOD", 10,
                               "DATA    ", 1);
        if (notes) xoptbst("NOTES", 5, 1);
        /* the copied catalogue replaced the one the merge wrote the changed methods into: they go over it again */
        if (rc != 0 || rskedsSaveMethods(s) != 0) return 1;
    }
    if (saveAs && copyOutputs(s, target, source, other) != 0) return 1;
    /* a registration that fails leaves the saved environment as it is; its messages say why */
    /* the committed counter below 2: the environment's first save, which registers it */
    if (registrationWanted(target, flags)) {
        EDS* t = target->store != nullptr ? target->store : rskedsOpen(s, target->libref, target, nullptr, 0, 0);
        const double counter = storedCounter(t);
        if (t != nullptr && t != target->store) rskedsClose(t);
        if (counter < 2.0) saveEnvOMR(s, target);
    }
    return 0;
}

int32_t rssenva(RiskSession* s, int32_t flags) {
    if (s == nullptr) return 1;
    EnvironmentRecord* perm = s->permanent;
    EnvironmentRecord* work = s->working;
    if (perm == nullptr || work == nullptr) {
        rskmlog(&s->msgContext, kTable, 505);
        return 0;
    }
    if (!s->changed) {
        if (s->audit) rskadtp(s, kTable, 3903, s->auditUserLen, s->auditUser);
        return 0;
    }
    if (perm->store == nullptr) perm->store = rskedsOpen(s, perm->libref, perm, nullptr, 0, 0);
    if (rskedsIsEnvChangedOnDisk(s, perm) == 13) {
        rskmlog(&s->msgContext, 667, 4051);
        return 1;
    }
    logPath(s, 3047, perm);
    if (!writable(s, perm)) return 1;
    RssBackup backup{};
    if (s->backupBeforeSave && perm->store != nullptr && rskedsExistsDS(perm->store, 98) &&
        !takeBackup(s, perm, nullptr, &backup))
        return 1;
    if (saveEnv(s, perm, work, nullptr, flags) != 0) {
        restore(s, perm, backup);
        return 1;
    }
    if (!s->mergeMode && rskedsBeginWorkingCopy(s, perm, work, 1) != 0) return 1;
    s->changed = 0;
    if (s->audit) rskadtp(s, kTable, 3903, s->auditUserLen, s->auditUser);
    return 0;
}

int32_t rssensa(RiskSession* s, const NameValue* ref, const NameValue* outPath, int32_t flags) {
    if (s == nullptr || s->working == nullptr) return 1;
    EnvironmentRecord* work = s->working;
    const int32_t rl = ref != nullptr && ref->text != nullptr ? static_cast<int32_t>(ref->length) : 0;
    char libref[9] = "        ";
    NameRecord member{};
    char path[ZOUTFIL_PATH_MAX];
    int32_t libLen = 0;
    if (rssenvWriteRef(s, ref, libref, &member, path, &libLen) != 0) return 1;
    if (EnvironmentRecord* open = rssenvs(s, libref, member.text, member.length)) {
        if (open == s->permanent) return rssenva(s, flags);
        bool inherited = false;
        for (auto* n = static_cast<InheritNode*>(s->inheritHead); n != nullptr && !inherited; n = n->next) inherited = n->env == open;
        for (auto* q = static_cast<EnvNameNode*>(s->inheritRequests); q != nullptr && !inherited; q = q->next)
            inherited = q->length == rl && sameNoCase(q->text, ref->text, rl);
        if (inherited) {
            rskmlog(&s->msgContext, kTable, 3035, rl, ref->text);
            return 1;
        }
        if (open->store != nullptr) rskedsClose(open->store);
        open->store = nullptr;
        rssenvf(s, open);
    }
    const bool defaultOut = outPath != nullptr && outPath->length == 17 && std::memcmp(outPath->text, "_default_outpath_", 17) == 0;
    NameValue label{256, work->labelLen, work->label};
    EnvironmentRecord* target = nullptr;
    if (rssenvi2(s, &target, path, libLen, libref, member.text, member.length, &label, defaultOut ? nullptr : outPath, 0, 1,
                 work->exists, 1, nullptr) != 0)
        return 1;
    if (!target->outputGiven) target->outputGiven = work->outputGiven;
    EnvironmentRecord* previous = s->permanent;
    s->permanent = target;
    const bool exists = rskedsExists(s, target->libref, nullptr, nullptr, target->name, target->nameLen, nullptr, 0) == 0;
    target->store = exists ? rskedsOpen(s, target->libref, target, nullptr, 0, 0) : nullptr;
    RssBackup backup{};
    if (!writable(s, target) || (s->backupBeforeSave && target->store != nullptr && !backupTarget(s, target, &backup))) {
        s->permanent = previous;
        return 1;
    }
    logPath(s, 3047, target);
    if (target->store != nullptr) {
        if (rskedsExistsDS(target->store, 98)) logPath(s, 3052, target);
        if (rskedsDeleteEnv(s, target->store) != 0) {
            logPath(s, 3078, target);
            restore(s, target, backup);
            s->permanent = previous;
            return 1;
        }
        rskedsClose(target->store);
    }
    target->store = rskedsOpen(s, target->libref, target, nullptr, 0, 1);
    if (work->store == nullptr) work->store = rskedsOpen(s, work->libref, work, nullptr, 0, 1);
    if (target->store == nullptr || work->store == nullptr || saveEnv(s, target, work, previous, flags | 1) != 0) {
        restore(s, target, backup);
        s->permanent = previous;
        return 1;
    }
    const int32_t stamp = rskedsBeginWorkingCopy(s, target, work, 1);
    s->changed = 0;
    s->permanent = previous;
    EDS* kept = target->store;
    rssenvx(s);
    target->store = kept;
    s->permanent = target;
    if (stamp == 0 && s->audit) rskadtp(s, kTable, 3902, s->auditUserLen, s->auditUser, rl, ref->text);
    return stamp;
}

}  // extern "C"
