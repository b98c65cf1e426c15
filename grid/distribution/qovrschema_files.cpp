/*
** The schema files of an UPDATECUBE run: each schema the Captain was dealt
** written to its own file beside the cube, and the files' names and sizes
** sent back through the General to the client. The step dispatchers call
** StoreSchemas and the two SendSchemaUpdates halves; step 30 the updates.
*/
#include "grid/distribution/qovrschema.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrstepkit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qov/ext/qoveavl.h"
#include "qov/ext/qovioe.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

#include "grid/distribution/qovrschema_internal.h"

using namespace qovrschema_internal;

/* ============================================== UPDATECUBE schema files */

namespace {

constexpr QovStatus kFileFail = ostrelMsg(215);  /* TWVS1_FILE_FAIL */
constexpr QovStatus kTranscode = ostrelMsg(498); /* TWVS1_TRANSCODE_ERR */
constexpr int32_t kFileNameMax = OSTREL_WORK_NAME_MAX;

QOVJournal* captainJnl(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/* The largest v over the Captains. */
int32_t captainsMax(NodeState* ns, int32_t v) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opMax, ns->workers);
    return v;
}

/* The client's node file text in kernel text; false when it does not convert. */
bool wideFromClient(NodeState* ns, const char* text, QOVChar* out, int64_t* len) {
    const int32_t n = static_cast<int32_t>(strnlen(text, SCHEMA_NODE_FILE_BYTES));
    *len = 0;
    if (n <= 0) return false;
    if (ns->toWide != nullptr) {
        int64_t got = 0;
        if (ns->toWide->convert(ns->toWide, text, n, out, kFileNameMax * static_cast<int64_t>(sizeof(QOVChar)), &got,
                                0) != QOV_OK)
            return false;
        *len = got / static_cast<int64_t>(sizeof(QOVChar));
    } else {
        if (n > kFileNameMax) return false;
        for (int32_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
            out[i] = static_cast<unsigned char>(text[i]);
        }
        *len = n;
    }
    out[*len] = 0;
    return *len > 0;
}

/*
** The file of a schema in the cube's work path: the path, then
** "_C<rank>_<run>_<name>_schema"; the name keeps letters, digits and '_'.
** -1 when it does not fit.
*/
int64_t generatedName(NodeState* ns, const SchemaRecord& r, QOVChar* out) {
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t prefix = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                               ? o.filesPrefixLength
                               : static_cast<int32_t>(sizeof o.filesPrefix);
    if (prefix <= 0 || prefix >= kFileNameMax) return -1;
    for (int32_t i = 0; i < prefix; ++i) out[i] = static_cast<unsigned char>(o.filesPrefix[i]);
    char name[33] = {};
    for (int32_t i = 0; i < 32 && r.name[i] != 0; ++i) {
        const char ch = r.name[i];
        const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        name[i] = keep ? ch : '_';
    }
    /* the client's name is blank-padded: the blanks are not part of it */
    for (int32_t i = static_cast<int32_t>(strlen(name)); i > 0 && r.name[i - 1] == ' '; --i) name[i - 1] = 0;
    GridFunctionSlots* t = ostrelTable();
    const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
    const int64_t run = (static_cast<int64_t>(getpid()) ^ (clock / 1000)) & 0xFFFFFFFFll;
    const int n = swprintf(out + prefix, static_cast<size_t>(kFileNameMax + 1 - prefix), L"_C%06d_%010lld_%s_schema",
                           ns->ownRank, static_cast<long long>(run), name);
    return n < 0 ? -1 : prefix + n;
}

