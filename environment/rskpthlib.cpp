/*
** The libref table of an environment: the session's libraries written with
** their keys (assignment texts with a password word only scrambled),
** assigned again and their keys entered when the environment is loaded,
** deassigned before it is deleted, and stored table references rewritten
** through their keys. Callers: the environment lifecycle, the kind loaders.
*/
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "support/skmem.h"
#include "zlibpath.h"
#include "zoutfil.h"
#include "zscode.h"

namespace {

constexpr int32_t kTable = 667;
constexpr int32_t kLibrefKind = 1;
constexpr int32_t kTextCap = 1024;
constexpr const char* kHidden = "<System-specific pathname>";
constexpr const char* kScrambledShown = "<scrambled>";

/* Row layout of JQX_ENVIRONMENT_LIBREF. */
constexpr int32_t kLibref = 0;
constexpr int32_t kEngine = 8;
constexpr int32_t kText = 16;
constexpr int32_t kSource = 1040;
constexpr int32_t kOwnerLib = 1041;
constexpr int32_t kOwnerName = 1049;
constexpr int32_t kSearchOrder = 1088;
constexpr int32_t kKey = 1096;


char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool isLib(const char* lib8, const char* name) { return wzbcup(lib8, name, 8) == 0; }

bool isSystemLibref(const char* lib8) {
    for (const char* l : QOVS_SYSTEM_LIBREFS)
        if (isLib(lib8, l)) return true;
    return false;
}

bool hidesEngine(const char* e) {
    if (up(e[0]) == 'V' && e[1] == '9' && (e[2] == ' ' || e[2] == '\0')) return true;
    return up(e[0]) == 'B' && up(e[1]) == 'A' && up(e[2]) == 'S' && up(e[3]) == 'E';
}

int32_t trimmed(const char* t, int32_t n) {
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
    return n;
}

/* The location text a row holds: plain, or unscrambled into *owned (freed by the caller). */
struct RowText {
    const char* text = nullptr;  /* the text */
    int32_t len = 0;             /* its length */
    char* owned = nullptr;       /* unscrambled buffer, or null */
};

/* The row's text; false (note 667/4016 written) when a scrambled form is bad. */
bool rowText(RiskSession* s, const uint8_t* row, RowText* out) {
    const char* t = reinterpret_cast<const char*>(row + kText);
    if (t[0] == '\0') {
        NameValue stored{kTextCap, kTextCap, const_cast<char*>(t)};
        NameValue plain{};
        if (rskpthDecryptLib(s, row, &stored, &plain) != 0) return false;
        out->text = plain.text;
        out->len = static_cast<int32_t>(plain.length);
        out->owned = plain.text;
        return true;
    }
    out->text = t;
    out->len = trimmed(t, kTextCap);
    return true;
}

/* The host's engine (blank for the base engine) and text equal the row's. */
bool sameAsHost(const XoLibInfo& info, const uint8_t* row, const RowText& rt) {
    char eng[8];
    std::memset(eng, ' ', 8);
    if (!(info.attributes & 8)) std::memcpy(eng, info.engine, 8);
    const char* rowEng = reinterpret_cast<const char*>(row + kEngine);
    char re[8];
    for (int32_t i = 0; i < 8; ++i) re[i] = rowEng[i] == '\0' ? ' ' : rowEng[i];
    if (std::memcmp(eng, re, 8) != 0 && !(hidesEngine(re) && (info.attributes & 8))) return false;
    const char* ht = (info.attributes & 8) ? info.path : info.options;
    const int32_t hl = (info.attributes & 8) ? info.pathLen : info.optionsLen;
    return hl == rt.len && (hl == 0 || std::memcmp(ht, rt.text, static_cast<size_t>(hl)) == 0);
}

/* The libref table of rec opened through its store handle (opened here when rec has none). */
struct EnvHandle {
    EDS* eds = nullptr;          /* the handle used */
    bool own = false;            /* opened here */
    EnvironmentRecord* rec = nullptr;
    EnvHandle(RiskSession* s, EnvironmentRecord* r) : rec(r) {
        if (r == nullptr) return;
        if (r->store != nullptr) {
            eds = r->store;
            return;
        }
        eds = rskedsOpen(s, nullptr, r, nullptr, 0, 0);
        own = eds != nullptr;
        r->store = eds;
    }
    ~EnvHandle() {
        if (own) {
            rskedsClose(eds);
            rec->store = nullptr;
        }
    }
    EnvHandle(const EnvHandle&) = delete;
    EnvHandle& operator=(const EnvHandle&) = delete;
};

/* Note 667/4003: libref, environment name and the text (cut before any password word, or "<scrambled>"). */
void notSaved(RiskSession* s, const char* lib, const EnvironmentRecord* env, const char* text, int32_t len,
              bool scrambled) {
    if (scrambled) rskmlog(&s->msgContext, kTable, 4003, lib, env->nameLen, env->name,
                           static_cast<int32_t>(std::strlen(kScrambledShown)), kScrambledShown);
    else rskmlog(&s->msgContext, kTable, 4003, lib, env->nameLen, env->name, rskpthPasswordAt(text, len), text);
}

/* The cursor of the row producer. */
struct SaveCursor {
    LibraryNode* next;           /* next node to look at */
    EnvironmentRecord* saveAs;   /* save-as target, or null */
};

/* A directory of the host that a libref other than lib8 already names, into other; false when none. */
bool otherLibrefFor(const char* lib8, const char* path, int32_t len, char* other) {
    if (len <= 0 || path[0] == '(') return false;
    char found[8];
    if (rskpthGetLibForPath(nullptr, path, len, found) != 0 || std::memcmp(found, lib8, 8) == 0) return false;
    std::memcpy(other, found, 8);
    return true;
}

}  // namespace

