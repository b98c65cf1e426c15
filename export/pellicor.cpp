/*
** The export procedure: mcn_main and the image records the host reads, and
** the entry pellicor, which reads the VEOEXPORT, USERSTAT and UKXEXPORT
** statements, opens the environment in a risk session, writes the data,
** project, override and Monte Carlo stores (or hands the project to the
** analytics-server export) and ends through xexit. Called by the host's
** procedure supervisor.
*/
#include "pellicor.h"

#include <cctype>
#include <cstring>

#include "expitem.h"
#include "jnltolog.h"
#include "qov/rskpds.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovimage.h"
#include "qovtwvutil.h"
#include "rskeds.h"
#include "rssenv.h"
#include "versionlabels.h"
#include "veoexportg.h"
#include "zlibpath.h"

extern "C" QOV_EXPORT void pellicor();

namespace {

QovProcDesc pcn_PELLICOR;
const QovProcDesc* const mcn_pcns[] = {&pcn_PELLICOR, nullptr};
QovImageInfo vi_mcn;

constexpr int32_t kServerVersion = 502;
constexpr char kGenericMask[] = "<System-specific pathname>";
constexpr char kAllProjects[] = "_ALL_";
constexpr char kDataFile[] = "_tavrel_data.qoveitem";
constexpr char kProjectFile[] = "_tavrel_proj.qoveitem";
constexpr char kMonteFile[] = "_tavrel_monte.qoveitem";
constexpr char kOverrideFile[] = "_tavrel_proj_ovr.qoveitem";
constexpr int32_t kVariableType = 12;   /* object type of variables */

/* Slots and flags of the statements (veoexportg.g). */
enum : int32_t { kEnv = 0, kProject = 1, kLocation = 2, kDump = 3, kFormat = 4, kSeeds = 5, kMacros = 7,
                 kTrace = 8, kModels = 9 };
enum : int32_t { kOnlyProject = 0, kOnlyData = 1, kOnlyMonte = 2, kOnlyNone = 3, kOnlyOverride = 4 };
enum : int32_t { kUsName = 0, kUsFunc = 1, kUsDist = 2, kUsLabel = 3 };
enum : int32_t { kUxEnvTable = 0, kUxMethodTable = 1, kUxName = 2, kUxLabel = 3, kUxJson = 4, kUxPort = 5,
                 kUxDisplay = 6, kUxNode = 7, kUxAntithetic = 8 };

/* A store path (1024-byte field) and the text shown for it. */
struct StorePath {
    char    path[EXP_PATH_MAX + 1];
    int32_t len;
};

/* What the run holds besides the context, released by the end sequence. */
struct ExportRun {
    ExportContext ctx;
    int32_t  active;             /* a run is under way */
    int32_t  generic;            /* host option GENERIC */
    int32_t  stepStatus;         /* status of the latest library lookup, check or writer */
    QOVChar* convertedPath;      /* path buffer of the session's allocator */
    int32_t  convertedCap;
    /* the selection */
    bool     project, data, monte, override, macros, none;
};

ExportRun gRun;

/* ---------------------------------------------------------------- slots */

/* Text of a name or text slot, or null (length 0). */
const char* slotText(const QovpStmtNode* n, int32_t k, int32_t* len) {
    const QovpSlot* s = qovp_node_slot(n, k);
    *len = 0;
    if (s == nullptr || s->mark == 0 || (s->kind != QOVP_SLOT_NAME && s->kind != QOVP_SLOT_TEXT)) return nullptr;
    *len = static_cast<int32_t>(s->v.length);
    return static_cast<const char*>(s->ptr);
}

/* The number of a slot; false when unset. */
bool slotNumber(const QovpStmtNode* n, int32_t k, double* v) {
    const QovpSlot* s = qovp_node_slot(n, k);
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_NUMBER) return false;
    *v = s->v.number;
    return true;
}

/* The library name of a slot (8 blank-padded characters), or null. */
const char* slotLibname(const QovpStmtNode* n, int32_t k) {
    const QovpSlot* s = qovp_node_slot(n, k);
    return s != nullptr && s->mark == 2 ? s->v.libname : nullptr;
}

