/*
** Registering an environment with the metadata server: one "Extension"
** object per environment, named by the connection identity and the
** environment key, under this product's software component (saveEnvOMR),
** and removing it again when the environment is deleted. Callers: the save
** (saveEnv, rssenos) and the delete (rssenvc).
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qov/rskpds.h"
#include "qov/sup.h"
#include "qov/vzq.h"
#include "qovimage.h"
#include "rskmlog.h"
#include "rssenv.h"

namespace {

constexpr int32_t kTable = 667;
// sizeof counts the terminating NUL as well, so the code that cuts this text out subtracts 1 to
// get the 29.
constexpr char kPlaceholder[] = "!*(generatedpassworddomain)*!";   /* 29 characters cut from the identity */
constexpr int32_t kComponentQueryMax = 512;

/* An open metadata connection with what every query needs. */
struct Omr {
    // Held from a successful omrOpen until omrClose. Every list and object call goes through it.
    VzqConnection* c = nullptr;
    char repo[VZQ_ID_MAX] = {};      /* repository identifier */
    char identity[512] = {};         /* connection identity, placeholder cut out */
    int32_t identityLen = 0;
    char platform[256] = {};         /* the platform's service software component */
    int32_t platformLen = 0;
    char label[33] = {};             /* the product label */
    int32_t labelLen = 0;
};

/*
** Read METAREPOSITORY, install the metadata module, connect and find the
** repository; 4200 or 4201 (with the environment name) and 1 on failure.
*/
int32_t omrOpen(RiskSession* s, const char* name, int32_t nameLen, Omr* m) {
    const char* repo = nullptr;
    int64_t repoLen = 0;
    // The option is checked before the module is installed, so a missing, empty or over-long
    // repository name ends with 4200 and no server is contacted.
    if (xoptcgt("METAREPOSITORY", -1, &repo, &repoLen) != QOV_OK || repo == nullptr || repoLen <= 0 || repoLen > 128) {
        rskmlog(&s->msgContext, kTable, 4200, nameLen, name);
        return 1;
    }
    if (wiinstl(VZQ_MODULE_ID, VZQ_MODULE_NAME, 2) != 0 || vzqdefc(&m->c) != 0) {
        rskmlog(&s->msgContext, kTable, 4201, nameLen, name);
        return 1;
    }
    // From here a connection exists, so this failure has to release it: callers return at once
    // when omrOpen fails and do not call omrClose.
    if (m->c->ops->findRepository(m->c, repo, static_cast<int32_t>(repoLen), m->repo) != 0) {
        rskmlog(&s->msgContext, kTable, 4200, nameLen, name);
        m->c->ops->release(m->c);
        m->c = nullptr;
        return 1;
    }
    char raw[sizeof m->identity];
    int32_t rawLen = 0;
    // A failed identity call is not fatal. The identity becomes empty and extension names then
    // start with the colon.
    if (m->c->ops->identity(m->c, raw, sizeof raw, &rawLen) != 0) rawLen = 0;
    const char* hit = rawLen > 0 ? std::strstr(raw, kPlaceholder) : nullptr;
    if (hit != nullptr) {
        const int32_t before = static_cast<int32_t>(hit - raw);
        // For "us", the placeholder and "er", rawLen is 33, before is 2 and after is 33 - 2 - 29 =
        // 2, so the identity becomes "user" with length 4. Only the first occurrence is cut.
        const int32_t after = rawLen - before - (static_cast<int32_t>(sizeof kPlaceholder) - 1);
        std::memcpy(m->identity, raw, static_cast<size_t>(before));
        std::memcpy(m->identity + before, hit + sizeof kPlaceholder - 1, static_cast<size_t>(after));
        m->identityLen = before + after;
    } else {
        std::memcpy(m->identity, raw, static_cast<size_t>(rawLen));
        m->identityLen = rawLen;
    }
    if (m->c->ops->platformComponent(m->c, m->platform, sizeof m->platform, &m->platformLen) != 0) m->platformLen = 0;
    m->labelLen = rssenvProductLabel(m->label);
    return 0;
}

void omrClose(Omr* m) {
    // Clearing the pointer makes a second call do nothing.
    if (m->c != nullptr) m->c->ops->release(m->c);
    m->c = nullptr;
}

