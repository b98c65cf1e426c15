/*
** The client's side of the test grid extension's fixed exchange, for the
** tests of every back end: it writes the handshake words and the records
** the General reads, and collects the General's transcript lines. The
** expected transcript is testgrid/exchange.txt.
*/
#pragma once

#include <cstring>
#include <string>

#include "qov/grid.h"

namespace qovgt {

inline constexpr int32_t kGiveUpNone = 0;
inline constexpr int32_t kGiveUpCaptain = 1;
inline constexpr int32_t kGiveUpGeneral = 2;
inline constexpr int32_t kCaptainKilled = 3;   /* Captain 0's process dies of SIGKILL (under mpiexec only) */
inline constexpr int32_t kCaptainKilledAtEnd = 4;   /* the same once the General saw the client's end */
inline constexpr int32_t kCaptainStopped = 5; /* Captain 0's process stops (SIGSTOP) mid-exchange (mpiexec only) */
inline constexpr int32_t kGeneralWaitsForClient = 6; /* the General waits for a word the client never sends */

/*
** Run the exchange over ch; the transcript gets one line per answer.
** Returns the first failing channel status, or 0.
*/
inline QovStatus runExchangeClient(QovGridChannel* ch, int32_t giveUp, std::string* transcript) {
    static const uint32_t intmap[] = {qovgMapWord(QOVG_KIND_INT, 0, 0), 0};
    const int32_t words[3] = {8811, 724, giveUp};
    QovStatus st = QOV_OK;
    for (const int32_t& w : words)
        if ((st = ch->write(ch, &w, 4)) != QOV_OK) return st;
    int32_t answer = 0;
    if ((st = ch->read(ch, &answer, 4, intmap)) != QOV_OK) return st;
    *transcript += "answer " + std::to_string(answer) + "\n";
    uint8_t rec[24] = {};
    const int32_t i32 = 42;
    const double dbl = 2.5;
    memcpy(rec, &i32, 4);
    memcpy(rec + 8, &dbl, 8);
    memcpy(rec + 16, "TAVREL  ", 8);
    if ((st = ch->write(ch, rec, sizeof rec)) != QOV_OK) return st;
    const QOVChar text[] = L"grid!";
    const int32_t n = 5;
    if ((st = ch->write(ch, &n, 4)) != QOV_OK) return st;
    if ((st = ch->write(ch, text, n * static_cast<int64_t>(sizeof(QOVChar)))) != QOV_OK) return st;
    for (;;) {
        int32_t len = 0;
        if ((st = ch->read(ch, &len, 4, intmap)) != QOV_OK) return st;
        if (len <= 0) break;
        if (len > 4096) return QOVG_S_MISMATCH;
        std::string line(static_cast<size_t>(len), '\0');
        if ((st = ch->read(ch, line.data(), len, nullptr)) != QOV_OK) return st;
        *transcript += line + "\n";
    }
    int32_t final = 0;
    if ((st = ch->read(ch, &final, 4, intmap)) != QOV_OK) return st;
    *transcript += "final " + std::to_string(final) + "\n";
    const int32_t endOfSession = 0;
    return ch->write(ch, &endOfSession, 4);
}

}  // namespace qovgt
