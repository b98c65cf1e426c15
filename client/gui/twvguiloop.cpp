/*
** The GUI request loop: the greeting, one 16-byte command name at a time
** dispatched over the command table, and the end of the session. The
** commands served here are the loop's own; the others have their handlers
** in the modules of their kind.
*/
#include <cstring>

#include "calendar/calendar.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "twvgui.h"
#include "twvguiconn.h"
#include "twvguiposrf.h"
#include "twvguiquery.h"
#include "twvguirf.h"

namespace {

// Command names travel as exactly this many bytes with no terminator. RFHISTORYDATASET fills all
// 16, so a longer name could not be put in the table without overrunning the buffer in lookup.
constexpr int32_t kNameBytes = 16;
// Name buffers are one byte longer than this and zeroed, so a name of the full 32 bytes is still
// terminated.
constexpr int32_t kMaxExprName = 32;
constexpr int32_t kKeyPiece = 256;          /* scenario keys read at a time */
// The limit is 67108864 bytes, which is 8388608 numeric values of 8 bytes. It also keeps the byte
// count within the int32 field of the filter that takes it.
constexpr int64_t kMaxValueBytes = 1 << 26; /* one class variable's value list */

// Declared ahead because the handler type takes a pointer to the row, and the row in turn holds a
// handler.
struct GuiCommand;
using GuiHandler = int32_t (*)(RGRDStr* state, QovitcpSocket* s, const GuiCommand* cmd);

// One row of the command table. The loop passes the row to its own handler, so that a refusal can
// name the command. A handler returns 0 to go on to the next command; TWV_GUI_GRID_FAILED drops
// the connection at once, and another nonzero code leaves the loop by its normal end.
struct GuiCommand {
    const char* name;
    GuiHandler handler;
    const char* noteName; /* the name of notes 525, when it differs */
};

/*
** A refused request, already read to its end: message 415 naming the
** command and the bad value. The answer is empty and the session goes on,
** the stream being in step.
*/
int32_t refuse(const char* command, int64_t value) {
    // The value is widened to 64 bits for the message, so callers can pass counts, indexes and
    // lengths alike. The result 0 lets a handler return this call directly and keep the session
    // open.
    xpmlog(TWV_MSG_GROUP, 415, "%s %lld", command, static_cast<long long>(value));
    return 0;
}

// Sends nothing, not even an acknowledgement. The loop knows the end of the session by comparing
// the handler pointer with this function, so another command given this handler would end the
// session too.
int32_t doGoodbye(RGRDStr*, QovitcpSocket*, const GuiCommand*) { return 0; }

// The loop tests the flag before it calls a handler, so a DEBUG that turns the notes on is not
// noted itself, while one that turns them off still is.
int32_t doDebug(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    int32_t flag = 0;
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &flag) != 0) return TWV_GUI_SOCKET_FAILED;
    state->debugFlag = flag != 0 ? 1 : 0;
    return 0;
}

int32_t doVersion(RGRDStr*, QovitcpSocket* s, const GuiCommand*) {
    return twvGuiAck(s) != 0 || twvGuiPutI32(s, TWV_GUI_SERVER_API) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}

/* The keys are only walked: they go to the deletion a piece at a time. */
int32_t doDeleteScens(RGRDStr* state, QovitcpSocket* s, const GuiCommand* cmd) {
    int32_t n = 0;
    // The acknowledgement is written before the request's fields are read, as in most handlers
    // here; doIntervalToDate reads its count first.
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n < 0) return refuse(cmd->name, n); /* no keys follow a negative count */
    int32_t keys[kKeyPiece];
    // A count of 0 still makes one call, with no keys, which the loop below would not do. The
    // array is unfilled at this point, so the count must stay 0.
    if (n == 0) return TwvScenListDeleteByKey(state, keys, 0);
    // 600 keys are read and passed on as 256, 256 and 88, so the stack buffer suffices for a count
    // of any size. Deletion starts before the later keys have arrived, and pieces already handed
    // over stay handed over if a later read fails.
    for (int32_t done = 0; done < n;) {
        const int32_t k = n - done < kKeyPiece ? n - done : kKeyPiece;
        if (twvGuiGet(s, keys, 4 * static_cast<int64_t>(k)) != 0) return TWV_GUI_SOCKET_FAILED;
        const int32_t rc = TwvScenListDeleteByKey(state, keys, k);
        // Keys of later pieces may still be unread here, so the stream is out of step. The nonzero
        // code makes the loop end the session instead of taking those keys for a command name.
        if (rc != 0) return rc;
        done += k;
    }
    return 0;
}

