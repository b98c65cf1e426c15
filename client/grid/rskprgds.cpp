/*
** The progress table: rows of task, action, date-time, description, step,
** total, failure flag and importance that an outside monitor reads while a
** long grid run goes on. The front end creates the writer for the
** procedure's PROGRESS= table; every stage of a run writes its rows here.
** Each row opens and closes the table, so the table is complete on disk
** after every row.
*/
#include <cstring>

#include "client/grid/twvgridcli.h"
#include "environment/cmpdsx.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr uint32_t kRunGeneric = 0x8u;        /* run flag: generic output */
constexpr int32_t kGenericStepsMax = 500;     /* under generic output, timed rows up to this step */
constexpr int32_t kWidenEvery = 10;           /* counted rows between two widenings */
constexpr double kIntervalMax = 15;           /* seconds: rows are no longer counted from here on */
constexpr double kIntervals[] = {1, 2, 3, 6, 10, 15};

/* The eight columns, in their order. */
cmpdsx_column progress_ds_cols[RSK_PRG_COLUMNS] = {
    {"TASK_NM", RSK_PRG_NAME_BYTES, 0, CMPDSX_CHAR, "Task Name", "", 0, 0, 0},
    {"ACTION_NM", RSK_PRG_NAME_BYTES, 1, CMPDSX_CHAR, "Action Name", "", 0, 0, 0},
    {"STEP_DTTM", 8, 2, CMPDSX_NUMERIC, "Datetime of Event", "NLDATM20.", 0, 0, 0},
    {"DESCRIPTION_TXT", RSK_PRG_DESC_BYTES, 3, CMPDSX_CHAR, "Description", "", 0, 0, 0},
    {"STEP_CNT", 8, 4, CMPDSX_NUMERIC, "Current Step", "", 0, 0, 0},
    {"TOTAL_CNT", 8, 5, CMPDSX_NUMERIC, "Total Steps", "", 0, 0, 0},
    {"FAILURE_FLG", 8, 6, CMPDSX_NUMERIC, "Failure Occurred", "", 0, 0, 0},
    {"IMPORTANCE_VAL", 8, 7, CMPDSX_NUMERIC, "Importance Level", "", 0, 0, 0},
};

/* Length of a text given with a length or -1 (terminated), at most cap. */
int64_t textLength(const char* text, int64_t len, int64_t cap) {
    if (text == nullptr) return 0;
    if (len < 0) len = static_cast<int64_t>(std::strlen(text));
    return len < cap ? len : cap;
}

/* Copy at most cap bytes of a text into a blank-filled field; an absent text copies nothing. */
void putText(char* field, const char* text, int64_t len, int64_t cap) {
    const int64_t n = textLength(text, len, cap);
    if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
}

/* Bind the eight columns of an open table to the writer's row and select them. */
bool bindRow(RskPrgDs* w, cmpdsx_handle* h) {
    void* slots[RSK_PRG_COLUMNS] = {w->row.task, w->row.action, &w->row.stepDttm, w->row.description,
                                    &w->row.step, &w->row.total, &w->row.failure, &w->row.importance};
    for (int32_t i = 0; i < RSK_PRG_COLUMNS; ++i)
        if (cmpdsx_setAddr(h, i, slots[i]) != 0) return false;
    return cmpdsx_selectVariables(h, 0) == 0;
}

/* The table's two-level name: library without trailing blanks, a dot, the member. */
int32_t twoLevelName(const RskPrgDs* w, char out[64]) {
    int32_t lib = 8;
    while (lib > 0 && (w->req.librefBuf[lib - 1] == ' ' || w->req.librefBuf[lib - 1] == '\0')) --lib;
    std::memcpy(out, w->req.librefBuf, static_cast<size_t>(lib));
    out[lib] = '.';
    std::memcpy(out + lib + 1, w->req.member, static_cast<size_t>(w->req.memberLen));
    out[lib + 1 + w->req.memberLen] = '\0';
    return lib + 1 + w->req.memberLen;
}

}  // namespace

