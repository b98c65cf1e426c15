/*
** Framing of the GUI socket: whole-field moves, the short text, the
** acknowledgement, and the port rule of the web-server settings.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/grid/twvgridcli.h"
#include "twvguiconn.h"

namespace {

/* Message 265 with what moved and what was asked. */
void noteFailedMove(int64_t moved, int64_t asked) {
    xpmlog(TWV_MSG_GROUP, 265, "%lld %lld", static_cast<long long>(moved), static_cast<long long>(asked));
}

}  // namespace

// Loops because a single read may bring only part of a field. On return *count holds the bytes
// that arrived, also on failure: with 4 asked and 3 received before the socket stops, *count is 3,
// the result is nonzero and message 265 notes "3 4". status may be null, count may not.
int32_t safeRead(QovitcpSocket* s, void* buffer, int64_t* count, int32_t* status) {
    const int64_t asked = *count;
    int64_t moved = 0;
    int32_t st = 0;
    // A request for nothing succeeds before the socket is looked at, so it passes even with a null
    // socket.
    if (asked <= 0) {
        *count = 0;
        if (status != nullptr) *status = 0;
        return 0;
    }
    while (moved < asked) {
        const int64_t n = s != nullptr ? s->read(s, static_cast<char*>(buffer) + moved, asked - moved) : -1;
        if (n <= 0) {
            // A negative result from a real socket becomes QOV_S_FAILED; a read of 0 bytes and a
            // null socket both become -1.
            st = n < 0 && s != nullptr ? static_cast<int32_t>(QOV_S_FAILED) : -1;
            break;
        }
        moved += n;
    }
    *count = moved;
    if (status != nullptr) *status = st;
    if (st != 0) noteFailedMove(moved, asked);
    return st;
}

int32_t safeWrite(QovitcpSocket* s, const void* buffer, int64_t* count, int32_t* status) {
    const int64_t asked = *count;
    int32_t st = 0;
    if (asked <= 0) {
        *count = 0;
        if (status != nullptr) *status = 0;
        return 0;
    }
    /* the socket keeps the bytes or takes them all; a refusal moved none of them */
    if (s == nullptr || s->write(s, buffer, asked) != 0) st = -1;
    *count = st == 0 ? asked : 0;
    if (status != nullptr) *status = st;
    if (st != 0) noteFailedMove(0, asked);
    return st;
}

int32_t twvGuiPut(QovitcpSocket* s, const void* bytes, int64_t n) {
    int64_t c = n;
    return safeWrite(s, bytes, &c, nullptr) == 0 ? 0 : TWV_GUI_SOCKET_FAILED;
}

// Folds every read failure into TWV_GUI_SOCKET_FAILED. The buffer may then be partly filled, so
// callers use it only after a 0.
int32_t twvGuiGet(QovitcpSocket* s, void* bytes, int64_t n) {
    int64_t c = n;
    return safeRead(s, bytes, &c, nullptr) == 0 ? 0 : TWV_GUI_SOCKET_FAILED;
}

// Numbers travel as they lie in memory, with no byte swapping on this side.
int32_t twvGuiPutI16(QovitcpSocket* s, int16_t v) { return twvGuiPut(s, &v, 2); }
int32_t twvGuiPutI32(QovitcpSocket* s, int32_t v) { return twvGuiPut(s, &v, 4); }
int32_t twvGuiPutF64(QovitcpSocket* s, double v) { return twvGuiPut(s, &v, 8); }
int32_t twvGuiAck(QovitcpSocket* s) { return twvGuiPutI16(s, 0); }
int32_t twvGuiGetI16(QovitcpSocket* s, int16_t* v) { return twvGuiGet(s, v, 2); }
int32_t twvGuiGetI32(QovitcpSocket* s, int32_t* v) { return twvGuiGet(s, v, 4); }
int32_t twvGuiGetF64(QovitcpSocket* s, double* v) { return twvGuiGet(s, v, 8); }