int32_t doCCWhere(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    GuiConnection* g = twvGui(state);
    int32_t ref = -1;
    int16_t len = 0;
    if (twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    // Clients below API 500 do not send the reference, and it keeps the value -1. Reading it
    // regardless of the version would swallow the text length that comes next.
    if (g->apiVersion >= 500 && twvGuiGetI32(s, &ref) != 0) return TWV_GUI_SOCKET_FAILED;
    if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
    /* a length of 0 or less: no text */
    char* text = len > 0 ? static_cast<char*>(
                               state->procPool->alloc(state->procPool, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO))
                         : nullptr;
    if (len > 0 && text == nullptr) {
        // The text is read and dropped and the reply -1 written before the error is returned. The
        // loop flushes for this code, so the GUI gets its answer before the session ends.
        if (twvGuiGetKeep(s, nullptr, 0, len) != 0 || twvGuiPutI32(s, -1) != 0) return TWV_GUI_SOCKET_FAILED;
        return TWV_GUI_NO_MEMORY;
    }
    // The buffer has one byte more than the text and is requested zeroed, so the text ends in a
    // null byte although the client sends none.
    if (len > 0 && twvGuiGet(s, text, len) != 0) return TWV_GUI_SOCKET_FAILED;
    // The reply stays -1 when the filter cannot be set, and the grid is then not contacted.
    // Otherwise the GUI receives the result of sending the filter to the grid.
    int32_t reply = -1;
    if (TwvSetWhereClauseFilter(state, len > 0 ? text : nullptr, len, ref, 0) == 0)
        reply = TwvSendWhereClauseFilterToGrid(state);
    return twvGuiPutI32(s, reply) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}

/*
** The values of one class variable: kept in slots of width bytes at values
** (null: read and dropped). *bad becomes the first value's length that does
** not fit, when none before did not.
*/
int32_t readFilterValues(RGRDStr* state, QovitcpSocket* s, int32_t k, bool numeric, int32_t width, uint8_t* values,
                         int64_t* bad) {
    // Each value is an int16 length followed by its bytes. All k values are consumed whether they
    // are kept, dropped or too long, since the caller goes on to read the next variable from the
    // same stream.
    for (int32_t j = 0; j < k; ++j) {
        int16_t len = 0;
        if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
        const int32_t n = len > 0 ? len : 0; /* a negative length carries no bytes */
        // The offset is computed in 64 bits; value 2 in slots of width 8 starts at byte 16.
        uint8_t* slot = values != nullptr ? values + static_cast<int64_t>(j) * width : nullptr;
        if (slot == nullptr) {
            if (twvGuiGetKeep(s, nullptr, 0, n) != 0) return TWV_GUI_SOCKET_FAILED;
        } else if (numeric) {
            // A numeric value arrives as text and is stored as a double. At most 257 bytes are
            // kept for the conversion, and a longer text is still read to its end.
            char text[258];
            if (twvGuiGetKeep(s, text, 257, n) != 0) return TWV_GUI_SOCKET_FAILED;
            double d = 0.0;
            TwvChar2Double(state, text, n < 257 ? n : 257, &d);
            // Copied bytewise, so the slot needs no alignment for a double.
            std::memcpy(slot, &d, 8);
        } else if (n > width) {
            // Later misfits leave the first length in place, since that is the value the refusal
            // reports.
            if (*bad < 0) *bad = n;
            if (twvGuiGetKeep(s, nullptr, 0, n) != 0) return TWV_GUI_SOCKET_FAILED;
        } else {
            // A shorter value is padded with blanks: AB in a slot of width 5 is stored as AB and
            // three blanks. An empty value becomes all blanks.
            std::memset(slot, ' ', static_cast<size_t>(width));
            if (twvGuiGet(s, slot, n) != 0) return TWV_GUI_SOCKET_FAILED;
        }
    }
    return 0;
}

/*
** Every entry is read, also after a bad one, so that the stream stays in
** step; a bad class variable, value count or value refuses the whole
** request with the reply -1.
*/
int32_t doCCFilter(RGRDStr* state, QovitcpSocket* s, const GuiCommand* cmd) {
    GuiConnection* g = twvGui(state);
    int32_t cube = 0, ref = -1, v = 0;
    if (twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    // The fields come in the order cube, reference, variable count. The cube is sent from API 600
    // and the reference from API 500, so a client at 500 sends the last two and an older one just
    // the count.
    if (g->apiVersion >= 600 && twvGuiGetI32(s, &cube) != 0) return TWV_GUI_SOCKET_FAILED;
    if (g->apiVersion >= 500 && twvGuiGetI32(s, &ref) != 0) return TWV_GUI_SOCKET_FAILED;
    if (twvGuiGetI32(s, &v) != 0) return TWV_GUI_SOCKET_FAILED;
    const RgrdClassVars& cv = state->classVars;
    // This holds the value to report in the refusal, and a negative number stands for nothing bad
    // so far. A negative variable count therefore cannot be recognised by it, which is why v is
    // tested again after the loop.
    int64_t bad = v < 0 ? v : -1;
    /* more variables than the class has are walked, never kept */
    CCFilter* f = nullptr;
    // A count of 0 also allocates a filter, which is then set and sent like any other, with no
    // variables in it.
    if (v >= 0 && v <= cv.keyCount && (TwvAllocateCCFilter(state, v, &f) != QOV_OK || f == nullptr))
        return TWV_GUI_NO_MEMORY;
    // A null filter at this point means the count was out of range, as a failed allocation has
    // already returned.
    if (f == nullptr && v > cv.keyCount) bad = v;
    for (int32_t i = 0; i < v; ++i) {
        // The entry starts with three int32: the variable's index, the mode, and the number of
        // values that follow.
        int32_t fields[3] = {};
        if (twvGuiGet(s, fields, sizeof fields) != 0) return TWV_GUI_SOCKET_FAILED;
        const int32_t var = fields[0], k = fields[2] > 0 ? fields[2] : 0;
        const bool known = var >= 0 && var < cv.keyCount;
        if (!known && bad < 0) bad = var;
        const bool numeric = known && cv.keyNameInfo[var].kind == 1;
        // The width is 0 for an unknown variable, 8 for a numeric one, and otherwise the slot
        // width that twvCCFilterSlotWidth gives.
        const int32_t width = !known ? 0 : numeric ? 8 : twvCCFilterSlotWidth(state, var);
        // The product is taken in 64 bits: 300000000 values of 8 bytes make 2400000000, which
        // would overflow an int32 before the limit could catch it.
        const int64_t bytes = static_cast<int64_t>(k) * width;
        if (known && (width <= 0 || bytes > kMaxValueBytes) && bad < 0) bad = k;
        uint8_t* values = nullptr;
        // Once something bad has been seen no more memory is taken. An entry without values keeps
        // a null pointer and the count 0.
        if (f != nullptr && bad < 0 && bytes > 0) {
            values = static_cast<uint8_t*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(bytes), 0));
            if (values == nullptr) return TWV_GUI_NO_MEMORY;
        }
        // The array is attached to the filter before its values are read, so the filter already
        // holds it if a value turns out too long and the filter is released below.
        if (f != nullptr && bad < 0) {
            f->vars[i] = var;
            f->modes[i] = fields[1];
            f->counts[i] = k;
            f->bytes[i] = static_cast<int32_t>(bytes);
            f->values[i] = values;
        }
        // After a bad value the null pointer makes the reader drop this entry's bytes while
        // keeping the stream in step.
        const int32_t rc = readFilterValues(state, s, k, numeric, width, bad < 0 ? values : nullptr, &bad);
        if (rc != 0) return rc;
    }
    if (bad >= 0 || v < 0) {
        // No filter exists when the variable count itself was refused, hence the test.
        if (f != nullptr) TwvReleaseCCFilter(state, f);
        refuse(cmd->name, bad);
        // The handler returns 0 after the -1 reply, so a refused filter does not end the session.
        return twvGuiPutI32(s, -1) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    }
    /* the GUI's reference names the filter's cube, as for CCWHERE; its cube number is the all-cubes flag */
    int32_t reply = TwvSetSecondaryFilter(state, f, ref, cube);
    // The grid is told only after the filter was set here. If setting fails, that result is the
    // reply to the GUI.
    if (reply == 0) reply = TwvSendSecondaryFilterToGrid(state);
    return twvGuiPutI32(s, reply) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}

