/*
** The prototype items of the project store: PROTOSRC_OPTIONS (which
** programs use prototype libraries) and PROTO_SOURCE, the prototype rows
** (owner "PROTO") of the compiled-model stores of the method compiler's
** libraries and of the environment and those it inherits from, each store
** once. Called by the project-store writer after the program writers.
*/
#include <cstring>

#include "environment/cmpxml.h"
#include "environment/rssenv.h"
#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"

namespace {

constexpr int32_t kNameKey = 42;     /* bytes of a library name as a key */
constexpr int32_t kLibraries = 100;  /* libraries remembered as written */
constexpr int32_t kNotWritten = 202; /* a prototype library could not be written */

/* The names of the libraries written, compared case-blind (42-byte keys). */
struct WrittenNames {
    char keys[kLibraries][kNameKey];
    int32_t count;
};

void nameKey(const char* name, int32_t len, char key[kNameKey]) {
    std::memset(key, 0, kNameKey);
    for (int32_t i = 0; i < len && i < kNameKey; ++i) {
        const char c = name[i];
        key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
}

bool known(const WrittenNames* w, const char* name, int32_t len) {
    char key[kNameKey];
    nameKey(name, len, key);
    for (int32_t i = 0; i < w->count; ++i)
        if (std::memcmp(w->keys[i], key, kNameKey) == 0) return true;
    return false;
}

/* Remember a name: false when the table is full. */
bool remember(WrittenNames* w, const char* name, int32_t len) {
    if (w->count >= kLibraries) return false;
    nameKey(name, len, w->keys[w->count++]);
    return true;
}

/* A field without its trailing blanks: int64 length, then the bytes when there are any. */
bool field(ExpLeaf* leaf, const cmpxml_view* v) {
    const int64_t n = v != nullptr ? v->length : 0;
    return expLeafI64(leaf, n) && (n == 0 || expLeafWrite(leaf, v->text, n));
}

/* One library's prototypes; a result of 1 is reported with 976/202. */
int32_t writeLibrary(ExpLeaf* leaf, const char* name, int32_t len) {
    const int32_t rc = write_lib2file(leaf, name, len);
    if (rc == 1) xpmlog(EXP_MSG_GROUP, kNotWritten, "%.*s", len, name);
    return rc;
}

/* The compiled-model store of an environment: its library and name ("ENVLIB.RISK"). */
int32_t environmentTable(const EnvironmentRecord* e, char* out, int32_t cap) {
    int32_t lr = 8;
    while (lr > 0 && (e->libref[lr - 1] == ' ' || e->libref[lr - 1] == '\0')) --lr;
    if (e->nameLen <= 0 || lr + 1 + e->nameLen > cap) return 0;
    std::memcpy(out, e->libref, static_cast<size_t>(lr));
    out[lr] = '.';
    std::memcpy(out + lr + 1, e->name, static_cast<size_t>(e->nameLen));
    return lr == 0 ? 0 : lr + 1 + e->nameLen;
}

}  // namespace

extern "C" {

int32_t write_lib2file(ExpLeaf* leaf, const char* library, int32_t libraryLen) {
    if (leaf == nullptr || library == nullptr || libraryLen <= 0) return 1;
    const cmpxml_vstring table{libraryLen, libraryLen, library}, prefix{1, 1, "P"};
    int32_t out = 0;
    cmpxml_handle* h = cmpxml_input_prefix(&table, nullptr, &prefix, nullptr, &out);
    if (h == nullptr) return out == CMPDSX_OPEN_MISSING || out == CMPDSX_OPEN_TYPE ? -1 : 1;
    bool ok = true;
    while (ok && cmpxml_readRecord(h) == 0) {
        const cmpxml_view* owner = cmpxml_getOwner(h);
        if (owner == nullptr || owner->length != 5 || std::memcmp(owner->text, "PROTO", 5) != 0) continue;
        const cmpxml_text* xml = cmpxml_getXmlData(h);
        const int64_t xmlLen = xml != nullptr ? xml->length : 0;
        ok = field(leaf, cmpxml_getDataKey(h)) && field(leaf, cmpxml_getType(h)) && field(leaf, cmpxml_getSubtype(h)) &&
             field(leaf, cmpxml_getName(h)) && expLeafF64(leaf, cmpxml_getValueData(h)) && expLeafI64(leaf, xmlLen) &&
             (xmlLen == 0 || expLeafWrite(leaf, xml->text, xmlLen));
    }
    cmpxml_cleanup(h);
    /* a record cut by a failed write leaves the item unreadable: the caller stops */
    return ok ? 0 : 1;
}

int32_t exportPrototypes(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t pricing,
                         int32_t transformation, int32_t mitigation) {
    ExpLeaf leaf;
    int32_t st = expLeafOpen(x, parent, L"PROTOSRC_OPTIONS", -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", 16, "PROTOSRC_OPTIONS", st);
        return 1;
    }
    const bool ok = expLeafI32(&leaf, 1) && expLeafI32(&leaf, pricing) && expLeafI32(&leaf, transformation) &&
                    expLeafI32(&leaf, mitigation);
    expLeafClose(&leaf);
    if (!ok) return 1;
    st = expLeafOpen(x, parent, L"PROTO_SOURCE", -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", 12, "PROTO_SOURCE", st);
        return 1;
    }
    WrittenNames names;
    names.count = 0;
    WrittenNames* written = &names;
    /* the environment followed by those it inherits from, each once */
    const EnvironmentRecord* envs[kLibraries];
    int32_t envCount = 0;
    if (s != nullptr && s->working != nullptr) envs[envCount++] = s->working;
    for (auto* n = s != nullptr ? static_cast<const InheritNode*>(s->inheritHead) : nullptr;
         n != nullptr && envCount < kLibraries; n = n->next) {
        bool seen = n->env == nullptr;
        for (int32_t i = 0; !seen && i < envCount; ++i) seen = envs[i] == n->env;
        if (!seen) envs[envCount++] = n->env;
    }
    /* the compiler's libraries first; one that cannot be written leaves the first environment out */
    bool skipFirst = false;
    for (const RiskFuncLib* l = cmpglib(s, ctx != nullptr ? ctx->pool : nullptr); l != nullptr && !leaf.failed;
         l = l->next) {
        if (l->nameLen <= 0 || known(written, l->name, l->nameLen)) continue;
        if (!remember(written, l->name, l->nameLen)) break;
        if (writeLibrary(&leaf, l->name, l->nameLen) == 1) {
            skipFirst = true;
            break;
        }
    }
    for (int32_t e = skipFirst ? 1 : 0; e < envCount && !leaf.failed; ++e) {
        char table[64];
        const int32_t len = environmentTable(envs[e], table, static_cast<int32_t>(sizeof table));
        if (len > 0 && !known(written, table, len)) writeLibrary(&leaf, table, len);
    }
    const bool failed = leaf.failed != 0;
    expLeafClose(&leaf);
    return failed ? 1 : 0;
}

}  // extern "C"