const QovpTableRef* slotTable(const QovpStmtNode* n, int32_t k) {
    const QovpSlot* s = qovp_node_slot(n, k);
    return s != nullptr && s->mark == 4 ? static_cast<const QovpTableRef*>(s->v.ref) : nullptr;
}

/* A NUL-terminated copy of n bytes from the pool, or null. */
char* poolCopy(QOVPool* pool, const char* text, int64_t n) {
    auto* p = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (p != nullptr && n > 0) std::memcpy(p, text, static_cast<size_t>(n));
    return p;
}

/* ---------------------------------------------------------------- paths */

/* The text messages show for a path: the mask under GENERIC, else the path. */
const char* shown(const StorePath& p, int32_t* len) {
    if (gRun.generic != 0) {
        *len = static_cast<int32_t>(sizeof kGenericMask - 1);
        return kGenericMask;
    }
    *len = p.len;
    return p.path;
}

/* One store message with (project, display). */
void storeMessage(int32_t number, const char* project, const StorePath& p) {
    int32_t n = 0;
    const char* t = shown(p, &n);
    xpmlog(EXP_MSG_GROUP, number, "%s %.*s", project, n, t);
}

/* One store message with (display) only. */
void displayMessage(int32_t number, const StorePath& p) {
    int32_t n = 0;
    const char* t = shown(p, &n);
    xpmlog(EXP_MSG_GROUP, number, "%.*s", n, t);
}

/*
** The path of file in the item-store directory: directory "/" file, or the
** bare file name without one. false when it exceeds 1024 bytes (976/150).
*/
bool joinPath(const char* dir, int32_t dirLen, const char* file, StorePath* out) {
    const int32_t fileLen = static_cast<int32_t>(std::strlen(file));
    const int64_t need = dirLen > 0 ? static_cast<int64_t>(dirLen) + 1 + fileLen : fileLen;
    if (need > EXP_PATH_MAX) {
        xpmlog(EXP_MSG_GROUP, EXP_M_PATH, "%.*s/%s", dirLen, dir, file);
        return false;
    }
    int32_t at = 0;
    if (dirLen > 0) {
        std::memcpy(out->path, dir, static_cast<size_t>(dirLen));
        out->path[dirLen] = '/';
        at = dirLen + 1;
    }
    std::memcpy(out->path + at, file, static_cast<size_t>(fileLen));
    out->len = at + fileLen;
    out->path[out->len] = '\0';
    return true;
}

/*
** The store directory of the ITEMSTORELOCATION= library into dir: true
** with its first directory, or with dirLen 0 (bare file names) when there is
** no library (102 naming file) or its information is not available (103).
*/
void storeDirectory(const char* libref, const char* file, char* dir, int32_t* dirLen) {
    *dirLen = 0;
    if (libref == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NOLOCATION, "%s", file);
        return;
    }
    XoLibInfo info{};
    std::memcpy(info.libref, libref, 8);
    int32_t generic = gRun.generic;
    xoptbst("GENERIC", -1, 0);
    const XoStatus st = zpthlinfo(&info);
    xoptbst("GENERIC", -1, generic);
    if (st != XO_OK || info.path == nullptr || info.pathLen <= 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NOLIBINFO, nullptr);
        gRun.stepStatus = st != XO_OK ? static_cast<int32_t>(st) : 1;
        return;
    }
    gRun.stepStatus = 0;
    NameValue in{info.pathLen, info.pathLen, const_cast<char*>(info.path)};
    NameValue out{EXP_PATH_MAX, 0, dir};
    if (gRun.ctx.session != nullptr && rskpthSinglePathFromPath(gRun.ctx.session, &in, &out) == 0 && out.length > 0) {
        *dirLen = static_cast<int32_t>(out.length);
        return;
    }
    const int32_t n = info.pathLen < EXP_PATH_MAX ? info.pathLen : EXP_PATH_MAX;
    std::memcpy(dir, info.path, static_cast<size_t>(n));
    *dirLen = n;
}

/* The path of file under the location: false after 976/150. */
bool storePath(const char* libref, const char* file, StorePath* out) {
    char dir[EXP_PATH_MAX + 1];
    int32_t dirLen = 0;
    storeDirectory(libref, file, dir, &dirLen);
    return joinPath(dir, dirLen, file, out);
}