/* The list the loader's operation at slot gives (null when there is no loader, no operation or it fails). */
template <typename T>
T* loaderList(RGRDStr* state, int32_t slot) {
    // The environment is used as an array of operation pointers indexed by slot, and the array
    // itself is the first argument of the call. The slot must be one whose operation has the
    // signature used here, because the cast checks nothing.
    if (state->riskEnv == nullptr) return nullptr;
    auto** inst = static_cast<void**>(state->riskEnv);
    auto get = reinterpret_cast<int32_t (*)(void**, T**)>(inst[slot]);
    T* list = nullptr;
    return get != nullptr && get(inst, &list) == 0 ? list : nullptr;
}

int32_t doAnalyses(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    if (twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    const Analysis* list = loaderList<Analysis>(state, RSKU_GETANALYSES);
    // The list is walked twice, as the count must precede the entries. A null list sends the count
    // 0 and nothing more.
    int32_t n = 0;
    for (const Analysis* a = list; a != nullptr; a = a->next) ++n;
    if (twvGuiPutI32(s, n) != 0) return TWV_GUI_SOCKET_FAILED;
    for (const Analysis* a = list; a != nullptr; a = a->next) {
        const auto labelLen = static_cast<int32_t>(a->label != nullptr ? a->labelLen : 0);
        // The name sits in a fixed array, and strnlen stops at the array's end when the name fills
        // it without a terminator.
        if (twvGuiPutText(s, a->name, static_cast<int32_t>(strnlen(a->name, sizeof a->name))) != 0 ||
            twvGuiPutText(s, a->label, labelLen) != 0 || twvGuiPutI32(s, a->kind) != 0)
            return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

int32_t doFilter(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    if (twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    // Same reply layout as ANALYSES, but with the filter's name and text and no kind. A null text
    // is sent with length 0.
    const FilterSpec* list = loaderList<FilterSpec>(state, RSKU_GETFILTERS);
    int32_t n = 0;
    for (const FilterSpec* f = list; f != nullptr; f = f->next) ++n;
    if (twvGuiPutI32(s, n) != 0) return TWV_GUI_SOCKET_FAILED;
    for (const FilterSpec* f = list; f != nullptr; f = f->next) {
        if (twvGuiPutText(s, f->name, static_cast<int32_t>(strnlen(f->name, sizeof f->name))) != 0 ||
            twvGuiPutText(s, f->text, f->text != nullptr ? f->textLen : 0) != 0)
            return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

/* The computed column at index, or null. */
TwvComputedCol* computedAt(RGRDStr* state, int32_t index) {
    TwvComputedCol* c = state->queryOptions.computedHead;
    // An index past the end runs off the list and gives null. A negative index skips the loop and
    // leaves c at the head, so the return tests the sign as well.
    for (int32_t i = 0; c != nullptr && i < index; ++i) c = c->next;
    return index >= 0 ? c : nullptr;
}

/* Unlink c (null: the last column) from the procedure's computed columns. */
void dropComputed(RGRDStr* state, TwvComputedCol* c) {
    RgrdQueryOptions& q = state->queryOptions;
    if (c == nullptr) c = q.computedTail;
    TwvComputedCol* prev = nullptr;
    // prev trails p by one column, since the list is linked forwards only. An empty list leaves
    // everything unchanged.
    for (TwvComputedCol* p = q.computedHead; p != nullptr; prev = p, p = p->next) {
        if (p != c) continue;
        (prev != nullptr ? prev->next : q.computedHead) = p->next;
        // Dropping B from A, B moves the tail to A; dropping a sole column sets it to null, just
        // as the head has become null. Head, tail and count must change together.
        if (q.computedTail == p) q.computedTail = prev;
        --q.computedCount;
        return;
    }
}

/*
** An empty or over-long column name: its bytes are read, and the session
** ends without another word to the grid, whose request is half-sent.
*/
int32_t badExprName(QovitcpSocket* s, const GuiCommand* cmd, int16_t len) {
    // The column's name length has already been read, so these bytes are all that is left of the
    // name. TWV_GUI_GRID_FAILED makes the loop close the connection without a flush and without
    // the end code to the grid.
    if (len > 0 && twvGuiGetKeep(s, nullptr, 0, len) != 0) return TWV_GUI_SOCKET_FAILED;
    xpmlog(TWV_MSG_GROUP, 415, "%s %d", cmd->name, static_cast<int32_t>(len));
    return TWV_GUI_GRID_FAILED;
}

int32_t doDelExpr(RGRDStr* state, QovitcpSocket* s, const GuiCommand* cmd) {
    int32_t n = 0;
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n < 0) return refuse(cmd->name, n);
    // The grid gets the request code and the count before the first name is read from the GUI.
    // From here on a failure cannot simply be refused, since the grid expects the rest.
    if (twvGuiGridPutI32(state, -27) != 0 || twvGuiGridPutI32(state, n) != 0) return TWV_GUI_GRID_FAILED;
    // A count of 0 removes all computed columns. The local list is emptied only if the grid
    // reports status 0, so the two sides keep the same columns.
    if (n == 0) {
        int32_t status = 0;
        if (twvGuiGridGetI32(state, &status) != 0) return TWV_GUI_GRID_FAILED;
        if (twvGuiPutI32(s, status) != 0) return TWV_GUI_SOCKET_FAILED;
        if (status == 0) {
            state->queryOptions.computedHead = state->queryOptions.computedTail = nullptr;
            state->queryOptions.computedCount = 0;
            twvGuiDropOwnColumn(state, nullptr, 0);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        int16_t len = 0;
        char name[kMaxExprName + 1] = {};
        if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
        if (len <= 0 || len > kMaxExprName) return badExprName(s, cmd, len);
        if (twvGuiGet(s, name, len) != 0) return TWV_GUI_SOCKET_FAILED;
        int32_t status = 0;
        // The grid answers after every name, so its status must be read before the next name is
        // sent. That status is passed on to the GUI unchanged.
        if (twvGuiGridPutI32(state, len) != 0 || twvGuiGridPut(state, name, len) != 0 ||
            twvGuiGridGetI32(state, &status) != 0)
            return TWV_GUI_GRID_FAILED;
        if (twvGuiPutI32(s, status) != 0) return TWV_GUI_SOCKET_FAILED;
        // A column the grid did not delete stays in the local list as well, and the remaining
        // names are still handled.
        if (status != 0) continue;
        twvGuiDropOwnColumn(state, name, len);
        TwvComputedCol* found = nullptr;
        for (TwvComputedCol* c = state->queryOptions.computedHead; c != nullptr && found == nullptr; c = c->next)
            if (std::strcmp(c->name, name) == 0) found = c;
        dropComputed(state, found);
    }
    // Called once after all names, whatever the single statuses were.
    ResetComputedColumns(state);
    return 0;
}

int32_t doUpdateExpr(RGRDStr* state, QovitcpSocket* s, const GuiCommand* cmd) {
    int32_t index = 0, length = 0;
    int16_t len = 0, exprLen = 0;
    char name[kMaxExprName + 1] = {};
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &index) != 0) return TWV_GUI_SOCKET_FAILED;
    // The index goes to the grid unchecked, and the grid's status decides whether the update
    // counts. The local list is consulted only after that.
    if (twvGuiGridPutI32(state, -29) != 0 || twvGuiGridPutI32(state, index) != 0) return TWV_GUI_GRID_FAILED;
    if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
    if (len <= 0 || len > kMaxExprName) return badExprName(s, cmd, len);
    if (twvGuiGet(s, name, len) != 0 || twvGuiGetI32(s, &length) != 0) return TWV_GUI_SOCKET_FAILED;
    NameInfo rec{};
    std::memcpy(rec.name, name, static_cast<size_t>(len));
    // The sign of the length carries the type: 20 gives a character column of length 20, and a
    // negative length such as -1 gives a numeric one of length 8.
    rec.kind = length >= 0 ? 0 : 1;
    rec.attr[0] = length >= 0 ? length : 8;
    TwvGridWriteNameInfo(state, &rec, 1);
    if (twvGuiGetI16(s, &exprLen) != 0) return TWV_GUI_SOCKET_FAILED;
    if (exprLen < 0) return badExprName(s, cmd, exprLen);
    char* expr = exprLen > 0 ? static_cast<char*>(state->procPool->alloc(
                                   state->procPool, static_cast<uint64_t>(exprLen) + 1, QOV_ALLOC_ZERO))
                             : nullptr;
    if (exprLen > 0 && expr == nullptr) return TWV_GUI_NO_MEMORY;
    if (exprLen > 0 && twvGuiGet(s, expr, exprLen) != 0) return TWV_GUI_SOCKET_FAILED;
    int32_t status = 0;
    // The grid's request is now complete: code, index, name record, expression length and
    // expression. Only then can its status be read; an empty expression sends length 0 and no
    // bytes.
    if (twvGuiGridPutI32(state, exprLen) != 0 || twvGuiGridPut(state, expr, exprLen) != 0 ||
        twvGuiGridGetI32(state, &status) != 0)
        return TWV_GUI_GRID_FAILED;
    if (twvGuiPutI32(s, status) != 0) return TWV_GUI_SOCKET_FAILED;
    /* an index outside the list changes nothing here, whatever the grid said */
    TwvComputedCol* c = status == 0 ? computedAt(state, index) : nullptr;
    if (c != nullptr) {
        // The whole field is cleared first, so that a shorter new name keeps no end of the old one
        // and is terminated.
        std::memset(c->name, 0, sizeof c->name);
        std::memcpy(c->name, name, static_cast<size_t>(len));
        c->numeric = rec.kind;
        c->length = rec.attr[0];
        // The column takes over the expression buffer here. In the other branch nobody holds it,
        // so it is freed.
        c->expr = expr;
        c->exprLength = exprLen;
        ResetComputedColumns(state);
    } else if (expr != nullptr) {
        state->procPool->free(state->procPool, expr);
    }
    return 0;
}

int32_t doIntervalToDate(RGRDStr* state, QovitcpSocket* s, const GuiCommand* cmd) {
    int32_t n = 0;
    // Here the count is read before the acknowledgement is sent, the reverse of the other handlers
    // in this file.
    if (twvGuiGetI32(s, &n) != 0 || twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n < 0) return refuse(cmd->name, n);
    // An unset alignment becomes S for all requests of this command; the option itself is not
    // changed.
    int32_t align = state->options.intervalAlign != 0 ? state->options.intervalAlign : 'S';
    for (int32_t r = 0; r < n; ++r) {
        int16_t len = 0;
        char text[65] = {};
        double date = 0.0;
        int32_t m = 0;
        if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
        if (len < 0) len = 0; /* no bytes: an empty name, no interval */
        // At most 64 bytes of the name are kept and the rest is read and dropped, so the date and
        // the offset count are found where they belong.
        if (twvGuiGetKeep(s, text, 64, len) != 0 || twvGuiGetF64(s, &date) != 0 || twvGuiGetI32(s, &m) != 0)
            return TWV_GUI_SOCKET_FAILED;
        if (m < 0) {
            /* no offsets follow; the request is answered as one without an interval */
            refuse(cmd->name, m);
            if (twvGuiPutI32(s, 0) != 0) return TWV_GUI_SOCKET_FAILED;
            continue;
        }
        // A negative date asks for the session's base date.
        if (date < 0) date = state->baseDates.base;
        QOVChar wide[65];
        const int32_t kept = len < 64 ? len : 64;
        // The cast through unsigned char keeps bytes above 127 positive: 0xE9 becomes 233, not a
        // negative number or a huge character code.
        for (int32_t i = 0; i < kept; ++i) wide[i] = static_cast<QOVChar>(static_cast<unsigned char>(text[i]));
        IntervalDesc desc{}, cache{};
        // A name longer than 64 bytes is invalid even if its first 64 would parse, so a truncated
        // name is never taken for an interval. The descriptor and cache are fresh for each
        // request.
        const bool valid = len <= 64 && qovzintstr(wide, kept, &desc) == 0;
        if (!valid) {
            // The offsets are already on their way and have to be read, or the next request would
            // start in the middle of them. The GUI gets the count 0 and no dates.
            for (int32_t i = 0; i < m; ++i) {
                int32_t k = 0;
                if (twvGuiGetI32(s, &k) != 0) return TWV_GUI_SOCKET_FAILED;
            }
            if (twvGuiPutI32(s, 0) != 0) return TWV_GUI_SOCKET_FAILED;
            continue;
        }
        // The reply is the count and then one double per offset, in the order the offsets arrive.
        // Each offset counts from the same start date, not from the previous result.
        if (twvGuiPutI32(s, m) != 0) return TWV_GUI_SOCKET_FAILED;
        for (int32_t i = 0; i < m; ++i) {
            int32_t k = 0;
            if (twvGuiGetI32(s, &k) != 0) return TWV_GUI_SOCKET_FAILED;
            if (twvGuiPutF64(s, qovzintnx3(&desc, &align, &cache, date, k)) != 0) return TWV_GUI_SOCKET_FAILED;
        }
    }
    return 0;
}

int32_t doExternalLinks(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    // The loop hands over a live socket, so this takes the sending path and not the log form.
    return TwvGuiSendExternalLinks(state, s);
}

int32_t doCapabilities(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return TwvGuiSendCapabilities(state, s); }

int32_t doCapabilities38(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return TwvGuiSendCapabilitiesPerCube(state, s);
}

int32_t doResultSets(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return TwvGuiSendResultSets(state, s); }

int32_t doGridJobId(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return TwvGuiSendGridJobId(state, s); }

// The flag is 1 for reading the options and 0 for setting them, the opposite of the GET and SET
// pairs for INSTVARS and PORTCOLS below.
int32_t doGetQryOptions(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processQryOptions(state, s, 1); }

int32_t doSetQryOptions(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processQryOptions(state, s, 0); }

/* QUERY and CASHFLOW: the stress form in STRESS tasks, the value form otherwise. */
int32_t doQuery(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    if (state->taskKind == TWV_TASK_STRESS) return processQueryStress(state, s, 0, nullptr);
    return processQueryPrice(state, s, 0, nullptr);
}

int32_t doCashflow(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    // CASHFLOW differs from QUERY only in the third argument, 1 in place of 0.
    if (state->taskKind == TWV_TASK_STRESS) return processQueryStress(state, s, 1, nullptr);
    return processQueryPrice(state, s, 1, nullptr);
}

int32_t doDensity(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processDensityQuery(state, s, nullptr);
}

int32_t doPLVectors(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPLVectorsQuery(state, s, 0, 0, 0, "VALUE", 1, 0);
}

int32_t doGetInstVars(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processInstVarList(state, s, 0); }

int32_t doSetInstVars(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processInstVarList(state, s, 1); }

// The third argument is 0 to get and 1 to set, here and in the string pair that follows.
int32_t doGetPortCols(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortCols(state, s, 0, nullptr, 0);
}

int32_t doSetPortCols(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortCols(state, s, 1, nullptr, 0);
}

int32_t doGetPortColStr(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortColsStr(state, s, 0, nullptr, 0);
}

int32_t doSetPortColStr(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortColsStr(state, s, 1, nullptr, 0);
}

int32_t doPortColInfo(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortColInfo(state, s, 0, nullptr);
}

int32_t doPortColInfoStr(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortColInfo(state, s, 1, nullptr);
}

// The code distinguishes adding (-26) from validating (-28). It belongs to the same series as -27
// and -29, which doDelExpr and doUpdateExpr send to the grid themselves.
int32_t doAddExpr(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processSendExpressions(state, s, -26); }

int32_t doValidateExpr(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processSendExpressions(state, s, -28);
}

int32_t doStatsList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processStats(state, s); }

// One function serves three commands by its last argument: 0 lists, 1 activates and 2 deactivates.
int32_t doUserStatsList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processUserStats(state, s, 0); }

int32_t doActivateStats(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processUserStats(state, s, 1); }

int32_t doDeactivateStats(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processUserStats(state, s, 2); }

int32_t doRestrictedStats(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processRestrictedStats(state, s);
}

int32_t doOutVarList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processOutVarList(state, s, 0); }

int32_t doCompVarList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processCompVarList(state, s); }

