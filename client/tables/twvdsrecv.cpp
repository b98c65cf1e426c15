/*
** Reception of the data sets the grid streams to the client: the reader
** that declares a table from the stream's column descriptors and appends
** its rows, the host-bridge path that only confirms the transfer, and the
** per-type receivers the grid client's send sequences call where the grid
** sends ALLPRICE, INSTVALS, CASHFLOW, ALLMITIGATION, SCENTRANS, OBJMSGDS
** and SIMVAL2.
*/
#include "twvtables.h"

#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridcli.h"
#include "grid/datasets/ostreldsstream.h"
#include "qov/sup.h"
#include "qovext.h"
#include "support/qovcmp.h"
#include "support/qovjnl.h"
#include "support/qovtsconn.h"
#include "support/qovtwvutil.h"

namespace {

constexpr QovStatus kFailed = 0x803FC009u;
constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr int32_t kLabelChars = 256;         /* a formatted label, wide and narrow */
static_assert(sizeof(OSTREL_DS_COLUMN) == 140);

/* The catalogue's GetQOVMessage (record word 0 after the common record): text and argument letters. */
typedef QovStatus (*GetMessageFn)(ExtensionRec* rec, int32_t n, const QOVChar** text, const char** types);

/* A failed channel read leaves the channel out of step: the run ends (1012). */
int32_t readInt(RGRDStr* state) {
    int32_t v = 0;
    if (TwvSafeGridRead(state->gridChannel, &v, 4, intmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
    return v;
}

void readBytes(RGRDStr* state, void* into, int64_t n) {
    if (n > 0 && TwvSafeGridRead(state->gridChannel, into, n, nullptr) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
}

void drainBytes(RGRDStr* state, int64_t n) {
    if (TwvGridDrain(state->gridChannel, n) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
}

/* The column label of a descriptor: its catalogue message with the argument text, or null. */
struct LabelMaker {
    RGRDStr* state;
    ExtensionRec* catalogue = nullptr;
    bool tried = false;

    ~LabelMaker() {
        QOVHandle* h = Exported_QOVHandle;
        if (catalogue != nullptr && h != nullptr) h->qovExtensionRelease(h, catalogue);
    }

    /* The message's argument letters, or null when the catalogue does not know it. */
    const char* letters(QovStatus code) {
        if (!tried) {
            tried = true;
            QOVHandle* h = Exported_QOVHandle;
            static const QOVChar kName[] = L"lomith";
            if (h != nullptr) catalogue = h->qovExtensionLoad(h, kName, 6, state->procJournal, nullptr);
        }
        if (catalogue == nullptr || code <= QOV_FAMILY_CATALOGUE || code > (QOV_FAMILY_CATALOGUE | 0x7FFu))
            return nullptr;
        auto get = reinterpret_cast<GetMessageFn>(qovExtWords(catalogue)[0]);
        const QOVChar* text = nullptr;
        const char* types = nullptr;
        if (get == nullptr || get(catalogue, static_cast<int32_t>(code - QOV_FAMILY_CATALOGUE), &text, &types) != QOV_OK)
            return nullptr;
        return types != nullptr ? types : "";
    }

    /*
    ** Format the label; only a message of no argument or of exactly one
    ** text (the descriptor's argument, at most 36 bytes) is formatted, so a
    ** peer's choice of message never makes the formatter read arguments
    ** that were not passed.
    */
    const char* make(const OSTREL_DS_COLUMN& c, int32_t* length) {
        *length = 0;
        if (c.labelCode == 0) return nullptr;
        const auto code = static_cast<QovStatus>(c.labelCode);
        const char* types = letters(code);
        if (types == nullptr) return nullptr;
        char arg[OSTREL_DS_TEXT_BYTES + 1] = {};
        if (c.labelArgLength > 0) {
            size_t n = strnlen(c.labelArg, OSTREL_DS_TEXT_BYTES);
            if (static_cast<size_t>(c.labelArgLength) < n) n = static_cast<size_t>(c.labelArgLength);
            std::memcpy(arg, c.labelArg, n);
        }
        QOVChar wideArg[OSTREL_DS_TEXT_BYTES + 1] = {};
        const auto argLen = static_cast<int32_t>(std::strlen(arg));
        const int32_t wideLen = argLen > 0 ? TwvToWide(arg, argLen, wideArg, OSTREL_DS_TEXT_BYTES) : 0;
        wideArg[wideLen > 0 ? wideLen : 0] = 0;
        QOVChar wide[kLabelChars + 1] = {};
        int64_t made = 0;
        QOVJournal* j = state->procJournal;
        QovStatus st = kFailed;
        if (std::strcmp(types, "") == 0) st = qovlStatusToBuf(j, code, wide, kLabelChars, &made);
        else if (!std::strcmp(types, "s") || !std::strcmp(types, "S")) st = qovlStatusToBuf(j, code, wide, kLabelChars, &made, wideArg);
        else if (!std::strcmp(types, "h") || !std::strcmp(types, "H")) st = qovlStatusToBuf(j, code, wide, kLabelChars, &made, arg);
        else if (!std::strcmp(types, "fs*") || !std::strcmp(types, "fS*"))
            st = qovlStatusToBuf(j, code, wide, kLabelChars, &made, static_cast<long long>(wideLen), wideArg);
        else if (!std::strcmp(types, "fh*") || !std::strcmp(types, "fH*"))
            st = qovlStatusToBuf(j, code, wide, kLabelChars, &made, static_cast<long long>(argLen), arg);
        else return nullptr;
        if (st != QOV_OK && st != QOV_S_TOOSMALL) return nullptr;
        int32_t n = 0;
        while (n < kLabelChars && wide[n] != 0) ++n;
        if (n == 0) return nullptr;
        QOVHandle* h = Exported_QOVHandle;
        QOVTranscoder* t = h != nullptr && h->defaultLocale != nullptr ? h->defaultLocale->kernelToSess : nullptr;
        char narrow[kLabelChars + 1];
        char* p = narrow;
        int32_t cap = kLabelChars;
        int32_t got = qovtwvFromQOVChar(t, nullptr, wide, n, &p, &cap);
        if (got <= 0) return nullptr;
        if (got > kLabelChars) got = kLabelChars;
        char* copy = twvPoolArray<char>(state, got + 1);
        if (copy == nullptr) return nullptr;
        std::memcpy(copy, narrow, static_cast<size_t>(got));
        *length = got;
        return copy;
    }
};

/* The check of a descriptor against the row length: its value lies inside a row. */
bool fitsRow(const OSTREL_DS_COLUMN& c, int32_t rowLength) {
    if (c.length == 0) return true;
    return c.length > 0 && c.offset >= 0 && static_cast<int64_t>(c.offset) + c.length <= rowLength;
}

int32_t textOf(const char* field, int32_t significant) {
    const auto n = static_cast<int32_t>(strnlen(field, OSTREL_DS_TEXT_BYTES));
    return n < significant ? n : significant;
}

/* Declare the stream's columns on the slot's table, bound into rowBuffer. False when the slot was emptied. */
bool declareColumns(RGRDStr* state, void** handle, XoRow* row, const OSTREL_DS_COLUMN* cols, int32_t n,
                    char* rowBuffer, XoVarList** out, const char* tableName) {
    *out = nullptr;
    row->table = static_cast<XoTable*>(*handle);
    XoVarList* vars = nullptr;
    XoStatus st = xvputi(row->table, n, 33, &vars);
    if (st != XO_OK || vars == nullptr) {
        xprrlog(st);
        xpmlog(TWV_MSG_GROUP, 3052, "%s", tableName);
        TwvCloseDSNoNotes(handle);
        return false;
    }
    LabelMaker labels{state};
    for (int32_t i = 0; i < n; ++i) {
        const OSTREL_DS_COLUMN& c = cols[i];
        if (c.length == 0) continue;
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name;
        d.nameLen = textOf(c.name, OSTREL_DS_NAME_MAX);
        int32_t labelLength = 0;
        d.label = labels.make(c, &labelLength);
        d.labelLen = labelLength;
        d.length = c.length;
        d.type = c.numeric == 0 ? XO_CHAR : XO_NUMERIC;
        const twvrec::VarFormat* env = twvenv::findVarFmt(state, d.name, d.nameLen);
        if (env != nullptr && env->formatName[0] != '\0') {
            d.format = env->formatName;
            d.formatLen = static_cast<int32_t>(strnlen(env->formatName, sizeof env->formatName));
            d.formatWidth = env->width;
            d.formatDecimals = env->decimals;
        } else if (c.format[0] != '\0') {
            d.format = c.format;
            d.formatLen = textOf(c.format, 32);
            if (c.formatWidth != -1) d.formatWidth = c.formatWidth;
            if (c.formatDecimals != -1) d.formatDecimals = c.formatDecimals;
        }
        xvputd(vars, &d, 0, rowBuffer + c.offset, 0, 0, 0);
    }
    st = xvpute(vars);
    if (st != XO_OK) {
        xvputt(vars);
        xprrlog(st);
        xpmlog(TWV_MSG_GROUP, 3052, "%s", tableName);
        TwvCloseDSNoNotes(handle);
        return false;
    }
    *out = vars;
    return true;
}

/*
** The BY columns: for each of the first five names the table's column of
** that name (case ignored), numbered among the declared columns, so a
** left-out descriptor before it does not shift the key to another column.
*/
void setSortKeys(RGRDStr* state, const OSTREL_DS_COLUMN* cols, int32_t n, const TwvByColumn* by, int32_t byCount) {
    TwvTableWork& w = *twvTableWork(state);
    w.sortCount = 0;
    const int32_t keys = byCount < 5 ? byCount : 5;
    for (int32_t k = 0; k < keys; ++k) {
        int32_t column = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (cols[i].length == 0) continue;
            ++column;
            const int32_t len = qovtwvStrip(cols[i].name, textOf(cols[i].name, OSTREL_DS_NAME_MAX));
            if (len == by[k].length && qovcmp_zcompup(cols[i].name, by[k].name, len) == 0) {
                w.sortKeys[w.sortCount++] = column;
                break;
            }
        }
    }
}

/*
** The stream's column descriptors, row buffer and block buffer, freed when
** the reception ends. A read that fails ends the step inside the reception:
** its exit handlers close the tables (freeing their variable lists) and
** destroy the pool before the stack unwinds through here, so the list is
** put back only while its table is open and the pool's blocks only while
** the pool is there.
*/
struct Reception {
    RGRDStr* state;
    void** handle;
    OSTREL_DS_COLUMN* cols = nullptr;
    char* rowBuffer = nullptr;
    char* block = nullptr;
    int64_t blockRoom = 0;
    XoVarList* vars = nullptr;

    ~Reception() {
        if (vars != nullptr && *handle != nullptr) xvputt(vars);
        twvPoolFree(state, cols);
        twvPoolFree(state, rowBuffer);
        twvPoolFree(state, block);
    }
};

/*
** True when the table's record is the stream's row as it stands: every
** descriptor declared, in order, each at the end of the one before, and
** the record as long as the row. Rows are then handed over in place.
*/
bool rowIsRecord(const XoTable* t, const OSTREL_DS_COLUMN* cols, int32_t n, int32_t rowLength) {
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (cols[i].length == 0 || cols[i].offset != at) return false;
        at += cols[i].length;
    }
    return at == rowLength && t->recordLength == rowLength;
}

/*
** Append the whole rows of a block to the open table; a remainder shorter
** than a row is dropped. Rows that are the record go over in one run,
** unless every row's status is asked for.
*/
void appendRows(XoVarList* vars, XoRow* row, char* rowBuffer, const char* block, int64_t bytes, int32_t rowLength,
                bool inPlace) {
    XoTable* t = row->table;
    if (inPlace && t->reportFlags != 2) {
        const XoStatus st = xybyputrun(t, reinterpret_cast<const uint8_t*>(block), bytes / rowLength, rowLength,
                                       &row->obs);
        row->status = st;
        t->status = st;
        if (st != XO_OK) xofprc(row, st, 4);
        return;
    }
    for (int64_t at = 0; at + rowLength <= bytes; at += rowLength) {
        if (inPlace) {
            row->image = const_cast<char*>(block + at);
        } else {
            std::memcpy(rowBuffer, block + at, static_cast<size_t>(rowLength));
            xyvput(vars, nullptr);
        }
        const XoStatus st = t->write(row);
        t->status = st;
        if (st != XO_OK || t->reportFlags == 2) xofprc(row, st, 4);
    }
    row->image = nullptr;
}

/* A table the bridge filled, opened again by name and sorted by the columns of by (those it has). */
void sortTaken(RGRDStr* state, const char* libref, const char* member, int32_t memberLength, const TwvByColumn* by,
               int32_t byCount) {
    XoTable* t = nullptr;
    const XoOpenBlock ob = xoDataOpenBlock(libref, 8, member, static_cast<size_t>(memberLength), XO_MODE_READ);
    if (xoopen(&t, &ob) != XO_OK || t == nullptr) return;
    TwvTableWork& w = *twvTableWork(state);
    w.sortCount = 0;
    for (int32_t k = 0; k < byCount && k < 5; ++k) {
        int32_t column = 0;
        if (xvfind(t, by[k].name, by[k].length, &column, 0) == XO_OK) w.sortKeys[w.sortCount++] = column;
    }
    TwvSortDataset(state, t);
    const XoStatus closed = xoclose(t, 0);
    if (closed != XO_OK) xprrlog(closed);
}

/*
** A horizon list a table's rows are kept by: a row is kept when the number
** at offset (its simulation time; missing for the base case, which the
** list names -1) is in the ascending list.
*/
struct HorizonFilter {
    const double* list = nullptr;
    int32_t count = 0;
    int32_t offset = -1; /* the simulation time's byte in a row, -1: every row kept */
};

/* The column a filter reads: the numeric "SimulationTime" of the stream. */
void findFilterColumn(HorizonFilter* f, const OSTREL_DS_COLUMN* cols, int32_t n) {
    for (int32_t i = 0; f->count > 0 && cols != nullptr && i < n; ++i) {
        const int32_t len = qovtwvStrip(cols[i].name, textOf(cols[i].name, OSTREL_DS_NAME_MAX));
        if (cols[i].numeric != 0 && cols[i].length == 8 && len == 14 &&
            qovcmp_zcompup(cols[i].name, "SIMULATIONTIME", len) == 0) {
            f->offset = cols[i].offset;
            return;
        }
    }
}

/* The kept rows of a block moved to its front, in order; their bytes. */
int64_t keepRows(char* block, int64_t bytes, int32_t rowLength, const HorizonFilter& f) {
    int64_t kept = 0;
    for (int64_t at = 0; at + rowLength <= bytes; at += rowLength) {
        double t;
        std::memcpy(&t, block + at + f.offset, 8);
        if (qovtwvFindIndexInSortedArray(f.list, f.count, std::isnan(t) ? -1.0 : t) < 0) continue;
        if (kept != at) std::memmove(block + kept, block + at, static_cast<size_t>(rowLength));
        kept += rowLength;
    }
    return kept;
}

/* Whether the procedure's debug notes are on. */
bool debugNotes(const RGRDStr* state) { return state->debugFlag != 0; }

/* The closing acknowledgement of a receiver: 616 and the exit, or 0x803FC009 for the tables that go on. */
QovStatus acknowledge(RGRDStr* state, const char* messageName, bool exits) {
    if (readInt(state) == OSTREL_DS_WORD_TABLE) return QOV_OK;
    xpmlog(TWV_MSG_GROUP, 616, "%s", messageName);
    if (exits) HandleXexit(state, TWV_RC_IO, 0);
    return kFailed;
}

QovStatus receiveStream(RGRDStr* state, int32_t slot, const TwvByColumn* by, int32_t byCount, const char* tableName,
                        HorizonFilter filter);

/* What the bridge made of the table of slot (QOVG_BRIDGE_OUT_*); unknown when it cannot say. */
int32_t handedState(RGRDStr* state, int32_t slot) {
    void** handle = twvSlotHandle(state, slot);
    int32_t what = QOVG_BRIDGE_OUT_UNKNOWN;
    if (handle != nullptr && *handle != nullptr && TwvBridgeOutputState(*handle, &what) != QOV_OK)
        what = QOVG_BRIDGE_OUT_UNKNOWN;
    return what;
}

/*
** A handed table whose rows are not to be taken (the grid said it is not
** whole, or never announced it): the bridge gives it back and the client
** closes it as it closes a failed stream's table. One the bridge already
** took and closed is only forgotten.
*/
void takeBackFromBridge(RGRDStr* state, int32_t slot) {
    void** handle = twvSlotHandle(state, slot);
    if (handle == nullptr || *handle == nullptr) return;
    if (handedState(state, slot) == QOVG_BRIDGE_OUT_TAKEN) {
        *handle = nullptr;
        return;
    }
    TwvBridgeDropOutput(*handle);
    TwvCloseDataset(state, slot, 1, 0);
}

/*
** A receive takes every handed output that is complete and closes it: the
** client forgets the tables of those slots, so that none is closed twice,
** and keeps the ones left to it.
*/
void forgetTakenOutputs(RGRDStr* state) {
    for (int32_t slot = 0; slot < TWV_OUT_SLOTS; ++slot) {
        /* INSTVALS goes by its mode, not its switch: every open table is asked; one never handed is unknown */
        void** handle = twvSlotHandle(state, slot);
        if (handle != nullptr && *handle != nullptr && handedState(state, slot) == QOVG_BRIDGE_OUT_TAKEN)
            *handle = nullptr;
    }
}

/* The common pattern of the per-type receivers (all but INSTVALS); ALLPRICE keeps the rows of its horizon list. */
QovStatus receive(RGRDStr* state, int32_t slot, const char* tableName, bool exits) {
    void** handle = twvSlotHandle(state, slot);
    QovStatus st;
    const bool bridged = twvSlotForBridge(state, slot);
    if (bridged) {
        st = HandleDataSetToBridge(state, slot, slot);
    } else {
        HorizonFilter filter;
        if (slot == TWV_OUT_ALLPRICE && state->priceSetup.horizonIndexes != nullptr) {
            filter.list = state->priceSetup.horizonIndexes;
            filter.count = state->priceSetup.horizonIndexCount;
        }
        st = receiveStream(state, slot, nullptr, 0, tableName, filter);
        if (*handle != nullptr) TwvCloseDataset(state, slot, 0, 0);
        *handle = nullptr;
    }
    const bool scenTrans = slot == TWV_OUT_SCENTRANS;
    if (scenTrans && state->runInfo.debugScenTrans != 0) xpmlog(TWV_MSG_GROUP, 5055, nullptr);
    const QovStatus ack = acknowledge(state, tableName, exits);
    if (scenTrans && state->runInfo.debugScenTrans != 0) xpmlog(TWV_MSG_GROUP, 5056, nullptr);
    /* the nodes' rows are taken only once every node has said the table is whole */
    if (bridged && st == QOV_OK && ack == QOV_OK) st = TwvBridgeTakeRows(state, slot, slot);
    if (bridged && (st != QOV_OK || ack != QOV_OK)) takeBackFromBridge(state, slot);
    *handle = nullptr;
    if (debugNotes(state) && st == QOV_OK && ack == QOV_OK) xpmlog(TWV_MSG_GROUP, 564, "%s", tableName);
    return ack != QOV_OK ? ack : st;
}

QovStatus receiveStream(RGRDStr* state, int32_t slot, const TwvByColumn* by, int32_t byCount, const char* tableName,
                        HorizonFilter filter) {
    void** handle = twvSlotHandle(state, slot);
    if (handle == nullptr || state->gridChannel == nullptr) return kFailed;
    if (readInt(state) != OSTREL_DS_WORD_TABLE) {
        xpmlog(TWV_MSG_GROUP, 637, nullptr);
        TwvReadJournalsFromGrid(state);
        return kFailed;
    }
    Reception r{state, handle};
    const int32_t n = readInt(state);
    QovStatus result = QOV_OK;
    if (n > 0) {
        r.cols = twvPoolArray<OSTREL_DS_COLUMN>(state, n);
        if (r.cols == nullptr) {
            drainBytes(state, static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(OSTREL_DS_COLUMN)));
            result = kNoMemory;
        } else {
            for (int32_t i = 0; i < n; ++i) readBytes(state, &r.cols[i], sizeof(OSTREL_DS_COLUMN));
        }
    }
    const int32_t rowLength = readInt(state);
    /* a stream without columns, or whose layout does not fit its rows, is read to its end and refused */
    bool layoutOk = n > 0 && rowLength > 0;
    for (int32_t i = 0; layoutOk && r.cols != nullptr && i < n; ++i) layoutOk = fitsRow(r.cols[i], rowLength);
    if (result == QOV_OK && !layoutOk) {
        if (n > 0 && *handle != nullptr) {
            xpmlog(TWV_MSG_GROUP, 3052, "%s", tableName);
            TwvCloseDSNoNotes(handle);
        }
        result = kFailed;
    }
    if (result == QOV_OK) {
        r.rowBuffer = twvPoolArray<char>(state, rowLength);
        if (r.rowBuffer == nullptr) result = kNoMemory;
    }
    XoRow* row = nullptr;
    if (result == QOV_OK && *handle != nullptr) {
        row = twvPoolArray<XoRow>(state, 1);
        if (row == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        declareColumns(state, handle, row, r.cols, n, r.rowBuffer, &r.vars, tableName);
    }
    const bool inPlace = r.vars != nullptr && rowIsRecord(row->table, r.cols, n, rowLength);
    findFilterColumn(&filter, r.cols, n);
    for (;;) {
        const int32_t b = readInt(state);
        if (b == 0) break;
        if (b < 0) continue;
        if (result != QOV_OK || r.vars == nullptr || *handle == nullptr) {
            drainBytes(state, b);
            continue;
        }
        if (b > r.blockRoom) {
            twvPoolFree(state, r.block);
            r.block = twvPoolArray<char>(state, b);
            r.blockRoom = r.block != nullptr ? b : 0;
            if (r.block == nullptr) {
                drainBytes(state, b);
                result = kNoMemory;
                continue;
            }
        }
        readBytes(state, r.block, b);
        const int64_t rows = filter.offset >= 0 ? keepRows(r.block, b, rowLength, filter) : b;
        appendRows(r.vars, row, r.rowBuffer, r.block, rows, rowLength, inPlace);
    }
    if (result == QOV_OK && *handle != nullptr && by != nullptr) {
        setSortKeys(state, r.cols, n, by, byCount);
        if (r.vars != nullptr) xvputt(r.vars);
        r.vars = nullptr;
        TwvSortDataset(state, static_cast<XoTable*>(*handle));
    }
    twvPoolFree(state, row);
    return result;
}

}  // namespace

QovStatus HandleDataSetToClient(RGRDStr* state, int32_t slot, const TwvByColumn* by, int32_t byCount,
                                const char* tableName) {
    return receiveStream(state, slot, by, byCount, tableName, HorizonFilter{});
}

QovStatus HandleDataSetToBridge(RGRDStr* state, int32_t slot, int32_t outputKind) {
    const bool trace = outputKind == TWV_OUT_SCENTRANS && state->runInfo.debugScenTrans != 0;
    if (debugNotes(state)) xpmlog(TWV_MSG_GROUP, 563, nullptr);
    if (trace) xpmlog(TWV_MSG_GROUP, 5051, nullptr);
    if (readInt(state) != OSTREL_DS_WORD_TABLE) {
        xpmlog(TWV_MSG_GROUP, 467, nullptr);
        TwvReadJournalsFromGrid(state);
        return kFailed;
    }
    if (trace) xpmlog(TWV_MSG_GROUP, 5052, nullptr);
    return QOV_OK;
}

QovStatus TwvBridgeTakeRows(RGRDStr* state, int32_t slot, int32_t outputKind) {
    const bool trace = outputKind == TWV_OUT_SCENTRANS && state->runInfo.debugScenTrans != 0;
    void** handle = twvSlotHandle(state, slot);
    if (handle == nullptr || *handle == nullptr) return QOV_OK;
    const bool connected = state->vzqConnection != nullptr;
    QOVTSConnectInfo info{};
    info.pool = state->procPool;
    bool haveInfo = false;
    if (connected) {
        haveInfo = GetTheQOVTSConnectInfo(static_cast<XoTable*>(*handle), &info) == 1;
        if (!haveInfo) xpmlog(TWV_MSG_GROUP, 464, "%d", outputKind);
    }
    if (trace) xpmlog(TWV_MSG_GROUP, 5053, nullptr);
    /*
    ** The receive names this slot's table: another output the nodes ended
    ** stays with the bridge until its own closing word is read, so a
    ** Captain failing after it keeps its rows out of its table.
    */
    const int32_t type = twvSlotDataSetType(slot);
    QovStatus st = TwvBridgeReceiveOutput(type, 0);
    /* a bridge whose receive left this table waiting is asked again */
    while (st == QOV_OK && handedState(state, slot) == QOVG_BRIDGE_OUT_HANDED) st = TwvBridgeReceiveOutput(type, 0);
    forgetTakenOutputs(state);
    if (st != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 467, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (trace) xpmlog(TWV_MSG_GROUP, 5054, nullptr);
    if (haveInfo && info.engineCode == QOVTS_ENGINE_LASR) {
        char lib[9] = {}, member[33] = {};
        for (int32_t i = 0; i < 8; ++i) lib[i] = i < info.librefLen && info.libref != nullptr ? static_cast<char>(info.libref[i]) : ' ';
        const int32_t ml = info.memberLen < 32 ? info.memberLen : 32;
        for (int32_t i = 0; i < ml && info.member != nullptr; ++i) member[i] = static_cast<char>(info.member[i]);
        XoTable* probe = nullptr;
        const int32_t opened = TwvOpenDataSet(lib, member, &probe, nullptr);
        if (probe != nullptr) xoclose(probe, 0);   /* the first handle is closed before the table is opened again */
        if (opened != 0) xpmlog(TWV_MSG_GROUP, 751, "%d%s%d%s", ml, member, 8, lib);
        if (*handle != nullptr) {
            const XoStatus closed = xoclose(static_cast<XoTable*>(*handle), 0);
            if (closed != XO_OK) xprrlog(closed);
            *handle = nullptr;
        }
        XoTable* t = nullptr;
        if (TwvOpenDataSet(lib, member, &t, nullptr) == 0 && t != nullptr) {
            TwvRegisterTable(state, &state->vzqConnection, t, 0);
            xomsg(t);
            const XoStatus closed = xoclose(t, 0);
            if (closed != XO_OK) xprrlog(closed);
        } else {
            xpmlog(TWV_MSG_GROUP, 751, "%d%s%d%s", ml, member, 8, lib);
        }
    }
    *handle = nullptr;
    return st;
}

QovStatus HandleAllPriceDataSet(RGRDStr* state) { return receive(state, TWV_OUT_ALLPRICE, "ALLPRICE", true); }
QovStatus HandleCashFlowDataSet(RGRDStr* state) { return receive(state, TWV_OUT_CASHFLOW, "CASHFLOW", true); }
QovStatus HandleAllMitigationDataSet(RGRDStr* state) {
    return receive(state, TWV_OUT_ALLMITIGATION, "ALLMITIGATION", true);
}
QovStatus HandleScenTransDataSet(RGRDStr* state) { return receive(state, TWV_OUT_SCENTRANS, "SCENTRANS", false); }
QovStatus HandleObjMsgDsDataSet(RGRDStr* state) { return receive(state, TWV_OUT_OBJMSGDS, "OBJMSGDS", true); }
QovStatus HandleSimVal2DataSet(RGRDStr* state) { return receive(state, TWV_OUT_SIMVAL2, "SIMVAL2", false); }

/*
** ALLSCORE: the grid announces the score rows (8805; anything else ends
** the run with 3000 after 164), then the stream, sorted by counterparty
** and state, then the closing acknowledgement (616 and 1012 otherwise).
*/
QovStatus TwvScoreDS(RGRDStr* state) {
    if (readInt(state) != OSTREL_W_SCORES) {
        xpmlog(TWV_MSG_GROUP, 164, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    void** handle = twvSlotHandle(state, TWV_OUT_ALLSCORE);
    static const TwvByColumn kBy[2] = {{"CptyId", 6}, {"StateNumber", 11}};
    QovStatus st;
    if (twvSlotForBridge(state, TWV_OUT_ALLSCORE)) {
        /* the rows the bridge takes come in the nodes' order: sorted afterwards as the streamed ones */
        char libref[8] = {};
        struct {
            int16_t length;
            char name[32];
        } member{};
        const bool named = handle != nullptr && *handle != nullptr &&
                           xoinfo(static_cast<XoTable*>(*handle), XO_INFO_LIBREF, libref) == XO_OK &&
                           xoinfo(static_cast<XoTable*>(*handle), XO_INFO_MEMBER, &member) == XO_OK &&
                           member.length > 0 && member.length <= 32;
        st = HandleDataSetToBridge(state, TWV_OUT_ALLSCORE, TWV_OUT_ALLSCORE);
        const QovStatus ack = acknowledge(state, "ALLSCORE", true);
        /* the nodes' rows are taken only once every node has said the table is whole */
        if (st == QOV_OK && ack == QOV_OK) st = TwvBridgeTakeRows(state, TWV_OUT_ALLSCORE, TWV_OUT_ALLSCORE);
        if (st != QOV_OK || ack != QOV_OK) takeBackFromBridge(state, TWV_OUT_ALLSCORE);
        if (st == QOV_OK && ack == QOV_OK && named) sortTaken(state, libref, member.name, member.length, kBy, 2);
        if (handle != nullptr) *handle = nullptr;
        if (debugNotes(state) && st == QOV_OK && ack == QOV_OK) xpmlog(TWV_MSG_GROUP, 564, "%s", "ALLSCORE");
        return ack != QOV_OK ? ack : st;
    }
    st = HandleDataSetToClient(state, TWV_OUT_ALLSCORE, kBy, 2, "ALLSCORE");
    if (handle != nullptr && *handle != nullptr) TwvCloseDataset(state, TWV_OUT_ALLSCORE, 0, 0);
    if (handle != nullptr) *handle = nullptr;
    if (debugNotes(state) && st == QOV_OK) xpmlog(TWV_MSG_GROUP, 564, "%s", "ALLSCORE");
    const QovStatus ack = acknowledge(state, "ALLSCORE", true);
    return ack != QOV_OK ? ack : st;
}

QovStatus HandleInstValDataSet(RGRDStr* state) {
    void** handle = twvSlotHandle(state, TWV_OUT_INSTVALS);
    int32_t& mode = state->gridClient.instValsMode;
    QovStatus st = QOV_OK;
    const bool bridged = mode == 1;
    if (bridged) {
        st = HandleDataSetToBridge(state, TWV_OUT_INSTVALS, TWV_OUT_INSTVALS);
        mode = 0;
    } else if (mode == 2) {
        st = HandleDataSetToClient(state, TWV_OUT_INSTVALS, nullptr, 0, "INSTVALS");
        if (*handle != nullptr) TwvCloseDataset(state, TWV_OUT_INSTVALS, 0, 0);
        *handle = nullptr;
    }
    TwvReadJournalsFromGrid(state);
    const QovStatus ack = acknowledge(state, "INSTVAL", true);
    /* the nodes' rows are taken only once every node has said the table is whole */
    if (bridged && st == QOV_OK && ack == QOV_OK) st = TwvBridgeTakeRows(state, TWV_OUT_INSTVALS, TWV_OUT_INSTVALS);
    if (bridged && (st != QOV_OK || ack != QOV_OK)) takeBackFromBridge(state, TWV_OUT_INSTVALS);
    *handle = nullptr;
    if (debugNotes(state) && st == QOV_OK && ack == QOV_OK) xpmlog(TWV_MSG_GROUP, 564, "%s", "INSTVAL");
    return ack != QOV_OK ? ack : st;
}
