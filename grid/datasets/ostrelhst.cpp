/*
** Input data sets read from tables of the distributed store, and the
** market states of stored cubes that keep them in a states table: the
** column and data loaders of a stored table (opened in lockstep on every
** node, its blocks mapped by the Captains whose machines hold them, its
** columns agreed through the General), the loading of every stored cube's
** states table before the queries that read market states, and the
** sharing of a table's rows from the Captain that holds it with the other
** active Captains. Called by the General's and the Captains' query steps
** and by the Captains' market-state load.
*/
#include "grid/datasets/datasets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "grid/control/ostrelrows.h"
#include "grid/cube/qovrhadoop.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr QovStatus kNoLoad = ostrelMsg(258);        /* "Unable to open '%hs' for input." */
constexpr QovStatus kNoStates = ostrelMsg(259);      /* "Unable to open '%hs' for input of market states." */
constexpr int32_t kHeaderBytes = 44;                 /* the table header before its column entries */
constexpr int32_t kColumnsMax = 1 << 14;

GridFunctionSlots* grid() { return ostrelTable(); }

void* zalloc(QOVPool* pool, uint64_t bytes) {
    return pool != nullptr && bytes > 0 ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO) : nullptr;
}

void release(QOVPool* pool, void* block) {
    if (pool != nullptr && block != nullptr) pool->free(pool, block);
}

/* The read data of an active input instance of a stored table, made on first use; null when there is none. */
DSReadData* readDataOf(DSController* ctl, int32_t type, int32_t index, QovStatus* st) {
    *st = QOV_OK;
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (d == nullptr || d->active == 0 || d->inputFlag == 0 || (d->kind < 1 || d->kind > 5 || d->kind == 4))
        return nullptr;
    if (d->read == nullptr) d->read = static_cast<DSReadData*>(zalloc(ctl->pool, sizeof(DSReadData)));
    if (d->read == nullptr) *st = QOV_S_NOMEM;
    return d->read;
}

/* One more block of rows in the read data (number: its block number in a stored table; owned: rows of the pool). */
QovStatus appendBlock(QOVPool* pool, DSReadData* r, const uint8_t* data, int64_t length, int64_t number,
                      uint8_t* owned) {
    if (r->blockCount == r->blockRoom) {
        const int32_t room = r->blockRoom > 0 ? 2 * r->blockRoom : 8;
        auto* grown = static_cast<DSReadBlock*>(zalloc(pool, sizeof(DSReadBlock) * static_cast<uint64_t>(room)));
        if (grown == nullptr) return QOV_S_NOMEM;
        if (r->blockCount > 0) memcpy(grown, r->blocks, sizeof(DSReadBlock) * static_cast<size_t>(r->blockCount));
        release(pool, r->blocks);
        r->blocks = grown;
        r->blockRoom = room;
    }
    r->blocks[r->blockCount++] = DSReadBlock{data, length, number, owned};
    return QOV_OK;
}

