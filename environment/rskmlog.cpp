/*
** Environment messages: read a host message by table and number, format it
** with the caller's arguments and write it to the log, the print output,
** the current output, the current line, a buffer or an error record.
** Callers: every module of the environment store.
*/
#include "rskmlog.h"

#include <cstdarg>
#include <cstring>

#include "qov/sup.h"

namespace {

/* Selects a route for a scope and restores the one before on every path. */
struct RouteGuard {
    bool changed;                /* a route was selected */
    explicit RouteGuard(int32_t which) : changed(which != 0) {
        if (changed) xpselec(nullptr, which);
    }
    ~RouteGuard() {
        if (changed) xpselec(nullptr, 0);
    }
    RouteGuard(const RouteGuard&) = delete;
    RouteGuard& operator=(const RouteGuard&) = delete;
};

/* Write message (table, number) with ap on route which (0: the current one). */
void writeMessage(int32_t which, const RskMsgContext* ctx, int32_t table, int32_t number, va_list ap) {
    RouteGuard route(which);
    const char* text = nullptr;
    int64_t len = 0;
    if (wkread(rskmTable(ctx, table), number, &text, &len) != 0 || text == nullptr) return;
    xpslfv(text, ap);
    xpoflsh();
}

}  // namespace

extern "C" {

int32_t rskmTable(const RskMsgContext* ctx, int32_t table) {
    if (ctx == nullptr || table != 874) return table;
    switch (ctx->kind) {
        case 21: return 875;
        case 41: return 876;
        case 61: return 877;
        case 81: return 878;
        default: return 874;
    }
}

void rskmlog(const RskMsgContext* ctx, int32_t table, int32_t number, ...) {
    va_list ap;
    va_start(ap, number);
    writeMessage(-1, ctx, table, number, ap);
    va_end(ap);
}

void rskmprn(const RskMsgContext* ctx, int32_t table, int32_t number, ...) {
    va_list ap;
    va_start(ap, number);
    writeMessage(-2, ctx, table, number, ap);
    va_end(ap);
}

void rskmout(const RskMsgContext* ctx, int32_t table, int32_t number, ...) {
    va_list ap;
    va_start(ap, number);
    writeMessage(0, ctx, table, number, ap);
    va_end(ap);
}

/* Format into the current output line, pad it with blanks, do not write it. */
void rskm(const RskMsgContext* ctx, int32_t table, int32_t number, ...) {
    const char* text = nullptr;
    int64_t len = 0;
    if (wkread(rskmTable(ctx, table), number, &text, &len) != 0 || text == nullptr) return;
    va_list ap;
    va_start(ap, number);
    xpslfv(text, ap);
    va_end(ap);
    xpslfill();
}

int32_t rskmstr(const RskMsgContext* ctx, char* buf, int32_t size, int32_t table, int32_t number, ...) {
    va_list ap;
    va_start(ap, number);
    int64_t len = 0;
    int32_t rc = static_cast<int32_t>(xpmpstr(buf, size, &len, rskmTable(ctx, table), number, ap));
    va_end(ap);
    return rc;
}

int32_t rskkread(const RskMsgContext* ctx, int32_t table, int32_t number, const char** text, int64_t* len) {
    return static_cast<int32_t>(wkread(rskmTable(ctx, table), number, text, len));
}

/* As rskmlog; the formatted message also goes into info's buffer (cut to its capacity). */
void rskmlog_errinfo(RskErrInfo* info, const RskMsgContext* ctx, int32_t table, int32_t number, ...) {
    const char* text = nullptr;
    int64_t len = 0;
    if (info != nullptr && wkread(rskmTable(ctx, table), number, &text, &len) == 0 && text != nullptr) {
        static thread_local char work[QOVS_LINE_BUFFER];
        va_list ap;
        va_start(ap, number);
        int64_t n = 0;
        xpslstv(work, &n, text, ap);
        va_end(ap);
        info->length = n;
        int64_t copy = n < info->capacity ? n : info->capacity;
        if (info->text != nullptr && copy > 0) std::memcpy(info->text, work, static_cast<size_t>(copy));
    }
    va_list ap;
    va_start(ap, number);
    writeMessage(-1, ctx, table, number, ap);
    va_end(ap);
}

}  // extern "C"