int32_t doBenchVarList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processBenchVarList(state, s); }

int32_t doHorizons(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processHorizons(state, s); }

int32_t doCubeInfo(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processCubeInfo(state, s); }

int32_t doRunScens(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRunScens(state, s); }

int32_t doScenStates(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processScenStates(state, s); }

int32_t doClassList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processClassList(state, s); }

int32_t doClassInfo(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processClassInfo(state, s, nullptr); }

int32_t doRiskFactors(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRiskFactors(state, s); }

int32_t doRfVolList(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRfVolList(state, s); }

int32_t doRfArrays(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRFArrays(state, s); }

int32_t doRfGroups(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRFGroups(state, s); }

int32_t doRfDrivers(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRFDrivers(state, s); }

int32_t doRfim(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processRfimData(state, s); }

int32_t doSens(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processSensData(state, s, nullptr, 0, 0, nullptr);
}

int32_t doDeltas(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processDeltaData(state, s, 0, nullptr, 0, nullptr);
}

int32_t doCfBucketDates(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) { return processCfBucketDates(state, s); }

int32_t doDefaultCCFilter(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processDefaultFilter(state, s);
}

int32_t doPortFilter(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortFilter(state, s, nullptr, 0);
}

int32_t doPortQuery(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortQuery(state, s, nullptr, 0);
}