/* A text of 4-byte characters at p (n bytes) as narrow characters, at most keep of them. */
std::string narrowText(const uint8_t* p, int32_t n, size_t keep) {
    std::string out;
    for (int32_t k = 0; k + 4 <= n && out.size() < keep; k += 4) {
        uint32_t c = 0;
        memcpy(&c, p + k, 4);
        out.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

/*
** The columns of a stored table from the header of one of its blocks (a
** copy, in the form of the store's mode): per column the name, its number,
** the label, type, offset and width. False when the header does not hold
** count whole entries, each inside the row.
*/
bool parseColumns(QOVPool* pool, const std::vector<uint8_t>& header, const HdfsHeaderView& v, int32_t count,
                  NameInfo* out) {
    if (header.size() < static_cast<size_t>(v.dataOffset) || v.columnCount != count) return false;
    int32_t at = v.columnsAt;
    for (int32_t k = 0; k < count; ++k) {
        HdfsColumnView c{};
        if (HdfsNextColumn(header.data(), &v, &at, &c) != QOV_OK) return false;
        const std::string name = narrowText(c.name, c.nameBytes, 32), label = narrowText(c.label, c.labelBytes, 4096);
        NameInfo& n = out[k];
        memcpy(n.name, name.data(), name.size());
        n.kind = c.type == 1 ? 1 : 0;
        n.attr[0] = c.length;
        n.attr[1] = c.offset;
        n.attr[4] = c.number - 1;
        if (!label.empty()) {
            n.text = static_cast<char*>(zalloc(pool, label.size() + 1));
            if (n.text == nullptr) return false;
            memcpy(n.text, label.data(), label.size());
            n.textLength = static_cast<int32_t>(label.size());
        }
    }
    return true;
}

/* Byte order of the block records: the table's rows in block-number order. */
bool byBlock(const HdfsBlockRecord& a, const HdfsBlockRecord& b) { return a.first < b.first; }

/* A status every node shares: the first failure by its code (failures are negative as int32), 0 when none. */
QovStatus agreeStatus(NodeState* ns, QovStatus own) {
    const int32_t mine = own == QOV_OK ? 0 : -static_cast<int32_t>(own);
    const int32_t worst = ostrelAllNodesMax(ns->ownRank, mine);
    return worst == 0 ? QOV_OK : static_cast<QovStatus>(-worst);
}

/*
** The key material of an enciphered table, on every node alike: the
** General reads the password file and makes the key, its status goes to
** every node, and with 0 the 64 bytes follow. Nothing when no Captain
** holds an enciphered block. The password never leaves the General; the
** key is wiped with the codec.
*/
QovStatus agreeTableKey(NodeState* ns, int32_t flags, HdfsCodec* codec) {
    GridFunctionSlots* t = grid();
    const int32_t enciphered = ostrelAllNodesMax(ns->ownRank, (flags & HDFS_FLAG_ENCRYPTED) != 0 ? 1 : 0);
    if (enciphered == 0) return QOV_OK;
    int32_t st = 0;
    codec->key.assign(HDFS_KEY_BYTES, 0);
    if (ns->isGeneral != 0) {
        std::string password;
        QovStatus own = getCryptPwdFromServerConfig(&password);
        /* an enciphered table without a password to read it with is the missing password's failure */
        if (own == QOV_OK && password.empty()) own = HDFS_S_PWDEMPTY;
        std::vector<uint8_t> key;
        if (own == QOV_OK) own = convertPwdToBinary(&password, &key);
        HdfsWipe(&password);
        if (own == QOV_OK) memcpy(codec->key.data(), key.data(), HDFS_KEY_BYTES);
        HdfsWipe(&key);
        st = static_cast<int32_t>(own);
    }
    ostrelBcastInt(&st, t->generalRank);
    if (st == 0) ostrel_MPI_Bcast(codec->key.data(), HDFS_KEY_BYTES, t->typeByte, t->generalRank, t->commWorld);
    if (st != 0) HdfsWipe(&codec->key);
    return static_cast<QovStatus>(st);
}

/* A Captain's half of the column load: the open, its blocks, the columns to the General when it is asked. */
QovStatus captainVarsLoad(NodeState* ns, DSController* ctl, DSReadData* r) {
    GridFunctionSlots* t = grid();
    HdfsTableHandle* h = nullptr;
    QovStatus st = HdfsOpenTableCaptain(&h);
    /* a table that cannot be opened is the General's message 258 on every node */
    if (st != QOV_OK) return st == QOV_S_NOMEM ? st : kNoLoad;
    r->handle = h;
    const HdfsLayout layout = HdfsCurrentLayout();
    std::vector<int32_t> mapped;
    int32_t flags = 0;
    QovStatus own = QovDSMapStoredBlocks(h, layout, &mapped, &flags);
    HdfsCodec codec;
    codec.rank = ns->ownRank;
    st = agreeTableKey(ns, flags, &codec);
    std::vector<uint8_t> header;
    HdfsHeaderView v{};
    if (st == QOV_OK && own == QOV_OK) own = HdfsCodecOpen(&codec, flags);
    if (st == QOV_OK && own == QOV_OK)
        own = QovDSDecodeStoredBlocks(ctl->pool, h, mapped, layout, &codec, r, &header, &v);
    HdfsCodecClose(&codec);
    if (st != QOV_OK) return st;
    st = agreeStatus(ns, own);
    if (st != QOV_OK) return st;
    /*
    ** The columns, from the header of this Captain's first block as its
    ** decode read it: the copy ends at the data offset, so the extent of an
    ** enciphered block's rows cannot be checked on it again.
    */
    int32_t count = 0;
    const int32_t rowLength = static_cast<int32_t>(r->rowLength);
    if (!header.empty()) count = v.columnCount <= kColumnsMax ? v.columnCount : 0;
    ostrelSendInt(count, t->generalRank);
    int32_t flag = 0;
    ostrelRecvInt(&flag, t->generalRank);
    if (flag != 0) {
        NameInfo* cols = static_cast<NameInfo*>(zalloc(ctl->pool, sizeof(NameInfo) * static_cast<uint64_t>(count)));
        /* a header that does not give its columns still sends them, empty, so that the General is not left waiting */
        NameInfo* sent = cols;
        if (cols != nullptr && !parseColumns(ctl->pool, header, v, count, cols))
            memset(cols, 0, sizeof(NameInfo) * static_cast<size_t>(count));
        ostrelSendInt(cols != nullptr ? rowLength : -1, t->generalRank);
        if (cols != nullptr) ostrel_sendNameInfo(sent, count, t->generalRank, 0, t->commWorld);
        r->columns = cols;
        r->columnCount = cols != nullptr ? count : 0;
    }
    /* every node takes the columns the General broadcasts */
    int32_t n = 0, width = 0;
    ostrelBcastInt(&n, t->generalRank);
    ostrelBcastInt(&width, t->generalRank);
    if (n <= 0) return QOV_OK;
    if (r->columns == nullptr || r->columnCount != n) {
        release(ctl->pool, r->columns);
        r->columns = static_cast<NameInfo*>(zalloc(ctl->pool, sizeof(NameInfo) * static_cast<uint64_t>(n)));
        r->columnCount = r->columns != nullptr ? n : 0;
    }
    st = ostrel_bcastNameInfo(ctl->pool, r->columns, r->columns != nullptr ? n : 0, t->generalRank, t->commWorld, ns->ownRank);
    r->rowLength = width;
    return r->columns != nullptr ? st : QOV_S_NOMEM;
}

/* The General's half: the table's name, the open, the columns of the first Captain that has them, broadcast. */
QovStatus generalVarsLoad(NodeState* ns, DSController* ctl, DSReadData* r, const char* name) {
    GridFunctionSlots* t = grid();
    const bool named = name != nullptr && name[0] != 0;
    if (named) {
        strncpy(r->name, name, sizeof r->name - 1);
        r->name[sizeof r->name - 1] = 0;
    }
    /* the table's stored name: the store names a table by the name its writer gave it */
    HdfsRootHandle* root = nullptr;
    QovStatus st = HdfsOpenTableGeneral(named ? r->name : "", ns->taskJnl, &root);
    if (st != QOV_OK && st != QOV_S_NOMEM) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoLoad, named ? r->name : "");
        st = named ? kNoLoad : kBad;
    }
    if (st != QOV_OK) return st;
    r->root = root;
    /* the key of an enciphered table, then every Captain's verdict on its blocks */
    HdfsCodec codec;
    st = agreeTableKey(ns, 0, &codec);
    HdfsCodecClose(&codec);
    if (st == QOV_OK) st = agreeStatus(ns, QOV_OK);
    if (st != QOV_OK) {
        if (ns->taskJnl != nullptr && st != QOV_S_NOMEM) {
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoLoad, named ? r->name : "");
        }
        return st;
    }
    int32_t delivered = 0, width = 0;
    for (int32_t c = 0; c < ns->captains; ++c) {
        int32_t count = 0;
        ostrelRecvInt(&count, c);
        const int32_t flag = delivered == 0 && count > 0 && count <= kColumnsMax ? 1 : 0;
        ostrelSendInt(flag, c);
        if (flag == 0) continue;
        int32_t rowLength = 0;
        ostrelRecvInt(&rowLength, c);
        if (rowLength < 0) continue;   /* that Captain had no room for them */
        release(ctl->pool, r->columns);
        r->columns = static_cast<NameInfo*>(zalloc(ctl->pool, sizeof(NameInfo) * static_cast<uint64_t>(count)));
        ostrel_recvNameInfo(ctl->pool, r->columns, r->columns != nullptr ? count : 0, c, 0, t->commWorld, nullptr);
        if (r->columns == nullptr) continue;
        r->columnCount = count;
        width = rowLength;
        delivered = 1;
    }
    int32_t n = r->columnCount;
    ostrelBcastInt(&n, t->generalRank);
    ostrelBcastInt(&width, t->generalRank);
    r->rowLength = width;
    if (n > 0) st = ostrel_bcastNameInfo(ctl->pool, r->columns, n, t->generalRank, t->commWorld, ns->ownRank);
    return st;
}