int32_t twvGuiPutText(QovitcpSocket* s, const char* text, int32_t n) {
    if (n < 0) n = 0;
    // The prefix is a signed 16-bit length, so a text of 40000 bytes is cut to 32767 and prefix
    // and bytes still agree.
    if (n > INT16_MAX) n = INT16_MAX;
    if (twvGuiPutI16(s, static_cast<int16_t>(n)) != 0) return TWV_GUI_SOCKET_FAILED;
    return n > 0 ? twvGuiPut(s, text, n) : 0;
}

// Takes all n bytes off the socket but stores just the first cap, leaving the stream at the next
// field. With n = 600 and cap = 300 the pieces are 256, 256 and 88 bytes, of which 256, 44 and 0
// are stored. A null keep discards everything; no terminator is added.
int32_t twvGuiGetKeep(QovitcpSocket* s, char* keep, int64_t cap, int64_t n) {
    char piece[256];
    int64_t done = 0;
    while (done < n) {
        const int64_t want =
            n - done < static_cast<int64_t>(sizeof piece) ? n - done : static_cast<int64_t>(sizeof piece);
        if (twvGuiGet(s, piece, want) != 0) return TWV_GUI_SOCKET_FAILED;
        if (keep != nullptr && done < cap) {
            const int64_t k = cap - done < want ? cap - done : want;
            std::memcpy(keep + done, piece, static_cast<size_t>(k));
        }
        done += want;
    }
    return 0;
}

int32_t twvGuiFlush(QovitcpSocket* s) {
    // Without a socket there is nothing to flush, which counts as success, whereas putting bytes
    // to a null socket fails.
    if (s == nullptr) return 0;
    if (s->flush(s) != 0) {
        noteFailedMove(0, 0);
        return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

// Reads decimal digits until an X switches to base 16: "0x1F90" runs through 0, 1, 31, 505 to
// 8080. Parsing stops at the first character that is neither letter nor digit, so "8080/a" gives
// 8080. Null or empty text, or a letter beyond F other than X, gives 0.
uint16_t twvGuiParsePort(const QOVChar* text, int64_t len) {
    auto up = [](QOVChar c) { return c >= 'a' && c <= 'z' ? static_cast<QOVChar>(c - 32) : c; };
    auto alnum = [](QOVChar c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    if (text == nullptr || len <= 0 || !alnum(up(text[0]))) return 0;
    uint32_t value = 0, base = 10;
    for (int64_t i = 0; i < len && alnum(up(text[i])); ++i) {
        const QOVChar c = up(text[i]);
        if (c >= '0' && c <= '9') {
            value = value * base + static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value = value * base + static_cast<uint32_t>(c - 'A' + 10);
        } else if (c == 'X') {
            base = 16;
        } else {
            return 0;
        }
        // At most 0xFFFFFF times 16 plus 15 fits 32 bits in the next round, and the dropped high
        // bits never reach the low 16.
        value &= 0xFFFFFFu; /* a long text cannot overflow; the port is the low 16 bits */
    }
    return static_cast<uint16_t>(value);
}

// A missing channel and a failed write give the same code, distinct from the socket's, so callers
// can tell which peer was lost.
int32_t twvGuiGridPut(RGRDStr* state, const void* bytes, int64_t n) {
    return state->gridChannel != nullptr && TwvSafeGridWrite(state->gridChannel, bytes, n) == QOV_OK
               ? 0
               : TWV_GUI_GRID_FAILED;
}

int32_t twvGuiGridPutI32(RGRDStr* state, int32_t v) { return twvGuiGridPut(state, &v, 4); }

int32_t twvGuiGridGetI32(RGRDStr* state, int32_t* v) {
    return state->gridChannel != nullptr && TwvSafeGridRead(state->gridChannel, v, 4, intmap) == QOV_OK
               ? 0
               : TWV_GUI_GRID_FAILED;
}
