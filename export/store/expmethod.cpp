/*
** The method programs' common items: the enciphered source of one method
** (METHOD_<NAME>) and the generated functions of a program
** (<KIND>_FUNCTIONS). Called by the program writers of the project store.
*/
#include <cstring>

#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "qovzs.h"
#include "rskeds.h"
#include "rssenvfunc.h"

namespace {

constexpr int64_t kPiece = 32000;      /* bytes of a line enciphered as one record */
constexpr int32_t kItemNameMax = 512;  /* characters of a composed item name */
constexpr char kPrefix[] = "Method_";
constexpr char kLinesPrefix[] = "MethodLines_";

/* A written line: not empty, and its first byte that is not a blank is not '*'. */
bool writtenLine(const char* text, int32_t len) {
    if (len <= 0 || text == nullptr) return false;
    for (int32_t i = 0; i < len; ++i) {
        if (text[i] != ' ') return text[i] != '*';
    }
    return true;
}

}  // namespace

extern "C" {

const ZscodeKeySet* expMethodKeys(ExportContext* ctx) {
    if (ctx->keysState == 0) ctx->keysState = qovcmpMethodKeys(&ctx->methodKeys) == 0 ? 1 : -1;
    return ctx->keysState == 1 ? &ctx->methodKeys : nullptr;
}

int32_t exportMethod(ExportContext* ctx, RiskSession* s, RiskObjectHeader* method, QoveitemExt* x,
                     QoveitemStore* parent) {
    /* "Method_" and the name, the whole upper-cased */
    QOVChar name[kItemNameMax];
    int32_t n = 0;
    for (const char* p = kPrefix; *p != '\0'; ++p) name[n++] = static_cast<unsigned char>(*p);
    const int64_t nameLen = method->name.length;
    for (int64_t i = 0; i < nameLen && n < kItemNameMax; ++i) name[n++] = static_cast<unsigned char>(method->name.text[i]);
    qovzstup(name, n);
    ExpLeaf leaf;
    if (expLeafOpen(x, parent, name, n, &leaf) != 0) return 1;
    const auto* m = static_cast<const RiskMethod*>(method->payload);
    const ZscodeKeySet* keys = expMethodKeys(ctx);
    CipherLineBuffer buf{};
    buf.pool = s->pool;
    bool ok = true;
    for (int32_t l = 0; ok && m != nullptr && l < m->lineCount; ++l) {
        const RiskMethodLine& line = m->lines[l];
        if (!writtenLine(line.text, line.length)) continue;
        for (int64_t at = 0; ok && at < line.length; at += kPiece) {
            const int64_t piece = line.length - at < kPiece ? line.length - at : kPiece;
            if (keys == nullptr ||
                qovcmpObfuscateLine(&buf, keys, reinterpret_cast<const uint8_t*>(line.text + at), piece) != 0) {
                /* a piece that cannot be enciphered is a failed write, never an empty record */
                xpmlog(EXP_MSG_GROUP, EXP_M_WRITE, "%d", 1);
                ok = false;
                break;
            }
            ok = expLeafI64(&leaf, buf.length) && expLeafWrite(&leaf, buf.data, buf.length);
        }
    }
    qovcmpLineBufferFree(&buf);
    expLeafClose(&leaf);
    /* where each record's line stands in the method file: two 8-byte integers, line and column, per record, when
    ** the environment placed every line of the method */
    const std::vector<EnvSpot> spots = ok && m != nullptr
                                           ? rssenvMethodSpots(s, method->name.text, static_cast<int32_t>(nameLen))
                                           : std::vector<EnvSpot>();
    if (spots.empty() || spots.size() != static_cast<size_t>(m->lineCount)) return ok ? 0 : 1;
    QOVChar linesName[kItemNameMax];
    int32_t k = 0;
    for (const char* p = kLinesPrefix; *p != '\0'; ++p) linesName[k++] = static_cast<unsigned char>(*p);
    for (int64_t i = 0; i < nameLen && k < kItemNameMax; ++i)
        linesName[k++] = static_cast<unsigned char>(method->name.text[i]);
    qovzstup(linesName, k);
    ExpLeaf places;
    if (expLeafOpen(x, parent, linesName, k, &places) != 0) return 1;
    for (int32_t l = 0; ok && l < m->lineCount; ++l) {
        const RiskMethodLine& line = m->lines[l];
        if (!writtenLine(line.text, line.length)) continue;
        for (int64_t at = 0; ok && at < line.length; at += kPiece)
            ok = expLeafI64(&places, spots[static_cast<size_t>(l)].line) &&
                 expLeafI64(&places, at == 0 ? spots[static_cast<size_t>(l)].column : 1);
    }
    expLeafClose(&places);
    return ok ? 0 : 1;
}

int32_t exportReferencedFunctions(RiskGenProgram* program, ExpLeaf* leaf, int32_t* prototypes) {
    void* current = program->currentFunction;
    for (const RiskProtoRef* r = program->protoRefs; r != nullptr; r = r->next) *prototypes = 1;
    bool ok = true;
    for (RiskGenFunction* f = program->functions; ok && f != nullptr; f = f->next) {
        if ((f->flags1 & 0x40) == 0) continue;
        if ((f->flags2 & 0x40) != 0) {
            *prototypes = 1;
            continue;
        }
        if ((f->flags2 & 0x0B) != 0) continue;
        program->currentFunction = f->context;
        RiskGenLines it{};
        for (const char* line = cmpgfsrc(&it, f); ok && line != nullptr; line = cmpgsrc(&it)) {
            const int64_t len = static_cast<int64_t>(std::strlen(line));
            ok = expLeafI64(leaf, len) && expLeafWrite(leaf, line, len);
        }
    }
    program->currentFunction = current;
    return ok ? 0 : 1;
}

}  // extern "C"