/*
** The path as a wide kernel text through the session encoding's
** transcoder, in the run's converted-path buffer (session allocator):
** its length in characters, or 0 (976/150 written).
*/
int32_t convertPath(const StorePath& p) {
    ExportRun& r = gRun;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVTranscoder* t = ls != nullptr ? ls->toKernelCreate(ls, r.ctx.encoding, 0, 0) : nullptr;
    int32_t n = 0;
    if (t != nullptr && r.ctx.session != nullptr) {
        n = qovtwvToQOVChar(t, r.ctx.session->pool, p.path, p.len, &r.convertedPath, &r.convertedCap);
    }
    if (t != nullptr) t->destroy(t);
    if (n <= 0 || r.convertedPath == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_PATH, "%.*s", p.len, p.path);
        return 0;
    }
    return n;
}

/*
** The path through the session's transcoder into out (zero-filled first,
** 1024 characters): its length, 0 with the message when it does not
** convert or does not fit.
*/
int32_t widenPath(const StorePath& p, QOVChar* out) {
    std::memset(out, 0, sizeof(QOVChar) * EXP_PATH_MAX);
    const int32_t n = convertPath(p);
    if (n <= 0) return 0;
    if (n > EXP_PATH_MAX) {
        xpmlog(EXP_MSG_GROUP, EXP_M_PATH, "%.*s", p.len, p.path);
        return 0;
    }
    std::memcpy(out, gRun.convertedPath, sizeof(QOVChar) * static_cast<size_t>(n));
    return n;
}

/* A new store at the wide path (mode 14): the root, or null with *status (non-zero). */
QoveitemStore* createStore(const QOVChar* path, int32_t len, int32_t* status) {
    QoveitemExt* x = gRun.ctx.items;
    *status = 0;
    QoveitemStore* s = x->openStore(x, nullptr, path, len, QOVEITEM_CREATE, status);
    if (s != nullptr && *status != 0) {
        x->discardStore(x, s);
        s = nullptr;
    }
    if (s == nullptr && *status == 0) *status = -1;
    return s;
}

/* Finish a written store: its file replaces any earlier one. */
void closeStore(QoveitemStore** slot) {
    if (*slot == nullptr) return;
    gRun.ctx.items->closeStore(gRun.ctx.items, *slot);
    *slot = nullptr;
}

/* ---------------------------------------------------------------- end */

/*
** The end sequence of every path of the run: the journal to the host log,
** the risk session ended, the writer's object finished, any store still
** open given up (its writer failed; an earlier file stays as it was), the
** item-store extension destroyed and the pool destroyed. Registered with
** xytexit, so xexit runs it before the step ends.
*/
void endOfExport() {
    ExportRun& r = gRun;
    if (r.active == 0) return;
    r.active = 0;
    ExportContext& c = r.ctx;
    if (c.journal != nullptr) {
        jnltolog(xytcur(), c.journal, 1);
        c.journal->destroy(c.journal);
        c.journal = nullptr;
    }
    if (c.items != nullptr) {
        if (c.projectStore != nullptr) c.items->discardStore(c.items, c.projectStore);
        if (c.dataStore != nullptr) c.items->discardStore(c.items, c.dataStore);
        c.projectStore = c.dataStore = nullptr;
    }
    if (c.objectSlot != nullptr && c.extSlot != nullptr) c.extSlot->release(c.extSlot);
    c.objectSlot = nullptr;
    c.extSlot = nullptr;
    if (c.session != nullptr) {
        if (r.convertedPath != nullptr) c.session->pool->free(c.session->pool, r.convertedPath);
        rssenvx(c.session);
        rsk_session_destroy(c.session);
        c.session = nullptr;
    }
    r.convertedPath = nullptr;
    if (c.items != nullptr) {
        c.items->unload(c.items);
        c.items = nullptr;
    }
    if (c.pool != nullptr) {
        c.pool->destroy(c.pool);
        c.pool = nullptr;
    }
}

/* ---------------------------------------------------------------- statements */

