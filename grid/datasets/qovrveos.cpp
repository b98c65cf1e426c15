/*
** Input instances read from the host's server component (kind 1): the
** columns the component gives for the data name of the instance, and its
** rows in blocks of whole rows on the Captains. Called by the input
** loaders of the controller on every node.
*/
#include "grid/datasets/datasets.h"

#include <cstring>

#include "qovjnl.h"
#include "zqovvar.h"

namespace {

// Upper target for one read block; the data load rounds it down to whole rows, so a longer row
// still gets a block of its own size.
constexpr int64_t kBlockBytes = 2097152;
constexpr int32_t kNameBytes = 32;

// Gives zeroed memory, or null for a missing pool, a size of zero or a failed allocation; callers
// report null as QOV_S_NOMEM.
void* zalloc(QOVPool* pool, uint64_t bytes) {
    return pool != nullptr && bytes > 0 ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO) : nullptr;
}

void release(QOVPool* pool, void* block) {
    // Null is accepted because the first growth of the block list has no old array to give back.
    if (pool != nullptr && block != nullptr) pool->free(pool, block);
}

/* Kernel text as narrow characters, at most keep of them (characters outside ASCII become '?'). */
int32_t narrowText(const QOVChar* text, int64_t n, char* out, int32_t keep) {
    int32_t k = 0;
    for (int64_t i = 0; text != nullptr && i < n && k < keep; ++i)
        out[k++] = text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return k;
}

/* One more block of rows, owned by the read data. */
QovStatus appendOwnedBlock(QOVPool* pool, DSReadData* r, uint8_t* data, int64_t length) {
    if (r->blockCount == r->blockRoom) {
        // Room goes 8, 16, 32 and so on, so the ninth block causes the first copy.
        const int32_t room = r->blockRoom > 0 ? 2 * r->blockRoom : 8;
        auto* grown = static_cast<DSReadBlock*>(zalloc(pool, sizeof(DSReadBlock) * static_cast<uint64_t>(room)));
        if (grown == nullptr) return QOV_S_NOMEM;
        if (r->blockCount > 0) std::memcpy(grown, r->blocks, sizeof(DSReadBlock) * static_cast<size_t>(r->blockCount));
        release(pool, r->blocks);
        r->blocks = grown;
        r->blockRoom = room;
    }
    r->blocks[r->blockCount++] = DSReadBlock{data, length, -1, data};
    return QOV_OK;
}

/* The read columns from the component's list, in list order; 0x803FC002 without memory. */
QovStatus takeColumns(DSController* ctl, DSReadData* r, const ZqovVarList* list) {
    int32_t count = 0;
    // The array is sized by walking the chain, not from a count stored in the list.
    for (const ZqovVar* v = list->first; v != nullptr; v = v->next) ++count;
    r->columnCount = count;
    if (count <= 0) return QOV_OK;
    r->columns = static_cast<NameInfo*>(zalloc(ctl->pool, sizeof(NameInfo) * static_cast<uint64_t>(count)));
    if (r->columns == nullptr) {
        r->columnCount = 0;
        return QOV_S_NOMEM;
    }
    int32_t k = 0;
    for (const ZqovVar* v = list->first; v != nullptr; v = v->next, ++k) {
        NameInfo& n = r->columns[k];
        narrowText(v->name, v->nameLen, n.name, kNameBytes);
        // Any kind other than 1 is stored as 0.
        n.kind = v->kind == 1 ? 1 : 0;
        n.attr[0] = v->host16;
        n.attr[1] = v->host12;
        // The component numbers columns from 1, here they count from 0: number 2 becomes 1.
        n.attr[4] = v->number - 1;
        if (v->label != nullptr && v->labelLen > 0) {
            // The extra zeroed byte terminates the label, since narrowText does not.
            n.text = static_cast<char*>(zalloc(ctl->pool, static_cast<uint64_t>(v->labelLen) + 1));
            if (n.text == nullptr) return QOV_S_NOMEM;
            n.textLength = narrowText(v->label, v->labelLen, n.text, static_cast<int32_t>(v->labelLen));
        }
    }
    return QOV_OK;
}

}  // namespace