/*
** This Captain's schema file of r, opened for writing (never through a
** link; a made name must not exist yet), or null after the failure was
** journalled.
*/
QovIoeFile* openSchemaFile(NodeState* ns, const SchemaRecord& r) {
    QOVChar name[kFileNameMax + 1] = {};
    int64_t len = -1;
    if (r.nodeFileFlag != 0) {
        if (!wideFromClient(ns, r.nodeFile, name, &len)) len = -1;
    } else {
        len = generatedName(ns, r, name);
    }
    QovIoeFile* f = nullptr;
    QovStatus st = len > 0 && ns->ioe != nullptr ? QOV_OK : kBad;
    if (st == QOV_OK) {
        QovIoeOpenParams p{};
        ns->ioe->defaultParams(ns->ioe, &p);
        p.access = QOVIOE_ACC_WRITE;
        if (r.nodeFileFlag == 0) p.flags |= QOVIOE_F_EXCLUSIVE;
        st = ns->ioe->open(ns->ioe, name, len, L"schema", &p, captainJnl(ns), &f);
    }
    if (st == QOV_OK && f != nullptr) return f;
    if (f != nullptr) f->close(f);
    /* the name as the client gave it, or as made, printed with its length */
    QOVChar shown[SCHEMA_NODE_FILE_BYTES + 1] = {};
    int64_t n = 0;
    if (r.nodeFileFlag != 0) {
        for (; n < SCHEMA_NODE_FILE_BYTES && r.nodeFile[n] != 0; ++n)
            shown[n] = static_cast<unsigned char>(r.nodeFile[n]);
    } else {
        for (; n < len && n < SCHEMA_NODE_FILE_BYTES; ++n) shown[n] = name[n];
    }
    if (captainJnl(ns) != nullptr)
        qovlStatusToJnl(captainJnl(ns), QOV_LVL_ERROR, kFileFail, static_cast<long long>(n), shown);
    return nullptr;
}

/* Row r of a schema's loaded rows, in block order (the rows this Captain was dealt). */
const uint8_t* loadedRow(const DSReadData* d, int64_t r) {
    for (int32_t b = 0; b < d->blockCount; ++b) {
        const int64_t n = d->blocks[b].length / d->rowLength;
        if (r < n) return d->blocks[b].data + r * d->rowLength;
        r -= n;
    }
    return nullptr;
}

int64_t loadedRows(const DSReadData* d) {
    if (d == nullptr || d->rowLength <= 0) return 0;
    int64_t n = 0;
    for (int32_t b = 0; b < d->blockCount; ++b) n += d->blocks[b].length / d->rowLength;
    return n;
}