/* The USERSTAT statements, in order, duplicates dropped (243). */
void readUserStats(ExportContext& c) {
    for (const QovpStmtNode* n = c.statements; n != nullptr; n = n->next) {
        if (std::strcmp(n->keyword, "USERSTAT") != 0) continue;
        UserStatDef* d = nullptr;
        if (parseOneUserStatStmt(c.pool, n, &d) != 0) continue;
        bool dup = false;
        for (const UserStatDef* e = c.statsHead; e != nullptr && !dup; e = e->next) {
            dup = e->nameLen == d->nameLen && wzbcup(e->name, d->name, d->nameLen) == 0;
        }
        if (dup) {
            xpmlog(EXP_MSG_GROUP, EXP_M_STATDUP, "%.*s", static_cast<int32_t>(d->nameLen), d->name);
            continue;
        }
        if (c.statsTail != nullptr) c.statsTail->next = d;
        else c.statsHead = d;
        c.statsTail = d;
    }
}

/*
** The library and member of a UKXEXPORT table: both copied into the pool.
** The library is the reference's libref (WORK for a one-level name); a
** table named by a quoted path has none: false.
*/
bool tableNames(QOVPool* pool, const QovpTableRef* t, char** lib, char** member) {
    if (t->nameKind == 4 || t->path != nullptr) return false;
    const char* l = t->libref[0] != '\0' ? t->libref : "WORK";
    *lib = poolCopy(pool, l, static_cast<int64_t>(std::strlen(l)));
    *member = poolCopy(pool, t->member, static_cast<int64_t>(std::strlen(t->member)));
    return *lib != nullptr && *member != nullptr;
}

/*
** The analytics server's name of a statement table's library as the host
** gives it for the library's tables now (a pool text), or null when the
** library names none.
*/
char* serverLibOf(QOVPool* pool, const char* libref) {
    char ref[8];
    std::memset(ref, ' ', sizeof ref);
    std::memcpy(ref, libref, strnlen(libref, sizeof ref));
    char item[2 + XO_SERVERLIB_MAX];
    if (xhlsrv2(ref, item) != XO_OK) return nullptr;
    int16_t n = 0;
    std::memcpy(&n, item, 2);
    if (n <= 0 || n > XO_SERVERLIB_MAX) return nullptr;
    return poolCopy(pool, item + 2, n);
}

/* The UKXEXPORT statements: the first is read, the second gives 260. false after an error. */
bool readServerStatements(ExportContext& c) {
    int32_t seen = 0;
    for (const QovpStmtNode* n = c.statements; n != nullptr; n = n->next) {
        if (std::strcmp(n->keyword, "UKXEXPORT") != 0) continue;
        if (++seen == 2) xpmlog(EXP_MSG_GROUP, EXP_M_SRVSECOND, nullptr);
        if (seen > 1) continue;
        c.serverMode = 1;
        ExportServerOptions& o = c.server;
        o.envTable = slotTable(n, kUxEnvTable);
        if (o.envTable == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_NOENVTABLE, nullptr);
            return false;
        }
        /* both libraries go by their server names from here on (the table opens by its libref) */
        char* libref = nullptr;
        if (!tableNames(c.pool, o.envTable, &libref, &o.envMember) ||
            (o.envLib = serverLibOf(c.pool, libref)) == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_ENVTABLELIB, nullptr);
            return false;
        }
        o.methodTable = slotTable(n, kUxMethodTable);
        if (o.methodTable == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_NOMETHODTABLE, nullptr);
        } else if (!tableNames(c.pool, o.methodTable, &libref, &o.methodMember) ||
                   (o.methodLib = serverLibOf(c.pool, libref)) == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_METHODTABLELIB, nullptr);
            return false;
        } else {
            /* the server writes the method table itself: closing it here uploads nothing */
            xotreq(libref, o.methodMember, XO_REQ_NOUPLOAD);
            for (char* p = o.methodMember; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
        o.envName = slotText(n, kUxName, &o.envNameLen);
        o.label = slotText(n, kUxLabel, &o.labelLen);
        double v = 0;
        o.debugJson = slotNumber(n, kUxJson, &v) && v == 1 ? 1 : 0;
        o.portSources = slotText(n, kUxPort, &o.portSourcesLen);
        int32_t len = 0;
        o.debugDisplay = slotText(n, kUxDisplay, &len);
        o.debugNode = slotText(n, kUxNode, &len);
        o.antithetic = slotNumber(n, kUxAntithetic, &v) ? 1 : 0;
    }
    return true;
}