/* The data-set loader the states load of a stored cube calls: the node's controller, type 10. */
struct StatesLoader {
    NodeState* ns;
    DSController* ctl;
};

bool statesLoaded(void* ctx, int32_t cube, int32_t type) {
    return QovDSTypeIsLoaded(static_cast<StatesLoader*>(ctx)->ctl, type, cube);
}

QovStatus statesVarsLoad(void* ctx, int32_t cube, int32_t type, const char* table) {
    auto* l = static_cast<StatesLoader*>(ctx);
    return QovDSTypeVarsLoad(l->ns, l->ctl, type, cube, table);
}

QovStatus statesDataLoad(void* ctx, int32_t cube, int32_t type) {
    auto* l = static_cast<StatesLoader*>(ctx);
    DSReadData* r = nullptr;
    return QovDSTypeDataLoad(l->ns, l->ctl, type, cube, &r);
}

/* True when some cube of the run lives in the store. */
bool anyStoredCube(const NodeState* ns) {
    for (int32_t i = 0; ns->cubes != nullptr && i < std::max(1, ns->base.cubeCount); ++i)
        if (HdfsCubeOfRun(ns, i) != nullptr) return true;
    return false;
}

/* The states tables of every stored cube, on either role; the General broadcasts each table's name. */
QovStatus loadStatesTables(NodeState* ns) {
    if (!anyStoredCube(ns)) return QOV_OK;
    GridFunctionSlots* t = grid();
    DSController* ctl = QovDSCtrlOf(ns);
    const int32_t cubes = std::max(1, ns->base.cubeCount);
    int32_t* pairs = static_cast<int32_t*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(cubes)));
    if (ctl == nullptr || pairs == nullptr) {
        ostrelFree(ns, pairs);
        return QOV_S_NOMEM;
    }
    for (int32_t i = 0; i < cubes; ++i) {
        pairs[2 * i] = 5;
        pairs[2 * i + 1] = i;
    }
    QovDSTypeSetActive(ctl, HDFS_DS_MARKET_STATES, 5, 0, 1, cubes, pairs);
    ostrelFree(ns, pairs);
    StatesLoader l{ns, ctl};
    const HdfsDataSetLoader loader{&l, statesLoaded, statesVarsLoad, statesDataLoad};
    for (int32_t i = 0; i < cubes; ++i) {
        HdfsCubeInfo* info = HdfsCubeOfRun(ns, i);
        HdfsCubeEntry* e = HdfsRunCubeEntry(ns, i);
        if (info == nullptr || e == nullptr) return kBad;
        if (ns->isGeneral != 0 && e->formatVersion > 0 && e->formatVersion < 39)
            GetStatesNameFromCubeName(info->cubeName, e->statesName, HDFS_NAME_BYTES);
        ostrel_MPI_Bcast(e->statesName, HDFS_NAME_BYTES, t->typeChar, t->generalRank, t->commWorld);
        e->statesName[HDFS_NAME_BYTES - 1] = 0;
        const QovStatus st = LoadStatesFileFromHdfs(&loader, info, e->statesName, i);
        if (st != QOV_OK && st != kNoLoad) return st;
    }
    return QOV_OK;
}

}  // namespace