/*
** One schema into the file bound to ctx (none: this Captain only takes
** part). Every step that can fail on one Captain is voted on before the
** next transfer, so the Captains stay in step. 0; 0x803FC002 or 0x803FC009
** on every Captain alike.
*/
QovStatus storeOne(NodeState* ns, CubeFileContext* ctx, SchemaRecord* r, bool haveFile) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t N = ns->captains > 0 ? ns->captains : 1;
    const int32_t me = ns->ownRank;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    int32_t K = 0;
    const NameInfo* cols =
        r != nullptr && ctl != nullptr ? QovDSTypeGetReadVars(ctl, SCHEMA_DS_TYPE, r->dataSet, &K) : nullptr;
    if (cols == nullptr) K = 0;
    const DSReadData* rows = r != nullptr ? r->rows : nullptr;
    const int64_t own = loadedRows(rows);
    /* the same columns everywhere, and rows that fit the counts */
    bool bad = K <= 0 || K > kMaxGridColumns || own > INT32_MAX || me < 0 || me >= N;
    for (int32_t k = 0; !bad && k < K; ++k) {
        const int32_t w = cols[k].kind != 0 ? 8 : cols[k].attr[0];
        bad = w <= 0 || (own > 0 && (cols[k].attr[1] < 0 || cols[k].attr[1] + w > rows->rowLength));
    }
    if (captainsMax(ns, bad ? 1 : 0) != 0 || captainsMax(ns, K) != K || -captainsMax(ns, -K) != K) return kBad;
    auto* widths = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(K)));
    auto* types = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(K)));
    auto* counts = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(N)));
    auto* pieces = static_cast<const uint8_t**>(ostrelAlloc(ns, sizeof(uint8_t*) * static_cast<uint64_t>(N)));
    bool failed = widths == nullptr || types == nullptr || counts == nullptr || pieces == nullptr;
    if (!failed) {
        memset(counts, 0, 4ull * static_cast<size_t>(N));
        counts[me] = static_cast<int32_t>(own);
        for (int32_t k = 0; k < K; ++k) {
            widths[k] = cols[k].kind != 0 ? 8 : cols[k].attr[0];
            types[k] = cols[k].kind != 0 ? 1 : 2;
        }
    }
    QovStatus st = captainsMax(ns, failed ? 1 : 0) != 0 ? QOV_S_NOMEM : QOV_OK;
    /* every Captain learns every count */
    if (st == QOV_OK) ostrel_MPI_Allreduce(t->inPlace, counts, N, t->typeInt32, t->opSum, ns->workers);
    int64_t total = 0;
    for (int32_t k = 0; st == QOV_OK && k < N; ++k) total += counts[k] > 0 ? counts[k] : 0;
    if (st == QOV_OK && total > INT32_MAX) st = kBad;
    CbfSchema sc{};
    if (st == QOV_OK) {
        memcpy(sc.name, r->name, 32);
        sc.K = K;
        sc.R = static_cast<int32_t>(total);
        sc.widths = widths;
        sc.types = types;
        sc.pieceCount = N;
        sc.pieceRows = counts;
        sc.pieces = pieces;
        QovStatus wr = qovrcbfSetSchemaDetails(ctx, &sc);
        if (wr == QOV_OK && haveFile) wr = qovrcbfWriteHeader(ctx, DBLK_SCHEMAS);
        if (wr != QOV_OK) haveFile = false;
    }
    /* column by column: own values copied out of the rows, room for the others', the others' from each */
    QovStatus moved = QOV_OK;
    for (int32_t k = 0; st == QOV_OK && k < K; ++k) {
        const uint64_t w = static_cast<uint64_t>(widths[k]);
        uint8_t* column =
            total > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(total) * w)) : nullptr;
        if (captainsMax(ns, total > 0 && column == nullptr ? 1 : 0) != 0) {
            ostrelFree(ns, column);
            st = QOV_S_NOMEM;
            break;
        }
        int64_t at = 0;
        for (int32_t c = 0; c < N; ++c) {
            pieces[c] = column != nullptr ? column + at * static_cast<int64_t>(w) : nullptr;
            if (c == me)
                for (int64_t i = 0; i < own; ++i)
                    memcpy(column + (at + i) * static_cast<int64_t>(w), loadedRow(rows, i) + cols[k].attr[1], w);
            at += counts[c];
        }
        for (int32_t c = 0; c < N && N > 1; ++c) {
            if (counts[c] <= 0) continue;
            QovStatus got = QOV_OK;
            qovrSendRecvBcast(const_cast<uint8_t*>(pieces[c]), static_cast<int64_t>(counts[c]) * widths[k], t->typeByte,
                              c, -1, ns->workers, me, &got);
            if (got != QOV_OK && moved == QOV_OK) moved = got;
        }
        /* a column that did not arrive whole leaves the file unfinished here; the Captains go on in step */
        if (moved != QOV_OK) haveFile = false;
        sc.current = k;
        memset(sc.currentName, 0, sizeof sc.currentName);
        memcpy(sc.currentName, cols[k].name, static_cast<size_t>(nameLength(cols[k])));
        if (st == QOV_OK && haveFile && qovrcbfWriteRow(ctx, DBLK_SCHEMAS, nullptr, 0) != QOV_OK) haveFile = false;
        ostrelFree(ns, column);
    }
    if (st == QOV_OK && haveFile && qovrcbfWriteCubeFile(ctx, CBF_SLICE_SCHEMAS) != QOV_OK) haveFile = false;
    if (st == QOV_OK && !haveFile && r != nullptr && r->file != nullptr) {
        /* journalled by the writer: a file left half written is not reported to the client */
        r->file->close(r->file);
        r->file = nullptr;
    }
    if (st == QOV_OK && r != nullptr && r->file != nullptr) {
        int64_t size = 0;
        if (r->file->flush != nullptr) r->file->flush(r->file);
        if (r->file->size(r->file, &size) == QOV_OK && size > 0) r->fileSize = static_cast<uint64_t>(size);
    }
    qovrcbfSetSchemaDetails(ctx, nullptr);
    if (st == QOV_OK && moved != QOV_OK) st = moved;
    ostrelFree(ns, widths);
    ostrelFree(ns, types);
    ostrelFree(ns, counts);
    ostrelFree(ns, pieces);
    return st;
}

/* A schema file's name in the client's encoding, zero-filled; zeros (noted) when it does not convert. */
void clientFileName(NodeState* ns, const QovIoeFile* f, char* out) {
    if (qovrNarrowFileName(ns, f, out, SCHEMA_NODE_FILE_BYTES)) return;
    if (ns->taskJnl != nullptr)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, kTranscode, static_cast<long long>(f->nameLength), f->name);
}

}  // namespace

