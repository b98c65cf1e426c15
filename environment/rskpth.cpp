/*
** The session's library list: one node per libref the session uses, with
** its location text (an assignment text cut before any password word, its
** full form kept only scrambled), librefs assigned or reused for paths
** under given, derived or generated names, the listing, the release at the
** end of the session and member copies. Callers: the environment store.
*/
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "zlibpath.h"
#include "zscode.h"

namespace {

// Not 874, so the kind of the session's message context does not change the table.
constexpr int32_t kTable = 667;
// Takes the place of a path in the announcement and the listing when the session hides paths.
constexpr const char* kHidden = "<System-specific pathname>";

/* Switches GENERIC off for a scope and restores it on every path. */
struct GenericOff {
    int32_t was = 0;             /* GENERIC before */
    GenericOff() {
        // A failed read counts as off, so the destructor does not switch on an option whose state
        // was not known.
        if (xoptbgt("GENERIC", -1, &was) != 0) was = 0;
        if (was) xoptbst("GENERIC", -1, 0);
    }
    ~GenericOff() {
        if (was) xoptbst("GENERIC", -1, 1);
    }
    GenericOff(const GenericOff&) = delete;
    GenericOff& operator=(const GenericOff&) = delete;
};

// Plain ASCII arithmetic, independent of the locale: 'a' is 97 and becomes 65.
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Gives the form in which librefs are stored and compared: eight characters, blank-padded, with no
// NUL. "work" becomes "WORK    " and a longer name is cut.
void upper8(const char* in, char* out) {
    std::memset(out, ' ', 8);
    for (int i = 0; i < 8 && in[i] != '\0'; ++i) out[i] = up(in[i]);
}

// A missing or blank engine, one that begins with V and one that begins with BASE count as the
// default, in either case. The tests stop at the first mismatch, so a short name is not read past
// its NUL.
bool isBaseEngine(const char* engine) {
    if (engine == nullptr || engine[0] == ' ' || engine[0] == '\0') return true;
    if (up(engine[0]) == 'V') return true;
    return up(engine[0]) == 'B' && up(engine[1]) == 'A' && up(engine[2]) == 'S' && up(engine[3]) == 'E';
}

/* A valid libref: first a letter or '_', then letters, digits or '_' up to trailing blanks or NULs. */
bool validLibref(const char* l) {
    // Trimming starts at the eighth character, so the caller must pass eight readable bytes, not a
    // shorter string.
    int n = 8;
    while (n > 0 && (l[n - 1] == ' ' || l[n - 1] == '\0')) --n;
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
        char c = up(l[i]);
        bool letter = (c >= 'A' && c <= 'Z') || c == '_';
        // A digit is refused only in first place: "LIB1" passes, "1LIB" does not. A blank between
        // letters fails as well, since only the trailing ones were trimmed.
        if (!(letter || (i > 0 && c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Asks the host about a libref, which must have all eight bytes because they are copied without
// looking for a NUL. The guard lasts until the answer is in, so GENERIC is off during the lookup.
XoStatus libInfo(const char* libref, XoLibInfo* info) {
    *info = XoLibInfo{};
    std::memcpy(info->libref, libref, 8);
    GenericOff off;
    return xhlinf2(info);
}

// Compares all eight bytes, so lib8 must already be upper case and blank-padded as upper8 leaves
// it; "work" would not find "WORK    ".
LibraryNode* find(RiskSession* s, const char* lib8) {
    for (LibraryNode* n = static_cast<LibraryNode*>(s->libraries); n != nullptr; n = n->next)
        if (std::memcmp(n->libref, lib8, 8) == 0) return n;
    return nullptr;
}

/* Release one node's memory; the scrambled copy is zeroed first. */
void freeNode(RiskSession* s, LibraryNode* n) {
    if (n->scrambled != nullptr) {
        // Clears the whole capacity, not only the length in use, and does so before the block goes
        // back to the pool.
        std::memset(n->scrambled, 0, static_cast<size_t>(n->scrambledCapacity));
        s->pool->free(s->pool, n->scrambled);
    }
    s->pool->free(s->pool, n->text);
    s->pool->free(s->pool, n);
}

/* Note 667/4000 with the libref (or "<random>") and the path cut before its first password word. */
void assignFailed(RiskSession* s, const char* lib, int32_t libLen, const char* path, int32_t len) {
    // The lengths limit the texts, so neither needs a NUL. For "/a PWD=x" the password word starts
    // at 3 and only "/a " is shown.
    rskmlog(&s->msgContext, kTable, 4000, libLen, lib, rskpthPasswordAt(path, len), path);
}

/* Is name free (0), reusable for path (1) or taken by another library (2)? */
int32_t candidate(const char* name, const char* engine, const char* path, int32_t len) {
    XoLibInfo info{};
    XoStatus st = libInfo(name, &info);
    // Only the bits under XO_CODE_MASK are compared; other bits of the status do not keep an
    // unknown libref from counting as free.
    if ((static_cast<uint32_t>(st) & XO_CODE_MASK) == static_cast<uint32_t>(XO_S_NOLIB)) return 0;
    // Any other failure counts as taken, so a libref whose state is unknown is not assigned over.
    if (st != XO_OK) return 2;
    // Reuse needs a default engine in the request and a path equal in length and in every byte;
    // case matters here, unlike in rskpthGetLibForPath.
    if (isBaseEngine(engine) && info.path != nullptr && info.pathLen == len &&
        std::memcmp(info.path, path, static_cast<size_t>(len)) == 0)
        return 1;
    return 2;
}

}  // namespace

extern "C" {

XoStatus rskpthLibInfo(const char* libref, XoLibInfo* info) { return libInfo(libref, info); }

// Returns the position of the first password word, or len when there is none, so the result can
// serve directly as the length to show. In "(host=a PWD=x)" it is 8. Case is ignored; a null or
// empty text gives 0.
int32_t rskpthPasswordAt(const char* text, int32_t len) {
    if (text == nullptr || len <= 0) return 0;
    static const char* const kWords[] = {"PASS=", "PWD=", "PASSWORD=", "USING="};
    // Positions are the outer loop so that the earliest word in the text wins, not the first in
    // the list.
    for (int32_t i = 0; i < len; ++i) {
        for (const char* w : kWords) {
            int32_t wl = static_cast<int32_t>(std::strlen(w));
            // Goes on to the next word instead of stopping, since near the end a shorter word such
            // as "PWD=" may still fit.
            if (i + wl > len) continue;
            int32_t j = 0;
            while (j < wl && up(text[i + j]) == w[j]) ++j;
            if (j == wl) return i;
        }
    }
    return len;
}

/*
** Register a libref the host has assigned. The node keeps the physical
** path for the default engine, else the assignment text cut before its
** first password word (with "..."), the full text only scrambled with the
** installation's key set. 0, or 1 when the host does not know the libref.
*/
int32_t rskpths2(RiskSession* s, EnvironmentRecord* owner, const char* libref, uint32_t flags) {
    if (s == nullptr || libref == nullptr) return 1;
    char lib[8];
    upper8(libref, lib);
    // Libraries of the permanent environment are recorded under its working one while both exist.
    if (s->working != nullptr && s->permanent != nullptr && owner == s->permanent) owner = s->working;
    // rskpthGetLib2 calls back here with LIB_NOLOOKUP when it finds no node; without that flag the
    // two functions would call each other endlessly.
    if (!(flags & LIB_NOLOOKUP)) {
        LibraryNode* n = rskpthGetLib2(s, owner, lib, flags);
        if (n == nullptr) return (flags & LIB_EXISTING) ? 0 : 1;   /* only an existing node was wanted */
        uint32_t add = flags & ~LIB_EXISTING;
        // A later registration cannot turn a libref the session did not assign into an owned one;
        // otherwise rskpthc would deassign it at the end.
        if (!(n->flags & LIB_OWNED)) add &= ~LIB_OWNED;
        n->flags |= add & ~(LIB_NOLOOKUP | LIB_DERIVE);
        // The first owner stays, except that the working environment takes over from another.
        if (n->owner == nullptr || owner == s->working) n->owner = owner;
        return 0;
    }
    // Reached from rskpthGetLib2 when no node was found: success without a new node, which its
    // second search then reports as null.
    if (flags & LIB_EXISTING) return 0;
    XoLibInfo info{};
    if (libInfo(lib, &info) != XO_OK) return 1;
    const int64_t textLen = (info.attributes & 8) ? info.pathLen : info.optionsLen;
    const char* text = (info.attributes & 8) ? info.path : info.options;
    // The three extra bytes leave room for the "..." after a cut: a path of 10 and options of 40
    // give 43.
    const int64_t cap = (info.pathLen > info.optionsLen ? info.pathLen : info.optionsLen) + 3;
    auto* n = static_cast<LibraryNode*>(s->pool->alloc(s->pool, sizeof(LibraryNode), QOV_ALLOC_ZERO));
    char* buf = n != nullptr ? static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(cap), QOV_ALLOC_ZERO)) : nullptr;
    if (buf == nullptr) {
        // The second allocation may fail after the first succeeded, so the node is given back; it
        // is not in the list yet.
        if (n != nullptr) s->pool->free(s->pool, n);
        xpmlog(598, 500, nullptr);
        return 1;
    }
    std::memcpy(n->libref, lib, 8);
    std::memset(n->engine, ' ', 8);
    n->text = buf;
    n->textCapacity = cap;
    if (textLen > 0 && text != nullptr) std::memcpy(buf, text, static_cast<size_t>(textLen));
    n->textLength = textLen;
    // With the bit set the engine stays blank, which isBaseEngine takes for the default, and the
    // text is a plain path that is not searched for password words.
    if (!(info.attributes & 8)) {
        std::memcpy(n->engine, info.engine, 8);
        const int32_t k = rskpthPasswordAt(buf, static_cast<int32_t>(textLen));
        if (k < textLen) {
            ZscodeKeySet keys{};
            const int32_t slen = zscodeScrambledLength(static_cast<int32_t>(textLen));
            // The keys must load, the text must be within the limit and the memory must be there;
            // if one fails, no scrambled copy is kept.
            uint8_t* sc = zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &keys) == 0 && textLen <= ZSCODE_MAX_PLAIN
                              ? static_cast<uint8_t*>(s->pool->alloc(s->pool, static_cast<uint64_t>(slen) + 8, QOV_ALLOC_ZERO))
                              : nullptr;
            if (sc != nullptr) {
                int32_t out = 0;
                // Must run before the text is cut below, since buf holds the only full copy the
                // node has.
                zscode(&keys.modulus, &keys.encode, reinterpret_cast<const uint8_t*>(buf), static_cast<int32_t>(textLen),
                       ZSCODE_SCRAMBLE, sc + 8, &out);
                // The length goes into bytes 4 to 7 and the scrambled data follows from 8; bytes 0
                // to 3 stay zero from the allocation. With out at 64 the stored length is 72.
                std::memcpy(sc + 4, &out, 4);
                n->scrambled = sc;
                n->scrambledCapacity = slen + 8;
                n->scrambledLength = out + 8;
            }
            /* Without a scrambled copy the node keeps only the cut text: usable, not saved. */
            std::memset(buf + k, 0, static_cast<size_t>(cap - k));
            // The rest of the buffer was zeroed first, because the dots alone would cover only
            // three characters of the password word. For k = 8 the text is then 11 long.
            std::memcpy(buf + k, "...", 3);
            n->textLength = k + 3;
        }
    }
    n->owner = owner;
    // These three flags steer a single call and are not kept in the node.
    n->flags = flags & ~(LIB_NOLOOKUP | LIB_DERIVE | LIB_EXISTING);
    auto* head = static_cast<LibraryNode*>(s->libraries);
    // Owned librefs go to the end and the others to the front, so rskpthc reaches the owned ones
    // last and in the order they were registered.
    if ((flags & LIB_OWNED) && head != nullptr) {
        LibraryNode* last = head;
        while (last->next != nullptr) last = last->next;
        last->next = n;
    } else {
        n->next = head;
        s->libraries = n;
    }
    return 0;
}

/*
** The sample-library substitution of a libref (8) about to be handed
** back: "_RISKCWD" or "_RISKCUR" whose location text equals that of
** "RISKSAMP" (both taken into the list when the host knows them) becomes
** "RISKSAMP" in place.
*/
void rskpthSampleLibref(RiskSession* s, char* libref) {
    if (s == nullptr || libref == nullptr) return;
    char lib[8];
    upper8(libref, lib);
    if (std::memcmp(lib, "_RISKCWD", 8) != 0 && std::memcmp(lib, "_RISKCUR", 8) != 0) return;
    const LibraryNode* own = rskpthGetLib2(s, s->working, lib, 0);
    const LibraryNode* sample = rskpthGetLib2(s, s->working, "RISKSAMP", 0);
    // Lengths are compared before bytes, so memcmp stays within both texts; two empty texts count
    // as equal.
    if (own != nullptr && sample != nullptr && own->textLength == sample->textLength &&
        (own->textLength == 0 || std::memcmp(own->text, sample->text, static_cast<size_t>(own->textLength)) == 0))
        std::memcpy(libref, "RISKSAMP", 8);
}

// Finds the node of a libref and registers it on the first request. Null means that the host does
// not know the libref, that memory ran out or that, under LIB_EXISTING, there was no node.
LibraryNode* rskpthGetLib2(RiskSession* s, EnvironmentRecord* owner, const char* libref, uint32_t flags) {
    if (s == nullptr || libref == nullptr) return nullptr;
    char lib[8];
    upper8(libref, lib);
    if (LibraryNode* n = find(s, lib)) return n;
    if (rskpths2(s, owner, lib, flags | LIB_NOLOOKUP) != 0) return nullptr;
    return find(s, lib);
}

/*
** Assign or reuse a libref for path: the caller's (registered as it is
** when already assigned), one derived from the path's last component, or
** one generated; an existing libref of the same directory is preferred.
*/
int32_t rskpthPath2Lib2(RiskSession* s, EnvironmentRecord* owner, const char* engine, const char* path, int32_t len,
                        uint32_t flags, char* libref) {
    if (s == nullptr || path == nullptr || libref == nullptr) return 1;
    if (len < 0) len = static_cast<int32_t>(std::strlen(path));
    char eng[8];
    std::memset(eng, ' ', 8);
    if (engine != nullptr)
        for (int i = 0; i < 8 && engine[i] != '\0'; ++i) eng[i] = engine[i];
    char lib[8];
    // An invalid libref is treated as if none had been given, and a name is derived or generated
    // instead. The argument must have room for eight characters, since the result is written back
    // without a NUL.
    bool given = libref[0] != '\0' && libref[0] != ' ' && validLibref(libref);
    if (given) upper8(libref, lib);
    bool reused = false;
    if (given) {
        XoLibInfo info{};
        if (libInfo(lib, &info) == XO_OK) {
            std::memcpy(libref, lib, 8);
            // An assigned libref is taken as it is, without comparing its path, and is registered
            // as not owned so that the end of the session leaves it assigned.
            return rskpths2(s, owner, lib, flags & ~LIB_OWNED);
        }
    } else {
        std::memset(lib, 0, 8);
        bool chosen = false;
        // Trailing slashes are skipped, then the last component is taken up to its first dot and
        // at most eight characters: "/data/sales.d/" gives "sales".
        const char* last = path + len;
        while (last > path && last[-1] == '/') --last;
        const char* first = last;
        while (first > path && first[-1] != '/') --first;
        int32_t cl = 0;
        while (first + cl < last && first[cl] != '.' && cl < 8) ++cl;
        char cand[8];
        // A component that begins with a dot has length 0 here and falls through to the generated
        // names.
        bool derivable = (flags & LIB_DERIVE) && len > 0 && cl > 0;
        if (derivable) {
            std::memset(cand, ' ', 8);
            for (int32_t i = 0; i < cl; ++i) cand[i] = up(first[i]);
            derivable = validLibref(cand) && !(cand[0] >= '0' && cand[0] <= '9');
        }
        // Tries the plain name, then one digit, then two: SALES, SALES0 to SALES9, SALES10 to
        // SALES99. Digits overwrite the end of a long name, so CUSTOMER becomes CUSTOME0 and
        // CUSTOM10.
        for (int32_t k = -1; derivable && !chosen && k < 100; ++k) {
            char name[8];
            std::memcpy(name, cand, 8);
            if (k >= 0 && k < 10) name[cl < 8 ? cl : 7] = static_cast<char>('0' + k);
            if (k >= 10) {
                int32_t at = cl <= 6 ? cl : 6;
                name[at] = static_cast<char>('0' + k / 10);
                name[at + 1] = static_cast<char>('0' + k % 10);
            }
            int32_t c = candidate(name, eng, path, len);
            if (c != 2) {
                std::memcpy(lib, name, 8);
                chosen = true;
                reused = c == 1;
            }
        }
        // The bias varies the name generated for the same path, which gives 100 attempts to get
        // past names already taken.
        for (uint64_t bias = 0; !chosen && bias < 100; ++bias) {
            char name[8];
            znammgl(name, 8, 'X', path, len, 0, bias);
            int32_t c = candidate(name, eng, path, len);
            if (c != 2) {
                std::memcpy(lib, name, 8);
                chosen = true;
                reused = c == 1;
            }
        }
        if (!chosen) {
            assignFailed(s, "<random>", 8, path, len);
            xebug("rskpthPath2Lib: bias=%i directory=%.*s", 100, rskpthPasswordAt(path, len), path);
            return 1;
        }
        if (!reused && std::memcmp(lib, "WORK    ", 8) != 0 && !(flags & LIB_NAMED)) flags |= LIB_GENERATED;
        // A reused libref belongs to whoever assigned it, so it must not be released with this
        // session's own.
        if (reused) flags &= ~(LIB_OWNED | LIB_GENERATED);
    }
    // Also reached with a valid libref of the caller's that the host does not know yet; it is
    // assigned here under that name.
    if (!reused) {
        XoStatus st;
        {
            GenericOff off;
            // For the default engine the path goes with its length, flagged when it starts with a
            // parenthesis. For another engine the whole text goes as options without a length, so
            // len does not limit it there.
            if (isBaseEngine(eng))
                st = xhlasn2(lib, eng, path, len, path[0] == '(' ? 1 : 0, s->modeWord ? "FILELOCKWAIT=4" : nullptr);
            else
                st = xhlasn2(lib, eng, nullptr, 0, 0, path);
        }
        // Only a negative status is a failure; a positive one goes on, and the lookup below
        // confirms the assignment.
        if (st < 0) {
            xprrlog(static_cast<QovStatus>(st));
            assignFailed(s, lib, 8, path, len);
            return 1;
        }
        flags |= LIB_OWNED;
    }
    XoLibInfo info{};
    if (libInfo(lib, &info) != XO_OK) {
        assignFailed(s, lib, 8, path, len);
        return 1;
    }
    // Looks for another libref of the same directory. A libref chosen by the caller is not
    // replaced, and an identity of 0 offers nothing to compare.
    if (!given && info.identity != 0) {
        int64_t cursor = 0;
        XoLibInfo other{};
        GenericOff off;
        while (xhlnxt2(&cursor, &other) == XO_OK) {
            if (std::memcmp(other.libref, lib, 8) == 0 || other.identity != info.identity || other.pathLen <= 0) continue;
            // lib still names the new assignment here, so it has to be released before the next
            // line overwrites it with the preferred libref.
            if (flags & LIB_OWNED) xhldas2(lib);
            std::memcpy(lib, other.libref, 8);
            flags &= ~LIB_OWNED;
            // The generated mark survives only if the preferred libref has host flag 0x200 and is
            // not WORK.
            if (std::memcmp(lib, "WORK    ", 8) == 0 || !(other.hostFlags & 0x200)) flags &= ~LIB_GENERATED;
            break;
        }
    }
    std::memcpy(libref, lib, 8);
    if ((flags & LIB_OWNED) && owner != nullptr && s->announce)
        rskmlog(&s->msgContext, kTable, 4010, lib, s->hidePaths ? static_cast<int32_t>(std::strlen(kHidden)) : info.pathLen,
                s->hidePaths ? kHidden : info.path);
    rskpths2(s, owner, lib, flags);
    return 0;
}

int32_t rskpthGetLibForPath(void*, const char* path, int32_t len, char* libref) {
    if (path == nullptr || libref == nullptr) return 1;
    if (len < 0) len = static_cast<int32_t>(std::strlen(path));
    int64_t cursor = 0;
    XoLibInfo info{};
    GenericOff off;
    while (xhlnxt2(&cursor, &info) == XO_OK) {
        // Lengths must agree first, so the comparison below stays within both texts.
        if (info.path == nullptr || info.pathLen != len) continue;
        bool same = true;
        for (int32_t i = 0; same && i < len; ++i) same = up(info.path[i]) == up(path[i]);
        if (same) {
            // The first match in the host's order is returned, eight characters without a NUL.
            // When nothing matches, libref is left untouched.
            std::memcpy(libref, info.libref, 8);
            return 0;
        }
    }
    return 1;
}

void rskpthpl(RiskSession* s, void*, void*, const char* h1, const char* h2, const char* h3) {
    if (s == nullptr) return;
    RiskMsgContext* ctx = &s->msgContext;
    rskmlog(ctx, kTable, 4020, h1 != nullptr ? h1 : "", h2 != nullptr ? h2 : "", h3 != nullptr ? h3 : "");
    for (LibraryNode* n = static_cast<LibraryNode*>(s->libraries); n != nullptr; n = n->next) {
        // With paths hidden, librefs under generated names are left out altogether.
        if (s->hidePaths && (n->flags & LIB_GENERATED)) continue;
        rskmlog(ctx, kTable, 4021, n->libref);
        if (!isBaseEngine(n->engine)) rskmlog(ctx, kTable, 4026, n->engine);
        if (s->hidePaths) rskmlog(ctx, kTable, 4022, static_cast<int32_t>(std::strlen(kHidden)), kHidden);
        else rskmlog(ctx, kTable, 4022, static_cast<int32_t>(n->textLength), n->text);
        // True only for a library owned by an environment other than the working and the permanent
        // one; just these get the owner's line.
        const bool other = n->owner != nullptr && n->owner != s->working && n->owner != s->permanent;
        if ((n->flags & LIB_STORED) && other) rskmlog(ctx, kTable, 4024);
        if ((n->flags & LIB_KEEP) && !(n->flags & (LIB_NAMED | LIB_STORED))) rskmlog(ctx, kTable, 4025);
        if (other && n->owner->nameLen > 0)
            rskmlog(ctx, kTable, 4023, n->owner->libref, static_cast<int32_t>(n->owner->nameLen), n->owner->name);
    }
}

void rskpthc(RiskSession* s) {
    if (s == nullptr) return;
    // Points at the link that leads to the current node, so the head and a later node are unlinked
    // in the same way.
    LibraryNode** link = reinterpret_cast<LibraryNode**>(&s->libraries);
    while (*link != nullptr) {
        LibraryNode* n = *link;
        if ((n->flags & LIB_KEEP) || s->keepAll) {
            // A kept node stays without an owner, and the next registration through rskpths2 gives
            // it one.
            n->owner = nullptr;
            link = &n->next;
            continue;
        }
        *link = n->next;
        if (n->flags & LIB_OWNED) {
            GenericOff off;
            // The libref is read from the node, so the deassignment must come before freeNode.
            xhldas2(n->libref);
        }
        freeNode(s, n);
    }
}

int32_t rskpthCopyYxuFile(const char* fromLibref, const char* fromMember, int32_t fromLen, const char* toLibref,
                          const char* toMember, int32_t toLen, const char* memtype, int32_t mode) {
    if (fromLibref == nullptr || fromMember == nullptr || toLibref == nullptr || toMember == nullptr) return 1;
    if (fromLen < 1 || fromLen > 32 || toLen < 1 || toLen > 32) return 1;
    // Eight characters of the type are copied below, so the default is blank-padded and a caller's
    // type must be as long.
    const char* type = memtype != nullptr ? memtype : "DATA    ";
    QovsMemberExist from{}, to{};
    upper8(fromLibref, from.libref);
    upper8(toLibref, to.libref);
    /* the member check reads a libref of 8 characters: the padded one, not the caller's text */
    if (zdfxst(from.libref, fromMember, fromLen, type) != 0) return 0;
    // Reached only if the source member exists; a missing one has returned 0 above, as there is
    // nothing to copy.
    from.nameLen = static_cast<int16_t>(fromLen);
    std::memcpy(from.name, fromMember, static_cast<size_t>(fromLen));
    to.nameLen = static_cast<int16_t>(toLen);
    std::memcpy(to.name, toMember, static_cast<size_t>(toLen));
    std::memcpy(from.memberType, type, 8);
    std::memcpy(to.memberType, type, 8);
    int32_t rc = zutcopy(&from, &to, mode, 2);
    // Any nonzero result of the copy is logged and reduced to 1, so the caller learns only that it
    // failed.
    if (rc != 0) {
        xprrlog(static_cast<QovStatus>(rc));
        return 1;
    }
    return 0;
}

}  // extern "C"