/* ================================================= Stored blocks */

QovStatus QovDSMapStoredBlocks(HdfsTableHandle* h, HdfsLayout layout, std::vector<int32_t>* mapped, int32_t* flags) {
    mapped->clear();
    *flags = 0;
    if (h == nullptr) return kBad;
    std::stable_sort(h->records.begin(), h->records.end(), byBlock);
    int64_t last = -1, unmapped = -1;
    for (size_t i = 0; i < h->records.size(); ++i) {
        /* one replica of each block, of those found on this machine (the others went back to the General) */
        const HdfsBlockRecord& b = h->records[i];
        if (b.state != 0 || b.first < 0 || b.first / 2 == last) continue;
        /* a block given to this machine of which no replica opens and maps fails the load: no other node reads it */
        if (unmapped >= 0 && b.first / 2 != unmapped) return HDFS_S_FAILED;
        h->cursor = static_cast<int32_t>(i);
        const uint8_t* data = nullptr;
        int64_t length = 0;
        assignHadoopBuffer(h, &data, &length);
        if (b.mapped == nullptr) {
            unmapped = b.first / 2;
            continue;
        }
        unmapped = -1;
        HdfsHeaderView v{};
        if (HdfsReadHeader(static_cast<const uint8_t*>(b.mapped), b.mappedLength, layout, &v) != QOV_OK)
            return HDFS_S_BADBLOCK;
        last = b.first / 2;
        *flags |= v.flags;
        mapped->push_back(static_cast<int32_t>(i));
    }
    return unmapped >= 0 ? HDFS_S_FAILED : QOV_OK;
}