// Differs from PORTQUERY only in the last argument, 1 in place of 0.
int32_t doPortQueryStr(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processPortQuery(state, s, nullptr, 1);
}

int32_t doRfValues(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processRiskFactorValuesQuery(state, s, nullptr);
}

int32_t doRfHistory(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processRFHistoryData(state, s, 0, nullptr);
}

int32_t doRfHistoryDataSet(RGRDStr* state, QovitcpSocket* s, const GuiCommand*) {
    return processRFHistoryDataSet(state, s, nullptr, 0, nullptr, 0);
}

/* In the order the names are compared. */
const GuiCommand kCommands[] = {
    {"GOODBYE", doGoodbye, nullptr},
    {"DEBUG", doDebug, nullptr},
    {"VERSION", doVersion, nullptr},
    {"RESULTSETS", doResultSets, nullptr},
    {"CAPABILITIES", doCapabilities, nullptr},
    {"CAPABILITIES3_8", doCapabilities38, nullptr},
    {"EXTERNALLINKS", doExternalLinks, nullptr},
    {"HORIZONS", doHorizons, nullptr},
    {"CLASSLIST", doClassList, nullptr},
    {"CLASSINFO", doClassInfo, nullptr},
    {"SCENSTATES", doScenStates, nullptr},
    {"STATSLIST", doStatsList, nullptr},
    {"USERSTATSLIST", doUserStatsList, nullptr},
    {"RESTRICTEDSTATS", doRestrictedStats, nullptr},
    {"ACTIVATESTATS", doActivateStats, nullptr},
    {"DEACTIVATESTATS", doDeactivateStats, nullptr},
    {"RISKFACTORLIST", doRiskFactors, nullptr},
    {"RFVOLLIST", doRfVolList, nullptr},
    {"ARRAYS", doRfArrays, nullptr},
    {"GROUPS", doRfGroups, nullptr},
    {"DRIVERS", doRfDrivers, nullptr},
    {"RUNSCENS", doRunScens, nullptr},
    {"DELETESCENS", doDeleteScens, nullptr},
    {"OUTVARLIST", doOutVarList, nullptr},
    {"COMPVARLIST", doCompVarList, nullptr},
    {"BENCHVARLIST", doBenchVarList, nullptr},
    {"GETINSTVARS", doGetInstVars, nullptr},
    {"SETINSTVARS", doSetInstVars, nullptr},
    {"DENSITY", doDensity, nullptr},
    {"PLVECTORS", doPLVectors, nullptr},
    {"QUERY", doQuery, nullptr},
    {"CASHFLOW", doCashflow, nullptr},
    {"PORTFILTER", doPortFilter, nullptr},
    {"GETPORTCOLS", doGetPortCols, nullptr},
    {"SETPORTCOLS", doSetPortCols, nullptr},
    {"GETPORTCOLSTR", doGetPortColStr, nullptr},
    {"SETPORTCOLSTR", doSetPortColStr, nullptr},
    {"PORTCOLINFO", doPortColInfo, nullptr},
    {"PORTCOLINFOSTR", doPortColInfoStr, nullptr},
    {"PORTQUERY", doPortQuery, nullptr},
    {"PORTQUERYSTR", doPortQueryStr, nullptr},
    {"CFBUCKETDATES", doCfBucketDates, nullptr},
    {"RFIM", doRfim, nullptr},
    {"RFHISTORY", doRfHistory, nullptr},
    {"RFHISTORYDATASET", doRfHistoryDataSet, nullptr},
    {"SENS", doSens, nullptr},
    {"CUBEINFO", doCubeInfo, nullptr},
    {"CCWHERE", doCCWhere, nullptr},
    {"CCFILTER", doCCFilter, nullptr},
    {"DEFAULTCCFILTER", doDefaultCCFilter, nullptr},
    {"GETQRYOPTIONS", doGetQryOptions, nullptr},
    {"SETQRYOPTIONS", doSetQryOptions, nullptr},
    {"ANALYSES", doAnalyses, "GETANALYSISLIST"},
    {"FILTER", doFilter, nullptr},
    {"ADDEXPR", doAddExpr, nullptr},
    {"DELEXPR", doDelExpr, nullptr},
    {"VALIDATEEXPR", doValidateExpr, nullptr},
    {"UPDATEEXPR", doUpdateExpr, nullptr},
    {"INTERVALTODATE", doIntervalToDate, nullptr},
    {"DELTAS", doDeltas, nullptr},
    {"GRIDJOBID", doGridJobId, nullptr},
    {"RFVALUES", doRfValues, nullptr},
};
// A command added to or removed from the table stops the build until this number is changed with
// it.
static_assert(sizeof kCommands / sizeof kCommands[0] == 62);