extern "C" {

/*
** Hand every row of rec's libref table to consume in table order; 0 (also
** for a missing table) or the first nonzero answer of consume.
*/
int32_t rskedsLoadEnvLibs(RiskSession* s, EnvironmentRecord* rec, RskLibRowFn consume, void* arg) {
    if (s == nullptr || rec == nullptr || consume == nullptr) return 1;
    EnvHandle h(s, rec);
    if (h.eds == nullptr) return 0;
    KindTable* t = rskedsOpenDS(h.eds, kLibrefKind, KT_READONLY);
    if (t == nullptr) return 0;
    int32_t rc = 0;
    while (rc == 0 && rskedsReadDS(t) == 0) rc = consume(s, t->row, arg);
    rskedsCloseDS(t);
    return rc;
}

/*
** Write the rows produce makes into rec's libref table: anew outside an
** import, by key during one. 1 when the table does not open (667/4002),
** else the answer that ended the producer (or a failed write's status).
*/
int32_t rskedsSaveEnvLibs(RiskSession* s, EnvironmentRecord* rec, EnvironmentRecord* rec2, RskLibProduceFn produce,
                          void* arg) {
    if (s == nullptr || rec == nullptr || produce == nullptr) return 1;
    EnvHandle h(s, rec);
    KindTable* t = nullptr;
    if (h.eds != nullptr && !s->importActive) {
        KindTable* d = rskedsOpenDS(h.eds, kLibrefKind, KT_DELETE_ON_CLOSE);
        if (d != nullptr) rskedsCloseDS(d);
        t = rskedsOpenDS(h.eds, kLibrefKind, 0);
    }
    if (h.eds != nullptr && t == nullptr) t = rskedsOpenDS(h.eds, kLibrefKind, KT_KEY_INDEX);
    if (t == nullptr) {
        rskmlog(&s->msgContext, kTable, 4002, rec->libref, rskedsGetDSInfo(kLibrefKind)->tableName, rec->nameLen,
                rec->name);
        return 1;
    }
    const bool keyed = (t->flags & KT_KEY_INDEX) != 0;
    int32_t rc;
    for (;;) {
        rskedsResetDS(t);
        rc = produce(s, rec, rec2, t->row, arg);
        if (rc == 10) continue;
        if (rc != 0) break;
        const char* lib = reinterpret_cast<const char*>(t->row + kLibref);
        const char* text = reinterpret_cast<const char*>(t->row + kText);
        const bool scr = text[0] == '\0';
        if (keyed && rskedsDeleteKeyDS(t) != 0) {
            notSaved(s, lib, rec, text, trimmed(text, kTextCap), scr);
            continue;
        }
        rc = rskedsWriteDS(t, nullptr);
        if (rc != 0) {
            notSaved(s, lib, rec, text, trimmed(text, kTextCap), scr);
            break;
        }
    }
    rskedsCloseDS(t);
    return rc;
}

/*
** Unscramble a stored assignment text (int32 0, int32 count, scrambled
** bytes) into out (from the session pool). 1 with note 667/4016 for a bad
** head or count, or a result without a password option word; 598/500
** without memory.
*/
int32_t rskpthDecryptLib(RiskSession* s, const uint8_t* row, const NameValue* stored, NameValue* out) {
    if (s == nullptr || stored == nullptr || out == nullptr) return 1;
    const char* lib = row != nullptr ? reinterpret_cast<const char*>(row + kLibref) : "        ";
    int32_t head = -1, count = -1;
    if (stored->length >= 8 && stored->text != nullptr) {
        std::memcpy(&head, stored->text, 4);
        std::memcpy(&count, stored->text + 4, 4);
    }
    if (head != 0 || count < 0 || count > kTextCap - 8) {
        rskmlog(&s->msgContext, kTable, 4016, lib);
        return 1;
    }
    ZscodeKeySet keys{};
    if (zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &keys) != 0) {
        rskmlog(&s->msgContext, kTable, 4016, lib);
        return 1;
    }
    char* buf = static_cast<char*>(s->pool->alloc(s->pool, kTextCap, QOV_ALLOC_ZERO));
    if (buf == nullptr) {
        xpmlog(598, 500, nullptr);
        return 1;
    }
    int32_t n = 0;
    zscode(&keys.modulus, &keys.decode, reinterpret_cast<const uint8_t*>(stored->text + 8), count, ZSCODE_UNSCRAMBLE,
           reinterpret_cast<uint8_t*>(buf), &n);
    if (n <= 0 || n > kTextCap || rskpthPasswordAt(buf, n) >= n) {
        std::memset(buf, 0, kTextCap);
        s->pool->free(s->pool, buf);
        rskmlog(&s->msgContext, kTable, 4016, lib);
        return 1;
    }
    out->capacity = kTextCap;
    out->length = n;
    out->text = buf;
    return 0;
}

