/*
** The status word the General answers a group of blocks with, and the job
** information exchange that follows the options block of every grid run
** (job identifier, time limit, message count). Called by the send
** sequences and the run driver's CLEAN sequence.
*/
#include <cstdint>

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kJobIdNoBuffer = 1405;   /* failure point: the job-identifier buffer counts as not had */

/* One int32 with the integer map into *v; false when the read failed. */
bool readInt(RGRDStr* state, int32_t* v) {
    QovGridChannel* ch = state->gridChannel;
    return ch != nullptr && ch->read(ch, v, 4, intmap) == QOV_OK;
}

/* A refusal: the journals the General sends after it; note is printed when they do not come. */
int32_t refused(RGRDStr* state, int32_t note) {
    if (TwvReadJournalsFromGrid(state) != 0) xpmlog(kGroup, note, nullptr);
    return 1;
}

/* One answer of the exchange: status 8806 and an int32 into *value; false after a refusal. */
bool answer(RGRDStr* state, int32_t note, int32_t* value) {
    int32_t st = 0;
    if (!readInt(state, &st) || st != TWV_WORD_OK) {
        refused(state, note);
        return false;
    }
    if (!readInt(state, value)) {
        refused(state, note);
        return false;
    }
    return true;
}

}  // namespace

int32_t TwvReadGridStatus(RGRDStr* state) {
    int32_t st = 0;
    return readInt(state, &st) ? st : 0;
}

/*
** The job identifier's length n comes first; for n > 0 the client answers
** 8806 and reads the n characters, or 8807 when it cannot hold them. The
** length is sized in 64 bits, and a negative one is answered 8807 as well,
** so no count of the General can make a wrong-sized buffer.
*/
int32_t TwvJobInfoExchange(RGRDStr* state) {
    if (!ActuallyUsingGrid(state)) return 0;
    QovGridChannel* ch = state->gridChannel;
    const bool generic = (state->options.runFlags & OSTREL_RUN_GENERIC) != 0;
    int32_t n = 0;
    if (!answer(state, 959, &n)) return 1;
    if (n != 0) {
        char* id = nullptr;
        if (n > 0 && state->forcedCodePath != kJobIdNoBuffer && state->procPool != nullptr) {
            const uint64_t bytes = static_cast<uint64_t>(static_cast<int64_t>(n)) + 1;
            id = static_cast<char*>(state->procPool->alloc(state->procPool, bytes, QOV_ALLOC_ZERO));
        }
        const int32_t word = id != nullptr ? TWV_WORD_OK : TWV_WORD_FAILED;
        ch->write(ch, &word, 4);
        if (id == nullptr) {
            xpmlog(kGroup, 2105, "%d", n);
            return refused(state, 959);
        }
        if (ch->read(ch, id, n, state->gridClient.charMap) != QOV_OK) return refused(state, 959);
        state->runInfo.gridJobId = id;
    }
    int32_t limit = 0;
    if (!answer(state, 643, &limit)) return 1;
    state->runInfo.maxRunTime = limit;
    if (!generic) xpmlog(kGroup, 2180, "%d", limit);
    int32_t count = 0;
    if (!answer(state, 5035, &count)) return 1;
    /* the third answer's meaning is not settled with the grid: it is noted only */
    if (!generic && count > 0) xpmlog(kGroup, 5036, "%d", count);
    return 0;
}