QovStatus QovDSDecodeStoredBlocks(QOVPool* pool, HdfsTableHandle* h, const std::vector<int32_t>& mapped,
                                  HdfsLayout layout, HdfsCodec* codec, DSReadData* r, std::vector<uint8_t>* header,
                                  HdfsHeaderView* view) {
    header->clear();
    for (int32_t i : mapped) {
        const HdfsBlockRecord& b = h->records[static_cast<size_t>(i)];
        HdfsBlockRows rows;
        QovStatus st = HdfsDecodeBlock(static_cast<const uint8_t*>(b.mapped), b.mappedLength, layout, codec, &rows);
        if (st != QOV_OK) return st;
        /* every block of one table has one row length */
        if (header->empty()) {
            *header = rows.headerBytes;
            if (view != nullptr) *view = rows.header;
            r->rowLength = rows.header.rowLength;
        } else if (rows.header.rowLength != r->rowLength) {
            return HDFS_S_BADBLOCK;
        }
        const int64_t bytes = rows.rowCount * rows.header.rowLength;
        if (bytes == 0) continue;
        uint8_t* owned = nullptr;
        const uint8_t* data = rows.rows;
        if (!rows.owned.empty()) {
            owned = static_cast<uint8_t*>(zalloc(pool, static_cast<uint64_t>(bytes)));
            if (owned == nullptr) return QOV_S_NOMEM;
            memcpy(owned, rows.rows, static_cast<size_t>(bytes));
            data = owned;
        }
        st = appendBlock(pool, r, data, bytes, b.first / 2, owned);
        if (st != QOV_OK) {
            release(pool, owned);
            return st;
        }
    }
    h->rowLength = static_cast<int32_t>(r->rowLength);
    return QOV_OK;
}

/* ================================================= Input instances */

void QovDSReleaseReadData(DSController* ctl, DSInstance* d) {
    if (ctl == nullptr || d == nullptr || d->read == nullptr) return;
    DSReadData* r = d->read;
    for (int32_t k = 0; r->columns != nullptr && k < r->columnCount; ++k) release(ctl->pool, r->columns[k].text);
    release(ctl->pool, r->columns);
    for (int32_t k = 0; r->blocks != nullptr && k < r->blockCount; ++k) release(ctl->pool, r->blocks[k].owned);
    release(ctl->pool, r->blocks);
    release(ctl->pool, r->owned);
    /* the blocks of a stored table are mappings of the open table: they go with it */
    closeHadoop(r->handle);
    termRootHadoop(r->root);
    release(ctl->pool, r);
    d->read = nullptr;
}

QovStatus qovDSHdfsVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (ns == nullptr || d == nullptr || d->read == nullptr) return kBad;
    return ns->isGeneral != 0 ? generalVarsLoad(ns, ctl, d->read, name) : captainVarsLoad(ns, ctl, d->read);
}

QovStatus qovDSHdfsDataRead(NodeState*, DSController* ctl, int32_t type, int32_t index, DSReadData** out) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (out != nullptr) *out = d != nullptr ? d->read : nullptr;
    return QOV_OK;
}

