/*
** The computed-column options on the General (see the header): each
** change read from the client whole, relayed item by item where the
** Captains keep computed columns too, applied to the General's table and
** answered with its status.
*/
#include "grid/query/ostrelgqcomp.h"

#include <cstring>

#include "grid/pricing-setup/ostrelgc.h"
#include "qov/kernel.h"

namespace {

constexpr int32_t kMostColumns = 1 << 16;  /* columns one option may name */
constexpr int32_t kMostText = 1 << 24;     /* bytes of one column's text */
constexpr int32_t kNameRoom = 32;          /* bytes of a column name */

GridFunctionSlots* tbl() { return ostrelTable(); }

/* n bytes of the client dropped; false when its stream failed. */
bool drained(GenStepContext* ctx, int64_t n) {
    return QOVReadFromClient(ctx->gen->node->client, nullptr, n, ctx->gen->charMap) != OSTREL_S_CLIENT;
}

/* The client's stream and its relay to the Captains of one option. */
struct Relay {
    GenStepContext* ctx;
    NodeState* ns;
    bool relay;                /* the Captains keep computed columns (STRESS, or cubes by position) */
    bool broken = false;       /* the client's stream failed or sent what cannot be taken */
    bool noMem = false;

    /* An int32 of the client, relayed; once broken, 0 goes out. */
    int32_t i32() {
        int32_t v = 0;
        if (!broken && ostrelReadInt(ctx->gen, &v) != QOV_OK) {
            broken = true;
            v = 0;
        }
        if (relay) ostrelBcastInt(&v, tbl()->generalRank);
        return v;
    }
    /* A count from 0 to most (else the stream is taken as broken and 0 goes out). */
    int32_t count(int32_t most) {
        int32_t v = 0;
        if (!broken && (ostrelReadInt(ctx->gen, &v) != QOV_OK || v < 0 || v > most)) broken = true;
        if (broken) v = 0;
        if (relay) ostrelBcastInt(&v, tbl()->generalRank);
        return v;
    }
    /* One name-info record of the client, relayed (a broken stream relays an empty record). */
    void nameInfo(NameInfo* v) {
        *v = NameInfo{};
        if (!broken) {
            const QovStatus st = ostrel_gridReadNameInfo(ctx->gen, v, 1);
            if (st == QOV_S_NOMEM) noMem = true;
            if (st != QOV_OK) {
                ostrelFree(ns, v->text);
                *v = NameInfo{};
                broken = true;
            }
        }
        if (relay) ostrel_bcastNameInfo(ns->base.pool, v, 1, tbl()->generalRank, tbl()->commWorld, ns->ownRank);
    }
    void byte(uint8_t* b) {
        *b = 0;
        if (!broken && QOVReadFromClient(ns->client, b, 1, ctx->gen->charMap) != QOV_OK) {
            broken = true;
            *b = 0;
        }
        if (relay) ostrel_MPI_Bcast(b, 1, tbl()->typeByte, tbl()->generalRank, tbl()->commWorld);
    }
    /*
    ** int32 L, then L characters into a zero-ended block of the node pool
    ** (null for L < 1). A text beyond the bound breaks the stream; one
    ** that cannot be held is drained. A column the General does not take
    ** (a broken stream, no memory) goes out with L = -1, which the
    ** Captains skip.
    */
    char* text(int32_t* length) {
        int32_t L = 0;
        if (!broken && (ostrelReadInt(ctx->gen, &L) != QOV_OK || L > kMostText)) broken = true;
        if (broken || L < 0) L = 0;
        char* t = L > 0 ? static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L) + 1)) : nullptr;
        bool taken = !broken;
        if (L > 0 && t == nullptr) {
            noMem = true;
            taken = false;
            if (!drained(ctx, L)) broken = true;
        } else if (L > 0 && QOVReadFromClient(ns->client, t, L, ctx->gen->charMap) != QOV_OK) {
            broken = true;
            taken = false;
        }
        if (relay) {
            int32_t sent = taken ? L : -1;
            ostrelBcastInt(&sent, tbl()->generalRank);
            if (sent > 0) ostrel_MPI_Bcast(t, sent, tbl()->typeChar, tbl()->generalRank, tbl()->commWorld);
        }
        *length = taken ? L : -1;
        return t;
    }
    /* The status of one change to the client, unless its stream is gone. */
    void answer(QovStatus st) {
        if (!broken) ostrelWriteInt(ns, static_cast<int32_t>(st));
    }
};