/* The command whose blank-padded name the 16 bytes are, or null. */
const GuiCommand* lookup(const char* bytes) {
    // All 16 bytes are compared, blanks included, so PORTQUERY does not match PORTQUERYSTR. QUERY
    // matches when 11 blanks follow it; lower case or a null byte as padding does not match.
    for (const GuiCommand& c : kCommands) {
        char padded[kNameBytes];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, c.name, std::strlen(c.name));
        if (std::memcmp(padded, bytes, kNameBytes) == 0) return &c;
    }
    return nullptr;
}

/* The session-end notice: -1 and the last registered error code. */
void sendEndNotice(GuiConnection* g) {
    // Each step runs only if the one before succeeded. A failure is not reported, as there is
    // nobody left on the connection to tell.
    if (twvGuiPutI32(g->gui, -1) == 0 && twvGuiPutText(g->gui, g->errorText, g->errorLength) == 0) twvGuiFlush(g->gui);
}

void forgetGui(GuiConnection* g) {
    // The pointer is cleared after the destroy, so a second call does nothing and
    // ProcessGuiRequests returns early for a connection already closed.
    if (g->gui != nullptr) g->gui->destroy(g->gui);
    g->gui = nullptr;
}

}  // namespace

void TwvProcessGuiRequests(RGRDStr* state) { ProcessGuiRequests(state, 0); }