/*
** Create the writer of the progress table libref.name (libref: 8
** characters, blank-padded; nameLen -1 for a terminated name). The member
** name is kept in lower case; the table is created when it does not exist
** and opened for appending when it does. Null when anything fails.
*/
RskPrgDs* rskPrgDsInit(RGRDStr* state, const char* libref, const char* name, int32_t nameLen) {
    if (state == nullptr || state->procPool == nullptr || libref == nullptr || name == nullptr) return nullptr;
    const int64_t n = textLength(name, nameLen, 33);
    if (n < 1 || n > 32) return nullptr;
    QOVPool* pool = state->procPool;
    auto* w = static_cast<RskPrgDs*>(pool->alloc(pool, sizeof(RskPrgDs), QOV_ALLOC_ZERO));
    if (w == nullptr) return nullptr;
    w->state = state;
    cmpdsx_initRequest(&w->req);
    w->req.libref = w->req.librefBuf;
    w->req.librefLen = 8;
    std::memset(w->req.librefBuf, ' ', 8);
    for (int32_t i = 0; i < 8 && libref[i] != '\0'; ++i) w->req.librefBuf[i] = libref[i];
    for (int64_t i = 0; i < n; ++i) {
        const char c = name[i];
        w->req.member[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    w->req.memberLen = static_cast<int16_t>(n);
    w->req.columns = progress_ds_cols;
    w->req.columnCount = RSK_PRG_COLUMNS;
    w->req.noSelect = 1;
    w->req.pool = pool;
    char full[64];
    const int32_t fullLen = twoLevelName(w, full);
    cmpdsx_handle* h = nullptr;
    if (cmpdsx_exists(full, fullLen)) {
        int32_t out = 0;
        h = cmpdsx_openAppend(&w->req, &out);
    } else {
        h = cmpdsx_openOutput(&w->req);
    }
    const bool ok = h != nullptr && bindRow(w, h);
    if (h != nullptr) cmpdsx_close(h);
    if (!ok) {
        pool->free(pool, w);
        return nullptr;
    }
    return w;
}

/*
** Append one row stamped with dateTime. Without a writer nothing is done
** and 0 is returned; a table that cannot be opened or bound also gives 0
** without a row; 1 when the row itself could not be written. A message
** number other than 0 takes the host's text of 975/number as description.
*/
int32_t rskprg_write(RskPrgDs* w, double dateTime, const char* task, int32_t taskLen, const char* action,
                     int32_t actionLen, int32_t msgNumber, double step, double total, double failure,
                     double importance, const char* description, int32_t descLen) {
    if (w == nullptr) return 0;
    int32_t out = 0;
    cmpdsx_handle* h = cmpdsx_openAppend(&w->req, &out);
    if (h == nullptr) return 0;
    if (!bindRow(w, h)) {
        cmpdsx_close(h);
        return 0;
    }
    RskPrgRow& r = w->row;
    std::memset(r.task, ' ', sizeof r.task);
    std::memset(r.action, ' ', sizeof r.action);
    std::memset(r.description, ' ', sizeof r.description);
    putText(r.task, task, taskLen, RSK_PRG_NAME_BYTES);
    putText(r.action, action, actionLen, RSK_PRG_NAME_BYTES);
    if (msgNumber != 0) {
        char text[4096];
        int64_t len = 0;
        if (xpmstr(kGroup, msgNumber, text, sizeof text, &len) == QOV_OK)
            std::memcpy(r.description, text, static_cast<size_t>(len < RSK_PRG_DESC_BYTES ? len : RSK_PRG_DESC_BYTES));
    } else {
        putText(r.description, description, descLen, RSK_PRG_DESC_BYTES);
    }
    r.stepDttm = dateTime;
    r.step = step;
    r.total = total;
    r.failure = failure;
    r.importance = importance;
    const int32_t written = cmpdsx_writeRecord(h);
    cmpdsx_close(h);
    return written == 0 ? 0 : 1;
}

int32_t rskPrgDsWrite(RskPrgDs* w, const char* task, int32_t taskLen, const char* action, int32_t actionLen,
                      int32_t msgNumber, double step, double total, double failure, double importance,
                      const char* description, int32_t descLen) {
    if (w == nullptr) return 0;
    return rskprg_write(w, zdattim(), task, taskLen, action, actionLen, msgNumber, step, total, failure,
                        importance, description, descLen);
}

/*
** A row only when its interval has passed since the last one. The
** interval widens along 1, 2, 3, 6, 10 and 15 seconds after every tenth
** row written below 15 seconds. Under generic output the timer is not
** used: steps up to 500 write their row, later ones none.
*/
int32_t rskPrgDsWriteTimed(RskPrgDs* w, RskPrgTimer* timer, const char* task, const char* action,
                           int32_t msgNumber, int32_t step, int32_t total) {
    if (w == nullptr || timer == nullptr) return 0;
    timer->now = zdattim();
    if ((w->state->options.runFlags & kRunGeneric) != 0) {
        if (step > kGenericStepsMax) return 0;
        return rskprg_write(w, timer->now, task, -1, action, -1, msgNumber, step, total, 0, 1, nullptr, 0);
    }
    if (timer->now - timer->lastRow <= timer->interval) return 0;
    const int32_t rc = rskprg_write(w, timer->now, task, -1, action, -1, msgNumber, step, total, 0, 1, nullptr, 0);
    timer->lastRow = timer->now;
    if (timer->interval < kIntervalMax) {
        ++timer->rowCount;
        if (timer->rowCount % kWidenEvery == 0) {
            const size_t n = sizeof kIntervals / sizeof kIntervals[0];
            for (size_t i = 0; i + 1 < n; ++i) {
                if (timer->interval == kIntervals[i]) {
                    timer->interval = kIntervals[i + 1];
                    break;
                }
            }
        }
    }
    return rc;
}

void rskPrgDsFini(RskPrgDs* w) {
    if (w == nullptr || w->state == nullptr || w->state->procPool == nullptr) return;
    QOVPool* pool = w->state->procPool;
    std::memset(w, 0, sizeof *w);
    pool->free(pool, w);
}

/* The rows the grid client writes: task, action, message, step of total, failure flag, importance 1. */
void TwvProgressRow(RGRDStr* state, const char* task, const char* action, int32_t msgNumber, int32_t step,
                    int32_t total, int32_t failure) {
    if (state == nullptr) return;
    rskPrgDsWrite(static_cast<RskPrgDs*>(state->progressTable), task, -1, action, -1, msgNumber, step, total,
                  failure, 1, nullptr, 0);
}