/* Free an unscrambled text, zeroing it first. */
void rskpthFreeText(RiskSession* s, char* text) {
    if (text == nullptr) return;
    std::memset(text, 0, kTextCap);
    s->pool->free(s->pool, text);
}

/*
** Row callback of loading: assign the stored library (the row's libref, or
** a libref the host already has for the same directory) and enter its key
** for the environment. Inherited rows, unreadable scrambled forms and,
** with the check switch, librefs now assigned elsewhere are skipped. 0.
*/
int32_t handleRowLibrefLoadAllCB(RiskSession* s, uint8_t* row, void* arg) {
    auto* rec = static_cast<EnvironmentRecord*>(arg);
    if (row[kSource] != ' ' && row[kSource] != '\0') return 0;
    RowText rt;
    if (!rowText(s, row, &rt)) return 0;
    char* lib = reinterpret_cast<char*>(row + kLibref);
    char rebased[kTextCap + 1];
    if (rt.owned == nullptr && rt.len >= 9 && std::memcmp(rt.text, "!RISKSAMP", 9) == 0) {
        int32_t n = rskpthRebaseSample(s, rt.text + 9, rt.len - 9, rebased);
        if (n > 0) {
            rt.text = rebased;
            rt.len = n;
        }
    }
    XoLibInfo info{};
    const bool assigned = rskpthLibInfo(lib, &info) == XO_OK;
    if (assigned && s->checkLibrefs && !sameAsHost(info, row, rt)) {
        const char* ht = (info.attributes & 8) ? info.path : info.options;
        const int32_t hl = (info.attributes & 8) ? info.pathLen : info.optionsLen;
        const int32_t kl = static_cast<int32_t>(std::strlen(kHidden));
        const bool hide = s->hidePaths != 0;
        rskmlog(&s->msgContext, kTable, 4011, lib, hide ? kl : rskpthPasswordAt(rt.text, rt.len), hide ? kHidden : rt.text,
                hide ? kl : rskpthPasswordAt(ht, hl), hide ? kHidden : ht, rec->libref, rec->nameLen, rec->name);
        rskpthFreeText(s, rt.owned);
        return 0;
    }
    char other[8];
    if (!assigned && otherLibrefFor(lib, rt.text, rt.len, other)) std::memcpy(lib, other, 8);
    char eng[9];
    std::memcpy(eng, row + kEngine, 8);
    eng[8] = '\0';
    rskpthPath2Lib2(s, s->importActive ? nullptr : rec, eng, rt.text, rt.len, LIB_STORED, lib);
    const int64_t key = rskedsValidateKey(rskRowNum(row, kKey));
    if (key != 0 && rskpthFindLib2Key(s, rec, lib) == nullptr) {
        QOVPool* pool = s->keyPool != nullptr ? s->keyPool : s->pool;
        auto* e = static_cast<LibrefKeyEntry*>(pool->alloc(pool, sizeof(LibrefKeyEntry), QOV_ALLOC_ZERO));
        if (e != nullptr) {
            e->key = key;
            std::memcpy(e->libref, lib, 8);
            e->nameLen = rec->nameLen > 32 ? 32 : rec->nameLen;
            std::memcpy(e->name, rec->name, static_cast<size_t>(e->nameLen));
            rskpthEnterKey(s, e);
        }
    }
    rskpthFreeText(s, rt.owned);
    return 0;
}

