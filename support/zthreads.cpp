/*
** Thread-count options (zquerythreads, zperform), the test switches
** (ztestthread), the n-th name of a parsed name list (zgetnmr) and the
** split of a format specification into a column descriptor (zputfmt).
** Called by the client procedure.
*/
#include "zthreads.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "qovext.h"

namespace {

/* The kernel setting "host.cpucount"; 1 when absent, unreadable or 0. */
int32_t hostCpuCount() {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return 1;
    static const QOVChar kName[] = L"host.cpucount";
    const int64_t n = static_cast<int64_t>(sizeof kName / sizeof kName[0]) - 1;
    int32_t i32 = 0;
    int64_t size = sizeof i32;
    if (h->qovNameValueGet(h, kName, n, QOV_NV_INT32, &i32, &size) == QOV_OK) return i32 > 0 ? i32 : 1;
    int64_t i64 = 0;
    size = sizeof i64;
    if (h->qovNameValueGet(h, kName, n, QOV_NV_INT64, &i64, &size) == QOV_OK)
        return i64 > 0 ? (i64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(i64)) : 1;
    double d = 0;
    size = sizeof d;
    if (h->qovNameValueGet(h, kName, n, QOV_NV_DOUBLE, &d, &size) == QOV_OK && d >= 1 && d <= INT32_MAX)
        return static_cast<int32_t>(d);
    return 1;
}

int32_t toCount(double v) {
    if (!(v == v)) return 0;                      /* a missing value */
    if (v >= INT32_MAX) return INT32_MAX;
    if (v <= INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

/* A macro variable as a switch: -1 absent or missing, 1 not 0, 0 zero. */
int32_t switchOf(const char* name, int64_t len) {
    double v = 0;
    if (xjsymgn(nullptr, name, len, &v, 0x4c, 0) != 0) return -1;
    if (std::isnan(v)) return -1;
    return v != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t zquerythreads(uint8_t* on, int32_t* count) {
    double v = 0;
    if (xyrngef(0, "THREADS", 7, &v) != 0) {
        xebug("problem with global threads option");
        xexit(QOVS_RC_IO, 0);
    }
    if (on != nullptr) *on = v != 0 ? 1 : 0;
    if (xyrngef(0, "CPUCOUNT", 8, &v) != 0) {
        xebug("problem with global cpucount option");
        xexit(QOVS_RC_IO, 0);
    }
    int32_t n = toCount(v);
    if (count != nullptr) *count = n;
    return n;
}

void zperform(const ZStmtOption* options, ZThreading* rec) {
    if (rec == nullptr) return;
    std::memset(rec, 0, sizeof *rec);
    int32_t found = 0;
    for (const ZStmtOption* o = options; o != nullptr; o = o->next) {
        if (std::memcmp(o->name, "PERFORM", 7) != 0) continue;
        rec->perform = o;
        ++found;
    }
    if (found > 1) xpmlog(ZPERF_MSG_SET, ZPERF_MSG_TWICE, nullptr);
    rec->hostCpuCount = hostCpuCount();
    zquerythreads(&rec->threadsOn, &rec->threads);

    const ZStmtOption* p = rec->perform;
    if (p == nullptr) return;
    const uint8_t f1 = p->flags1, f2 = p->flags2;
    if (f1 & ZPERF_F1_ON) rec->threadsOn = 1;
    if (f1 & ZPERF_F1_OFF) rec->threadsOn = 0;
    rec->flag1 = (f1 & ZPERF_F1_FLAG1) ? 1 : 0;
    rec->flag2 = (f2 & ZPERF_F2_FLAG2) ? 1 : 0;
    rec->flag3 = (f1 & ZPERF_F1_NOTFLAG3) ? 0 : rec->flag1;
    rec->flag4 = (f2 & ZPERF_F2_FLAG4) ? 1 : 0;
    rec->flag5 = (f2 & ZPERF_F2_FLAG5) ? 1 : 0;
    if (f1 & ZPERF_F1_ONE) rec->threads = 1;
    else if (f1 & ZPERF_F1_MANY) rec->threads = 1024;
    else if (f1 & ZPERF_F1_CPUCOUNT) rec->threads = rec->hostCpuCount;
    else if (p->value != nullptr && p->value->count != 0) rec->threads = toCount(p->value->value);
}

int32_t ztestthread(const char* name, int32_t len) {
    int32_t r = switchOf("_testthread", 11);
    if (name == nullptr || len <= 0) return r;
    /* Macro variable names are at most 32 characters: a longer one cannot exist. */
    if (len > 32 - 11) return r;
    char* full = static_cast<char*>(xmtaloc(64, 0));
    if (full == nullptr) return r;
    int n = std::snprintf(full, 64, "_testthread%.*s", len, name);
    int32_t named = n > 0 ? switchOf(full, n) : -1;
    xmtafre(full);
    if (named >= 0 && named >= r) r = named;
    return r;
}

int32_t zgetnmr(const QovpNameBlock* list, int64_t index, const char** name, int32_t* len) {
    if (index < 0) return 1;
    int64_t first = 0;
    const QovpNameBlock* b = list;
    while (b != nullptr && index > b->lastIndex) {
        first = b->lastIndex + 1;
        b = b->next;
    }
    if (b == nullptr || index < first) return 1;
    const int64_t used = b->used < 0 ? 0 : (b->used > static_cast<int64_t>(sizeof b->names)
                                                 ? static_cast<int64_t>(sizeof b->names) : b->used);
    int64_t at = 0;
    for (int64_t i = first; i < index; ++i) {
        if (at >= used) return 1;
        at += 1 + b->names[at];
    }
    if (at >= used || at + 1 + b->names[at] > used) return 1;   /* never read past the block's names */
    if (name != nullptr) *name = reinterpret_cast<const char*>(&b->names[at + 1]);
    if (len != nullptr) *len = b->names[at];
    return 0;
}

int32_t zputfmt(XoVarDesc* desc, const char* fmt) {
    if (desc == nullptr || fmt == nullptr) return 1;
    char* buf = static_cast<char*>(xmtaloc(257, 0));
    if (buf == nullptr) return 1;
    std::memset(buf, ' ', 256);
    buf[256] = 0;
    int32_t width = -1;
    int32_t decimals = -1;
    if (zspltfm(fmt, -1, buf, 256, &width, &decimals) != 0) {
        xmtafre(buf);
        return 1;
    }
    int32_t last = 256;
    while (last > 1 && buf[last - 1] == ' ') --last;
    desc->format = buf;
    desc->formatLen = last;
    desc->formatWidth = width < 0 ? 0 : width;
    desc->formatDecimals = decimals < 0 ? 0 : decimals;
    return 0;
}

}  // extern "C"