QovStatus qovDSVeosVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    QovVeosExt* v = ctl != nullptr ? ctl->bridge : nullptr;
    if (d == nullptr || d->read == nullptr || v == nullptr) return QOV_OK;
    const int32_t id = qovVeosId(type, index);
    // The select must come first, as the column request names only the data set and not the
    // instance. A component without the function counts as gone.
    QovStatus st = v->select != nullptr ? v->select(v, QOVVEOS_SEL_INPUT, id) : QOVVEOS_S_GONE;
    QovVeosColumnList rec{};
    // The request gets the address of this pointer and may redirect it, so the answer is read
    // through p and checked for null.
    QovVeosColumnList* p = &rec;
    if (st == QOV_OK) {
        rec.dataName = name;
        rec.dataNameLength = name != nullptr ? static_cast<int32_t>(strnlen(name, 1024)) : 0;
        st = v->request != nullptr ? v->request(v, QOVVEOS_REQ_COLUMNS, &p) : QOVVEOS_S_GONE;
    }
    if (st != QOV_OK) {
        if (ns != nullptr && ns->taskJnl != nullptr)
            qovlMessageToJnl(
                ns->taskJnl, QOV_LVL_ERROR,
                L"The data set %hs %d cannot be read from the host's server component under the name '%hs'.", 0,
                OSTREL_DS_TYPE_NAMES[type], index, name != nullptr ? name : "");
        return st;
    }
    const auto* list = p != nullptr ? static_cast<const ZqovVarList*>(p->vars) : nullptr;
    // No list is no error: the columns stay unset, and a column count of zero later keeps the data
    // load from reading rows.
    if (list == nullptr) return QOV_OK;
    d->lineLength = p->lineLength;
    d->read->rowLength = p->lineLength;
    if (name != nullptr) {
        std::strncpy(d->read->name, name, sizeof d->read->name - 1);
    }
    return takeColumns(ctl, d->read, list);
}

QovStatus qovDSVeosDataLoad(NodeState*, DSController* ctl, int32_t type, int32_t index, DSReadData** out) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    DSReadData* r = d != nullptr ? d->read : nullptr;
    // Set before any check, so the caller gets the read data, or null without an instance, even
    // when nothing is read.
    if (out != nullptr) *out = r;
    QovVeosExt* v = ctl != nullptr ? ctl->bridge : nullptr;
    if (v == nullptr || r == nullptr) return QOV_OK;
    QovStatus st = v->select != nullptr ? v->select(v, QOVVEOS_SEL_INPUT, qovVeosId(type, index)) : QOVVEOS_S_GONE;
    if (st != QOV_OK || v->read == nullptr) return st != QOV_OK ? st : QOVVEOS_S_GONE;
    const int64_t L = r->rowLength;
    // Also guards the division by L below.
    if (L <= 0 || r->columnCount <= 0) return QOV_OK;
    // Largest multiple of the row length within kBlockBytes, at least one row: for L = 24 that is
    // 87381 rows, 2097144 bytes.
    const int64_t block = L * (kBlockBytes / L > 0 ? kBlockBytes / L : 1);
    for (;;) {
        int32_t end = 0;
        // Node 0 makes the same sequence of reads without a buffer until no rows or the end flag
        // come back.
        if (ctl->nodeNumber == 0) {
            /* the General keeps no rows */
            const int64_t rows = v->read(v, nullptr, 0, 0, &end);
            if (rows <= 0 || end != 0) break;
            continue;
        }
        // Every read needs a fresh buffer, because a kept block stays referenced by the list.
        auto* bytes = static_cast<uint8_t*>(ctl->pool->alloc(ctl->pool, static_cast<uint64_t>(block), 0));
        if (bytes == nullptr) return QOV_S_NOMEM;
        const int64_t rows = v->read(v, bytes, block, 0, &end);
        // Rows that arrive together with the end flag are dropped: answers of 3, 2 and then 4 rows
        // with the flag keep 5. A count larger than the buffer could hold also stops the loop.
        if (rows <= 0 || end != 0 || rows * L > block) {
            release(ctl->pool, bytes);
            break;
        }
        // The length covers only the rows delivered, so 3 rows of 24 bytes give 72, though the
        // allocation keeps its full size.
        st = appendOwnedBlock(ctl->pool, r, bytes, rows * L);
        // The buffer was not taken over, so it is freed here; blocks appended earlier stay with
        // the read data.
        if (st != QOV_OK) {
            release(ctl->pool, bytes);
            return st;
        }
    }
    return QOV_OK;
}
