/*
** A grid extension of the tests' own. Its General and Captains run one
** fixed exchange over the grid table (handshake words from the client,
** broadcast, point-to-point both ways, reduce and all-reduce with max and
** sum, all-gather, the Captains' communicator, barrier, a vote, client
** reads with type maps) and the General writes a transcript to the client
** whose lines do not depend on the number of Captains. A give-up word from
** the client makes Captain 0 (1) or the General (2) abort mid-exchange, or
** Captain 0's process die of SIGKILL mid-exchange (3) or once the General
** has seen the client's end, after every step (4), or stop (SIGSTOP) for
** good mid-exchange (5; all three under mpiexec only); with 6 the General
** waits for a word the client never sends before it answers.
*/
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qov/grid.h"

namespace {

QOVHandle* gHandle = nullptr;                  /* bound by qovextver / qovextent */
GridFunctionSlots* gridstuff = nullptr;        /* bound by gridsetup */

const uint32_t kIntMap[] = {qovgMapWord(QOVG_KIND_INT, 0, 0), 0};
const uint32_t kWcharMap[] = {qovgMapWord(QOVG_KIND_WCHAR, 0, 0), 0};
/* int32, double, 8 characters: 24 bytes with natural alignment */
const uint32_t kRecordMap[] = {qovgMapWord(QOVG_KIND_BEGIN, 0, 0), qovgMapWord(QOVG_KIND_INT32, 0, 1),
                               qovgMapWord(QOVG_KIND_DOUBLE, 0, 1),
                               qovgMapWord(QOVG_KIND_CHAR, QOVG_FLAG_CHARS, 8),
                               qovgMapWord(QOVG_KIND_END, 0, 0), 0};

/* Words the client sends first, and the answers. */
constexpr int32_t kHello = 8811;
constexpr int32_t kVersion = 724;
constexpr int32_t kOk = 8806;
constexpr int32_t kFailed = 8807;
constexpr int32_t kMismatch = 8812;
constexpr int32_t kCaptainGivesUp = 1;
constexpr int32_t kGeneralGivesUp = 2;
constexpr int32_t kCaptainKilled = 3;
constexpr int32_t kCaptainKilledAtEnd = 4;
constexpr int32_t kCaptainStopped = 5;
constexpr int32_t kGeneralWaitsForClient = 6;
constexpr int32_t kEndTag = 1;   /* the General's word to Captain 0 that the client has ended */

QovStatus getVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

QovStatus destroyRec(ExtensionRec* rec) {
    delete rec;
    return QOV_OK;
}

const char* verdict(bool ok) { return ok ? "ok" : "failed"; }

/* The steps every node joins after the broadcast; fails counts what did not match. */
void commonSteps(GridFunctionSlots* t, int32_t rank, int32_t captains, int32_t* fails,
                 std::vector<std::string>* lines) {
    const int32_t g = captains;   /* the General's rank */
    const QovGridHandle world = t->commWorld;
    /* reduce: max of rank+1, and sum in place at the root */
    int32_t mine = rank + 1, mx = 0, sum = rank + 1;
    t->reduce(&mine, &mx, 1, t->typeInt32, t->opMax, g, world);
    t->reduce(rank == g ? t->inPlace : &sum, &sum, 1, t->typeInt32, t->opSum, g, world);
    if (rank == g) {
        lines->push_back(std::string("reduce max: ") + verdict(mx == captains + 1));
        lines->push_back(std::string("reduce sum: ") + verdict(sum == (captains + 1) * (captains + 2) / 2));
        *fails += (mx != captains + 1) + (sum != (captains + 1) * (captains + 2) / 2);
    }
    /* all-reduce of doubles */
    double dv = rank * 1.5, dmax = -1, dsum = -1;
    t->allreduce(&dv, &dmax, 1, t->typeDouble, t->opMax, world);
    t->allreduce(&dv, &dsum, 1, t->typeDouble, t->opSum, world);
    const bool maxOk = dmax == captains * 1.5;
    const bool sumOk = dsum == 1.5 * captains * (captains + 1) / 2;
    *fails += !maxOk + !sumOk;
    if (rank == g) {
        lines->push_back(std::string("allreduce max: ") + verdict(maxOk));
        lines->push_back(std::string("allreduce sum: ") + verdict(sumOk));
    }
    /* all-gather of rank * 7 */
    std::vector<int32_t> all(static_cast<size_t>(captains + 1), -1);
    const int32_t seven = rank * 7;
    t->allgather(&seven, 1, t->typeInt32, all.data(), 1, t->typeInt32, world);
    bool gatherOk = true;
    for (int32_t r = 0; r <= captains; ++r) gatherOk = gatherOk && all[static_cast<size_t>(r)] == 7 * r;
    *fails += !gatherOk;
    if (rank == g) lines->push_back(std::string("allgather: ") + verdict(gatherOk));
    /* the Captains' communicator: all nodes without the General */
    QovGridHandle group = 0, workers = 0, wc = 0;
    t->commGroup(world, &group);
    t->groupExcl(group, 1, &g, &workers);
    t->commCreate(world, workers, &wc);
    bool commOk;
    if (rank == g) {
        commOk = wc == QOVG_COMM_NULL;
    } else {
        int32_t wr = -1, one = 1, count = 0, word = rank == 0 ? 77 : 0;
        t->commRank(wc, &wr);
        t->allreduce(&one, &count, 1, t->typeInt32, t->opSum, wc);
        t->bcast(&word, 1, t->typeInt32, 0, wc);
        commOk = wc != QOVG_COMM_NULL && wr == rank && count == captains && word == 77;
    }
    *fails += !commOk;
    if (rank == g) lines->push_back(std::string("captains' communicator at the General: ") + verdict(commOk));
    t->barrier(world);
    if (rank == g) lines->push_back("barrier: passed");
    /* vote: every node's failures, summed */
    int32_t vote = *fails, total = -1;
    t->allreduce(&vote, &total, 1, t->typeInt32, t->opSum, world);
    if (rank == g) lines->push_back("vote: " + std::to_string(total));
    *fails = total;
}

}  // namespace