/* The MODEL= names as one text of names each ended by a NUL, from the pool; its length in bytes. */
const char* modelText(ExportContext& c, const QovpStmtNode* n, int32_t* len) {
    const QovpSlot* s = qovp_node_slot(n, kModels);
    *len = 0;
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_TEXTLIST || s->v.count <= 0) return nullptr;
    const char* p = static_cast<const char*>(s->ptr);
    int64_t bytes = 0;
    for (int32_t i = 0; i < s->v.count; ++i) bytes += static_cast<int64_t>(std::strlen(p + bytes)) + 1;
    *len = static_cast<int32_t>(bytes);
    return poolCopy(c.pool, p, bytes);
}

/* ---------------------------------------------------------------- steps */

/* The version group of the data store; failures are reported only. */
void writeDataVersion(ExportContext& c) {
    int32_t st = 0;
    QoveitemStore* g = expGroupOpen(c.items, c.dataStore, L"VERSION_STORE", &st);
    if (g == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "VERSION_STORE %d", st);
        return;
    }
    ExpLeaf leaf;
    st = expLeafOpen(c.items, g, L"VERSION_INFO", -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "VERSION_INFO %d", st);
    } else {
        expLeafI32(&leaf, EXP_STORE_VERSION);
        expLeafClose(&leaf);
    }
    c.items->closeStore(c.items, g);
}

/* The data store (step 12): the run's code. */
int32_t exportDataStore(ExportContext& c, const StorePath& path, const char* project, int32_t projectLen,
                        const char* projectShown) {
    const int32_t wlen = convertPath(path);
    if (wlen <= 0) return EXP_RC_FAILED;
    int32_t st = 0;
    c.dataStore = createStore(gRun.convertedPath, wlen, &st);
    if (c.dataStore == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_DATANOTMADE, "%d", st);
        return EXP_RC_FAILED;
    }
    writeDataVersion(c);
    if (gRun.macros && (gRun.stepStatus = exportMacroData(&c)) != 0) return EXP_RC_FAILED;
    if (gRun.data) {
        struct Writer {
            int32_t (*fn)(ExportContext*, const char*, int32_t);
            int32_t message;
        };
        static const Writer kWriters[] = {
            {exportPMXData, EXP_M_PMXFAILED}, {exportTMXData, EXP_M_TMXFAILED}, {exportLAGData, EXP_M_LAGFAILED}};
        for (const Writer& w : kWriters) {
            gRun.stepStatus = w.fn(&c, project, projectLen);
            if (gRun.stepStatus != 0) {
                storeMessage(w.message, projectShown, path);
                return EXP_RC_FAILED;
            }
        }
        if (projectLen > 0) storeMessage(EXP_M_DATAPROJ, projectShown, path);
        else displayMessage(EXP_M_DATADONE, path);
    }
    closeStore(&c.dataStore);
    return EXP_RC_OK;
}

/* The project in analytics-server mode (step 14): the run's code, -1 to go on. */
int32_t exportToServer(ExportContext& c, const char* project, int32_t projectLen, const char* projectShown) {
    ExportServerOptions& o = c.server;
    const bool named = projectLen > 0;
    if (ExportRiskMetadataToUkx(&c, project, projectLen) != 0) {
        if (named) xpmlog(EXP_MSG_GROUP, EXP_M_SRVPROJFAILED, "%s %s %s", projectShown, o.envMember, o.envLib);
        else xpmlog(EXP_MSG_GROUP, EXP_M_SRVALLFAILED, "%s %s", o.envMember, o.envLib);
        return EXP_RC_FAILED;
    }
    if (named) xpmlog(EXP_MSG_GROUP, EXP_M_SRVPROJDONE, "%s %s %s", projectShown, o.envMember, o.envLib);
    else xpmlog(EXP_MSG_GROUP, EXP_M_SRVALLDONE, "%s %s", o.envMember, o.envLib);
    if (o.methodTable != nullptr) {
        o.envTable = nullptr;
        if (o.handOver == nullptr && named && c.session != nullptr) {
            /* the method code of the named project only */
            NameValue name{projectLen, projectLen, const_cast<char*>(project)};
            o.handOver = rssofiq(c.session, rsksym(c.session, rsp_get_rsksymtbl(c.session, 30, 0), &name));
        }
        if (ExportMethodCodeUkx(&c, o.handOver) != 0) {
            /* the server holds the environment without its methods: the step fails */
            xpmlog(EXP_MSG_GROUP, EXP_M_METHODSNOTSENT, "%s %s", o.methodMember, o.methodLib);
            return EXP_RC_FAILED;
        }
        xpmlog(EXP_MSG_GROUP, EXP_M_METHODSSENT, "%s %s", o.methodMember, o.methodLib);
    }
    return -1;
}