void ProcessGuiRequests(RGRDStr* state, int32_t mode) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || g->gui == nullptr) return;
    QovitcpSocket* s = g->gui;
    // No commands are served in either case. Mode 1 alone leaves the connection open after the
    // notice, while a check value of -1 also closes it.
    if (mode == 1 || g->checkValue == -1) {
        sendEndNotice(g);
        if (g->checkValue == -1) forgetGui(g);
        return;
    }
    // The greeting is a single 0 and must be flushed before the first read, or the GUI would wait
    // for it while this side waits for a command.
    if (twvGuiPutI32(s, 0) != 0 || twvGuiFlush(s) != 0) return;
    g->state = TWV_GUI_SERVING;
    for (;;) {
        char name[kNameBytes];
        // A connection that breaks between commands is logged and ends the loop, but the grid is
        // still told below.
        if (twvGuiGet(s, name, kNameBytes) != 0) {
            xpmlog(TWV_MSG_GROUP, 406, nullptr);
            break;
        }
        const GuiCommand* cmd = lookup(name);
        // An unknown name gets no answer and no message. The next 16 bytes are then read as a
        // name, so any fields sent with the unknown command would be taken for names too.
        if (cmd == nullptr) continue;
        if (state->debugFlag != 0)
            xpmlog(TWV_MSG_GROUP, 525, "%s", cmd->noteName != nullptr ? cmd->noteName : cmd->name);
        // The note is written before the call, so the log shows which command was running if the
        // handler fails.
        int32_t rc = cmd->handler(state, s, cmd);
        /* every reply goes out whole before the next command is read; a failed flush is a failed write */
        if (rc != TWV_GUI_GRID_FAILED && twvGuiFlush(s) != 0) rc = TWV_GUI_SOCKET_FAILED;
        // Nothing more is flushed to the GUI, and the end code and the journals are skipped, since
        // the grid is not at a point where it could take the code.
        if (rc == TWV_GUI_GRID_FAILED) {
            forgetGui(g);
            return;
        }
        // A socket or memory error leaves the loop just as GOODBYE does, so the grid still
        // receives its end code.
        if (rc != 0 || cmd->handler == doGoodbye) break;
    }
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 526, nullptr);
    /* a grid that failed a query has left its loop: it takes no end code */
    if (state->taskKind != TWV_TASK_CUBEINFO && state->gridChannel != nullptr && state->endCodeSent == 0 &&
        g->gridStopped == 0) {
        const int32_t endCode = 0;
        // The flag is set only after a successful write, and it keeps the code from being sent
        // twice. The journals are read after the code has gone out, and a failure there is logged
        // without stopping the clean-up.
        if (TwvSafeGridWrite(state->gridChannel, &endCode, 4) == QOV_OK) {
            state->endCodeSent = 1;
            if (TwvReadJournalsFromGrid(state) != 0) xpmlog(TWV_MSG_GROUP, 147, nullptr);
        }
    }
    // Reached from each break of the loop, whether or not the grid took the end code.
    forgetGui(g);
}