QovStatus qovDSClientVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char*) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (ns == nullptr || d == nullptr || d->read == nullptr) return kBad;
    if (ns->isGeneral == 0) return CpnReceiveDSVarsFromGen(ns, ctl, d->read);
    return ctl->general != nullptr ? GenReceiveDSVarsFromClient(ctl->general, ctl, d->read) : kBad;
}

QovStatus qovDSClientDataLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (out != nullptr) *out = d != nullptr ? d->read : nullptr;
    if (ns == nullptr || d == nullptr || d->read == nullptr) return kBad;
    if (ns->isGeneral == 0) return CpnReceiveDSDataFromGen(ns, ctl, d->read);
    return ctl->general != nullptr ? GenReceiveDSDataFromClient(ctl->general, ctl, type, d->read) : kBad;
}

QovStatus QovDSTypeVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name) {
    QovStatus st = QOV_OK;
    DSReadData* r = readDataOf(ctl, type, index, &st);
    if (r == nullptr) return st;
    const DSInstance* d = QovDSInstance(ctl, type, index);
    return d->varsLoad != nullptr ? d->varsLoad(ns, ctl, type, index, name) : kBad;
}

QovStatus QovDSTypeDataLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out) {
    *out = nullptr;
    QovStatus st = QOV_OK;
    DSReadData* r = readDataOf(ctl, type, index, &st);
    if (r == nullptr) return st;
    /* the blocks of a stored table were mapped by the column load; the client's or the component's rows come now */
    const DSInstance* d = QovDSInstance(ctl, type, index);
    DSReadData* got = nullptr;
    st = d->dataLoad != nullptr ? d->dataLoad(ns, ctl, type, index, &got) : kBad;
    r->loaded = 1;
    *out = got != nullptr ? got : r;
    return st;
}

const NameInfo* QovDSTypeGetReadVars(DSController* ctl, int32_t type, int32_t index, int32_t* count) {
    *count = 0;
    const DSInstance* d = QovDSInstance(ctl, type, index);
    if (d == nullptr || d->active == 0 || d->read == nullptr) return nullptr;
    *count = d->read->columnCount;
    return d->read->columns;
}

int64_t QovDSTypeGetLineLength(DSController* ctl, int32_t type, int32_t index) {
    const DSInstance* d = QovDSInstance(ctl, type, index);
    return d != nullptr && d->read != nullptr ? d->read->rowLength : 0;
}

int64_t QovDSGetNumRows(DSController* ctl, int32_t type, int32_t index) {
    const int64_t L = QovDSTypeGetLineLength(ctl, type, index);
    return L > 0 ? QovDSBufTotalLen(ctl, type, index) / L : 0;
}

QovStatus QovDSBufIterInit(DSController* ctl, int32_t type, int32_t index, DSBufIter** out) {
    if (out == nullptr) return 0x803FC009u;
    *out = nullptr;
    const DSInstance* d = QovDSInstance(ctl, type, index);
    const DSReadData* r = d != nullptr && d->active != 0 ? d->read : nullptr;
    if (r == nullptr || r->blockCount <= 0 || r->rowLength <= 0) return QOV_OK;
    auto* it = static_cast<DSBufIter*>(zalloc(ctl->pool, sizeof(DSBufIter)));
    if (it == nullptr) return QOV_S_NOMEM;
    it->read = r;
    *out = it;
    return QOV_OK;
}

const uint8_t* QOVDSBufIterGet(DSBufIter* it) {
    if (it == nullptr || it->read == nullptr) return nullptr;
    /* a block that holds no further whole row gives way to the next */
    while (it->block < it->read->blockCount) {
        const DSReadBlock& b = it->read->blocks[it->block];
        if (it->at + it->read->rowLength <= b.length) return b.data + it->at;
        ++it->block;
        it->at = 0;
    }
    return nullptr;
}

const uint8_t* QovDSBufIterNext(DSBufIter* it) {
    if (QOVDSBufIterGet(it) == nullptr) return nullptr;
    it->at += it->read->rowLength;
    return QOVDSBufIterGet(it);
}

