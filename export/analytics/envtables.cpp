/*
** Table references of the analytics-server export and the rows of the
** libraries they named: each reference becomes "server library.member",
** where the server library of a library of the server's engine is its
** UKXLIB= option and any other library keeps its libref (with a note, as
** the server then has to know it by that name).
*/
#include "envtables.h"

#include <strings.h>

#include <cstring>

#include "envdoc.h"
#include "envlibref.h"
#include "qovrskhash.h"
#include "rskeds.h"
#include "zlibpath.h"
#include "zoutfil.h"

namespace {

// Resolves table references to server libraries and remembers each library it meets.
// InsertTableRefUkx is the centre: it splits a reference, finds or makes the library's entry in
// the context's set, and writes TABLEREF into the row the caller has begun. The exports of data
// sets and of the methods table go through it, and so fill the set as they run. envLibrefsCreate
// therefore has to come before them, and exportLibRefRows, which turns the set into rows, after
// them.
constexpr int32_t kExpectedLibraries = 100;
constexpr char kDataType[] = "DATA    ";
// Kept in upper case, as ukxlibValue folds only the option text before comparing.
constexpr char kKey[] = "UKXLIB=";
constexpr int64_t kKeyLen = 7;

// The zeroed extra byte ends the copy, so the result is NUL-terminated and n of 0 gives an empty
// string. Null when the pool has no memory.
char* copyText(QOVPool* pool, const char* t, int64_t n) {
    auto* p = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (p != nullptr && n > 0) std::memcpy(p, t, static_cast<size_t>(n));
    return p;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool serverEngine(const char* engine) {
    // The fourth character must be a blank or NUL, so an engine whose name merely starts with UKX
    // does not count.
    return strncasecmp(engine, ENV_SERVER_ENGINE, 3) == 0 && (engine[3] == ' ' || engine[3] == '\0');
}

/*
** The value of UKXLIB= in the option text: true with *at and *n, false when
** the key is absent or the text is shorter than the key and one character.
** A quoted value runs to the next quote of either kind, a value that
** starts with a blank is empty, any other runs to the next blank.
*/
bool ukxlibValue(const char* t, int64_t len, const char** at, int64_t* n) {
    if (t == nullptr || len < kKeyLen + 1) return false;
    for (int64_t i = 0; i + kKeyLen <= len; ++i) {
        int64_t k = 0;
        while (k < kKeyLen && upper(t[i + k]) == kKey[k]) ++k;
        if (k < kKeyLen) continue;
        int64_t v = i + kKeyLen;
        if (v < len && (t[v] == '"' || t[v] == '\'')) {
            // Steps past the opening quote. In "UKXLIB='My Lib' PASSWORD=abc" the quote is at 7, v
            // becomes 8 and e stops at 14, which gives the 6 characters of My Lib. Without a
            // closing quote the value runs to the end of the text.
            int64_t e = ++v;
            while (e < len && t[e] != '"' && t[e] != '\'') ++e;
            *at = t + v;
            *n = e - v;
            return true;
        }
        int64_t e = v;
        while (e < len && t[e] != ' ') ++e;
        *at = t + v;
        *n = e - v;
        return true;
    }
    return false;
}

/* Fills a new entry of a host library from its information; the information's status. */
XoStatus describe(ExportContext* c, EnvLibref* e) {
    XoLibInfo info{};
    // The libref goes to the host blank-padded to 8 characters, without a NUL.
    std::memset(info.libref, ' ', 8);
    std::memcpy(info.libref, e->libref, strnlen(e->libref, 8));
    const XoStatus st = zpthlinfo(&info);
    if (st != XO_OK) return st;
    std::memcpy(e->engine, info.engine, 8);
    // Options win over the path: the path is kept only when the library has no option text, and
    // the LIBREF row chooses in the same order.
    if (info.options != nullptr && info.optionsLen > 0) {
        e->options = copyText(c->pool, info.options, info.optionsLen);
    } else if (info.path != nullptr && info.pathLen > 0) {
        const bool backslash = info.path[info.pathLen - 1] == '\\';
        e->path = copyText(c->pool, info.path, info.pathLen + (backslash ? 1 : 0));
        if (e->path != nullptr && backslash) e->path[info.pathLen] = '\\';
    }
    if (serverEngine(e->engine)) {
        const char* v = nullptr;
        int64_t n = 0;
        const int64_t optLen = e->options != nullptr ? static_cast<int64_t>(std::strlen(e->options)) : 0;
        // An empty value, as in "UKXLIB= x=1", counts as found: no 976/286 is logged, but
        // serverLib stays null and the reference falls back to the libref.
        if (!ukxlibValue(e->options, optLen, &v, &n))
            xpmlog(EXP_MSG_GROUP, ENV_M_NOUKXLIB, "%s %.*s", e->libref, e->memberLen, e->member);
        else if (n > 0) e->serverLib = copyText(c->pool, v, n);
    }
    return XO_OK;
}

/* One TABLE_REF row of a data set: instAttr when a type word is given, TABLEREF its table. 0, or 1 when the row cannot be made. */
int32_t exportSinglePortSource(ExportContext* c, const NameValue& name, const char* sub, const char* table,
                               int32_t tableLen, const char* word) {
    if (EnvRowBegin(c, "TABLE_REF", sub, name.text, name.length) != 0) return 1;
    if (word != nullptr) {
        EnvDoc d;
        envDocStart(c, d, "instAttr");
        d.word("type", word);
        if (envDocFinish(c, d) != 0) return 1;
    }
    if (table != nullptr && tableLen > 0) {
        const NameValue ref{tableLen, tableLen, const_cast<char*>(table)};
        // The result is not passed on: when the reference cannot be split the row is still put,
        // with TABLEREF left blank.
        InsertTableRefUkx(c, &ref, nullptr, nullptr);
    }
    EnvRowPut(c);
    return 0;
}

int32_t unresolved(const NameValue& n) {
    xpmlog(EXP_MSG_GROUP, ENV_M_SOURCES, "%.*s", static_cast<int32_t>(n.length), n.text);
    return 1;
}

/* The counterparty (or mitigation) data sets of a list, each loaded when it is not: 0, 1, or a load's status. */
int32_t partySets(ExportContext* c, const RiskDataSetRef* list, const char* sub, bool mitigation) {
    RiskSession* s = c->session;
    for (const RiskDataSetRef* r = list; r != nullptr; r = r->next) {
        RiskObjectHeader* o = mitigation ? rskmitdataset(s, &r->name) : rskcptydataset(s, &r->name);
        if (o == nullptr) return unresolved(r->name);
        // Data sets are loaded here on demand, because the table name is read from the payload
        // below.
        if (o->loadState != RSK_LOAD_COMPLETE) {
            if (const int32_t st = rskedsLoadRiskObject(s, o); st != 0) {
                unresolved(r->name);
                return st;
            }
        }
        const auto* d = static_cast<const RiskCptyData*>(o->payload);
        // A set without a payload still gets its row, only without a table reference.
        exportSinglePortSource(c, o->name, sub, d != nullptr ? d->table : nullptr, d != nullptr ? d->tableLen : 0,
                               nullptr);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t exportPortDataSources(ExportContext* c, RiskObjectHeader* portfolio) {
    RiskSession* s = c->session;
    const auto* p = portfolio != nullptr ? static_cast<const RiskPortfolio*>(portfolio->payload) : nullptr;
    // No portfolio, or one that names no position data, is no error: there is nothing to describe.
    if (p == nullptr || p->position.length <= 0) return 0;
    RiskObjectHeader* o = rskpos(s, &p->position);
    o = o != nullptr ? rssofiq(s, o) : nullptr;
    const auto* src = o != nullptr ? static_cast<const RiskSource*>(o->payload) : nullptr;
    if (src == nullptr) return unresolved(p->position);
    bool simple = false, quadratic = false;
    for (const RiskDataSetRef* r = src->lists[0]; r != nullptr; r = r->next) {
        RiskObjectHeader* d = rskdat(s, &r->name);
        d = d != nullptr ? rssofiq(s, d) : nullptr;
        const auto* data = d != nullptr ? static_cast<const RiskInstData*>(d->payload) : nullptr;
        if (data == nullptr) return unresolved(r->name);
        const int32_t len = static_cast<int32_t>(d->name.length);
        // Points at the flag of the set's layout, or at null for a layout not exported. With
        // layouts 1, 1, 2, 4 in the list, the first and last give rows, the second is passed over
        // with 976/282 and the third with 976/283.
        bool* seen = data->layout == 1 ? &simple : data->layout == 4 ? &quadratic : nullptr;
        if (seen == nullptr) {
            xpmlog(EXP_MSG_GROUP, ENV_M_SETKIND, "%.*s", len, d->name.text);
            continue;
        }
        if (*seen) {
            xpmlog(EXP_MSG_GROUP, ENV_M_SECONDSET, "%.*s", len, d->name.text);
            continue;
        }
        *seen = true;
        exportSinglePortSource(c, d->name, "INSTRUMENT", data->table, data->tableLen,
                               data->layout == 1 ? "SIMPLE" : "QUADRATIC");
    }
    if (const int32_t rc = partySets(c, src->lists[1], "COUNTERPARTY", false); rc != 0) return rc;
    return partySets(c, src->lists[2], "MITIGATION", true);
}

int32_t envLibrefsCreate(ExportContext* c) {
    // Keys ignore case, so "srvq.pos" and "SRVQ.pos" share one entry. InsertTableRefUkx uses the
    // set without a null check.
    c->envTable->librefs = qovrsk_hashcreateIgnoreCase(c->pool, qovrsk_hashsize(kExpectedLibraries), 0, c->encoding);
    if (c->envTable->librefs != nullptr) return 0;
    xpmlog(EXP_MSG_GROUP, ENV_M_NONAMETABLE, nullptr);
    return EXP_RC_RESOURCE;
}

int32_t InsertTableRefUkx(ExportContext* c, const NameValue* ref, const char* serverLib, const char* member) {
    char lib[ENV_NAME_BYTES] = {}; /* a libref, or a server library of up to 64 characters */
    NameRecord mem{};
    if (ref != nullptr) {
        char blank[8];
        const int32_t rc =
            zoutfil(ref->text, static_cast<int32_t>(ref->length), kDataType, blank, &mem, nullptr, nullptr, 0);
        if (rc != 0) return rc;
        std::memcpy(lib, blank, 8);
        // The split gives the libref padded to 8 characters; the blanks are cut so that "WORK    "
        // becomes the key "WORK". lib is larger and zero-filled, so a full 8-character libref is
        // terminated too.
        for (int32_t n = 8; n > 0 && lib[n - 1] == ' '; --n) lib[n - 1] = '\0';
    } else {
        // Both lengths are measured one step past what fits, so a name that is too long is told
        // from one that just fits. An empty or oversized name ends the call before the set is
        // touched.
        const size_t ln = serverLib != nullptr ? strnlen(serverLib, sizeof lib) : 0;
        const size_t mn = member != nullptr ? strnlen(member, sizeof mem.text + 1) : 0;
        if (ln == 0 || ln >= sizeof lib || mn == 0 || mn > sizeof mem.text)
            return envRowText(c, ENV_TABLEREF, nullptr, -1);
        std::memcpy(lib, serverLib, ln);
        mem.length = static_cast<int16_t>(mn);
        std::memcpy(mem.text, member, mn);
    }
    QovRskHash* set = c->envTable->librefs;
    auto* e = static_cast<EnvLibref*>(qovrsk_hashfind(set, lib));
    int32_t result = 0;
    // Only the first reference through a library asks the host; later ones use the entry as it
    // stands, even if the library's options have changed since.
    if (e == nullptr) {
        e = static_cast<EnvLibref*>(c->pool->alloc(c->pool, sizeof(EnvLibref), QOV_ALLOC_ZERO));
        // The set is given its own pool copy of the key, as lib lives only for this call.
        char* key = e != nullptr ? copyText(c->pool, lib, static_cast<int64_t>(std::strlen(lib))) : nullptr;
        if (key == nullptr || qovrsk_hashinsert2(set, e, key, nullptr) != 0) return EXP_RC_RESOURCE;
        // The name and member are filled in before describe runs, because it looks the library up
        // by libref and names both in its message.
        e->libref = key;
        e->memberLen = mem.length;
        std::memcpy(e->member, mem.text, static_cast<size_t>(mem.length));
        std::memset(e->engine, ' ', 8);
        if (ref == nullptr) {
            // The caller's name is already the server library, so libref and serverLib share one
            // string and the host is not asked.
            e->serverLib = key;
            e->callerNamed = 1;
            std::memcpy(e->engine, ENV_SERVER_ENGINE, 3);
        } else {
            // A failed lookup does not stop the reference: the column is written with the libref
            // and the status returned at the end. The entry stays in the set, so a later reference
            // to the same library returns 0.
            result = describe(c, e);
        }
    }
    // Outside the block above, so the note comes with every reference, not just the first.
    if (e->serverLib == nullptr)
        xpmlog(EXP_MSG_GROUP, ENV_M_NOSERVERLIB, "%s %.*s", e->libref, static_cast<int32_t>(mem.length), mem.text);
    const char* head = e->serverLib != nullptr ? e->serverLib : e->libref;
    const size_t hn = std::strlen(head);
    char text[ENV_TABLEREF_BYTES];
    // Library, dot and member without a NUL: "My Lib" and "pos" make 6 + 1 + 3 = 10.
    const size_t n = hn + 1 + static_cast<size_t>(mem.length);
    if (n > sizeof text) return envRowText(c, ENV_TABLEREF, head, static_cast<int64_t>(n));
    std::memcpy(text, head, hn);
    text[hn] = '.';
    std::memcpy(text + hn + 1, mem.text, static_cast<size_t>(mem.length));
    if (envRowText(c, ENV_TABLEREF, text, static_cast<int64_t>(n)) != 0) return 1;
    return result;
}

int32_t exportMethodsRow(ExportContext* c) {
    const char* member = c->server.methodMember != nullptr ? c->server.methodMember : "";
    if (EnvRowBegin(c, "TABLE_REF", "METHODS", member, static_cast<int64_t>(std::strlen(member))) != 0) return 1;
    // Also enters the methods library in the set, which is how it gets a LIBREF row. A missing
    // member has become "" above, and the column then gets no reference.
    InsertTableRefUkx(c, nullptr, c->server.methodLib, member);
    EnvRowPut(c);
    return 0;
}

int32_t exportLibRefRows(ExportContext* c) {
    QovRskHash* set = c->envTable->librefs;
    if (qovrsk_hashcount(set) == 0) return 0;
    QovRskIter* it = qovrsk_itercreate(set);
    if (it == nullptr) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "LIBREF");
        xpmlog(EXP_MSG_GROUP, ENV_M_LIBREFS, nullptr);
        return 1;
    }
    int32_t rc = 0;
    for (auto* e = static_cast<EnvLibref*>(qovrsk_iterfirst(it)); e != nullptr && rc == 0;
         e = static_cast<EnvLibref*>(qovrsk_iternext(it))) {
        char engine[9] = {};
        std::memcpy(engine, e->engine, 8);
        // The engine is blank-padded; its used length is cut out here. Length 0 means no engine is
        // known, and the row then has neither a subcategory nor an "engine" member.
        const int64_t engineLen = envFieldLen(engine, 8);
        engine[engineLen] = '\0';
        if (EnvRowBegin(c, "LIBREF", engineLen > 0 ? engine : nullptr, e->libref,
                        static_cast<int64_t>(std::strlen(e->libref))) != 0) {
            rc = 1;
            break;
        }
        EnvDoc d;
        envDocStart(c, d, "libRef");
        if (e->options != nullptr) {
            const int64_t len = static_cast<int64_t>(std::strlen(e->options));
            // The first call, without a buffer, only measures. Masking can lengthen the text:
            // "UKXLIB='My Lib' PASSWORD=abc" has 28 characters and 33 once abc has become eight
            // asterisks.
            const int64_t need = envMaskLibOptions(e->options, len, nullptr, 0);
            auto* masked = static_cast<char*>(c->pool->alloc(c->pool, static_cast<uint64_t>(need) + 1, 0));
            if (masked == nullptr) d.st = EXP_RC_RESOURCE;
            else envMaskLibOptions(e->options, len, masked, need);
            d.str("options", masked, need);
            if (masked != nullptr) c->pool->free(c->pool, masked);
        } else if (e->path != nullptr) {
            d.str("path", e->path, static_cast<int64_t>(std::strlen(e->path)));
        }
        if (engineLen > 0) d.str("engine", engine, engineLen);
        d.str("libname", e->libref, static_cast<int64_t>(std::strlen(e->libref)));
        if (e->serverLib != nullptr) d.str("ukxlib", e->serverLib, static_cast<int64_t>(std::strlen(e->serverLib)));
        if (envDocFinish(c, d) != 0) {
            rc = 1;
            break;
        }
        EnvRowPut(c);
    }
    // Failures inside the loop break rather than return, so the iterator is deleted on every path
    // that created it.
    qovrsk_iterdelete(it);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, ENV_M_LIBREFS, nullptr);
    return rc;
}

}  // extern "C"
