/*
** Mitigation data: the mitigation columns of the run settled once per
** procedure run (from the table given with the statement, or merged from
** the portfolio's mitigation sources), and the description and data
** blocks written on the grid channel. Called by the front end's
** post-parse step and the send sequences.
*/
#include "client/grid/twvmit.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvstore.h"
#include "client/grid/twvcolsrc.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "qov/sup.h"

namespace {

using namespace twvcol;   /* the column-list helpers both senders share */

// Settles one row layout for the run's mitigation columns and writes the descriptions and the rows
// from it. PrepareMitData fills the shared state either with a copier over the given table or with
// a list of columns merged from the portfolio's sources. The senders follow whichever of the two
// is set, so it has to run before them. Offsets and rowLength are fixed by then, and both blocks
// depend on them.
constexpr int32_t kGroup = 975;
constexpr int32_t kMitRole = 12; /* role code of a mitigation variable */
constexpr int32_t kKindCharacter = 2;
constexpr int32_t kWordOk = 8806;

// Makes the state on first use. Callers test copier and head for null straight away, so new pool
// bytes have to be zero.
TwvMitState& mitOf(RGRDStr* state) {
    if (state->mitState == nullptr) state->mitState = static_cast<TwvMitState*>(poolBytes(state, sizeof(TwvMitState)));
    return *state->mitState;
}




// The options count is 32 bits: 3000000000 rows are stored as 2147483647.
int32_t clampCount(int64_t rows) { return static_cast<int32_t>(rows > 2147483647 ? 2147483647 : rows); }





/* Merge one source's columns (taken as they are) into the list, adding its rows to the count. */
void mergeSource(RGRDStr* state, TwvMitState& m, const twvrec::PortSource* src) {
    const int32_t typeLen = textLen(src->typeName, static_cast<int32_t>(sizeof src->typeName));
    // The head is the MitigationType column, appended before any source is merged. Its width is
    // the longest type text plus one byte, so GUARANTEE (9) makes it 10.
    if (typeLen > 0 && m.head->width < typeLen + 1) m.head->width = typeLen + 1;
    XoTable* t = nullptr;
    if (openSource(src, &t) != 0 || t == nullptr) return;   /* no columns; sending fails on it later */
    // The accepting function takes every name, so no environment role is checked here, unlike for
    // a given table.
    mergeColumns(
        state, m, src, t, [](TwvMitState& s, const char* name, int32_t len) { return findColumn(s, name, len); },
        [](const char*, int32_t) { return true; }, 2239);
    // The sum is made in 64 bits, so it is limited before it could overflow the 32-bit count.
    state->options.mitCount = clampCount(static_cast<int64_t>(state->options.mitCount) + rowCount(t));
    xoclose(t, 0);
}




}  // namespace

/* ============================================================ Set-up */

int32_t mitdataSetInTavrel(const RGRDStr* state) { return state->mitigationData.request.ref != nullptr ? 1 : 0; }