/* Append the quoted value to the query at *n (cap bytes); false when it does not fit. */
bool putQuoted(char* q, int32_t* n, int32_t cap, const char* v, int32_t len) {
    const int32_t w = vzqQuote(v, len, q + *n, cap - *n);
    // *n moves only on success, so it still marks the end of the last complete piece when a value
    // does not fit.
    if (w < 0) return false;
    *n += w;
    return true;
}

bool putText(char* q, int32_t* n, int32_t cap, const char* t) {
    const int32_t l = static_cast<int32_t>(std::strlen(t));
    // The test keeps a byte for the NUL that is copied along. With cap 512 and *n at 500, 11
    // characters fit and 12 are refused.
    if (*n + l >= cap) return false;
    std::memcpy(q + *n, t, static_cast<size_t>(l) + 1);
    *n += l;
    return true;
}

/* The product's software component with its tree chain below the platform's component, closed. */
bool putComponent(const Omr& m, char* q, int32_t* n, int32_t cap) {
    // The path is written from the product's component upwards to the platform's, the reverse of
    // how the tree is nested. Six brackets are opened and the last text closes all six, so a level
    // added here needs one more. The && chain stops at the first piece that does not fit and
    // leaves a partial query, which callers must not run.
    return putText(q, n, cap, "SoftwareComponent[@Name=") && putQuoted(q, n, cap, m.label, m.labelLen) &&
           putText(q, n, cap, ",^Members:Tree[@Name=") && putQuoted(q, n, cap, m.label, m.labelLen) &&
           putText(q, n, cap, ",^SubTrees:Tree[@Name='Yxu Parvane',^SubTrees:Tree[@Name='Applications',"
                              "^SubTrees:Tree[@Name='System',^SoftwareComponents:SoftwareComponent[@Name=") &&
           putQuoted(q, n, cap, m.platform, m.platformLen) && putText(q, n, cap, "]]]]]]");
}

/* The registration query of the extension name and value; its length, or -1 when it does not fit. */
int32_t registrationQuery(const Omr& m, const char* ext, int32_t extLen, const char* value, int32_t valueLen, char* q) {
    int32_t n = 0;
    q[0] = '\0';
    // Name and value are both part of the condition, so an extension with the same name but
    // another directory does not match. The final "]" closes Extension; putComponent has already
    // closed its own brackets.
    const bool ok = putText(q, &n, VZQ_QUERY_MAX, "vzqobj:Extension[@Name=") &&
                    putQuoted(q, &n, VZQ_QUERY_MAX, ext, extLen) && putText(q, &n, VZQ_QUERY_MAX, ",@Value=") &&
                    putQuoted(q, &n, VZQ_QUERY_MAX, value, valueLen) &&
                    putText(q, &n, VZQ_QUERY_MAX, ",^Extensions:") && putComponent(m, q, &n, VZQ_QUERY_MAX) &&
                    putText(q, &n, VZQ_QUERY_MAX, "]");
    return ok ? n : -1;
}

/* The extension name: identity, ":", environment key; its length, or -1. */
int32_t extensionName(const Omr& m, const char* key, int32_t keyLen, char* out, int32_t cap) {
    const int32_t n = std::snprintf(out, static_cast<size_t>(cap), "%.*s:%.*s", m.identityLen, m.identity, keyLen, key);
    // snprintf returns the length it wanted to write, so n >= cap means the name was cut. A cut
    // name is refused because it could match another registration.
    return n > 0 && n < cap ? n : -1;
}

/* The environment key: trimmed libref, ".", upper-case name. */
int32_t envKey(const char* libref, const char* name, int32_t nameLen, char* out) {
    // libref is read as a fixed field of eight bytes, padded with blanks or NULs, so callers must
    // supply all eight. "liba    " and "Alpha" give "LIBA.ALPHA", length 10.
    int32_t ll = 8;
    while (ll > 0 && (libref[ll - 1] == ' ' || libref[ll - 1] == '\0')) --ll;
    int32_t n = 0;
    for (int32_t i = 0; i < ll; ++i) out[n++] = libref[i] >= 'a' && libref[i] <= 'z' ? static_cast<char>(libref[i] - 32) : libref[i];
    out[n++] = '.';
    // Names are cut at 32 characters, so the key needs at most 8 + 1 + 32 characters and a NUL, 42
    // bytes of the callers' 48.
    for (int32_t i = 0; i < nameLen && i < 32; ++i) out[n++] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    out[n] = '\0';
    return n;
}