/* The project store in item-store mode (step 14): the run's code, -1 to go on. */
int32_t exportProjectStore(ExportContext& c, const StorePath& path, const QovpStmtNode* v, const char* project,
                           int32_t projectLen, const char* projectShown) {
    const int32_t wlen = convertPath(path);
    if (wlen <= 0) return EXP_RC_FAILED;
    int32_t st = 0;
    c.projectStore = createStore(gRun.convertedPath, wlen, &st);
    if (c.projectStore == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%.*s %d", path.len, path.path, st);
        return EXP_RC_FAILED;
    }
    c.formatFileref = slotLibname(v, kFormat);
    gRun.stepStatus = exportRiskMetadata(&c, project, projectLen, 0);
    if (gRun.stepStatus != 0) {
        storeMessage(EXP_M_PROJFAILED, projectShown, path);
        return EXP_RC_FAILED;
    }
    storeMessage(EXP_M_PROJDONE, projectShown, path);
    closeStore(&c.projectStore);
    return -1;
}

/* The override store (step 15): the run's code, -1 to go on. */
int32_t exportOverrideStore(ExportContext& c, const char* libref, const char* env, int32_t envLen,
                            const char* project, int32_t projectLen) {
    StorePath path{};
    if (!storePath(libref, kOverrideFile, &path)) return EXP_RC_FAILED;
    const int32_t wlen = widenPath(path, c.projectPath);
    if (wlen <= 0) return EXP_RC_FAILED;
    int32_t st = 0;
    c.projectStore = createStore(c.projectPath, wlen, &st);
    if (c.projectStore == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%.*s %d", path.len, path.path, st);
        return EXP_RC_FAILED;
    }
    gRun.stepStatus = exportRiskRMBOverride(&c, env, envLen, project, projectLen);
    if (gRun.stepStatus != 0) {
        int32_t n = 0;
        const char* t = shown(path, &n);
        xpmlog(EXP_MSG_GROUP, EXP_M_PROJFAILED, "%.*s %.*s", projectLen, project != nullptr ? project : "", n, t);
        return EXP_RC_FAILED;
    }
    displayMessage(EXP_M_OVERRIDEDONE, path);
    closeStore(&c.projectStore);
    return -1;
}

