/*
** Date and datetime texts of the analytics-server export over the host's
** ISO 8601 formats E8601DA and E8601DT.
*/
#include "envdates.h"

#include "qov/sup.h"
#include "qovext.h"

namespace {

/* The format object of name in *slot, loading the service and making the object on first use. */
QovefmtIsoFormat* formatOf(ExportContext* ctx, const char32_t* name, QovefmtIsoFormat** slot) {
    if (ctx->fmtExt == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        if (h == nullptr || h->qovExtensionLoad == nullptr) return nullptr;
        ctx->fmtExt = reinterpret_cast<QovefmtExt*>(h->qovExtensionLoad(h, L"qovefmt", 7, nullptr, nullptr));
        if (ctx->fmtExt == nullptr) return nullptr;
    }
    if (*slot == nullptr) {
        const QOVLocale* locale = nullptr;
        wztxgrlh(&locale);
        *slot = ctx->fmtExt->createFormat(ctx->fmtExt, name, 7, locale, 1, 0);
    }
    return *slot;
}

/* One value through the format object f into buf (width + 1 bytes). */
QovStatus formatInto(QovefmtIsoFormat* f, const double* value, int32_t width, char* buf, int32_t* len) {
    *len = 0;
    if (f == nullptr) return ENV_S_NOFORMAT;
    char32_t out[20];
    f->value = value;
    f->width = width;
    f->second = 0;
    f->inputLength = 8;
    f->out = out;
    f->capacity = width + 1;
    f->further = 0;
    const QovStatus st = f->format(f);
    f->value = nullptr;
    f->out = nullptr;
    if (st != QOV_OK) return st;
    const int32_t n = f->produced < 0 ? 0 : (f->produced > width ? width : f->produced);
    for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<char>(out[i] & 0xFFu);
    buf[n] = '\0';
    *len = n;
    return QOV_OK;
}

}  // namespace

extern "C" {

QovStatus fmtYxuDate2Str(ExportContext* ctx, const double* value, char* buf, int32_t* len) {
    *len = 0;
    return formatInto(formatOf(ctx, U"E8601DA", &ctx->dateFmt), value, 10, buf, len);
}

QovStatus fmtDateTime2Str(ExportContext* ctx, char* buf, int32_t* len, double value) {
    *len = 0;
    return formatInto(formatOf(ctx, U"E8601DT", &ctx->datetimeFmt), &value, 19, buf, len);
}

void envDatesRelease(ExportContext* ctx) {
    if (ctx->dateFmt != nullptr) ctx->dateFmt->destroy(ctx->dateFmt);
    if (ctx->datetimeFmt != nullptr) ctx->datetimeFmt->destroy(ctx->datetimeFmt);
    ctx->dateFmt = nullptr;
    ctx->datetimeFmt = nullptr;
    if (ctx->fmtExt != nullptr) ctx->fmtExt->base.release(&ctx->fmtExt->base);
    ctx->fmtExt = nullptr;
}

}  // extern "C"