/* A directory without its trailing "/" (the root stays "/"). */
int32_t dirLen(const char* p, int32_t n) {
    while (n > 1 && p[n - 1] == '/') --n;
    // Only the length changes; the caller's buffer is untouched. "/data/risk//" gives 10. Saving
    // and removing must both trim this way, since the directory is compared as the extension's
    // value.
    return n;
}

/* "date time label": today as yyyy-mm-dd, now as hh:mm:ss. */
int32_t description(const EnvironmentRecord* r, char* out, int32_t cap) {
    char date[10], time[8];
    // Blanks first, so a format that cannot be found leaves its columns blank and the label still
    // starts at offset 20.
    std::memset(date, ' ', sizeof date);
    std::memset(time, ' ', sizeof time);
    XoFormatInfo f{};
    if (xfrname("YYMMDD", -1, 'F', &f) == XO_OK) xpfs(&f, 10, ztoday(), date);
    char clock[20];
    std::memset(clock, ' ', sizeof clock);
    // floor drops the fraction, so 59.7 seconds is shown as 59 however the format rounds. The
    // result reaches time only when both calls succeed.
    if (xfrname("TIME", -1, 'F', &f) == XO_OK && xpfs(&f, 8, std::floor(ztime()), clock) == XO_OK) std::memcpy(time, clock, 8);
    const int32_t n = std::snprintf(out, static_cast<size_t>(cap), "%.*s %.*s %.*s", 10, date, 8, time,
                                    static_cast<int32_t>(r->labelLen), r->label);
    // When the label is cut, snprintf reports the uncut length, so the result is limited to what
    // is in the buffer: a wanted 320 with cap 300 gives 299.
    return n < 0 ? 0 : (n < cap ? n : cap - 1);
}

}  // namespace