int32_t rskpthLoadEnvLibs(RiskSession* s, EnvironmentRecord* rec) {
    return rskedsLoadEnvLibs(s, rec, handleRowLibrefLoadAllCB, rec);
}

/* Row callback of deleting: deassign a stored libref the host still has as stored. 0. */
int32_t deleteLibrefCB(RiskSession* s, uint8_t* row, void*) {
    RowText rt;
    if (!rowText(s, row, &rt)) return 0;
    const char* lib = reinterpret_cast<const char*>(row + kLibref);
    const bool sample = rt.owned == nullptr && rt.len >= 9 && std::memcmp(rt.text, "!RISKSAMP", 9) == 0;
    if (!sample && !isLib(lib, "WORK    ") && !isLib(lib, "RISKSAMP")) {
        XoLibInfo info{};
        const XoStatus st = rskpthLibInfo(lib, &info);
        const bool own = s->permanent != nullptr && s->permanent->store != nullptr &&
                         std::memcmp(s->permanent->store->libref, lib, 8) == 0;
        if ((st == XO_OK || static_cast<uint32_t>(st) == 0x00403808u) && sameAsHost(info, row, rt) && !own) xhldas2(lib);
    }
    rskpthFreeText(s, rt.owned);
    return 0;
}

int32_t rskpthDeleteEnvLibs(RiskSession* s, EnvironmentRecord* rec) {
    return rskedsLoadEnvLibs(s, rec, deleteLibrefCB, nullptr);
}

/*
** Row producer of saving: the next library the environment names, its
** key for the environment written (or the save-as target), the text
** scrambled when it holds a password word. 0 row ready, 10 skip, 11 end.
*/
int32_t handleRowLibrefSaveAllCB(RiskSession* s, EnvironmentRecord* first, EnvironmentRecord* second, uint8_t* row,
                                 void* arg) {
    auto* c = static_cast<SaveCursor*>(arg);
    LibraryNode* n = c->next;
    while (n != nullptr && (!(n->flags & (LIB_NAMED | LIB_STORED)) || isLib(n->libref, "WORK    ") ||
                            isSystemLibref(n->libref)))
        n = n->next;
    if (n == nullptr) return 11;
    c->next = n->next;
    EnvironmentRecord* keyEnv = second != nullptr ? second : first;
    const bool inherited = n->owner != nullptr && n->owner != c->saveAs && n->owner != first && n->owner != second &&
                           (n->flags & LIB_STORED);
    std::memcpy(row + kLibref, n->libref, 8);
    if (!hidesEngine(n->engine)) std::memcpy(row + kEngine, n->engine, 8);
    if (inherited) {
        row[kSource] = 'I';
        std::memcpy(row + kOwnerLib, n->owner->libref, 8);
        std::memcpy(row + kOwnerName, n->owner->name, static_cast<size_t>(n->owner->nameLen > 32 ? 32 : n->owner->nameLen));
    } else {
        std::memcpy(row + kOwnerName, keyEnv->name, static_cast<size_t>(keyEnv->nameLen > 32 ? 32 : keyEnv->nameLen));
    }
    if (n->saveNumber > 0) rskRowSetNum(row, kSearchOrder, n->saveNumber);
    LibrefKeyEntry* k = nullptr;
    if (c->saveAs != nullptr && (n->owner == c->saveAs || n->owner == first))
        k = rskpthFindOrCreateKeyLib(s, c->saveAs, n->libref);
    if (k == nullptr) k = rskpthFindOrCreateKeyLib(s, keyEnv, n->libref);
    if (k != nullptr) rskRowSetNum(row, kKey, static_cast<double>(k->key));
    const int32_t len = static_cast<int32_t>(n->textLength);
    if (n->scrambled != nullptr) {
        if (n->scrambledLength > kTextCap) {
            notSaved(s, n->libref, first, n->text, len, false);
            return 10;
        }
        std::memcpy(row + kText, n->scrambled, static_cast<size_t>(n->scrambledLength));
        return 0;
    }
    if (len > kTextCap) {
        notSaved(s, n->libref, first, n->text, len, false);
        return 10;
    }
    if (rskpthPasswordAt(n->text, len) < len) {
        /* A password word in a text the node keeps readable: stored only scrambled. */
        ZscodeKeySet keys{};
        const int32_t slen = zscodeScrambledLength(len);
        if (slen + 8 > kTextCap || zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &keys) != 0) {
            notSaved(s, n->libref, first, n->text, len, false);
            return 10;
        }
        int32_t out = 0;
        zscode(&keys.modulus, &keys.encode, reinterpret_cast<const uint8_t*>(n->text), len, ZSCODE_SCRAMBLE,
               row + kText + 8, &out);
        std::memset(row + kText, 0, 4);
        std::memcpy(row + kText + 4, &out, 4);
        return 0;
    }
    std::memcpy(row + kText, n->text, static_cast<size_t>(len));
    return 0;
}