extern "C" QOV_EXPORT QovStatus qovextent(QOVHandle* h) {
    gHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor) {
    *major = 7;
    *minor = 1;
    gHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT ExtensionRec* qovtestgrid(QOVHandle*, QOVJournal*, void*) {
    ExtensionRec* rec = new (std::nothrow) ExtensionRec{};
    if (rec == nullptr) return nullptr;
    rec->GetReqVersion = getVersion;
    rec->GetVersion = getVersion;
    rec->destroy = destroyRec;
    return rec;
}

extern "C" QOV_EXPORT void** gridsetup(void* table) {
    gridstuff = static_cast<GridFunctionSlots*>(table);
    return reinterpret_cast<void**>(&gridstuff);
}

/* The General: 0 when the whole exchange matched, 1 otherwise. */
extern "C" QOV_EXPORT int32_t gridinit(void* hostArg, int32_t captains) {
    GridFunctionSlots* t = gridstuff;
    QovGridChannel* ch = static_cast<QovGridChannel*>(hostArg);
    if (t == nullptr || ch == nullptr) return 1;
    const int32_t c = captains > 0 ? captains : t->generalRank;
    const QovGridHandle world = t->commWorld;
    std::vector<std::string> lines;
    int32_t fails = 0;

    int32_t w[3] = {0, 0, 0};
    for (int32_t& x : w)
        if (t->clientRead(ch, &x, 4, kIntMap, t) != QOV_OK) return 1;
    if (w[2] == kGeneralWaitsForClient) {
        int32_t more = 0;
        if (t->clientRead(ch, &more, 4, kIntMap, t) != QOV_OK) t->abort(world, -1);
    }
    const int32_t answer = w[0] != kHello ? kFailed : w[1] != kVersion ? kMismatch : kOk;
    t->clientWrite(ch, &answer, 4);
    if (answer == kMismatch) t->clientWrite(ch, &kVersion, 4);
    lines.push_back("handshake " + std::to_string(w[0]) + " " + std::to_string(w[1]));
    t->bcast(w, 3, t->typeInt32, c, world);
    lines.push_back("broadcast " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " +
                    std::to_string(w[2]));
    if (w[2] == kGeneralGivesUp) t->abort(world, -1);

    bool upOk = true;
    for (int32_t i = 0; i < c; ++i) {
        int32_t v = -1;
        QovGridRecvStatus rs{};
        t->recv(&v, 1, t->typeInt32, i, 0, world, &rs);
        upOk = upOk && v == i * 10 + 3 && rs.source == i;
    }
    lines.push_back(std::string("point-to-point up: ") + verdict(upOk));
    bool downOk = true;
    for (int32_t i = 0; i < c; ++i) {
        const double d = i + 0.25;
        double back = 0;
        t->send(&d, 1, t->typeDouble, i, 0, world);
        t->recv(&back, 1, t->typeDouble, i, 0, world, nullptr);
        downOk = downOk && back == 2 * d;
    }
    lines.push_back(std::string("point-to-point down and back: ") + verdict(downOk));
    fails += !upOk + !downOk;
    commonSteps(t, c, c, &fails, &lines);

    /* client reads with type maps */
    uint8_t rec[24] = {};
    int32_t n = 0;
    if (t->clientRead(ch, rec, sizeof rec, kRecordMap, t) != QOV_OK) return 1;
    int32_t i32 = 0;
    double dbl = 0;
    memcpy(&i32, rec, 4);
    memcpy(&dbl, rec + 8, 8);
    char dtext[32];
    snprintf(dtext, sizeof dtext, "%g", dbl);
    lines.push_back("record " + std::to_string(i32) + " " + dtext + " " +
                    std::string(reinterpret_cast<const char*>(rec + 16), 8));
    if (t->clientRead(ch, &n, 4, kIntMap, t) != QOV_OK || n < 0 || n > 64) return 1;
    QOVChar text[64];
    if (n > 0 && t->clientRead(ch, text, n * static_cast<int64_t>(sizeof(QOVChar)), kWcharMap, t) != QOV_OK)
        return 1;
    std::string narrow;
    for (int32_t k = 0; k < n; ++k) narrow += text[k] < 0x80 ? static_cast<char>(text[k]) : '?';
    lines.push_back("text " + narrow);
    char host[256] = {};
    lines.push_back(std::string("host name: ") +
                    (t->hostName(host, sizeof host) == QOV_OK && host[0] != 0 ? "present" : "missing"));
    lines.push_back(std::string("clock: ") + verdict(t->clockMs() > 0));
    QovGridDataRep client{}, node{};
    t->dataReps(ch, &client, &node);
    lines.push_back(std::string("character classes: ") +
                    (client.charClass == node.charClass ? "same" : "differ"));

    for (const std::string& l : lines) {
        const int32_t len = static_cast<int32_t>(l.size());
        t->clientWrite(ch, &len, 4);
        t->clientWrite2(ch, l.data(), len);
    }
    const int32_t zero = 0;
    const int32_t final = fails == 0 ? kOk : kFailed;
    t->clientWrite(ch, &zero, 4);
    t->clientWrite(ch, &final, 4);
    int32_t end = -1;
    if (t->clientRead(ch, &end, 4, kIntMap, t) != QOV_OK || end != 0) return 1;
    if (w[2] == kCaptainKilledAtEnd) t->send(&end, 1, t->typeInt32, 0, kEndTag, world);
    return fails == 0 && answer == kOk ? 0 : 1;
}

/* A Captain: the mirror of the General's steps. */
extern "C" QOV_EXPORT int32_t gridmain(void*, int32_t rank) {
    GridFunctionSlots* t = gridstuff;
    if (t == nullptr) return 1;
    const int32_t c = t->generalRank;
    const QovGridHandle world = t->commWorld;
    int32_t fails = 0;
    int32_t w[3] = {0, 0, 0};
    t->bcast(w, 3, t->typeInt32, c, world);
    if (w[2] == kCaptainGivesUp && rank == 0) t->abort(world, -1);
    if (w[2] == kCaptainKilled && rank == 0) raise(SIGKILL);
    if (w[2] == kCaptainStopped && rank == 0) raise(SIGSTOP);
    const int32_t v = rank * 10 + 3;
    t->send(&v, 1, t->typeInt32, c, 0, world);
    double d = 0;
    t->recv(&d, 1, t->typeDouble, c, 0, world, nullptr);
    const double back = 2 * d;
    t->send(&back, 1, t->typeDouble, c, 0, world);
    fails += d != rank + 0.25;
    std::vector<std::string> none;
    commonSteps(t, rank, c, &fails, &none);
    if (w[2] == kCaptainKilledAtEnd && rank == 0) {
        int32_t end = -1;
        t->recv(&end, 1, t->typeInt32, c, kEndTag, world, nullptr);
        raise(SIGKILL);
    }
    return fails == 0 ? 0 : 1;
}