extern "C" {

int32_t rssenvProductLabel(char* out) {
    QovImageInfo info;
    qovImageInit(&info, nullptr, nullptr);
    int32_t rl = 0;
    while (rl < 4 && info.release[rl] != '\0') ++rl;
    return std::snprintf(out, 33, "Parvane %.*s", rl, info.release);
}

// Returns 0 when an existing registration got its new description, or when a new one was created
// and then found again. Every other outcome is 1 with a message logged, except null arguments,
// which log nothing.
int32_t saveEnvOMR(RiskSession* s, EnvironmentRecord* r) {
    if (s == nullptr || r == nullptr) return 1;
    Omr m;
    if (omrOpen(s, r->name, r->nameLen, &m) != 0) return 1;
    char key[48], ext[600], q[VZQ_QUERY_MAX + 1], desc[300];
    const int32_t kl = envKey(r->libref, r->name, r->nameLen, key);
    const int32_t el = extensionName(m, key, kl, ext, sizeof ext);
    const int32_t vl = dirLen(r->memberPath.buf, static_cast<int32_t>(r->memberPath.length));
    const int32_t ql = el < 0 ? -1 : registrationQuery(m, ext, el, r->memberPath.buf, vl, q);
    const int32_t dl = description(r, desc, sizeof desc);
    int32_t rc = 1;
    VzqResultList* found = nullptr;
    // A name or query that did not fit is turned into an error status here, so it takes the
    // logging branch and not the one that creates an object.
    const int32_t st = ql < 0 ? VZQ_S_ARGUMENT : m.c->ops->getObjects(m.c, m.repo, q, ql, VZQ_MAX_OBJECTS, &found);
    if (st == 0) {
        // Only the description is rewritten, on the first match; name and value already agree,
        // because the query selected on them.
        rc = m.c->ops->setAttribute(m.c, found->ids[0], "Desc", desc, dl) == 0 ? 0 : 1;
        if (rc != 0) rskmlog(&s->msgContext, kTable, 4202, static_cast<int32_t>(r->nameLen), r->name, m.repo);
    } else if (st != VZQ_S_NONE) {
        /* a query this environment's values cannot be put into is refused, never run in another form */
        rskmlog(&s->msgContext, kTable, 4202, static_cast<int32_t>(r->nameLen), r->name, m.repo);
    } else {
        // Reached only when the search reported no match. Creating after any other error could add
        // a second registration beside one that merely could not be read.
        char cq[kComponentQueryMax + 1];
        int32_t cn = 0;
        VzqResultList* comp = nullptr;
        const bool built = putText(cq, &cn, kComponentQueryMax, "vzqobj:") && putComponent(m, cq, &cn, kComponentQueryMax);
        if (!built || m.c->ops->getObjects(m.c, m.repo, cq, cn, VZQ_MAX_OBJECTS, &comp) != 0) {
            rskmlog(&s->msgContext, kTable, 4206);
        } else {
            char id[VZQ_ID_MAX];
            // The order matters: createObject fills in id, which both setAttribute calls need. The
            // new extension hangs below the first component found.
            const bool made = m.c->ops->createObject(m.c, comp->ids[0], "Extensions", "Extension", ext, el, id) == 0 &&
                              m.c->ops->setAttribute(m.c, id, "Value", r->memberPath.buf, vl) == 0 &&
                              m.c->ops->setAttribute(m.c, id, "Desc", desc, dl) == 0;
            if (!made) rskmlog(&s->msgContext, kTable, 4202, static_cast<int32_t>(r->nameLen), r->name, m.repo);
            m.c->ops->freeList(m.c, comp);
            if (made) {
                // The same query is run again, because later saves and the delete find the object
                // only through it. Success is reported only if the new object matches.
                if (m.c->ops->getObjects(m.c, m.repo, q, ql, VZQ_MAX_OBJECTS, &found) == 0) {
                    rc = 0;
                } else {
                    rskmlog(&s->msgContext, kTable, 4204, static_cast<int32_t>(r->nameLen), r->name, m.repo);
                    rskmlog(&s->msgContext, kTable, 4205, m.identityLen, m.identity);
                }
            }
        }
    }
    // Lists are given back through the connection, so this must come before omrClose.
    m.c->ops->freeList(m.c, found);
    omrClose(&m);
    return rc;
}

// Finding no registration counts as success, so an environment that was never registered can be
// removed with result 0.
int32_t rssenvOmrRemove(RiskSession* s, const char* libref, const char* name, int32_t nameLen, const char* libDir,
                        int32_t libDirLen) {
    if (s == nullptr || libref == nullptr || name == nullptr || libDir == nullptr) return 1;
    Omr m;
    if (omrOpen(s, name, nameLen, &m) != 0) return 1;
    char key[48], ext[600], q[VZQ_QUERY_MAX + 1];
    const int32_t kl = envKey(libref, name, nameLen, key);
    const int32_t el = extensionName(m, key, kl, ext, sizeof ext);
    // Name and value must be built exactly as in saveEnvOMR. A registration made under another
    // identity or directory is not matched and stays.
    const int32_t ql = el < 0 ? -1 : registrationQuery(m, ext, el, libDir, dirLen(libDir, libDirLen), q);
    VzqResultList* found = nullptr;
    int32_t rc = 0;
    const int32_t st = ql < 0 ? VZQ_S_ARGUMENT : m.c->ops->getObjects(m.c, m.repo, q, ql, VZQ_MAX_OBJECTS, &found);
    if (st == 0) {
        // Unlike the save, this handles every match. A failed delete is logged with its object id
        // and sets the result to 1, but the loop goes on to the rest.
        for (int32_t i = 0; i < found->count; ++i) {
            if (m.c->ops->deleteObject(m.c, found->ids[i]) == 0) continue;
            rskmlog(&s->msgContext, kTable, 4203, nameLen, name, found->ids[i]);
            rc = 1;
        }
    } else if (st != VZQ_S_NONE) {
        // No single object is at fault when the search itself fails, so the id in the message is
        // empty.
        rskmlog(&s->msgContext, kTable, 4203, nameLen, name, "");
        rc = 1;
    }
    m.c->ops->freeList(m.c, found);
    omrClose(&m);
    return rc;
}

}  // extern "C"