const uint8_t* QOVDSBufIterGetBlock(DSBufIter* it, int64_t* bytes) {
    if (bytes != nullptr) *bytes = 0;
    if (it == nullptr || it->read == nullptr || it->block >= it->read->blockCount) return nullptr;
    const DSReadBlock& b = it->read->blocks[it->block];
    it->at = 0;
    if (bytes != nullptr) *bytes = b.length;
    return b.data;
}

const uint8_t* QOVDSBufIterGetNextBlock(DSBufIter* it, int64_t* bytes) {
    if (bytes != nullptr) *bytes = 0;
    if (it == nullptr || it->read == nullptr || it->block >= it->read->blockCount) return nullptr;
    ++it->block;
    return QOVDSBufIterGetBlock(it, bytes);
}

void QovDSBufIterRelease(DSController* ctl, DSBufIter* it) {
    if (ctl != nullptr && it != nullptr) ctl->pool->free(ctl->pool, it);
}

bool QovDSTypeIsLoaded(DSController* ctl, int32_t type, int32_t index) {
    const DSInstance* d = QovDSInstance(ctl, type, index);
    return d != nullptr && d->read != nullptr && d->read->loaded != 0;
}

int64_t QovDSBufTotalLen(DSController* ctl, int32_t type, int32_t index) {
    const DSInstance* d = QovDSInstance(ctl, type, index);
    if (d == nullptr || d->read == nullptr) return 0;
    int64_t n = 0;
    for (int32_t k = 0; k < d->read->blockCount; ++k) n += d->read->blocks[k].length;
    return n;
}

/* ================================================= States tables */

bool QueryReadsMarketStates(const NodeState* ns, int32_t kind) {
    /* details take the by-state path on the Captains by position too, and read no market states */
    if (kind == OSTREL_QK_DETAILS || kind == OSTREL_QK_COLINFO || kind == OSTREL_QK_RFVALUES) return false;
    return kind == OSTREL_QK_STATS_PREPASS || kind == OSTREL_QK_RFIM || (ns->options.modeFlags & OSTREL_MODE_POSTVARS2) != 0;
}

QovStatus GenLoadStatesFilesFromHdfs(GeneralNode* g) { return loadStatesTables(g->node); }

QovStatus CpnLoadStatesFilesFromHdfs(CaptainNode* c) { return loadStatesTables(c->node); }