/* The run after the parse (steps 5 to 19): its return code. */
int32_t runExport(ExportRun& r) {
    ExportContext& c = r.ctx;
    readUserStats(c);
    if (!readServerStatements(c)) return EXP_RC_STATEMENT;
    const QovpStmtNode* v = c.statements;
    if (v == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NOENV, nullptr);
        return EXP_RC_STATEMENT;
    }
    const bool server = c.serverMode != 0;
    r.project = qovp_node_flag(v, kOnlyProject) != 0;
    r.data = qovp_node_flag(v, kOnlyData) != 0;
    r.monte = qovp_node_flag(v, kOnlyMonte) != 0;
    r.none = qovp_node_flag(v, kOnlyNone) != 0;
    r.override = qovp_node_flag(v, kOnlyOverride) != 0;
    double num = 0;
    r.macros = slotNumber(v, kMacros, &num) && num == 1;
    c.traceSubmits = slotNumber(v, kTrace, &num) && num == 1 ? 1 : 0;
    if (server) {
        struct Dropped {
            bool* flag;
            const char* word;
        };
        const Dropped dropped[] = {{&r.data, "DATA"}, {&r.monte, "MONTE"}, {&r.macros, "MACRO"},
                                   {&r.override, "RMB_OVERRIDE"}};
        for (const Dropped& d : dropped) {
            if (!*d.flag) continue;
            xpmlog(EXP_MSG_GROUP, EXP_M_NOTFORSERVER, "%s", d.word);
            *d.flag = false;
        }
    }
    int32_t envLen = 0;
    const char* env = slotText(v, kEnv, &envLen);
    if (env == nullptr || envLen == 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NOENV, nullptr);
        return EXP_RC_STATEMENT;
    }

    /* the selection */
    int32_t projectLen = 0;
    const char* project = slotText(v, kProject, &projectLen);
    const char* projectShown = project != nullptr ? project : "";
    if (projectLen == 0 && !r.override) {
        projectShown = kAllProjects;
        if (!server) xpmlog(EXP_MSG_GROUP, EXP_M_ALLPROJECTS, nullptr);
    }
    int32_t modelsLen = 0;
    const char* models = modelText(c, v, &modelsLen);
    if (r.none || r.override) {
        r.project = r.data = r.monte = false;
    } else if (!r.project && !r.data && !r.monte) {
        r.project = true;
        r.data = r.monte = !server;
    }
    if (models != nullptr && !server) r.monte = true;
    const bool needSession = !r.none || r.macros;
    if (!needSession) {
        /* without the session the USERSTAT check is skipped; a model list cannot be read */
        if (models != nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_NOSESSION, "%s", "MODEL=");
            return EXP_RC_STATEMENT;
        }
        r.monte = false;
    }

    /* the risk session and the environment */
    if (needSession) {
        if (wiinstl(RSK_MODULE_ID, RSK_MODULE_NAME, 1) != 0 || rskaloadfuncs() != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_ENGINE, nullptr);
            xexit(EXP_RC_ENGINE, 0);
        }
        c.session = rsk_session_create(Exported_QOVHandle, nullptr);
        if (c.session == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_ENVNOTOPEN, "%.*s", envLen, env);
            return EXP_RC_FAILED;
        }
        if (!r.none && pellicorOpenEnvironment(&c, env, envLen) != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_ENVNOTOPEN, "%.*s", envLen, env);
            return EXP_RC_FAILED;
        }
        /* a user statistic may not take the name of a symbol of the environment */
        RiskSymTable* vars = rsp_get_rsksymtbl(c.session, kVariableType, 0);
        bool clash = false;
        for (const UserStatDef* d = c.statsHead; d != nullptr; d = d->next) {
            NameValue nv{d->nameLen, d->nameLen, d->name};
            if (vars != nullptr && rsksym(c.session, vars, &nv) != nullptr) {
                xpmlog(EXP_MSG_GROUP, EXP_M_STATISSYMBOL, "%.*s", static_cast<int32_t>(d->nameLen), d->name);
                clash = true;
            }
        }
        r.stepStatus = clash ? 1 : 0;
        if (clash) return EXP_RC_FAILED;
    }

    /* the store paths and the item-store extension */
    const char* libref = slotLibname(v, kLocation);
    StorePath dataPath{}, projectPath{}, montePath{};
    QOVHandle* h = Exported_QOVHandle;
    if (!server) {
        char dir[EXP_PATH_MAX + 1];
        int32_t dirLen = 0;
        storeDirectory(libref, kMonteFile, dir, &dirLen);
        if (!joinPath(dir, dirLen, kDataFile, &dataPath) || !joinPath(dir, dirLen, kProjectFile, &projectPath) ||
            !joinPath(dir, dirLen, kMonteFile, &montePath)) {
            return EXP_RC_FAILED;
        }
        c.items = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, c.journal, nullptr));
        if (c.items == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_NOITEMEXT, nullptr);
            return EXP_RC_FAILED;
        }
    }

    if (!server && (r.data || r.macros)) {
        const int32_t rc = exportDataStore(c, dataPath, project, projectLen, projectShown);
        if (rc != EXP_RC_OK) return rc;
    }
    if (r.project) {
        const int32_t rc = server ? exportToServer(c, project, projectLen, projectShown)
                                  : exportProjectStore(c, projectPath, v, project, projectLen, projectShown);
        if (rc >= 0) return rc;
    }
    if (!server && r.override) {
        const int32_t rc = exportOverrideStore(c, libref, env, envLen, project, projectLen);
        if (rc >= 0) return rc;
    }
    if (c.items != nullptr) {
        c.items->unload(c.items);
        c.items = nullptr;
    }
    const char* dump = slotLibname(v, kDump);
    if (!server && dump != nullptr && r.stepStatus == 0) {
        dumpRiskMetadata(dataPath.path, projectPath.path, dump);
    }
    if (r.monte) {
        QOVChar wide[EXP_PATH_MAX];
        const int32_t wlen = widenPath(montePath, wide);
        if (wlen <= 0) return EXP_RC_FAILED;
        int32_t seeds = EXP_DEFAULT_SEEDS;
        if (slotNumber(v, kSeeds, &num)) seeds = num >= INT32_MAX ? INT32_MAX : num <= INT32_MIN ? INT32_MIN : static_cast<int32_t>(num);
        const int32_t rc = veomonte(seeds, c.session, project, projectLen, models, modelsLen, wide, wlen);
        if (rc == 0) storeMessage(EXP_M_MONTEDONE, projectShown, montePath);
        if (rc > 0) {
            storeMessage(EXP_M_MONTEFAILED, projectShown, montePath);
            return EXP_RC_FAILED;
        }
    }
    return EXP_RC_OK;
}

}  // namespace

