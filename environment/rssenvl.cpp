/*
** Environment open: locating an environment from a user reference, the
** environment records of a session (symbol table by key, free lists),
** the permanent record and its working copy in _RISKCUR, the inherited
** environments resolved recursively and flattened into the inheritance
** list with a circularity check, and the procedure entry rssenvl.
** Callers: the host risk engine by name, the export procedure.
** One concern, kept whole: every part serves opening one environment.
*/
#include <cstdarg>
#include <cstring>

#include "calendar/calendar.h"
#include "qov/risk_classdef.h"
#include "qov/sup.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "zlibpath.h"
#include "zoutfil.h"

namespace {

// Message table number for the rskmlog and rskadtp calls below; the one exception is the stamping
// conflict in rssenvo, which logs from table 667.
constexpr int32_t kTable = 598;
// Printed instead of a real path when the session's hidePaths flag is on; its length is passed
// with it, because the messages take length and text in pairs.
constexpr const char* kHidden = "<System-specific pathname>";
// Room for an 8-character libref, the dot and a 32-character name: 8 + 1 + 32 = 41. Keys carry
// their length and no terminating NUL.
constexpr int32_t kKeyMax = 41;
constexpr int32_t kTableBits = 6; /* the object tables start with 64 buckets */

/* ------------------------------------------------------------ small helpers */

bool blankLibref(const char* l) { return l == nullptr || l[0] == ' ' || l[0] == '\0'; }

// Fixed-width fields here are padded with blanks or NULs, so both count as padding. An all-blank
// libref gives 0, which resolvedText takes as "no libref".
int32_t trimmedLen(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

// Plain ASCII folding, so keys and names compare alike whatever the process locale; characters
// outside a-z and A-Z pass through unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameNoCase(const char* a, int32_t al, const char* b, int32_t bl) {
    if (al != bl) return false;
    for (int32_t i = 0; i < al; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

/* The symbol key: trimmed libref, ".", name, at most 41 characters. */
int32_t makeKey(const char* libref, const char* name, int32_t nameLen, char* out) {
    // The case of both parts is kept: "RISKLIB " and "Base" give "RISKLIB.Base", length 12. Each
    // append is bounded by kKeyMax, so longer input is cut rather than written past the 41-byte
    // buffer.
    int32_t ll = trimmedLen(libref, 8);
    int32_t n = 0;
    for (int32_t i = 0; i < ll && n < kKeyMax; ++i) out[n++] = libref[i];
    if (n < kKeyMax) out[n++] = '.';
    for (int32_t i = 0; i < nameLen && n < kKeyMax; ++i) out[n++] = name[i];
    return n;
}

/* ------------------------------------------------------------ records and links */

EnvironmentRecord* takeRecord(RiskSession* s) {
    // The record pool is made at the first request and kept. It is separate from the environment
    // pool that releaseRecords destroys, which is why records can go back on a free list there
    // while link cells cannot.
    if (s->recordPool == nullptr) {
        QOVPoolParams p{};
        s->recordPool = s->h->qovPoolCreate(s->h, &p, L"RiskEnvRecords", nullptr);
    }
    // The helper works on a void* list head, so the typed session field is copied out and written
    // back after the call; without the write-back the same free record could be handed out twice.
    void* list = s->freeRecords;
    auto* r = static_cast<EnvironmentRecord*>(rskedsTakeCell(s, s->recordPool, &list, sizeof(EnvironmentRecord)));
    s->freeRecords = static_cast<EnvironmentRecord*>(list);
    return r;
}

/* A 24-byte cell for an inherit link or an inheritance-list node. */
struct LinkCell {
    // Must stay the first member: giveLink threads the free list through the first word of a
    // returned cell, whichever of the two types the cell served as.
    LinkCell* next;
    void* a;
    void* b;
};
// InheritLink and InheritNode cells share one free list, so a cell given back as one may be taken
// as the other. A size change in either type has to stop the build here.
static_assert(sizeof(LinkCell) == sizeof(InheritLink) && sizeof(LinkCell) == sizeof(InheritNode));

void* takeLink(RiskSession* s) { return rskedsTakeCell(s, rskedsEnvPool(s), &s->freeLinks, sizeof(LinkCell)); }

// Overwrites the first word of the cell, so a caller walking a chain must read the successor
// before giving the cell back, as rssenvf does.
void giveLink(RiskSession* s, void* p) {
    LinkCell* c = static_cast<LinkCell*>(p);
    c->next = static_cast<LinkCell*>(s->freeLinks);
    s->freeLinks = c;
}

/* Enter rec in the environment symbol table under its key (an entry of that key is replaced). */
void symDefine(RiskSession* s, EnvironmentRecord* rec) {
    // Walking the address of the link rather than the record lets the head and a middle entry be
    // unlinked by the same assignment. The same record may be defined again without ending up in
    // the table twice.
    for (EnvironmentRecord** p = &s->envRecords; *p != nullptr; p = &(*p)->symNext) {
        if (*p == rec || sameNoCase((*p)->symKey, (*p)->symKeyLen, rec->symKey, rec->symKeyLen)) {
            // The displaced record is only unlinked: its store stays open and it does not go to
            // the free list. Callers reopening a name therefore close the store and call rssenvf
            // beforehand.
            EnvironmentRecord* old = *p;
            *p = old->symNext;
            old->symNext = nullptr;
            break;
        }
    }
    rec->symNext = s->envRecords;
    s->envRecords = rec;
}

// Does nothing when rec is not in the table, as for a record made in merge mode, which rssenvi2
// does not enter.
void symRemove(RiskSession* s, EnvironmentRecord* rec) {
    for (EnvironmentRecord** p = &s->envRecords; *p != nullptr; p = &(*p)->symNext) {
        if (*p == rec) {
            *p = rec->symNext;
            rec->symNext = nullptr;
            return;
        }
    }
}

/* The library directory of a record: its member path up to the directory length. */
int32_t libDirLen(const EnvironmentRecord* r) { return static_cast<int32_t>(r->memberPath.length); }

/* ------------------------------------------------------------ reference resolution */

/*
** Split an environment reference into libref (8, blank when none) and
** name: "lib.name" or "name", each part 1 to 32 letters, digits or '_'.
** 0, or 1 for a reference that is neither.
*/
int32_t splitRef(const NameValue* ref, char* libref, char* name, int32_t* nameLen) {
    // Blank is the answer for "no libref", so it is set before the early returns. The name buffer
    // needs 32 bytes and gets no terminator. Example: " risk.Base " is trimmed to 9 characters,
    // the dot is found at 4, and the result is "RISK    ", "Base" and length 4.
    std::memset(libref, ' ', 8);
    *nameLen = 0;
    if (ref == nullptr || ref->text == nullptr || ref->length <= 0) return 1;
    const char* t = ref->text;
    int32_t n = static_cast<int32_t>(ref->length);
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
    while (n > 0 && *t == ' ') {
        ++t;
        --n;
    }
    const char* dot = static_cast<const char*>(std::memchr(t, '.', static_cast<size_t>(n)));
    const char* nm = t;
    int32_t nl = n;
    if (dot != nullptr) {
        const int32_t ll = static_cast<int32_t>(dot - t);
        if (!rskedsValidName(t, ll)) return 1;
        // The libref is folded to upper case because later code compares it bytewise, for instance
        // with "_RISKCUR" or "WORK    ". The name keeps its case, and comparisons of names ignore
        // case instead.
        for (int32_t i = 0; i < ll && i < 8; ++i) libref[i] = upper(t[i]);
        // The split is at the first dot, so a second dot stays in the name part and goes through
        // the name check with it.
        nm = dot + 1;
        nl = n - ll - 1;
    }
    if (!rskedsValidName(nm, nl)) return 1;
    std::memcpy(name, nm, static_cast<size_t>(nl));
    *nameLen = nl;
    return 0;
}

/* A reference's resolved text "LIBREF.name" (or the name alone) into out (capacity 1024); its length. */
int32_t resolvedText(const char* libref, const char* name, int32_t nameLen, char* out) {
    // The text is not NUL-terminated; the returned length is the only end mark. "RISK    " with
    // "Base" gives "RISK.Base", length 9, while a blank libref gives just "Base" without a leading
    // dot.
    int32_t ll = trimmedLen(libref, 8);
    int32_t n = 0;
    if (ll > 0) {
        std::memcpy(out, libref, static_cast<size_t>(ll));
        out[ll] = '.';
        n = ll + 1;
    }
    std::memcpy(out + n, name, static_cast<size_t>(nameLen));
    return n + nameLen;
}

/* ------------------------------------------------------------ output directory */

/* The default output directory: the library directory, the lower-case name, "/". */
void defaultOutput(const char* lib, int32_t libLen, const char* name, int32_t nameLen, RskPathText* o) {
    // Example: "/data/lib" and "Base" give "/data/lib/base/", length 15; a library path already
    // ending in "/" gets no second one.
    o->text = o->buf;
    o->capacity = 1024;
    // The limits keep the final "/" and the NUL inside the 1024 bytes: at most 1000 from the
    // library, the name loop stops at 1022, so the slash lands at 1022 or below and the NUL at
    // 1023 or below.
    int32_t n = libLen < 1000 ? libLen : 1000;
    std::memcpy(o->buf, lib, static_cast<size_t>(n));
    if (n > 0 && o->buf[n - 1] != '/') o->buf[n++] = '/';
    for (int32_t i = 0; i < nameLen && n < 1022; ++i) o->buf[n++] = lower(name[i]);
    o->buf[n++] = '/';
    o->buf[n] = '\0';
    o->length = n;
}

void defaultOutput(EnvironmentRecord* r) { defaultOutput(r->memberPath.buf, libDirLen(r), r->name, r->nameLen, &r->outputDir); }

// The record's outputDir is filled either way; true means that the given path was accepted, false
// that the default was put in its place.
bool givenOutput(RiskSession* s, EnvironmentRecord* r, const NameValue* path) {
    return rssenvOutputDir(s, r->memberPath.buf, libDirLen(r), r->name, r->nameLen, path, &r->outputDir) != 0;
}

/* ------------------------------------------------------------ the inheritance list */

void appendNode(RiskSession* s, InheritNode* n) {
    // Both pointers are set here because the cell may come from the free list with old contents.
    // The head is written only for an empty list, so head and tail must be null together or set
    // together.
    InheritNode* tail = static_cast<InheritNode*>(s->inheritTail);
    n->prev = tail;
    n->next = nullptr;
    if (tail != nullptr) tail->next = n;
    else s->inheritHead = n;
    s->inheritTail = n;
}

// Message 3066 takes the name and the directory as length and text pairs. The directory length is
// needed even for the full buffer, since the member name follows it there. The label line is left
// out for a record without a label.
void logCycleRecord(RiskSession* s, const EnvironmentRecord* r) {
    const int32_t dl = libDirLen(r);
    if (s->hidePaths) rskmlog(&s->msgContext, kTable, 3066, static_cast<int32_t>(r->nameLen), r->name,
                              static_cast<int32_t>(std::strlen(kHidden)), kHidden);
    else rskmlog(&s->msgContext, kTable, 3066, static_cast<int32_t>(r->nameLen), r->name, dl, r->memberPath.buf);
    if (r->labelLen > 0) rskmlog(&s->msgContext, kTable, 3067, static_cast<int32_t>(r->labelLen), r->label);
}

/* 1 when appending rec would close a cycle. */
bool circular(RiskSession* s, EnvironmentRecord* rec) {
    // The links hang on the working record, while an inherited environment leading back to the one
    // being opened resolves to the permanent record. Comparing with s->permanent catches that
    // case, which the visiting marks alone would not show.
    if (rec == s->permanent || rec->visiting) return true;
    // The mark means "on the path now being walked". With A inheriting B and B inheriting A, A is
    // marked, the walk into B reaches A again and reports the cycle.
    rec->visiting = 1;
    bool cycle = false;
    for (InheritLink* l = static_cast<InheritLink*>(rec->inheritHead); l != nullptr && !cycle; l = l->next)
        cycle = check_circular_inh2(l->env) != 0;
    // The mark is taken off on the way back, so an environment reached over two branches (A to B
    // to D, A to C to D) is no cycle. After a cycle the marks on that path stay set.
    if (!cycle) rec->visiting = 0;
    return cycle;
}

/* Add rec's inherited records, walking its links from the last to the first; 0, 1 circular, 2 no memory. */
int32_t addClosure(RiskSession* s, EnvironmentRecord* rec) {
    // Each environment goes on the list before the ones it inherits, and later links come before
    // earlier ones. If the working record inherits A and then B, and B inherits C, the list reads:
    // working, B, C, A. An environment reached over two branches is listed once per branch.
    for (InheritLink* l = static_cast<InheritLink*>(rec->inheritTail); l != nullptr; l = l->prev) {
        EnvironmentRecord* e = l->env;
        // The test comes before the append and before the descent: it walks what e leads to, so
        // the recursion below does not run round a loop of links.
        if (circular(s, e)) {
            rskmlog(&s->msgContext, kTable, 3056);
            logCycleRecord(s, s->permanent != nullptr ? s->permanent : s->working);
            // The list head is the working record, already named through the permanent one above,
            // so it is skipped. What is printed is the whole list built so far, not just the
            // members of the loop, and then the environment that closed it.
            for (InheritNode* n = static_cast<InheritNode*>(s->inheritHead); n != nullptr; n = n->next)
                if (n != s->inheritHead) logCycleRecord(s, n->env);
            logCycleRecord(s, e);
            return 1;
        }
        // A null cell is reported as 2 so that the recursion unwinds at once; build_inherit_list
        // turns it into 1 for its own callers. Nodes already appended stay on the list.
        auto* n = static_cast<InheritNode*>(takeLink(s));
        if (n == nullptr) return 2;
        n->env = e;
        appendNode(s, n);
        const int32_t rc = addClosure(s, e);
        if (rc != 0) return rc;
    }
    return 0;
}

/* ------------------------------------------------------------ inherit requests */

/* Resolved text of a reference (as given when it does not resolve) into a new name node; null without memory. */
EnvNameNode* requestNode(RiskSession* s, const char* text, int32_t len) {
    EnvNameNode* n = rskedsTakeNameNode(s);
    if (n == nullptr) return nullptr;
    char lib[8], name[32];
    int32_t nl = 0;
    NameValue ref{len, len, const_cast<char*>(text)};
    // A reference that splits is stored in its normal form, so "risk.Base" becomes "RISK.Base".
    // One that does not split is kept as given, up to 1024 bytes, so that add_inherit can name it
    // in its message when locating it fails.
    if (splitRef(&ref, lib, name, &nl) == 0) {
        n->length = resolvedText(lib, name, nl, n->buf);
        std::memcpy(n->libref, lib, 8);
    } else {
        const int32_t m = len < 1024 ? len : 1024;
        std::memcpy(n->buf, text, static_cast<size_t>(m));
        n->length = m;
    }
    return n;
}

/* Append the NUL-separated references of names (total length with terminators) to *tail. */
int32_t splitNames(RiskSession* s, const char* names, int64_t len, EnvNameNode*** tail) {
    // Example: "A", NUL, "LIB.B", NUL with len 8 gives a node for "A" (0 to 1), then one for
    // "LIB.B" (2 to 7), and stops at 8. Empty names between two NULs are skipped, and the last
    // name may lack its NUL because len bounds the scan.
    int64_t at = 0;
    while (names != nullptr && at < len) {
        int64_t e = at;
        while (e < len && names[e] != '\0') ++e;
        if (e > at) {
            // The tail pointer is passed by address and moved on after each node, so successive
            // calls, as rssenvl makes for added and replacing names, extend one list in order. On
            // a failure the nodes already linked stay linked.
            EnvNameNode* n = requestNode(s, names + at, static_cast<int32_t>(e - at > 1024 ? 1024 : e - at));
            if (n == nullptr) return 1;
            **tail = n;
            *tail = &n->next;
        }
        at = e + 1;
    }
    return 0;
}

/* Are two references the same environment (directly, or through the physical paths of their librefs)? */
bool sameEnvironment(const EnvNameNode* a, const EnvNameNode* b) {
    // The cheap test first: resolved references with equal text need no path lookup. It is also
    // the way two texts that cannot be split may still match.
    if (a->length == b->length && std::memcmp(a->text, b->text, static_cast<size_t>(a->length)) == 0) return true;
    char la[8], lb[8], na[32], nb[32];
    int32_t nal = 0, nbl = 0;
    NameValue ra{a->length, a->length, a->text}, rb{b->length, b->length, b->text};
    if (splitRef(&ra, la, na, &nal) != 0 || splitRef(&rb, lb, nb, &nbl) != 0) return false;
    if (!sameNoCase(na, nal, nb, nbl)) return false;
    if (std::memcmp(la, lb, 8) == 0) return true;
    const char* pa = nullptr;
    const char* pb = nullptr;
    int32_t pal = 0, pbl = 0;
    // Different librefs can point to one directory, so A.Base and B.Base are the same environment
    // if both librefs lead to the same path. If either has no libref, or its path cannot be found,
    // they count as different.
    if (blankLibref(la) || blankLibref(lb) || zlib2ph(la, &pa, &pal) != 0 || zlib2ph(lb, &pb, &pbl) != 0) return false;
    return zfphcom(pa, pal, pb, pbl) == 0;
}

/* Merge the requests into the stored list (in place); the merged head. */
EnvNameNode* mergeRequests(RiskSession* s, EnvNameNode* stored, EnvNameNode* requests) {
    // The tail is found first so that new requests go behind the stored ones; the order matters
    // because addClosure gives later links the earlier place in the inheritance list.
    EnvNameNode** tail = &stored;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (EnvNameNode* r = requests; r != nullptr; r = r->next) {
        bool present = false;
        // The comparison runs over the growing list, so a request repeated within the requests
        // themselves is also added once.
        for (EnvNameNode* e = stored; e != nullptr && !present; e = e->next) present = sameEnvironment(r, e);
        if (present) continue;
        // A new node is made instead of relinking r: the walk still needs r->next, and the request
        // list stays intact for its owner.
        EnvNameNode* n = requestNode(s, r->text, static_cast<int32_t>(r->length));
        if (n == nullptr) break;   /* the list built so far is kept */
        // requestNode does not set the key from the request, and add_inherit needs it to look up
        // the current libref of the reference.
        n->key = r->key;
        *tail = n;
        tail = &n->next;
    }
    return stored;
}

/* Read an environment's options row for a record (fmt_search_prepend first). */
int32_t readOptions(RiskSession* s, EnvironmentRecord* r, int32_t lengths, int32_t children) {
    // The row is read through the record's own store, so r->store should be open by now. The two
    // flags choose what is loaded: rssenvo first asks for lengths alone and later for the
    // children.
    fmt_search_prepend(s, r->libref);
    // The loader gets a copy of the flag, which is taken over afterwards for the other records;
    // the working record keeps the value rssenvo copied from the permanent one.
    uint8_t sample = r->sample;
    const int32_t rc = rskedsLoadEnvOptions(s, r->store, r->libref, r->nameLen, r->name, nullptr, nullptr, nullptr,
                                            &sample, lengths, children, 1);
    if (r != s->working) r->sample = sample;
    return rc;
}

/* Release every environment record and link of the session (before a full open makes its pools anew). */
/* ENVIRONMENT_VERSION and PROCESSED_DTTM of an environment's row; false when it has none. */
bool envRow(EDS* e, double* counter, double* processed) {
    // The values are written only when a row was read, so a caller must look at the result before
    // using them. The table is closed on both paths.
    KindTable* t = e != nullptr ? rskedsOpenDS(e, 0, KT_READONLY) : nullptr;
    const bool got = t != nullptr && rskedsReadDS(t) == 0;
    if (got) {
        *counter = rskRowNum(t->row, 120);
        *processed = rskRowNum(t->row, 40);
    }
    rskedsCloseDS(t);
    return got;
}

/*
** A working copy left in _RISKCUR before the permanent environment's last
** commit (by another session, or a save-as from another environment over
** it) holds rows of an earlier state: loaded over the permanent tables they
** would bring back objects the environment no longer has. The conflict the
** change check reports is left to the stamping.
*/
bool staleWorkingCopy(RiskSession* s, EDS* perm, EDS* work) {
    double pc = 0, pp = 0, wc = 0, wp = 0;
    if (!envRow(perm, &pc, &pp) || !envRow(work, &wc, &wp)) return false;
    // With the change check on, a copy whose version is not above the permanent one is left alone
    // for rskedsBeginWorkingCopy to judge. Example: processed 200 for the permanent row and 150
    // for the copy, versions 3 and 3: not stale with the check on, stale with it off.
    if (s->changeCheck && !(wc > pc)) return false;
    return pp > wp;
}

// Stores are closed while the records still hold their pointers, the wiped records go to the free
// list, and the environment pool is destroyed last. The list heads, request lists and free lists
// are emptied as well, since cells from that pool must not be reached afterwards.
void releaseRecords(RiskSession* s) {
    for (EnvironmentRecord* r = s->envRecords; r != nullptr;) {
        // Read before the memset below, which wipes symNext.
        EnvironmentRecord* next = r->symNext;
        if (r->store != nullptr) rskedsClose(r->store);
        std::memset(static_cast<void*>(r), 0, sizeof *r);
        r->next = s->freeRecords;
        s->freeRecords = r;
        r = next;
    }
    s->envRecords = nullptr;
    s->working = s->permanent = nullptr;
    s->inheritHead = s->inheritTail = nullptr;
    s->inheritRequests = nullptr;
    s->inheritedEnvs = nullptr;
    s->freeLinks = nullptr;
    s->freeNameNodes = nullptr;
    if (s->envPool != nullptr) s->envPool->destroy(s->envPool);
    s->envPool = nullptr;
}

}  // namespace

extern "C" {

void rsslog(RiskSession* s, const char* format, ...) {
    char buf[QOVS_LINE_BUFFER];
    int64_t n = 0;
    va_list ap;
    va_start(ap, format);
    const QovStatus st = xpslstv(buf, &n, format, ap);
    va_end(ap);
    // A formatting status other than 0 loses the line only if nothing was produced; partly
    // formatted text is still written.
    if (st != 0 && n <= 0) return;
    if (n >= QOVS_LINE_BUFFER) n = QOVS_LINE_BUFFER - 1;
    // The line goes to the host's callback when there is one, with its length. Otherwise it is
    // passed to xpslog as an argument and not as the format, so percent signs in the text are not
    // interpreted a second time.
    if (s != nullptr && s->logLine != nullptr) s->logLine(s->logArg, buf, n);
    else xpslog("%s", buf);
}

// Fills out in every case. The result is 1 when the given path was accepted and 0 when the default
// was used, whether no path was given or the given one was refused with message 3044; a refused
// path does not fail the open.
int32_t rssenvOutputDir(RiskSession* s, const char* lib, int32_t libLen, const char* name, int32_t nameLen,
                        const NameValue* path, RskPathText* out) {
    if (path == nullptr || path->text == nullptr || path->length <= 0) {
        defaultOutput(lib, libLen, name, nameLen, out);
        return 0;
    }
    const char* p = path->text;
    const int32_t len = static_cast<int32_t>(path->length);
    bool blank = true;
    for (int32_t i = 0; i < len; ++i)
        if (p[i] != ' ') blank = false;
    char full[ZPATH_MAX];
    int32_t fl = 0;
    // The tests run left to right, so zfulpth sees only a path that is neither blank nor holds a
    // backslash, and fl is looked at only after it succeeded. The limit leaves room: a length of
    // 1022 plus "/" is 1023, and the NUL takes the last byte.
    bool bad = blank || std::memchr(p, '\\', static_cast<size_t>(len)) != nullptr ||
               zfulpth(p, len, full, &fl) != 0 || fl <= 0 || fl >= 1023;
    if (!bad) {
        // What must exist is the part before the last "/". For "/out/risk" that is "/out", the
        // parent; for a path still ending in "/", such as "/out/risk/", it is "/out/risk" itself.
        // A directory right under the root has slash 0 and is not tested.
        int32_t slash = fl - 1;
        while (slash >= 0 && full[slash] != '/') --slash;
        if (slash > 1 && zisdir(full, slash) != 0) bad = true;
    }
    if (bad) {
        rskmlog(&s->msgContext, kTable, 3044, s->hidePaths ? static_cast<int32_t>(std::strlen(kHidden)) : len,
                s->hidePaths ? kHidden : p, nameLen, name);
        defaultOutput(lib, libLen, name, nameLen, out);
        return 0;
    }
    /* A path that ends with "/" already is used as it stands (the working copy takes its permanent one's so). */
    out->text = out->buf;
    out->capacity = 1024;
    std::memcpy(out->buf, full, static_cast<size_t>(fl));
    if (full[fl - 1] != '/') out->buf[fl++] = '/';
    out->buf[fl] = '\0';
    out->length = fl;
    return 1;
}

// Depth-first search over the links, with visiting marking the current path. A record without
// links cannot close a cycle and returns before being marked. As in circular, the marks are
// cleared only on the way back from a walk that found nothing.
int32_t check_circular_inh2(EnvironmentRecord* rec) {
    if (rec == nullptr) return 0;
    if (rec->visiting) return 1;
    if (rec->inheritHead == nullptr) return 0;
    rec->visiting = 1;
    for (InheritLink* l = static_cast<InheritLink*>(rec->inheritHead); l != nullptr; l = l->next)
        if (check_circular_inh2(l->env) != 0) return 1;
    rec->visiting = 0;
    return 0;
}

// The caller may bring its own list through head and tail, which are read and written back; null
// pointers mean the session's list, as in the call from rssenvl. The session fields are the
// working state in both cases, and the ends are written back even after a failure.
int32_t build_inherit_list(RiskSession* s, EnvironmentRecord* rec, InheritNode** tail, InheritNode** head) {
    if (s == nullptr || rec == nullptr) return 1;
    s->inheritHead = head != nullptr ? *head : s->inheritHead;
    s->inheritTail = tail != nullptr ? *tail : s->inheritTail;
    int32_t rc = 0;
    // The first record of an empty list is the starting point and goes in untested, since nothing
    // can lead back to it yet. A further record is tested first and not appended if it would close
    // a cycle.
    if (s->inheritHead == nullptr) {
        auto* n = static_cast<InheritNode*>(takeLink(s));
        if (n == nullptr) return 1;
        n->env = rec;
        appendNode(s, n);
    } else {
        if (circular(s, rec)) {
            rskmlog(&s->msgContext, kTable, 3056);
            logCycleRecord(s, rec);
            rc = 1;
        } else {
            auto* n = static_cast<InheritNode*>(takeLink(s));
            if (n == nullptr) return 1;
            n->env = rec;
            appendNode(s, n);
        }
    }
    if (rc == 0) rc = addClosure(s, rec) != 0 ? 1 : 0;
    if (head != nullptr) *head = static_cast<InheritNode*>(s->inheritHead);
    if (tail != nullptr) *tail = static_cast<InheritNode*>(s->inheritTail);
    return rc;
}

// Looks in the symbol table by libref and name without regard to case. One directory under two
// librefs gives two keys; rssenv is the search by directory. The record returned stays owned by
// the session.
EnvironmentRecord* rssenvs(RiskSession* s, const char* libref, const char* name, int32_t nameLen) {
    if (s == nullptr || libref == nullptr || name == nullptr) return nullptr;
    char key[kKeyMax];
    const int32_t kl = makeKey(libref, name, nameLen, key);
    for (EnvironmentRecord* r = s->envRecords; r != nullptr; r = r->symNext)
        if (sameNoCase(r->symKey, r->symKeyLen, key, kl)) return r;
    return nullptr;
}

EnvironmentRecord* rssenv(RiskSession* s, const char* dir, int32_t dirLen, const char* name, int32_t nameLen) {
    if (s == nullptr || dir == nullptr || name == nullptr) return nullptr;
    int32_t dl = dirLen;
    // The trailing "/" is dropped on both sides before comparing, because records store their
    // directory with the separator. The root "/" keeps its one character.
    if (dl > 1 && dir[dl - 1] == '/') --dl;
    for (EnvironmentRecord* r = s->envRecords; r != nullptr; r = r->symNext) {
        if (!sameNoCase(r->name, r->nameLen, name, nameLen)) continue;
        int32_t rl = libDirLen(r);
        if (rl > 1 && r->memberPath.buf[rl - 1] == '/') --rl;
        if (zfphcom(r->memberPath.buf, rl, dir, dl) == 0) return r;
    }
    return nullptr;
}

// Returns 1 and leaves the record alone while another record still inherits it, 0 once it is
// released. The store is not closed here and the memset drops the pointer to it, so the caller
// closes the store first.
int32_t rssenvf(RiskSession* s, EnvironmentRecord* rec) {
    if (s == nullptr || rec == nullptr) return 0;
    if (rec->useCount > 0) return 1;
    for (InheritLink* l = static_cast<InheritLink*>(rec->inheritHead); l != nullptr;) {
        InheritLink* next = l->next;
        if (l->env != nullptr) {
            // The count goes down before the recursive call, whose first test then sees whether
            // this was the last link. An environment shared by two others therefore lives until
            // the second of them is released.
            --l->env->useCount;
            rssenvf(s, l->env);
        }
        giveLink(s, l);
        l = next;
    }
    symRemove(s, rec);
    // The session must not keep pointing to a record that goes to the free list and may be taken
    // for another environment.
    if (s->working == rec) s->working = nullptr;
    if (s->permanent == rec) s->permanent = nullptr;
    std::memset(static_cast<void*>(rec), 0, sizeof *rec);
    rec->next = s->freeRecords;
    s->freeRecords = rec;
    return 0;
}

// The inheritance list has the working record at its head, so this loop closes the working store
// along with the inherited ones. Each pointer is set to null, which makes a second call, or an
// environment listed twice, harmless.
void rssenvCloseStores(RiskSession* s) {
    if (s == nullptr) return;
    for (InheritNode* n = static_cast<InheritNode*>(s->inheritTail); n != nullptr; n = n->prev) {
        if (n->env != nullptr && n->env->store != nullptr) {
            rskedsClose(n->env->store);
            n->env->store = nullptr;
        }
    }
    /* The permanent environment is not on the list; its store is closed too. */
    if (s->permanent != nullptr && s->permanent->store != nullptr) {
        rskedsClose(s->permanent->store);
        s->permanent->store = nullptr;
    }
}

int32_t rssenvx(RiskSession* s) {
    if (s == nullptr) return 0;
    rssenvCloseStores(s);
    rskpthc(s);
    return 0;
}

// Ownership of store passes to the record only on success. On a failure *out is null and the store
// is still the caller's to close, as add_inherit and rssenvo do.
int32_t rssenvi2(RiskSession* s, EnvironmentRecord** out, const char* libPath, int32_t libPathLen,
                 const char* libref, const char* name, int32_t nameLen, const NameValue* label,
                 const NameValue* outPath, int32_t dataMember, int32_t skipCheck, int32_t exists,
                 int32_t assignOutput, EDS* store) {
    if (out != nullptr) *out = nullptr;
    // The limit of 1000 leaves room in the 1024-byte member path for the separator, the name and
    // what zxname appends; locate_env_read applies the same limit.
    if (s == nullptr || out == nullptr || libref == nullptr || !rskedsValidName(name, nameLen) || libPath == nullptr ||
        libPathLen <= 0 || libPathLen >= 1000)
        return 1;
    EnvironmentRecord* r = takeRecord(s);
    if (r == nullptr) return 1;
    const char* type = dataMember ? "DATA    " : "CATALOG ";
    r->memberPath.text = r->memberPath.buf;
    r->memberPath.capacity = 1024;
    int32_t ml = 0;
    if (zxname(r->memberPath.buf, 1024, &ml, name, nameLen, type, libPath, libPathLen) != 0) {
        r->next = s->freeRecords;
        s->freeRecords = r;
        return 1;
    }
    r->memberPath.buf[ml < 1023 ? ml : 1023] = '\0';
    // The directory length, counting the separator if one follows. For the library "/data/lib" (9)
    // the buffer goes on with "/", so the length is 10 and defaultOutput adds no second slash.
    r->memberPath.length = libPathLen + (r->memberPath.buf[libPathLen] == '/' ? 1 : 0);
    r->dataMember = dataMember ? 1 : 0;
    r->nameLen = static_cast<int16_t>(nameLen);
    std::memcpy(r->name, name, static_cast<size_t>(nameLen));
    r->upperNameLen = r->nameLen;
    for (int32_t i = 0; i < nameLen; ++i) r->upperName[i] = upper(name[i]);
    std::memcpy(r->libref, libref, 8);
    std::memset(r->engine, ' ', 8);
    zlibeng(r->libref, r->engine);
    r->symKey = r->symKeyText;
    r->symKeyLen = makeKey(r->libref, name, nameLen, r->symKeyText);
    // makeKey keeps the case of the name, so the stored key is folded here; the lookups fold as
    // they compare and would match either way.
    for (int32_t i = 0; i < r->symKeyLen; ++i) r->symKeyText[i] = upper(r->symKeyText[i]);
    if (label != nullptr && label->text != nullptr && label->length > 0) {
        const int32_t l = label->length < 256 ? static_cast<int32_t>(label->length) : 256;
        std::memcpy(r->label, label->text, static_cast<size_t>(l));
        r->labelLen = static_cast<int16_t>(l);
    }
    r->exists = exists ? 1 : 0;
    r->store = store;
    r->outputDir.text = r->outputDir.buf;
    r->outputDir.capacity = 1024;
    const bool riskcur = std::memcmp(r->libref, "_RISKCUR", 8) == 0;
    // An environment in _RISKCUR is checked despite skipCheck when workingCopyScope is on. In that
    // case the record can come back with a store opened here, which rssenvo closes before opening
    // its own.
    if (!skipCheck || (s->workingCopyScope && riskcur)) {
        int32_t n = 0;
        if (rskedsExists(s, r->libref, nullptr, nullptr, name, nameLen, nullptr, 0) == 0) {
            ++n;
            fmt_search_prepend(s, r->libref);
            uint8_t sample = 0;
            rskedsLoadEnvOptions(s, store, r->libref, r->nameLen, r->name, nullptr, nullptr, nullptr, &sample, 0, 0, 1);
            r->sample = sample;
            // n sums up what was found: 0 for no environment, 1 for an ordinary one, 2 for one
            // whose sample flag is 1.
            n += sample;
        }
        // Without an environment there is no stored processing time, so the one zlastmt reports
        // for the library directory is used, if it can be had.
        if (n == 0) {
            double t = 0;
            if (zlastmt(r->memberPath.buf, libPathLen, nullptr, &t) == 0) r->processed = t;
        } else {
            if (r->store == nullptr) r->store = rskedsOpen(s, r->libref, r, nullptr, 0, 0);
            if (r->store != nullptr) r->processed = r->store->processed;
            if (rskpthLoadEnvLibs(s, r) != 0) {
                // Only a store opened a few lines above is closed; one passed in belongs to the
                // caller until this method succeeds.
                if (r->store != nullptr && r->store != store) rskedsClose(r->store);
                r->next = s->freeRecords;
                s->freeRecords = r;
                return 1;
            }
            r->sample = n == 2 ? 1 : 0;
        }
    }
    bool used = false;
    if (outPath != nullptr && outPath->text != nullptr && outPath->length > 0) used = givenOutput(s, r, outPath);
    else defaultOutput(r);
    // An output libref is assigned only for an accepted path, and then either on request or while
    // no permanent environment is set outside an import. rssenvo sets s->permanent after this
    // call, so the permanent record can get one and the records made after it do not.
    if (used && ((!s->importActive && s->permanent == nullptr) || assignOutput)) {
        std::memset(r->outputLibref, ' ', 8);
        rskpthPath2Lib2(s, r, nullptr, r->outputDir.buf, static_cast<int32_t>(r->outputDir.length), 257,
                        r->outputLibref);
    }
    if (assignOutput && used) r->outputGiven = 1;
    // In merge mode the record is reachable only through *out, and rssenvs will not find it.
    if (!s->mergeMode) symDefine(s, r);
    *out = r;
    return 0;
}

// The common case of rssenvi2: a catalogue member, no forced output libref and no store handed
// over.
int32_t rssenvi(RiskSession* s, EnvironmentRecord** out, const char* libPath, int32_t libPathLen, const char* libref,
                const char* name, int32_t nameLen, const NameValue* label, const NameValue* outPath,
                int32_t skipCheck, int32_t exists) {
    return rssenvi2(s, out, libPath, libPathLen, libref, name, nameLen, label, outPath, 0, skipCheck, exists, 0,
                    nullptr);
}

// A result of 0 does not mean that the environment exists: a reference whose library is known but
// holds no such environment also gives 0, with exists at 0. When a store comes back in out, the
// caller has to close it or pass it on.
int32_t locate_env_read(RiskSession* s, const NameValue* ref, EnvLocation* out, int32_t wantInherit,
                        int32_t wantStore) {
    if (s == nullptr || out == nullptr) return 1;
    out->exists = 0;
    out->inherit = nullptr;
    out->store = nullptr;
    out->labelLen = 0;
    out->outputPath.text = out->outputPath.buf;
    out->outputPath.capacity = 1024;
    out->outputPath.length = 0;
    out->memberPath.text = out->memberPath.buf;
    out->memberPath.capacity = 1024;
    out->memberPath.length = 0;
    out->dataMember = 0;
    // The block is given its starting values in full, zeros, two blank 32-byte fields and a 1 at
    // 140, because callers copy the whole of it over a record's settings.
    std::memset(out->settings, 0, sizeof out->settings);
    std::memset(out->settings + 64, ' ', 32);
    std::memset(out->settings + 100, ' ', 32);
    out->settings[140] = 1;
    /* Steps 1 to 3: the reference resolved as a data member for reading gives the libref and the name. */
    if (ref == nullptr || ref->text == nullptr || ref->length <= 0) return 1;
    char lib[8];
    std::memset(lib, ' ', 8);
    NameRecord member{};
    char where[ZOUTFIL_PATH_MAX];
    int32_t got = rskpthg(s, ref, "DATA    ", 1, lib, &member, where, 0);
    /* a library without that data member: the environment directory inside it is looked for */
    if (got == 2 && !blankLibref(lib)) got = rskpthGetLibAndEnvForRskeds(s, ref, lib, &member, where, 0) == 1 ? 1 : 0;
    // A result of 2 with a blank libref still counts as named: that is a bare name, which the
    // search list below may resolve. The length test protects the 32-byte name buffer.
    const bool named = got != 1 && member.length > 0 && member.length <= 32;
    char name[32];
    const int32_t nl = named ? member.length : 0;
    if (named) std::memcpy(name, member.text, static_cast<size_t>(nl));
    const bool haveList = s->searchHead != nullptr;
    RskPathText found{};
    found.text = found.buf;
    bool isData = false;
    bool located = false;
    // A reference with a libref is looked up in that library alone; the search list serves bare
    // names, and there the first library holding the environment decides the libref.
    if (named && !blankLibref(lib)) {
        /* Step 4: the library of the reference. */
        if (rskedsExists(s, lib, nullptr, nullptr, name, nl, &found, 0) == 0) {
            out->exists = 1;
            located = true;
        }
    } else if (named && haveList) {
        /* Step 5: the first library of the search list that holds the environment (a help library once). */
        bool helpSeen = false;
        for (auto* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr && !located; d = d->next) {
            if (std::memcmp(d->libref, "YXUHELP ", 8) == 0) {
                if (helpSeen) continue;
                helpSeen = true;
            }
            if (rskedsExists(s, d->libref, nullptr, nullptr, name, nl, &found, 0) == 0) {
                std::memcpy(lib, d->libref, 8);
                out->exists = 1;
                located = true;
            }
        }
    }
    if (!located) {
        /* Step 6: the reference as a catalogue. */
        char catLib[8];
        std::memset(catLib, ' ', 8);
        NameRecord cat{};
        // The catalogue lookup must give a name of the same length as the first lookup, since name
        // and nl from there are used further on. Reaching this point leaves exists at 0.
        if (!named || rskpthg(s, ref, "CATALOG ", 1, catLib, &cat, where, 0) != 0 || cat.length != nl) {
            const int32_t rl = static_cast<int32_t>(ref->length);
            rskmlog(&s->msgContext, kTable, 3053, "find", rl, ref->text);
            return 1;
        }
        std::memcpy(lib, catLib, 8);
    }
    /* Step 7: the library directory and the member path. */
    const char* libPath = nullptr;
    int32_t libPathLen = 0;
    char full[ZPATH_MAX];
    if (located) {
        // Points into the local found, which lives until the method returns; the path is copied
        // into full before anything is kept.
        libPath = found.buf;
        libPathLen = static_cast<int32_t>(found.length);
    } else if (zlib2ph(lib, &libPath, &libPathLen) != 0 || libPathLen <= 0) {
        return 1;
    }
    int32_t fl = 0;
    if (zfulpth(libPath, libPathLen, full, &fl) != 0 || fl <= 0 || fl >= 1000) return 1;
    full[fl] = '\0';
    int32_t ml = 0;
    const char* type = isData ? "DATA    " : "CATALOG ";
    if (zxname(out->memberPath.buf, 1024, &ml, name, nl, type, full, fl) != 0) return 1;
    out->memberPath.buf[ml < 1023 ? ml : 1023] = '\0';
    // As in the records, the buffer holds the whole member path and the length covers the
    // directory, here without the separator. Callers pass the buffer with libPathLen to rssenvi2
    // as the library path.
    out->memberPath.length = fl;
    out->libPathLen = fl;
    std::memcpy(out->libref, lib, 8);
    out->nameLen = static_cast<int16_t>(nl);
    std::memcpy(out->name, name, static_cast<size_t>(nl));
    out->dataMember = isData ? 1 : 0;
    /* Step 8: what the environment stores. */
    if (!out->exists || !wantInherit) return 0;
    EDS* e = rskedsOpen(s, lib, nullptr, name, nl, 0);
    if (e == nullptr) return 1;
    int32_t rc = 0;
    // An import that does not take inheritance along leaves the inherit list null, but the options
    // are still read.
    if (!(s->importActive && !s->importInherit)) rc = rskedsLoadEnvInherit(s, e, lib, static_cast<int16_t>(nl), name, &out->inherit);
    if (rc == 0) {
        fmt_search_prepend(s, lib);
        NameValue op{1024, 0, out->outputPath.buf};
        rc = rskedsLoadEnvOptions(s, e, lib, static_cast<int16_t>(nl), name, &out->labelLen, out->label, &op, nullptr,
                                  0, 0, 1);
        out->outputPath.length = op.length;
        // The loader may leave the path in its own memory and point op there. The text is then
        // copied into the location, cut to 1023 bytes, so that it does not depend on the store,
        // which may be closed below.
        if (op.text != out->outputPath.buf && op.length > 0) {
            const int64_t n = op.length < 1023 ? op.length : 1023;
            std::memmove(out->outputPath.buf, op.text, static_cast<size_t>(n));
            out->outputPath.length = n;
        }
    }
    // The store survives only a full success with wantStore set. After a failure out->store is
    // still null, so the caller has nothing to close.
    if (rc != 0 || !wantStore) {
        rskedsClose(e);
        return rc;
    }
    out->store = e;
    return 0;
}

// Makes one link on rec per request that can be resolved, in request order, and descends into each
// environment newly met. A reference that cannot be located is logged and skipped with the result
// still 0; the result 1 means that a cell could not be had here or deeper down.
int32_t add_inherit(RiskSession* s, EnvironmentRecord* rec, EnvNameNode* requests) {
    if (s == nullptr || rec == nullptr) return 1;
    rec->inheritEntries = 0;
    bool keys = false;
    for (EnvNameNode* q = requests; q != nullptr; q = q->next) {
        // Counts the requests, also those that fail below, so it can be higher than the number of
        // links.
        ++rec->inheritEntries;
        if (q->key > 0) {
            keys = true;
            // The key gives the libref the library has now, which may differ from the one in the
            // stored text. Example: "OLDLIB.Base" with a key leading to NEWLIB has old 6 and rest
            // 4, and becomes "NEWLIB.Base", length 6 + 1 + 4 = 11.
            LibrefKeyEntry* k = rskpthFindKey2Lib(s, rec->name, rec->nameLen, q->key);
            if (k != nullptr) {
                // The dot can stand at index 8 at the latest, after a full libref, so the first 9
                // characters are enough.
                const char* dot = static_cast<const char*>(std::memchr(q->text, '.', static_cast<size_t>(q->length < 9 ? q->length : 9)));
                const int32_t ll = trimmedLen(k->libref, 8);
                const int32_t old = dot != nullptr ? static_cast<int32_t>(dot - q->text) : 0;
                if (dot == nullptr || !sameNoCase(q->text, old, k->libref, ll)) {
                    char name[1024];
                    const int32_t rest = static_cast<int32_t>(q->length) - (dot != nullptr ? old + 1 : 0);
                    // The name is saved first because q->text may point into q->buf, which the
                    // next copy overwrites.
                    std::memcpy(name, dot != nullptr ? dot + 1 : q->text, static_cast<size_t>(rest));
                    std::memcpy(q->buf, k->libref, static_cast<size_t>(ll));
                    q->buf[ll] = '.';
                    const int32_t m = rest < 1024 - ll - 1 ? rest : 1024 - ll - 1;
                    std::memcpy(q->buf + ll + 1, name, static_cast<size_t>(m));
                    q->text = q->buf;
                    q->length = ll + 1 + m;
                }
            }
        } else if (!keys) {
            char lib[8], name[32];
            int32_t nl = 0;
            NameValue r{q->length, q->length, q->text};
            if (splitRef(&r, lib, name, &nl) == 0 && !blankLibref(lib) && std::memcmp(lib, "RISKSAMP", 8) != 0 &&
                std::memcmp(lib, "WORK    ", 8) != 0)
                rskpths2(s, rec, lib, 1);
        }
        NameValue ref{q->length, q->length, q->text};
        EnvLocation loc;
        if (locate_env_read(s, &ref, &loc, 1, 1) != 0) {
            rskmlog(&s->msgContext, kTable, 3050, static_cast<int32_t>(q->length), q->text);
            rskerrSetErrorValues(s, -666, 1, "Error inheriting environment", -1);
            continue;
        }
        // An environment already in the table is shared, not built again: its record takes over
        // the store just opened if it has none, otherwise that second store is closed. Its own
        // links are not visited again either, so outside merge mode references that run in a
        // circle end here, and build_inherit_list reports the cycle.
        EnvironmentRecord* r = rssenvs(s, loc.libref, loc.name, loc.nameLen);
        if (r != nullptr) {
            if (r->store == nullptr) r->store = loc.store;
            else if (loc.store != nullptr) rskedsClose(loc.store);
        } else {
            NameValue label{256, loc.labelLen, loc.label};
            NameValue out{1024, loc.outputPath.length, loc.outputPath.buf};
            if (rssenvi2(s, &r, loc.memberPath.buf, loc.libPathLen, loc.libref, loc.name, loc.nameLen, &label, &out,
                         loc.inherit == nullptr ? 1 : 0, 0, loc.exists, 0, loc.store) != 0) {
                if (loc.store != nullptr) rskedsClose(loc.store);
                rskmlog(&s->msgContext, kTable, 3050, static_cast<int32_t>(q->length), q->text);
                rskerrSetErrorValues(s, -666, 1, "Error inheriting environment", -1);
                continue;
            }
            r->outputGiven = loc.outputPath.length > 0 ? 1 : 0;
            std::memcpy(r->settings, loc.settings, sizeof r->settings);
            if (!s->restrictedLoad && loc.exists) readOptions(s, r, 1, 0);
            // Descends only for a new record, with the requests that environment stores itself. A
            // failure returns before the link to r is made.
            if (loc.exists && add_inherit(s, r, loc.inherit) != 0) return 1;
        }
        auto* l = static_cast<InheritLink*>(takeLink(s));
        if (l == nullptr) return 1;
        // One count per link; rssenvf takes it back when the link goes and frees the record at 0.
        ++r->useCount;
        l->env = r;
        // Appended at the tail to keep the request order, since addClosure and rssenvCreate start
        // from the last link.
        l->prev = static_cast<InheritLink*>(rec->inheritTail);
        if (rec->inheritTail != nullptr) static_cast<InheritLink*>(rec->inheritTail)->next = l;
        else rec->inheritHead = l;
        rec->inheritTail = l;
    }
    return 0;
}

int32_t rssenvo(RiskSession* s, const NameValue* ref, const NameValue* label, EnvNameNode* requests,
                int32_t inheritMode, const NameValue* outPath) {
    if (s == nullptr) return 1;
    EnvLocation loc;
    if (locate_env_read(s, ref, &loc, 1, 1) != 0) return 1;
    // locate_env_read also succeeds for a name that is not there yet; opening, unlike creating,
    // needs an existing environment.
    if (!loc.exists) {
        if (loc.store != nullptr) rskedsClose(loc.store);
        return 1;
    }
    // A record left from an earlier open would be found by rssenvs with old links and settings, so
    // it is released first. Its store is closed unless it is the very one just located, and the
    // pointer is cleared before rssenvf.
    if (EnvironmentRecord* old = rssenvs(s, loc.libref, loc.name, loc.nameLen)) {
        if (old->store != nullptr && old->store != loc.store) rskedsClose(old->store);
        old->store = nullptr;
        rssenvf(s, old);
    }
    /* Step 3: label and output path. */
    NameValue storedLabel{256, loc.labelLen, loc.label};
    // A label with text replaces the stored one even at length 0, which is how a label is emptied;
    // without text the stored label is kept.
    const NameValue* useLabel = label != nullptr && label->text != nullptr ? label : &storedLabel;
    NameValue storedOut{1024, loc.outputPath.length, loc.outputPath.buf};
    NameValue none{0, 0, nullptr};
    const NameValue* useOut = &storedOut;
    bool given = false;
    if (outPath != nullptr && outPath->text != nullptr && outPath->length > 0) {
        given = true;
        // The 17-character keyword asks for the default directory: passing an empty path makes
        // rssenvi2 take defaultOutput instead of the stored path.
        useOut = outPath->length == 17 && std::memcmp(outPath->text, "_default_outpath_", 17) == 0 ? &none : outPath;
    }
    /* Step 4: the permanent record. */
    EnvironmentRecord* perm = nullptr;
    if (rssenvi2(s, &perm, loc.memberPath.buf, loc.libPathLen, loc.libref, loc.name, loc.nameLen, useLabel, useOut, 0,
                 0, loc.exists, 0, loc.store) != 0) {
        if (loc.store != nullptr) rskedsClose(loc.store);
        return 1;
    }
    perm->outputGiven = given || loc.outputPath.length > 0 ? 1 : 0;
    std::memcpy(perm->settings, loc.settings, sizeof perm->settings);
    // Set after rssenvi2, which tests for a null permanent record when it assigns the output
    // libref, and before the inherited environments are linked and checked against it.
    s->permanent = perm;
    /* Step 5: the working record in _RISKCUR. */
    const char kCur[9] = "_RISKCUR";
    if (EnvironmentRecord* w = rssenvs(s, kCur, loc.name, loc.nameLen)) {
        if (w->store != nullptr) rskedsClose(w->store);
        w->store = nullptr;
        rssenvf(s, w);
    }
    // The working copy needs a physical folder behind _RISKCUR. Without one the open ends here
    // with an explanation, and the permanent record stays in the session for the caller's
    // clean-up.
    LibraryNode* cur = rskpthGetLib2(s, nullptr, kCur, 0);
    if (cur == nullptr || cur->text == nullptr || cur->textLength <= 0) {
        rsslog(s, "%1zError opening the environment.");
        rsslog(s,
               "%1zThe library _RISKCUR, which keeps the working copy of an open environment, is not assigned: "
               "assign it to a folder first, as in LIBRARY _riskcur 'riskcur';");
        return 1;
    }
    NameValue permOut{1024, perm->outputDir.length, perm->outputDir.buf};
    EnvironmentRecord* work = nullptr;
    if (rssenvi(s, &work, cur->text, static_cast<int32_t>(cur->textLength), kCur, loc.name, loc.nameLen, useLabel,
                &permOut, 1, loc.exists) != 0) {
        rsslog(s, "%1zError opening the environment.");
        return 1;
    }
    // The working record was made without the check that reads these values, so they are taken
    // from the permanent one.
    work->outputGiven = perm->outputGiven;
    work->sample = perm->sample;
    work->processed = perm->processed;
    std::memcpy(work->settings, perm->settings, sizeof work->settings);
    /* Step 6: the working copy stamped from the permanent environment. */
    if (work->store != nullptr) rskedsClose(work->store);
    work->store = rskedsOpen(s, kCur, work, nullptr, 0, 1);
    s->working = work;
    if (perm->store == nullptr) perm->store = rskedsOpen(s, perm->libref, perm, nullptr, 0, 0);
    // The delete goes through the open store, and the store is then closed and opened again so
    // that the stamping starts from the emptied state. If the delete fails, the old store is used
    // as it is.
    if (staleWorkingCopy(s, perm->store, work->store) && rskedsDeleteEnv(s, work->store) == 0) {
        rskedsClose(work->store);
        work->store = rskedsOpen(s, kCur, work, nullptr, 0, 1);
    }
    // A store that could not be opened is treated as a failed stamping with 2. The result 7 has a
    // message of its own; both end the open.
    const int32_t stamp = work->store != nullptr ? rskedsBeginWorkingCopy(s, perm, work, 0) : 2;
    if (stamp == 7) {
        rskmlog(&s->msgContext, 667, 4051);
        return 1;
    }
    if (stamp != 0) {
        rsslog(s, "%1zError opening the environment.");
        return 1;
    }
    /* Step 7: the inherit requests. */
    EnvNameNode* list = loc.inherit;
    // Merging compares each request with the stored references, and with nothing stored the
    // requests are the list. In the keep mode the stored list from loc is used unchanged.
    if (inheritMode == RSSENV_INH_MERGE) list = loc.inherit != nullptr ? mergeRequests(s, loc.inherit, requests) : requests;
    else if (inheritMode == RSSENV_INH_REPLACE) list = requests;
    s->inheritRequests = list;
    /* Step 8: the options rows. */
    if (!s->restrictedLoad) {
        // The order counts: the lengths come from both rows before the children, and the children
        // of the working copy are read after the permanent ones.
        readOptions(s, work, 1, 0);
        readOptions(s, perm, 1, 1);
        readOptions(s, work, 0, 1);
    }
    /* Step 9: the inherited environments. */
    int32_t rc = 0;
    // The links go on the working record alone. The permanent record has none, which is why
    // circular recognises it by its address.
    if (!(s->importActive && !s->importInherit)) rc = add_inherit(s, work, list);
    /* Step 10: a given label. */
    if (label != nullptr && label->text != nullptr) {
        const int32_t l = label->length <= 0 ? 0 : (label->length < 256 ? static_cast<int32_t>(label->length) : 256);
        work->labelLen = static_cast<int16_t>(l);
        if (l > 0) std::memcpy(work->label, label->text, static_cast<size_t>(l));
    }
    return rc;
}

// Resolves a reference for writing and gives the library directory as a length within path. For
// "/data/lib/base" the last "/" is at index 9, so libLen is 9; a member right under the root keeps
// length 1 for "/".
int32_t rssenvWriteRef(RiskSession* s, const NameValue* ref, char* libref, NameRecord* member, char* path,
                       int32_t* libLen) {
    const int32_t rl = ref != nullptr && ref->text != nullptr ? static_cast<int32_t>(ref->length) : 0;
    if (rl <= 0 || rskpthw(s, ref, "CATALOG ", libref, member, path, 1) != 0 ||
        !rskedsValidName(member->text, member->length)) {
        rskmlog(&s->msgContext, kTable, 3053, "create", rl, rl > 0 ? ref->text : "");
        return 1;
    }
    /* the library directory: the member path without its last element */
    int32_t n = static_cast<int32_t>(std::strlen(path));
    while (n > 0 && path[n - 1] != '/') --n;
    *libLen = n > 1 ? n - 1 : n;
    return 0;
}

/*
** Create the environment ref names (mode 1 or more): any former one of that
** name in the library is deleted (mode 1 warns about a replaced inherit
** table), the permanent record and its working copy in _RISKCUR are made
** with new stores, the inherit requests resolved for the working record and
** the options of the last inherited environment that has them read in.
** 0, or 1 (the caller writes 3086).
*/
static int32_t rssenvCreate(RiskSession* s, const NameValue* ref, const NameValue* label, EnvNameNode* requests,
                     const NameValue* outPath, int32_t mode) {
    char libref[9] = "        ";
    NameRecord member{};
    char path[ZOUTFIL_PATH_MAX];
    int32_t libLen = 0;
    if (rssenvWriteRef(s, ref, libref, &member, path, &libLen) != 0) return 1;
    if (EnvironmentRecord* old = rssenvs(s, libref, member.text, member.length)) {
        if (old->store != nullptr) rskedsClose(old->store);
        old->store = nullptr;
        rssenvf(s, old);
    }
    EnvironmentRecord* perm = nullptr;
    if (rssenvi(s, &perm, path, libLen, libref, member.text, member.length, label, outPath, 1, 1) != 0) return 1;
    perm->outputGiven = outPath != nullptr && outPath->text != nullptr && outPath->length > 0 ? 1 : 0;
    // Runs after the record is made, since it needs the output directory, and before the new store
    // is opened, so that it deletes the former environment and not the new one.
    const int32_t gone = rssenvz(s, path, libLen, member.text, member.length, &perm->outputDir, mode == 1 ? 1 : 0, 0);
    if (gone != 0) rskmlog(&s->msgContext, kTable, 3078, static_cast<int32_t>(member.length), member.text, libLen, path);
    perm->processed = 0;
    std::memcpy(perm->settings + 64, s->sessionDefaults, sizeof s->sessionDefaults);
    perm->store = rskedsOpen(s, perm->libref, perm, nullptr, 0, 1);
    if (perm->store == nullptr) return 1;
    s->permanent = perm;
    const char kCur[9] = "_RISKCUR";
    if (EnvironmentRecord* w = rssenvs(s, kCur, member.text, member.length)) {
        if (w->store != nullptr) rskedsClose(w->store);
        w->store = nullptr;
        rssenvf(s, w);
    }
    LibraryNode* cur = rskpthGetLib2(s, nullptr, kCur, 0);
    EnvironmentRecord* work = nullptr;
    // From here on a failure closes the permanent store before returning, because that store was
    // opened for this creation.
    if (cur == nullptr || cur->text == nullptr || cur->textLength <= 0 ||
        rssenvi(s, &work, cur->text, static_cast<int32_t>(cur->textLength), kCur, member.text, member.length, label,
                nullptr, 1, 1) != 0) {
        rskedsClose(perm->store);
        perm->store = nullptr;
        return 1;
    }
    work->outputGiven = 0;
    /* a working copy left behind under that name belongs to the environment replaced: its rows go */
    work->store = rskedsOpen(s, kCur, work, nullptr, 0, 1);
    if (work->store != nullptr && rskedsDeleteEnv(s, work->store) == 0) {
        rskedsClose(work->store);
        work->store = rskedsOpen(s, kCur, work, nullptr, 0, 1);
    }
    if (work->store == nullptr) {
        rskedsClose(perm->store);
        perm->store = nullptr;
        return 1;
    }
    s->working = work;
    work->processed = 0;
    std::memcpy(work->settings + 64, s->sessionDefaults, sizeof s->sessionDefaults);
    s->inheritRequests = requests;
    int32_t rc = add_inherit(s, work, requests);
    /* the options of the last inherited environment that has them */
    for (auto* l = static_cast<InheritLink*>(work->inheritTail); l != nullptr && rc == 0; l = l->prev) {
        EnvironmentRecord* e = l->env;
        if (e == nullptr || e->store == nullptr || !rskedsExistsDS(e->store, 101)) continue;
        uint8_t sample = e->sample;
        rskedsLoadEnvOptions(s, e->store, e->libref, e->nameLen, e->name, nullptr, nullptr, nullptr, &sample, 1, 1, 1);
        if (e != s->working) e->sample = sample;
        break;
    }
    const int32_t l = label != nullptr && label->text != nullptr && label->length > 0
                          ? (label->length < 256 ? static_cast<int32_t>(label->length) : 256)
                          : 0;
    work->labelLen = static_cast<int16_t>(l);
    if (l > 0) std::memcpy(work->label, label->text, static_cast<size_t>(l));
    return rc;
}

/* The session's cash class "_SYSCASH_" of the working environment, with its amount and currency variables. */
static int32_t defineCashClass(RiskSession* s) {
    NameValue name{9, 9, const_cast<char*>("_SYSCASH_")};
    RiskInstrument* cash = nullptr;
    if (rskclsd(s, s->working, &name, RSK_CLASS_SYSTEM, &cash) != 0) return 1;
    NameValue amount{15, 15, const_cast<char*>("_SYSCASHAMOUNT_")};
    NameValue currency{8, 8, const_cast<char*>("CURRENCY")};
    return rskclsv(s, cash, &amount) != 0 || rskclsv(s, cash, &currency) != 0 ? 1 : 0;
}

int32_t rssenvl(RiskSession* s, const NameValue* ref, const NameValue* label, const char* replaceNames,
                int64_t replaceLen, const char* addNames, int64_t addLen, SlList* hostList, int32_t mode,
                const NameValue* outPath, int32_t type) {
    if (s == nullptr) return 1;
    const int32_t rl = ref != nullptr && ref->text != nullptr ? static_cast<int32_t>(ref->length) : 0;
    const char* rt = rl > 0 ? ref->text : "";
    EnvNameNode* requests = nullptr;
    int32_t inheritMode = RSSENV_INH_KEEP;
    // A restricted open or an import works inside the session as it stands: nothing is saved or
    // released, the object tables stay, and the name lists passed in are not read, so the stored
    // inherit requests apply.
    if (!s->restrictedLoad && !s->importActive) {
        /* Step 2: the open environment saved first; a failed save keeps it open, its changes in its working copy. */
        if (s->autoSaveEnv && s->working != nullptr && s->permanent != nullptr) {
            // Comes before anything is closed or released: after a failed save the method returns
            // with the environment still open and its records untouched.
            if (rssenva(s, 0) != 0) {
                rsslog(s,
                       "%1zThe changes of the open environment cannot be saved before another environment is opened.");
                return 1;
            }
            if (s->nameListWanted == 1) rssenla(s, 0);
        }
        rssenvx(s);
        /* Step 3: the previous working copy's tables, records, links, objects and pools go. */
        if (EnvironmentRecord* w = s->working) {
            char lib[8];
            std::memset(lib, ' ', 8);
            rskpthPath2Lib2(s, w, nullptr, w->memberPath.buf, libDirLen(w), 2, lib);
            if (rskedsExists(s, w->libref, nullptr, nullptr, w->name, w->nameLen, nullptr, 0) == 0) {
                // rssenvx has normally closed this store already, so it is opened again for the
                // delete. The rows must go before releaseRecords wipes the record that names them.
                EDS* e = w->store != nullptr ? w->store : rskedsOpen(s, w->libref, w, nullptr, 0, 0);
                rskedsDeleteEnv(s, e);
                if (e != nullptr) rskedsClose(e);
                w->store = nullptr;
            }
            rssimpDiscard(s);
            releaseRecords(s);
            if (rskecmp(s) != 0) {
                rskmlog(&s->msgContext, kTable, 500);
                return 1;
            }
        }
        /* The object tables of the environment to come, its empty display-currency table, the session's report types. */
        RiskOptionBlock* options = rskoptb(s);
        // The tables are made before any class or row is loaded into them. The first failure stops
        // the chain and ends the open.
        if (rskaltb(s, kTableBits) != 0 || fill_currency_table(s) != 0 ||
            rskgtyi(s, options != nullptr ? options->typeArea : nullptr) != 0) {
            rskmlog(&s->msgContext, kTable, 500);
            s->oomReported = 1;
            return 1;
        }
        /* FMTSEARCH as it stood when the session opened its first environment. */
        if (s->savedFmtSearch == nullptr) {
            const char* v = nullptr;
            int64_t vl = 0;
            if (xoptcgt("FMTSEARCH", -1, &v, &vl) == QOV_OK) {
                // Taken from the session pool, so the text outlives the environment pool that
                // later opens destroy. If the allocation fails the pointer stays null and the next
                // full open tries again.
                s->savedFmtSearch = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(vl) + 1, 0));
                if (s->savedFmtSearch != nullptr) {
                    std::memcpy(s->savedFmtSearch, v, static_cast<size_t>(vl));
                    s->savedFmtSearch[vl] = '\0';
                    s->savedFmtSearchLen = vl;
                }
            }
        }
        /* Step 4: the inherit requests. */
        EnvNameNode** tail = &requests;
        // A host list takes precedence: the name strings are then not looked at, and even an empty
        // list replaces the stored inheritance. Its items are numbered from 1.
        if (hostList != nullptr) {
            const int32_t n = slcount(hostList);
            for (int32_t i = 1; i <= n; ++i) {
                const char* t = nullptr;
                int16_t tl = 0;
                if (slitmc(hostList, i, &t, &tl, nullptr, nullptr) != 0) return 1;
                char lib[8], name[32];
                int32_t nl = 0;
                NameValue r{tl, tl, const_cast<char*>(t)};
                // Tested here because requestNode would accept an unusable reference as plain
                // text; for the host list one bad item ends the open.
                if (splitRef(&r, lib, name, &nl) != 0) return 1;
                EnvNameNode* node = requestNode(s, t, tl);
                if (node == nullptr) return 1;
                *tail = node;
                tail = &node->next;
            }
            inheritMode = RSSENV_INH_REPLACE;
        } else {
            if (addLen > 0) {
                if (splitNames(s, addNames, addLen, &tail) != 0) return 1;
                inheritMode = RSSENV_INH_MERGE;
            }
            if (replaceLen > 0) {
                // With both strings given, the added names come first in the one request list and
                // the mode ends as replace, so the stored requests are dropped.
                if (splitNames(s, replaceNames, replaceLen, &tail) != 0) return 1;
                inheritMode = RSSENV_INH_REPLACE;
            }
        }
        s->changed = 0;
    }
    int32_t rc = 1;
    if (mode < 1) {
        // loading is on only during rssenvo and gets its former value back. An open that brings
        // inherit requests or a label differs from what is stored, so it counts as changed; a flag
        // that was already set is left alone.
        const uint8_t wasLoading = s->loading;
        const uint8_t wasChanged = s->changed;
        s->loading = 1;
        rc = rssenvo(s, ref, label, requests, inheritMode, outPath);
        s->loading = wasLoading;
        if (!wasChanged && (requests != nullptr || (label != nullptr && label->text != nullptr))) s->changed = 1;
    } else {
        rc = rssenvCreate(s, ref, label, requests, outPath, mode);
    }
    if (rc == 0 && s->working != nullptr) {
        // The steps below build session objects and may touch the changed flag; putting it back
        // afterwards keeps the open itself from counting as a change by the user.
        const uint8_t changed = s->changed;
        /* The variable list is made anew by the load; the variables a restricted open or an import keeps in the
        ** session are not loaded anew, and rskvar0 lists them again after the load. */
        rskvar1(s);
        rc = defineCashClass(s);
        // The list must stand before rssofli runs. Results are collected with |=, so the later
        // steps run even after a failure and rc is tested once at the end.
        rc |= build_inherit_list(s, s->working, nullptr, nullptr);
        rc |= rssofli(s);
        rc |= rskvar0(s) != 0 ? 1 : 0;
        s->changed = changed;
    }
    // Registration is kept on the permanent record when there is one. The third type leaves the
    // flag as it is, and host mode turns it off whatever the type says.
    EnvironmentRecord* reg = s->permanent != nullptr ? s->permanent : s->working;
    if (reg != nullptr) {
        if (type == RSSENV_REGISTER) reg->registration = 1;
        else if (type == RSSENV_NOREGISTER) reg->registration = 0;
        if (s->hostMode) reg->registration = 0;
    }
    // One exit for failed opens (3087) and failed creations (3086). rssenvt is called except
    // during an import, which runs inside a session whose environment has to stay.
    if (rc != 0) {
        rskmlog(&s->msgContext, kTable, mode < 1 ? 3087 : 3086, rl, rt);
        if (!s->importActive) rssenvt(s);
        s->loading = 0;
        s->changed = 0;
        return 1;
    }
    // Written only for a completed open outside an import. The directory is passed with its length
    // because the buffer goes on with the member name.
    if (s->audit && !s->importActive && s->permanent != nullptr)
        rskadtp(s, kTable, 3904, s->auditUserLen, s->auditUser, static_cast<int32_t>(s->permanent->nameLen),
                s->permanent->name, libDirLen(s->permanent), s->permanent->memberPath.buf);
    return 0;
}

// The flag is set before the call, because rssenvl reads it to skip the saving and releasing of
// the current environment, and it stays set afterwards. Mode 0 means that the environment must
// exist.
int32_t rssenvy(RiskSession* s, const NameValue* ref) {
    if (s == nullptr) return 1;
    s->restrictedLoad = 1;
    return rssenvl(s, ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
}

}  // extern "C"