QovStatus CpnReadHdfsStatesFile(CaptainNode* c, int32_t cube, uint8_t** out, int64_t* length) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = grid();
    *out = nullptr;
    *length = 0;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    const DSInstance* d = QovDSInstance(ctl, HDFS_DS_MARKET_STATES, cube);
    const DSReadData* r = d != nullptr ? d->read : nullptr;
    const int32_t own = r != nullptr ? r->blockCount : 0;
    const HdfsCubeEntry* e = HdfsRunCubeEntry(ns, cube);
    const char* name = e != nullptr ? e->statesName : "";
    /* the table's blocks: every Captain holds those on its machine */
    int32_t blocks = 0;
    for (int32_t k = 0; k < own; ++k) {
        const int64_t v = r->blocks[k].number;
        if (v >= 0 && v < kColumnsMax * 1024 && v + 1 > blocks) blocks = static_cast<int32_t>(v + 1);
    }
    ostrel_MPI_Allreduce(t->inPlace, &blocks, 1, t->typeInt32, t->opMax, ns->workers);
    if (blocks <= 0) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoStates, name);
        return kNoStates;
    }
    /* per block its holder (the highest rank that has it) and its length, known alike on every Captain */
    auto* held = static_cast<int32_t*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(blocks)));
    int32_t failed = held == nullptr ? 1 : 0;
    ostrel_MPI_Allreduce(t->inPlace, &failed, 1, t->typeInt32, t->opMax, ns->workers);
    if (failed != 0) {
        ostrelFree(ns, held);
        return QOV_S_NOMEM;
    }
    int32_t* bytes = held + blocks;
    for (int32_t v = 0; v < blocks; ++v) held[v] = bytes[v] = -1;
    for (int32_t k = 0; k < own; ++k) {
        const DSReadBlock& b = r->blocks[k];
        if (b.number >= 0 && b.number < blocks && b.length <= INT32_MAX) {
            held[b.number] = ns->ownRank;
            bytes[b.number] = static_cast<int32_t>(b.length);
        }
    }
    ostrel_MPI_Allreduce(t->inPlace, held, 2 * blocks, t->typeInt32, t->opMax, ns->workers);
    /* one 4-byte size: a states table with its header stays under 4 GiB */
    int64_t size = 16;
    int32_t lost = -1;
    for (int32_t v = 0; v < blocks; ++v) {
        if (held[v] < 0 || bytes[v] < 0) lost = lost < 0 ? v : lost;
        else size += bytes[v];
    }
    QovStatus st = QOV_OK;
    if (lost >= 0 || size > INT32_MAX) {
        if (ns->taskJnl != nullptr) {
            if (lost >= 0)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"Block %d of the states table '%hs' lies on no Captain's machine.",
                                 0, lost, name);
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoStates, name);
        }
        st = lost >= 0 ? kNoStates : kBad;
    }
    uint8_t* buffer = nullptr;
    if (st == QOV_OK && c->isActive != 0) {
        buffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
        failed = buffer == nullptr ? 1 : 0;
        ostrel_MPI_Allreduce(t->inPlace, &failed, 1, t->typeInt32, t->opMax, ns->workers);
    } else if (st == QOV_OK) {
        failed = 0;
        ostrel_MPI_Allreduce(t->inPlace, &failed, 1, t->typeInt32, t->opMax, ns->workers);
    }
    if (st == QOV_OK && failed != 0) st = QOV_S_NOMEM;
    if (st != QOV_OK) {
        ostrelFree(ns, held);
        ostrelFree(ns, buffer);
        return st;
    }
    const int64_t rowLength = r != nullptr ? r->rowLength : 0;
    if (buffer != nullptr) {
        const int32_t head[4] = {r != nullptr ? r->columnCount : 0, rowLength > 0 ? static_cast<int32_t>((size - 16) / rowLength) : 0, 0, 0};
        memcpy(buffer, head, 16);
    }
    /*
    ** Block by block in table order, from its holder to every other active
    ** Captain (in the order of their list); each Captain takes the blocks in
    ** the same order, so every send meets its receive.
    */
    int64_t at = 16;
    for (int32_t v = 0; v < blocks; ++v) {
        const int32_t from = held[v], n = bytes[v];
        if (from == ns->ownRank) {
            const uint8_t* data = nullptr;
            for (int32_t k = 0; k < own && data == nullptr; ++k)
                if (r->blocks[k].number == v) data = r->blocks[k].data;
            if (buffer != nullptr) memcpy(buffer + at, data, static_cast<size_t>(n));
            for (int32_t k = 0; k < ns->activeCount && c->activeList != nullptr; ++k) {
                const int32_t to = c->activeList[k];
                if (to != ns->ownRank) ostrel_MPI_Send(data, n, t->typeByte, to, 0, ns->workers);
            }
        } else if (buffer != nullptr) {
            /* a failed receive still takes the later blocks, so that no holder is left sending */
            const QovStatus got = ostrel_MPI_Recv(buffer + at, n, t->typeByte, from, 0, ns->workers, nullptr);
            if (st == QOV_OK) st = got;
        }
        at += n;
    }
    ostrelFree(ns, held);
    *out = buffer;
    *length = buffer != nullptr ? size : 0;
    return st;
}

QovStatus CpnShareStatesTables(CaptainNode* c) {
    NodeState* ns = c->node;
    if (!HdfsSeparateStates(ns)) return QOV_OK;
    QovStatus first = QOV_OK;
    for (int32_t i = 0; ns->cubes != nullptr && i < std::max(1, ns->base.cubeCount); ++i) {
        HdfsCubeEntry* e = HdfsCubeOfRun(ns, i) != nullptr ? HdfsRunCubeEntry(ns, i) : nullptr;
        /* every Captain knows alike which cubes are stored and which have their rows already */
        if (e == nullptr || e->statesRows != nullptr) continue;
        uint8_t* rows = nullptr;
        int64_t length = 0;
        const QovStatus st = CpnReadHdfsStatesFile(c, i, &rows, &length);
        e->statesRows = rows;
        e->statesLength = length;
        if (st != QOV_OK && first == QOV_OK) first = st;
    }
    return first;
}
