/*
** The output-variable list that ends each analysis record of the ANALYSES
** item: the user output variables the analysis names with their option
** records, the built-in PL, Exposure, NegExp and Return it asks for, and
** IntIncome for a cash-flow analysis, then 32 zero bytes. Called by the
** ANALYSES writer.
*/
#include <cstring>

#include "expwriters.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kNameWidth = 32;
constexpr int32_t kUserOutputKind = 7;

/* The built-in output variables in writing order, with the names that ask for them. */
struct BuiltIn {
    const char* written;         /* name written */
    const char* asked;           /* name in an analysis' list, case ignored */
};
constexpr BuiltIn kBuiltIns[] = {{"PL", "PL"}, {"Exposure", "EXPOSURE"}, {"NegExp", "NEGEXP"}, {"Return", "RETURN"}};

/* The default option block: holding, shortpos, fx, alpos, subMtM and varFlip set. */
void defaultBlock(int32_t block[EXP_OUTV_WORDS]) {
    for (int32_t i = 0; i < EXP_OUTV_WORDS; ++i) block[i] = 0;
    block[0] = block[1] = block[2] = block[3] = block[4] = block[5] = 1;
}

/* The 32-byte, blank-padded key of a name (cut at 32). */
void key(const char* text, int64_t len, char out[kNameWidth]) {
    std::memset(out, ' ', kNameWidth);
    std::memcpy(out, text, static_cast<size_t>(len < kNameWidth ? len : kNameWidth));
}

bool sameIgnoringCase(const char* a, int64_t alen, const char* b) {
    const int64_t blen = static_cast<int64_t>(std::strlen(b));
    if (alen != blen) return false;
    for (int64_t i = 0; i < alen; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != b[i]) return false;
    }
    return true;
}

/* One written state of a list: the set of written names and the leaf. */
struct OutList {
    QovRskHash* written;
    ExpLeaf*    leaf;
    QOVPool*    pool;            /* the keys of the set (the table keeps their addresses) */
    char        mark;            /* value stored for a name of the set */
};

bool isWritten(OutList& l, const char* text, int64_t len) {
    char k[kNameWidth];
    key(text, len, k);
    return qovrsk_hashfind(l.written, k) != nullptr;
}

/* Record a written name; false without memory. */
bool noteWritten(OutList& l, const char* text, int64_t len) {
    char* k = expNameKey(l.pool, text, len);
    return k != nullptr && qovrsk_hashinsert2(l.written, &l.mark, k, nullptr) == 0;
}

/* A built-in entry with its default block (fx -1 for IntIncome). */
bool writeBuiltIn(OutList& l, const char* name, bool intIncome) {
    int32_t block[EXP_OUTV_WORDS];
    defaultBlock(block);
    if (intIncome) block[2] = -1;
    return expLeafFixed(l.leaf, name, static_cast<int64_t>(std::strlen(name)), kNameWidth) &&
           writeOutVarOptions(l.leaf, 1, block) == 0;
}

/* The analysis whose output variables a cash-flow analysis exports; null after 976/166. */
RiskObjectHeader* sourceOf(RiskSession* s, RiskObjectHeader* o, const RiskAnalysis* a) {
    if (a->type != 13 || a->cfKind == 0 || a->cfKind == 2 || a->cfKind == 3) return o;
    RiskObjectHeader* src = rskanl(s, &a->cfAnalysis);
    src = src != nullptr ? rssofiq(s, src) : nullptr;
    if (src == nullptr || src->payload == nullptr) {
        const int32_t rl = a->cfAnalysis.text != nullptr ? static_cast<int32_t>(a->cfAnalysis.length) : 0;
        xpmlog(EXP_MSG_GROUP, EXP_M_ANLCFSOURCE, "%.*s %.*s", rl, a->cfAnalysis.text,
               static_cast<int32_t>(o->name.length), o->name.text);
        return nullptr;
    }
    return src;
}

/* The user output variables and built-ins of the source analysis; false after a failed write. */
bool writeListed(RiskSession* s, OutList& l, const RiskAnalysis* src, const RiskObjectHeader* o, QovRskHash* users) {
    bool flags[4] = {};
    if (src->type != 2 && src->type != 5) {
        flags[0] = src->sim.pl != 0;
        flags[1] = src->sim.exp != 0;
        flags[2] = src->negExp != 0;
        flags[3] = src->sim.ret != 0;
    }
    for (const RiskNameNode* n = src->outVars; n != nullptr; n = n->next) {
        const RiskVariable* v = rskvar(s, &n->name);
        if (v != nullptr && v->kind == kUserOutputKind) {
            if (isWritten(l, n->name.text, n->name.length)) continue;
            if (!noteWritten(l, n->name.text, n->name.length)) return false;
            if (!expLeafFixed(l.leaf, n->name.text, n->name.length, kNameWidth)) return false;
            char k[kNameWidth];
            key(n->name.text, n->name.length, k);
            if (qovrsk_hashfind(users, k) != nullptr) {
                if (writeOutVarOptions(l.leaf, 2, nullptr) != 0) return false;
                continue;
            }
            int32_t block[EXP_OUTV_WORDS];
            if (setupOutVarOptions(v, block) != 0 || writeOutVarOptions(l.leaf, 1, block) != 0) return false;
            continue;
        }
        bool builtIn = false;
        for (int32_t i = 0; i < 4 && !builtIn; ++i)
            if (sameIgnoringCase(n->name.text, n->name.length, kBuiltIns[i].asked)) flags[i] = builtIn = true;
        if (!builtIn)
            xpmlog(EXP_MSG_GROUP, EXP_M_ANLOUTVAR, "%.*s %.*s", static_cast<int32_t>(n->name.length), n->name.text,
                   static_cast<int32_t>(o->name.length), o->name.text);
    }
    for (int32_t i = 0; i < 4; ++i) {
        const char* w = kBuiltIns[i].written;
        if (!flags[i] || isWritten(l, w, static_cast<int64_t>(std::strlen(w)))) continue;
        if (!writeBuiltIn(l, w, false)) return false;
    }
    return true;
}

bool listsVariables(int32_t kind) { return kind == 2 || (kind >= 5 && kind <= 10) || kind == 15; }

}  // namespace

extern "C" {

char* expNameKey(QOVPool* pool, const char* text, int64_t len) {
    auto* k = static_cast<char*>(pool->alloc(pool, kNameWidth, 0));
    if (k != nullptr) key(text, len, k);
    return k;
}

int32_t exportAnalysisOutVars(ExportContext* ctx, RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o, int32_t,
                              QovRskHash* users) {
    const auto* a = static_cast<const RiskAnalysis*>(o->payload);
    if (a == nullptr) return 1;
    OutList l{qovrsk_hashcreateIgnoreCase(ctx->pool, qovrsk_hashsize(20), kNameWidth, ctx->encoding), leaf, ctx->pool,
              1};
    if (l.written == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        return 1;
    }
    bool ok = true;
    int32_t rc = 0;
    RiskObjectHeader* src = sourceOf(s, o, a);
    if (src == nullptr) {
        rc = 1;
    } else {
        const auto* sa = static_cast<const RiskAnalysis*>(src->payload);
        if (listsVariables(sa->type)) ok = writeListed(s, l, sa, o, users);
        if (ok && a->type == 13 && !isWritten(l, "IntIncome", 9)) ok = writeBuiltIn(l, "IntIncome", true);
        if (ok) {
            const char zeros[kNameWidth] = {};
            ok = expLeafWrite(leaf, zeros, kNameWidth);
        }
    }
    qovrsk_hashdelete(l.written);
    return ok ? rc : 1;
}

}  // extern "C"