// Each accepted column gets its record and its copier entry at the same running offset, which
// keeps the descriptions and the row bytes in step. Columns of 6 and 12 characters and a number
// land at 0, 8 and 24, and the row is 32 bytes.
void SetupMitigationXV(RGRDStr* state, XoTable* table) {
    TwvMitState& m = mitOf(state);
    if (m.copier != nullptr) return;
    m.table = table;
    int32_t n = 0;
    if (xvallvr(table, &n) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (xvgeti(table, n, &m.copier) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    // Room for every column of the table, and for one when it has none; dropped columns leave the
    // tail unused.
    m.info = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * (n > 0 ? n : 1)));
    for (int32_t j = 1; j <= n; ++j) {
        XoVarDesc d{};
        if (xvname(table, j, &d) != XO_OK) continue;   /* not available: skipped */
        // A longer name would overrun the record in the copy below.
        if (d.nameLen > kNameMax) HandleXexit(state, TWV_RC_IO, 0);
        /* a column is a mitigation variable of the environment */
        const RfVarSpec* v = twvenv::findVar(state, d.name, d.nameLen);
        if (v == nullptr) {
            xpmlog(kGroup, 35, "%.*s", d.nameLen, d.name);
            continue;
        }
        // Known to the environment but in another role: the column is dropped with message 40, and
        // the rest go on.
        if (v->roleCode != kMitRole) {
            xpmlog(kGroup, 40, "%.*s", d.nameLen, d.name);
            continue;
        }
        // The count moves only for accepted columns, so the records stay dense while j follows the
        // table.
        NameInfo& r = m.info[m.count++];
        std::memcpy(r.name, d.name, static_cast<size_t>(d.nameLen));
        const bool numeric = d.type == XO_NUMERIC;
        // Records mark character columns with 0, whereas the merged columns use kind 2.
        r.kind = numeric ? 1 : 0;
        r.attr[0] = numeric ? 8 : d.length;
        r.attr[1] = static_cast<int32_t>(m.rowLength);
        if (xvgetd(m.copier, d.varnum, m.rowLength, nullptr, numeric ? 8 : d.length, 8, 0, 0) != XO_OK)
            HandleXexit(state, TWV_RC_IO, 0);
        // Rounding up keeps the next field on an 8-byte boundary: 12 characters take 16 bytes,
        // though the record still says 12.
        m.rowLength += numeric ? 8 : round8(d.length);
    }
    if (xvgete(m.copier) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    m.row = static_cast<uint8_t*>(poolBytes(state, m.rowLength > 0 ? m.rowLength : 8));
    state->mitigationData.varCount = m.count;
}

// A table given with the statement wins over the portfolio's sources; a null portfolio argument
// means the default portfolio.
int32_t PrepareMitData(RGRDStr* state, const void* portfolioArg) {
    TwvMitState& m = mitOf(state);
    // A second merge would add the sources' rows and lengthen the row again.
    if (m.copier != nullptr || m.head != nullptr) return 0;   /* prepared once per procedure run */
    RgrdTableRequest& req = state->mitigationData.request;
    if (req.ref != nullptr) {
        XoTable* t = requestTable(state, req);
        state->options.mitCount = clampCount(rowCount(t));
        SetupMitigationXV(state, t);
        return 0;
    }
    const auto* portfolio = static_cast<const twvrec::Portfolio*>(portfolioArg);
    if (portfolio == nullptr) portfolio = twvenv::portfolioDefault(state);
    if (portfolio == nullptr || portfolio->mitHead == nullptr) return 0;
    // mergeSource adds to this count, so it starts from 0.
    state->options.mitCount = 0;
    appendColumn(state, m, "MitigationType", 14, kKindCharacter, 1);
    for (const twvrec::PortSource* src = portfolio->mitHead; src != nullptr; src = src->next) mergeSource(state, m, src);
    // Offsets wait until all sources are merged, because a later source can widen an earlier
    // column. EXPOSUREID of 4 and then 9 bytes takes 16, which moves the columns after it.
    for (TwvMitColumn* k = m.head; k != nullptr; k = k->next) {
        k->offset = static_cast<int32_t>(m.rowLength);
        m.rowLength += k->kind == kKindNumeric ? 8 : round8(k->width);
    }
    m.row = static_cast<uint8_t*>(poolBytes(state, m.rowLength));
    return 0;
}

/* ============================================================ Senders */

int32_t sendMitDataDescs(RGRDStr* state) {
    TwvMitState& m = mitOf(state);
    if (state->debugFlag != 0) xpmlog(kGroup, 519, nullptr);
    TwvDebugTimingMessage0(state);
    int32_t n = 0;
    const NameInfo* info = twvcol::describedColumns(state, mitOf(state), &n);
    const TwvChannelWriter w{state->gridChannel};
    w.i32(n);
    // Without columns the zero count is the whole block, and no answer is awaited.
    if (n == 0) return 0;
    TwvGridWriteNameInfo(state, info, n);
    w.i32(static_cast<int32_t>(m.rowLength));
    // The journals come before the status on the channel, so they must be read first; a bare 8806
    // without them gives 2539.
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(kGroup, 2539, nullptr);
        return 2539;
    }
    if (TwvReadGridStatus(state) != kWordOk) {
        xpmlog(kGroup, 2540, nullptr);
        return 2540;
    }
    TwvDebugTimingMessage(state, "Sending_mit_descs", 17);
    return 0;
}

int32_t sendMitData(RGRDStr* state) {
    TwvMitState& m = mitOf(state);
    QovGridChannel* ch = state->gridChannel;
    TwvDebugTimingMessage0(state);
    if (state->debugFlag != 0) xpmlog(kGroup, 520, nullptr);
    int32_t n = 0;
    const NameInfo* info = twvcol::describedColumns(state, mitOf(state), &n);
    bool ok = writeTypeMap(state, ch, info, n);
    const int64_t total = state->options.mitCount;
    const int32_t rowLength = static_cast<int32_t>(m.rowLength);
    int64_t sent = 0;
    // A row goes out as its length and then its bytes. The shared ok stops further rows after a
    // failure, and progress counts only rows written in full.
    auto sendRow = [&]() {
        ok = writeAll(ch, &rowLength, 4) && writeAll(ch, m.row, m.rowLength);
        if (ok) twvcol::progress(158, ++sent, total);
    };
    if (n == 0 || m.rowLength <= 0) {
        /* no column to send: a row of no bytes would read as the end, so no row goes */
    } else if (m.copier != nullptr) {
        xbyrwnd(m.table, 66);
        for (;;) {
            /* a column a row does not supply is zero bytes */
            std::memset(m.row, 0, static_cast<size_t>(m.rowLength));
            // Testing ok first means that no row is read once the type map or an earlier row has
            // failed.
            if (!ok || xybyget(m.table) != XO_OK) break;
            xyvget(m.copier, m.row);
            sendRow();
        }
    } else if (m.head != nullptr) {
        const auto* portfolio = twvenv::portfolioDefault(state);
        readSourceRows(
            state, m, portfolio != nullptr ? portfolio->mitHead : nullptr,
            [](TwvMitState& s, const char* name, int32_t len) { return findColumn(s, name, len); }, nullptr, ok,
            sendRow);
    }
    // A zero in place of a row length ends the block, also when no row was sent.
    const int32_t end = 0;
    ok = ok && writeAll(ch, &end, 4);
    if (!ok) {
        xpmlog(kGroup, 162, nullptr);
        return 1;
    }
    TwvDebugTimingMessage(state, "Sending_mit_data", 16);
    return 0;
}

// Takes the pointer as it is instead of calling mitOf, so clean-up does not create a state for a
// run that had none.
void TwvMitCleanup(RGRDStr* state) { releaseTable(state->mitState, state->mitigationData.request); }