extern "C" {

int32_t parseOneUserStatStmt(QOVPool* pool, const QovpStmtNode* stmt, UserStatDef** out) {
    auto* d = static_cast<UserStatDef*>(pool->alloc(pool, sizeof(UserStatDef), QOV_ALLOC_ZERO));
    *out = nullptr;
    if (d == nullptr) return 1;
    int32_t nameLen = 0, funcLen = 0, labelLen = 0;
    const char* name = slotText(stmt, kUsName, &nameLen);
    const char* func = slotText(stmt, kUsFunc, &funcLen);
    const char* label = slotText(stmt, kUsLabel, &labelLen);
    d->name = poolCopy(pool, name, nameLen);
    d->func = d->name != nullptr ? poolCopy(pool, func, funcLen) : nullptr;
    d->label = d->func != nullptr ? poolCopy(pool, label, labelLen) : nullptr;
    if (d->label == nullptr) return 1;
    d->nameLen = static_cast<uint8_t>(nameLen);
    d->funcLen = static_cast<uint8_t>(funcLen);
    d->labelLen = static_cast<int16_t>(labelLen);
    double code = 0;
    d->distribution = slotNumber(stmt, kUsDist, &code) ? static_cast<uint8_t>(code) : 0;
    *out = d;
    return 0;
}

}  // extern "C"

/* The procedure entry: one export run, always ended through xexit. */
void pellicor() {
    xinit();
    ExportRun& r = gRun;
    r = ExportRun{};
    xoptbgt("GENERIC", -1, &r.generic);
    if (r.generic == 0) xpmlog(EXP_MSG_GROUP, EXP_M_RELEASE, "%s", GetServerVersionName(kServerVersion));
    r.active = 1;
    xytexit(endOfExport);

    QOVHandle* h = Exported_QOVHandle;
    QOVPoolParams poolParams{};
    r.ctx.pool = h != nullptr ? h->qovPoolCreate(h, &poolParams, L"VEOEXPORT Runtime Pool", nullptr) : nullptr;
    if (r.ctx.pool == nullptr) xexit(EXP_RC_RESOURCE, 0);
    QOVJournalParams jp{};
    h->qovJnlCreate(h, &jp, L"VEOEXPORT Log", &r.ctx.journal);

    r.ctx.encoding = expSessionEncoding(h);

    const int32_t prc = xsparse(veoexportg(), nullptr);
    void* tb = xytgblk(xytcur());
    QovpParseTask* task = tb != nullptr ? qovp_task(tb) : nullptr;
    if (task != nullptr && task->status != 0) xexit(task->status, 0);
    if (prc != 0 || task == nullptr) xexit(EXP_RC_FAILED, 0);
    r.ctx.statements = task->head;
    xexit(runExport(r), 0);
}

/* Keeps the anchors and the kernel handle; returns the image record. */
extern "C" QOV_EXPORT const QovImageInfo* mcn_main(void* globalAnchor, void* processAnchor) {
    qovBindAnchors(globalAnchor, processAnchor);
    qovProcDescInit(&pcn_PELLICOR, "pellicor", pellicor);
    qovImageInit(&vi_mcn, mcn_pcns, "Tavrel export procedure");
    return &vi_mcn;
}