/*
** Write the session's library list into the libref table of the current
** environment (the import's first one during an import): search-list
** libraries numbered by their order, each with its key. 0 or the error.
*/
int32_t rskpthSaveEnvLibs(RiskSession* s, EnvironmentRecord* saveAs) {
    if (s == nullptr) return 0;
    EnvironmentRecord* first = s->working;
    EnvironmentRecord* second = s->permanent;
    if (s->importActive && rssimpGetEnv(s, &first, &second) != 0) return 0;
    if (first == nullptr) return 0;
    auto* head = static_cast<LibraryNode*>(s->libraries);
    for (LibraryNode* n = head; n != nullptr; n = n->next) n->saveNumber = 0;
    int32_t number = 0;
    for (SearchDirNode* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr; d = d->next) {
        LibraryNode* n = d->library;
        if (n != nullptr && (n->flags & (LIB_NAMED | LIB_STORED)) && n->saveNumber == 0) n->saveNumber = ++number;
    }
    SaveCursor c{head, saveAs};
    const int32_t rc = rskedsSaveEnvLibs(s, first, second, handleRowLibrefSaveAllCB, &c);
    return rc == 0 || rc == 11 ? 0 : rc;
}

/*
** Build libref.member (or the member alone) into out for a stored table
** reference of member type (null: "DATA"), following key to the libref the
** session now uses for it. 0, or 1 with note 667/4012 (catalogs) or
** 667/4013 for a reference that cannot be read.
*/
int32_t rskpthfixPath(RiskSession* s, const char* memtype, const char* ref, int32_t len, uint32_t flags, char* out,
                      int32_t* outLen, EnvironmentRecord* env, int64_t key) {
    if (s == nullptr || out == nullptr) return 1;
    const char* type = memtype != nullptr ? memtype : "DATA    ";
    const bool catalog = std::memcmp(type, "CATALOG ", 8) == 0;
    const int32_t note = catalog ? 4012 : 4013;
    if (ref != nullptr && len < 0) len = static_cast<int32_t>(std::strlen(ref));
    if (ref == nullptr || trimmed(ref, len) == 0) {
        rskmlog(&s->msgContext, kTable, note, 0, "");
        return 1;
    }
    len = trimmed(ref, len);
    const char* whole = nullptr;
    const char* name = nullptr;
    const char* ext = nullptr;
    int32_t dirLen = 0, nameLen = 0, extLen = 0;
    zchopst(ref, len, &whole, &dirLen, &name, &nameLen, &ext, &extLen);
    char lib[8];
    std::memset(lib, ' ', 8);
    bool haveLib = false;
    const char* member = name;
    int32_t memberLen = nameLen;
    auto bad = [&]() {
        rskmlog(&s->msgContext, kTable, note, len, ref);
        return 1;
    };
    if (dirLen > 0) {
        int32_t dl = dirLen;
        while (dl > 1 && ref[dl - 1] == '/') --dl;
        if (rskpthPath2Lib2(s, s->working, nullptr, ref, dl, flags, lib) != 0) return bad();
        haveLib = true;
    } else if (ext != nullptr && extLen > 0) {
        const bool memberFile = extLen == 8 && wzbcup(ext, catalog ? "YXU7BCAT" : "YXU7BDAT", 8) == 0;
        if (!memberFile) {
            if (nameLen < 1 || nameLen > 8) return bad();
            for (int32_t i = 0; i < nameLen; ++i) {
                const char c = up(name[i]);
                if (!((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'))) return bad();
                lib[i] = c;
            }
            haveLib = true;
            member = ext;
            memberLen = extLen;
            flags &= ~LIB_OWNED;
        }
    }
    if (memberLen < 1 || memberLen > 32) return bad();
    for (int32_t i = 0; i < memberLen; ++i) {
        const char c = up(member[i]);
        if (!((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'))) return bad();
    }
    if (!haveLib) {
        char mt[8];
        std::memcpy(mt, type, 8);
        RskPathText found{};
        SearchDirNode* d = rskpth(s, member, memberLen, mt, &found);
        if (d != nullptr) {
            std::memcpy(lib, d->libref, 8);
            haveLib = true;
        }
    } else if (key != 0 && env != nullptr) {
        const LibrefKeyEntry* e = rskpthFindKey2Lib(s, env->name, env->nameLen, key);
        if (e != nullptr) std::memcpy(lib, e->libref, 8);
    }
    int32_t n = 0;
    if (haveLib) {
        const int32_t ll = trimmed(lib, 8);
        std::memcpy(out, lib, static_cast<size_t>(ll));
        out[ll] = '.';
        n = ll + 1;
        rskpths2(s, s->working, lib, flags);
    }
    std::memcpy(out + n, member, static_cast<size_t>(memberLen));
    n += memberLen;
    out[n] = '\0';
    if (outLen != nullptr) *outLen = n;
    return 0;
}

/*
** Rewrite a stored table reference (in place) with the libref that now
** carries its stored key for the object's environment. 0, or 1 with a note.
*/
int32_t rskpthUpdatePathUsingLibrefKey(RiskSession* s, RiskObjectHeader* o, NameValue* ref, double storedKey) {
    if (s == nullptr || ref == nullptr) return 1;
    if (ref->text == nullptr || trimmed(ref->text, static_cast<int32_t>(ref->length)) == 0) {
        rskmlog(&s->msgContext, kTable, 4013, 0, "");
        return 1;
    }
    EnvironmentRecord* env = o != nullptr && o->env != nullptr ? o->env : (s->permanent != nullptr ? s->permanent : s->working);
    char out[kTextCap + 48];
    int32_t n = 0;
    const int32_t rc = rskpthfixPath(s, "DATA    ", ref->text, static_cast<int32_t>(ref->length), LIB_NAMED, out, &n, env,
                                     rskedsValidateKey(storedKey));
    if (rc != 0) return rc;
    return rskname(s, ref, out, n) == 0 ? 0 : 1;
}

}  // extern "C"

namespace {

/* libref (8, or NUL-ended) blank-padded and upper-cased into out (9 bytes, NUL-ended). */
void lib8(const char* libref, char* out) {
    std::memset(out, ' ', 8);
    out[8] = '\0';
    for (int32_t i = 0; libref != nullptr && i < 8 && libref[i] != '\0'; ++i) out[i] = up(libref[i]);
}

/*
** Hand each row of the libref table of the environment (envLibref, name)
** to visit until it answers true. 1 (with the log line or debug line the
** caller's failure needs) when the environment or its table does not open.
*/
template <typename Visit>
int32_t eachStoredLibref(RiskSession* s, const char* envLibref, const char* name, int32_t nameLen, Visit visit) {
    char el[9];
    lib8(envLibref, el);
    EDS* e = rskedsOpen(s, el, nullptr, name, nameLen, 0);
    if (e == nullptr) {
        xpslog("%1zUnable to locate the environment for %*s.%*s.", trimmed(el, 8), el, nameLen, name);
        return 1;
    }
    KindTable* t = rskedsOpenDS(e, kLibrefKind, KT_READONLY);
    if (t == nullptr) {
        xebug("Libref data set failed to open for ReadOnly.");
        rskedsClose(e);
        return 1;
    }
    while (rskedsReadDS(t) == 0)
        if (visit(t->row)) break;
    rskedsCloseDS(t);
    rskedsClose(e);
    return 0;
}

void answer(NameValue* result, const LibraryNode* n, int64_t capacity) {
    if (result != nullptr) *result = NameValue{capacity, n->textLength, n->text};
}

}  // namespace

extern "C" {

/*
** The location of a libref an environment names: the libref that now
** carries the stored key (nonzero) for the environment, a library of the
** session's list, one the host has assigned (registered without owner,
** capacity 0), or one assigned here from the environment's libref table.
** 0 with result set, or 1 (note 667/4005 when nothing names it).
*/
int32_t rskpthGetLibPath(RiskSession* s, const char* libref, const char* envLibref, const char* envName,
                         int32_t envNameLen, uint32_t flags, NameValue* result, int64_t key) {
    if (s == nullptr || libref == nullptr) return 1;
    char lib[9];
    lib8(libref, lib);
    if (key != 0 && envName != nullptr && rskpthFindKey2Lib(s, envName, envNameLen, key) == nullptr) {
        const int32_t rc = eachStoredLibref(s, envLibref, envName, envNameLen, [&](const uint8_t* row) {
            if (rskedsValidateKey(rskRowNum(row, kKey)) != key) return false;
            lib8(reinterpret_cast<const char*>(row + kLibref), lib);
            return true;
        });
        if (rc != 0) return rc;
    } else if (key != 0 && envName != nullptr) {
        lib8(rskpthFindKey2Lib(s, envName, envNameLen, key)->libref, lib);
    }
    if (LibraryNode* n = rskpthGetLib2(s, s->working, lib, flags | LIB_EXISTING)) {
        answer(result, n, n->textCapacity);
        return 0;
    }
    if (rskpths2(s, nullptr, lib, LIB_NOLOOKUP) == 0) {
        answer(result, rskpthGetLib2(s, nullptr, lib, LIB_EXISTING), 0);
        return 0;
    }
    if (envName != nullptr && envNameLen > 0) {
        const LibraryNode* found = nullptr;
        const int32_t rc = eachStoredLibref(s, envLibref, envName, envNameLen, [&](const uint8_t* row) {
            if (std::memcmp(row + kLibref, lib, 8) != 0) return false;
            RowText rt;
            if (!rowText(s, row, &rt)) return false;
            char assigned[9];
            std::memcpy(assigned, lib, 9);
            const int32_t arc = rskpthPath2Lib2(s, nullptr, "        ", rt.text, rt.len, flags | LIB_STORED, assigned);
            if (rt.owned != nullptr) rskpthFreeText(s, rt.owned);
            if (arc == 0) found = rskpthGetLib2(s, nullptr, lib, LIB_EXISTING);
            return found != nullptr;
        });
        if (rc != 0) return rc;
        if (found != nullptr) {
            answer(result, found, found->textCapacity);
            return 0;
        }
    }
    char el[9];
    lib8(envLibref, el);
    rskmlog(&s->msgContext, kTable, 4005, lib, el, envNameLen, envName != nullptr ? envName : "");
    return 1;
}

/*
** Resolve an output reference (library.member, a member alone or a file
** path) for a member of memtype (8). zoutfil answers; a libref it had to
** assign is registered for the current environment as the session's own.
** The libref handed back is after the sample-library substitution.
*/
int32_t rskpthw(RiskSession* s, const NameValue* ref, const char* memtype, char* libref, NameRecord* member, char* path,
                int32_t msg) {
    if (s == nullptr || ref == nullptr || ref->text == nullptr || memtype == nullptr) return 1;
    char lib[9] = "        ";
    int32_t assigned = 0;
    const int32_t rc = zoutfil(ref->text, static_cast<int32_t>(ref->length), memtype, lib, member, path, &assigned, msg);
    if (rc == 0 && assigned) rskpths2(s, s->working, lib, LIB_OWNED);
    if (rc == 0) rskpthSampleLibref(s, lib);
    if (libref != nullptr) std::memcpy(libref, lib, 8);
    return rc;
}

/* The location of libref reduced to its first directory; 0, or 1 when it has none. */
int32_t rskpthSinglePathFromLibname(RiskSession* s, const char* libref, const char* envName, int32_t envNameLen,
                                    NameValue* result) {
    NameValue where{};
    if (rskpthGetLibPath(s, libref, libref, envName, envNameLen, 0, &where, 0) != 0) return 1;
    return rskpthSinglePathFromPath(s, &where, result);
}

}  // extern "C"