/* -26, -28: per column a record, its flag byte and its text; added, or only checked. */
void addColumns(Relay& r, int32_t tag) {
    NodeState* ns = r.ns;
    const bool buffer = CreateClBuffer(ns) == QOV_OK;
    if (!buffer) r.noMem = true;
    const int32_t n = r.count(kMostColumns);
    for (int32_t i = 0; i < n; ++i) {
        NameInfo v{};
        r.nameInfo(&v);
        uint8_t flag = 0;
        r.byte(&flag);
        int32_t L = 0;
        char* text = r.text(&L);
        if (!r.broken && buffer && L >= 0) {
            const ComputedSource source{L, text};
            r.answer(AddOrValidateComputedColumn(ns, &source, &v, flag, tag == -28 ? 1 : 0));
        } else if (!r.broken) {
            r.answer(QOV_S_NOMEM);
        }
        ostrelFree(ns, text);
        ostrelFree(ns, v.text);
    }
    /* the base Captain tells whether its columns read the top level */
    int32_t top = 0;
    if (r.relay) ostrelRecvInt(&top, ns->baseCaptain);
    r.ctx->topValsRequested = top != 0 ? 1 : 0;
}

/*
** -27: N = 0 deletes every column; else N names, each an int32 length and
** the name. A name that is empty or longer than a column name can be
** names no column (-1); the Captains receive its length as -1 and no text.
*/
void deleteColumns(Relay& r) {
    NodeState* ns = r.ns;
    const int32_t n = r.count(kMostColumns);
    if (n == 0 && !r.broken) r.answer(DeleteComputedColumn(ns, "", 0));
    for (int32_t i = 0; i < n; ++i) {
        int32_t L = 0;
        if (!r.broken && ostrelReadInt(r.ctx->gen, &L) != QOV_OK) r.broken = true;
        char name[kNameRoom] = {};
        const bool fits = !r.broken && L >= 1 && L <= kNameRoom;
        if (fits && QOVReadFromClient(ns->client, name, L, r.ctx->gen->charMap) != QOV_OK) r.broken = true;
        if (!fits && !r.broken && L > kNameRoom && !drained(r.ctx, L)) r.broken = true;
        int32_t sent = fits && !r.broken ? L : -1;
        if (r.relay) {
            ostrelBcastInt(&sent, tbl()->generalRank);
            if (sent > 0) ostrel_MPI_Bcast(name, sent, tbl()->typeChar, tbl()->generalRank, tbl()->commWorld);
        }
        if (!r.broken) r.answer(sent > 0 ? DeleteComputedColumn(ns, name, sent) : -1);
    }
}

/* -29: the index of an added column, its new record and text; an index that names none answers -1. */
void updateColumn(Relay& r) {
    NodeState* ns = r.ns;
    const int32_t index = r.i32();
    NameInfo v{};
    r.nameInfo(&v);
    int32_t L = 0;
    char* text = r.text(&L);
    const ComputedColumns* t = ns->computed;
    const int32_t added = t != nullptr ? t->added : 0;
    if (!r.broken) {
        QovStatus st = L < 0 ? QOV_S_NOMEM : static_cast<QovStatus>(-1);
        if (L >= 0 && index >= 0 && index < added) {
            st = CreateClBuffer(ns);
            if (st == QOV_OK) st = UpdateComputedColumn(ns, index, &v, L, text, 0);
        }
        r.answer(st);
    }
    ostrelFree(ns, text);
    ostrelFree(ns, v.text);
}

}  // namespace

QovStatus GqOptComputedColumns(GenStepContext* ctx, int32_t tag, int32_t* failed, int32_t* force) {
    NodeState* ns = ctx->gen->node;
    Relay r{ctx, ns, ns->options.runType == OSTREL_TASK_STRESS || ns->allStates != 0};
    *force = 1;
    if (tag == -26 || tag == -28) addColumns(r, tag);
    else if (tag == -27) deleteColumns(r);
    else updateColumn(r);
    const QovStatus init = InitComputedColumns(ns);
    if (r.broken || init != QOV_OK) *failed = 1;
    return r.noMem || init == QOV_S_NOMEM ? GQ_S_NOMEM : QOV_OK;
}