namespace qovrschema_internal {

/* The Captain's side of the updates for S schemas (records or not): name and size of each, the file closed. */
void captainUpdates(NodeState* ns, int32_t S) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    if (ns->ownRank == ns->baseCaptain) ostrelSendInt(S, G);
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord* r = ns->schemas != nullptr && s < ns->schemaCount ? &ns->schemas[s] : nullptr;
        char name[SCHEMA_NODE_FILE_BYTES];
        clientFileName(ns, r != nullptr ? r->file : nullptr, name);
        uint64_t size = r != nullptr && r->file != nullptr ? r->fileSize : 0;
        ostrel_MPI_Send(name, SCHEMA_NODE_FILE_BYTES, t->typeChar, G, 0, t->commWorld);
        ostrel_MPI_Send(&size, 1, t->typeUint64, G, 0, t->commWorld);
        if (r != nullptr && r->file != nullptr) {
            r->file->close(r->file);
            r->file = nullptr;
        }
    }
}

/* The General's side: what the Captains send, to the client, for the S schemas the client sent. */
QovStatus generalUpdates(GeneralNode* g, int32_t S) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t count = 0;
    QovStatus st = ostrelRecvInt(&count, ns->baseCaptain);
    if (count < 0) count = 0;
    for (int32_t s = 0; s < count || s < S; ++s)
        for (int32_t c = 0; c < ns->captains; ++c) {
            char name[SCHEMA_NODE_FILE_BYTES] = {};
            uint64_t size = 0;
            if (s < count) {
                QovStatus rd = ostrel_MPI_Recv(name, SCHEMA_NODE_FILE_BYTES, t->typeChar, c, 0, t->commWorld, nullptr);
                if (rd == QOV_OK) rd = ostrel_MPI_Recv(&size, 1, t->typeUint64, c, 0, t->commWorld, nullptr);
                if (rd != QOV_OK) {
                    memset(name, 0, sizeof name);
                    size = 0;
                    if (st == QOV_OK) st = rd;
                }
            }
            /* the client reads one name and size per Captain for each schema it sent */
            if (s >= S) continue;
            const QovStatus wr = QOVWriteToClient(ns->client, name, SCHEMA_NODE_FILE_BYTES);
            const QovStatus wz = QOVWriteToClient(ns->client, &size, 8);
            if (st == QOV_OK) st = wr != QOV_OK ? wr : wz;
        }
    return st;
}

}  // namespace qovrschema_internal

QovStatus StoreSchemas(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t S = ns->schemas != nullptr ? ns->schemaCount : 0;
    /* every Captain has the records, or none writes */
    if (captainsMax(ns, S) != S || -captainsMax(ns, -S) != S) return QOV_S_NOMEM;
    if (S == 0) return QOV_OK;
    CubeFileContext* ctx = nullptr;
    QovStatus st = qovrcbfInitCubeFiles(Exported_QOVHandle, captainJnl(ns), ns->ownRank, 1, 0, -1, CBF_FORMAT_VERSION,
                                        0, 0, 1, 0, &ctx);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(ctx, CBF_SLICE_SCHEMAS, nullptr);
    if (captainsMax(ns, st != QOV_OK ? 1 : 0) != 0) {
        qovrdbReleaseCubeFiles(&ctx);
        return QOV_S_NOMEM;
    }
    QovStatus failed = QOV_OK;
    for (int32_t i = 0; i < S && st == QOV_OK; ++i) {
        SchemaRecord& r = ns->schemas[i];
        r.file = openSchemaFile(ns, r);
        r.fileSize = 0;
        qovrcbfSetSliceFileHandleWrite(ctx, CBF_SLICE_SCHEMAS, r.file, 1);
        const QovStatus one = storeOne(ns, ctx, &r, r.file != nullptr);
        qovrcbfSetSliceFileHandleWrite(ctx, CBF_SLICE_SCHEMAS, nullptr, 1);
        if (one == QOV_OK) continue;
        if (r.file != nullptr) r.file->close(r.file);
        r.file = nullptr;
        if (failed == QOV_OK) failed = one;
        /* no memory ends the store; a schema without usable columns or rows is left out */
        if (one == QOV_S_NOMEM) {
            st = one;
            if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, kNoMem);
        } else if (captainJnl(ns) != nullptr) {
            qovlMessageToJnl(captainJnl(ns), QOV_LVL_ERROR, L"The schema '%hs' could not be written to its file.", 0,
                             r.name);
        }
    }
    qovrdbReleaseCubeFiles(&ctx);
    return failed;
}

QovStatus GeneralSendSchemaUpdates(GeneralNode* g) { return generalUpdates(g, g->node->schemaCount); }

QovStatus CaptainSendSchemaUpdates(CaptainNode* c) {
    captainUpdates(c->node, c->node->schemaCount);
    return QOV_OK;
}
