/*
** Format binding of compiled programs: cmpfmt binds a specification
** through the host session's format catalogue (xfrname) to width, decimals
** and the catalogue value; zldifmt gives an informat's stored length; the
** thread-safe entries bind and print through the host's format service
** (qovefmt) with a locale of the caller's format context.
** Callers: the compiled-model store and its symbol entries; compiled programs.
*/
#include "cmpfmt.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "qov/ext/qovefmt.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "qovext.h"

namespace {

// Turns format texts such as COMMA12.2 into widths, decimals and either a catalogue value or a
// format object, and runs such objects on values. cmpfmt and zldifmt keep no state: both cut the
// text with split and look the name up with xfrname. The other entries use the caller's context:
// cmpfmt_qovinit fills in locale, extension, service and BEST, in that order; qovcmpfmt and
// cmpfmt_loadTheFormat then get format objects from the service, cmpfmt_FormatThreadSafe runs one,
// and cmpfmt_qovfree undoes the set-up.
constexpr int32_t kGroup = 166;
constexpr int32_t kNameCap = 32;

/* Split spec into its name (length without trailing blanks), width and decimals (-1: absent). */
QovStatus split(const char* spec, char* name, int32_t* nameLen, int32_t* width, int32_t* decimals) {
    *width = -1;
    *decimals = -1;
    QovStatus st = zspltfm(spec, static_cast<int64_t>(strlen(spec)), name, kNameCap, width, decimals);
    if (st != QOV_OK) return st;
    // The scan starts at the end of the whole buffer, so blanks and NULs both count as padding. A
    // name of padding alone gives length 0, which both callers turn into XO_S_NOFORMAT.
    int32_t n = kNameCap;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    *nameLen = n;
    return QOV_OK;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

extern "C" {

QovStatus cmpfmt(void* ignored, int32_t code, cmpfmt_binding* b, const char* spec, int32_t report) {
    (void)ignored;
    if (b == nullptr) return QOV_S_BADARG;
    if (spec == nullptr) {
        b->spec = nullptr;
        b->value = 0;
        b->width = 0;
        b->noFormat = 1;
        return QOV_OK;
    }
    // The pointer is stored, not a copy, so the text must live as long as the binding's spec is
    // read.
    b->spec = spec;
    b->noFormat = 0;
    char name[kNameCap];
    int32_t nameLen = 0, width = -1, decimals = -1;
    QovStatus st = split(spec, name, &nameLen, &width, &decimals);
    if (st == QOV_OK && nameLen == 0) st = static_cast<QovStatus>(XO_S_NOFORMAT);
    XoFormatInfo f{};
    // Here every code but 102 means an informat, while qovcmpfmt takes every code but 105 as a
    // display format.
    if (st == QOV_OK) st = static_cast<QovStatus>(xfrname(name, nameLen, code == CMPFMT_FORMAT ? 'F' : 'I', &f));
    if (st != QOV_OK) {
        if (report != 0) xpmlog(kGroup, 70, "%.*s %d", nameLen, name, report);
        b->value = 0;
        b->width = static_cast<int16_t>(width > 0 ? width : 0);
        return st;
    }
    // Width 0 is not refused but clamped below. A refusal leaves value, width and decimals of the
    // binding unwritten: BEST40. with a maximum of 32 logs 32 as the nearest width and returns 1.
    if (report != 0 && width > 0 && (width < f.minWidth || width > f.maxWidth)) {
        xpmlog(kGroup, 242, "%.*s %d %d", nameLen, name, report, clamp(width, f.minWidth, f.maxWidth));
        return 1;
    }
    // The name cannot be empty here, so its first character tells a character format, which keeps
    // -1, from a numeric one, which takes its default.
    if (width < 0) b->width = static_cast<int16_t>(name[0] == '$' ? -1 : f.defaultWidth);
    else b->width = static_cast<int16_t>(clamp(width, f.minWidth, f.maxWidth));
    int32_t dec = decimals < 0 ? f.defaultDecimals : clamp(decimals, f.minDecimals, f.maxDecimals);
    b->decimals = static_cast<int16_t>(dec);
    b->value = f.value + dec;
    return QOV_OK;
}

QovStatus zldifmt(const char* spec, int32_t* length, int32_t* width) {
    if (spec == nullptr || length == nullptr || width == nullptr) return QOV_S_BADARG;
    char name[kNameCap];
    int32_t nameLen = 0, w = -1, d = -1;
    QovStatus st = split(spec, name, &nameLen, &w, &d);
    *width = w < 0 ? 0 : w;
    *length = 0;
    // Width is already stored at this point, so a caller gets it even on failure: NLDATES10. read
    // as an informat gives width 10 and length 0.
    if (st != QOV_OK) return st;
    if (nameLen == 0) return static_cast<QovStatus>(XO_S_NOFORMAT);
    XoFormatInfo f{};
    st = static_cast<QovStatus>(xfrname(name, nameLen, 'I', &f));
    // Decimals are added as written, neither clamped nor defaulted, unlike in cmpfmt: COMMA10.2
    // gives the value of COMMA plus 2.
    if (st == QOV_OK) *length = f.value + (d < 0 ? 0 : d);
    return st;
}

}  // extern "C"

namespace {

/* The status st at level 4 in the program's journal. */
void journalStatus(QOVJournal* j, QovStatus st, ...) {
    if (j == nullptr || j->StatusToJnl == nullptr) return;
    va_list ap;
    va_start(ap, st);
    j->StatusToJnl(j, 4, st, ap);
    va_end(ap);
}

/* The operation table of the program's service (through its wrapper), or null. */
QovefmtService* serviceOf(const cmpfmt_context* ctx) {
    if (ctx == nullptr || ctx->program == nullptr || ctx->program->service == nullptr) return nullptr;
    auto* words = static_cast<const char32_t*>(ctx->program->service);
    // The service pointer has two shapes, told apart by its first bytes: a wrapper holds the tag
    // and, directly after it, the pointer to the table; otherwise the pointer is the table itself.
    if (std::memcmp(words, QOVEFMT_TAG, sizeof QOVEFMT_TAG) == 0) {
        QovefmtService* table = nullptr;
        std::memcpy(&table, reinterpret_cast<const char*>(ctx->program->service) + sizeof QOVEFMT_TAG, sizeof table);
        return table;
    }
    return static_cast<QovefmtService*>(ctx->program->service);
}

/* A number of spec from at (digits only): its value, or -1 when there is none or it is above 32767. */
int32_t number(const std::string& s, size_t* at) {
    size_t i = *at;
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0 && v <= 32767) v = v * 10 + (s[i++] - '0');
    // The loop ends once the value passes 32767, so it cannot overflow however many digits follow.
    // On failure *at stays where it was. The limit also keeps the result within the binding's
    // 16-bit fields.
    if (i == *at || v > 32767) return -1;
    *at = i;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

int32_t qovcmpfmt(cmpfmt_context* ctx, cmpfmt_binding* b, const char* spec, int32_t code) {
    if (b == nullptr) return 1;
    if (spec == nullptr) {
        b->spec = nullptr;
        b->value = 0;
        b->width = 0;
        b->noFormat = 1;
        return 0;
    }
    b->spec = spec;
    b->noFormat = 0;
    std::string s(spec);
    bool isChar = !s.empty() && s[0] == '$';
    if (isChar) s.erase(0, 1);
    if (!s.empty() && s.back() == '_') s.pop_back();
    std::string name;
    int32_t width = -1, decimals = -1;
    size_t period = s.find('.');
    if (period != std::string::npos) {
        /* a hyphen after the first character: what stands before it is not read */
        size_t from = 0;
        size_t hyphen = s.find('-', 1);
        if (hyphen != std::string::npos && hyphen < period) from = hyphen + 1;
        std::string head = s.substr(from, period - from);
        bool stop = false;
        if (!head.empty() && std::isdigit(static_cast<unsigned char>(head[0])) != 0) {
            size_t at = 0;
            width = number(head, &at);
            // A head that starts with a digit has no name and later becomes F. Anything after the
            // digits ends the parse: 8X.2 keeps width 8 but its decimals are not read.
            stop = width < 0 || at != head.size();
            if (width < 0) width = -1;
        } else {
            if (head.size() > kNameCap) head.resize(kNameCap);
            while (!head.empty() && head.back() == ' ') head.pop_back();
            size_t digits = head.size();
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(head[digits - 1])) != 0) --digits;
            // Trailing digits are the width, the rest is the name: BEST12 splits at 4 into BEST
            // and 12. In F99999.2 the width is too large, so both width and decimals fall back to
            // the defaults of F.
            name = head.substr(0, digits);
            if (digits < head.size()) {
                size_t at = digits;
                width = number(head, &at);
                stop = width < 0;
                if (width < 0) width = -1;
            }
        }
        if (!stop && period + 1 < s.size()) {
            size_t at = period + 1;
            decimals = number(s, &at);
        }
    }
    if (isChar) name.insert(0, "$");
    if (name.empty()) name = "F";
    else if (name == "$") name = "$F";
    QovefmtService* svc = serviceOf(ctx);
    if (svc == nullptr) return 1;
    XoFormatInfo f{};
    QovefmtFormat* handle = nullptr;
    // The lookup must yield both a good status and an object; on failure the binding's handle,
    // width and decimals are left as they were.
    if (xfrnamet(svc, name.data(), static_cast<int32_t>(name.size()), code == CMPFMT_INFORMAT ? 'I' : 'F',
                 ctx->locale, &f, &handle) != XO_OK ||
        handle == nullptr)
        return 1;
    b->handle = handle;
    // Width 0 counts as absent here, whereas cmpfmt clamps it to the format's limits.
    if (width <= 0) b->width = static_cast<int16_t>(isChar ? -1 : f.defaultWidth);
    else b->width = static_cast<int16_t>(clamp(width, f.minWidth, f.maxWidth));
    b->decimals = static_cast<int16_t>(decimals < 0 ? f.defaultDecimals : clamp(decimals, f.minDecimals, f.maxDecimals));
    return 0;
}

QovefmtFormat* cmpfmt_loadTheFormat(cmpfmt_context* ctx, char32_t* name, int64_t length, int32_t code) {
    if (ctx == nullptr || name == nullptr || length <= 0) return nullptr;
    for (int64_t i = 0; i < length; ++i)
        if (name[i] >= U'a' && name[i] <= U'z') name[i] = name[i] - U'a' + U'A';
    QovefmtService* svc = serviceOf(ctx);
    if (svc == nullptr) return nullptr;
    return svc->load(svc, name, length, ctx->locale, code == CMPFMT_INFORMAT ? QOVEFMT_INFORMAT : QOVEFMT_FORMAT);
}

int32_t cmpfmt_qovinit(cmpfmt_context* ctx, const QOVChar* localeName, int64_t length) {
    if (ctx == nullptr || ctx->program == nullptr) return 1;
    if (ctx->program->noSetup != 0) return 0;
    // Each step runs only when its result is still missing, so a call after a failure resumes
    // where the last one stopped. What was made before a failure stays in the context until
    // cmpfmt_qovfree.
    if (ctx->locale == nullptr) {
        if (localeName == nullptr || length <= 0) {
            localeName = L"en_US";
            length = 5;
        }
        ctx->locale = ctx->localeFactory != nullptr && ctx->localeFactory->make != nullptr
                          ? ctx->localeFactory->make(ctx->localeFactory, localeName, length, ctx->program)
                          : nullptr;
        if (ctx->locale == nullptr) {
            journalStatus(ctx->journal, CMPFMT_S_NOLOCALE);
            ctx->program->errorWord = 1;
            return 1;
        }
    }
    if (ctx->extension == nullptr) {
        QOVHandle* k = Exported_QOVHandle;
        ctx->extension = k != nullptr ? reinterpret_cast<QovefmtExt*>(k->qovExtensionLoad(k, L"qovefmt", 7, nullptr, nullptr))
                                      : nullptr;
        if (ctx->extension == nullptr) {
            journalStatus(ctx->journal, CMPFMT_S_NOEXT);
            ctx->program->errorWord = 1;
            return 1;
        }
    }
    // When the runtime says the service comes from elsewhere, none is made. If it has not arrived
    // yet, binding BEST below fails, and a later call can finish once program->service is set.
    if (ctx->program->service == nullptr && (ctx->runtime == nullptr || ctx->runtime->sub.serviceProvided == 0)) {
        QovefmtService* svc = ctx->extension->makeService(ctx->extension, ctx->journal);
        if (svc == nullptr) return 1;
        if (svc->init(svc, ctx->locale) != QOV_OK) {
            // Not yet stored in the program block, the service is out of reach of cmpfmt_qovfree
            // and has to be released here.
            svc->release(svc);
            return 1;
        }
        ctx->program->service = svc;
        ctx->ownsService = 1;
    }
    if (ctx->best != nullptr) return 0;
    // A writable array is needed because cmpfmt_loadTheFormat upper-cases the name in place.
    char32_t best[] = {U'B', U'E', U'S', U'T'};
    ctx->best = cmpfmt_loadTheFormat(ctx, best, 4, CMPFMT_FORMAT);
    if (ctx->best == nullptr) {
        journalStatus(ctx->journal, CMPFMT_S_NOBEST);
        return 1;
    }
    return 0;
}

QovStatus cmpfmt_FormatThreadSafe(QovefmtFormat* f, void*, const void* value, int32_t width, int32_t decimals,
                                  char* buffer, int32_t size, int32_t further1, int32_t further2, int32_t* outLength,
                                  void*) {
    if (outLength != nullptr) *outLength = 0;
    if (f == nullptr || f->format == nullptr) return QOV_S_BADARG;
    // The arguments travel in the object's own call block, so one object can serve only one call
    // at a time; threads that format in parallel need an object each.
    f->call.width = width;
    f->call.decimals = decimals;
    f->call.value = value;
    f->call.buffer = buffer;
    f->call.size = size;
    f->call.further1 = further1;
    f->call.further2 = further2;
    f->call.outLength = 0;
    const QovStatus st = f->format(f);
    if (outLength != nullptr) *outLength = f->call.outLength;
    return st;
}

void cmpfmt_qovfree(cmpfmt_context* ctx) {
    if (ctx == nullptr) return;
    // Taken first, because BEST must go back to its service before that service is released. The
    // locale goes last, since the service was initialised with it. Each field is cleared, so a
    // second call finds nothing to release.
    QovefmtService* svc = serviceOf(ctx);
    if (ctx->best != nullptr) {
        if (svc != nullptr) svc->releaseFormat(svc, ctx->best);
        ctx->best = nullptr;
    }
    // A service the context did not make stays in the program block for its owner.
    if (ctx->ownsService != 0 && svc != nullptr) {
        svc->release(svc);
        ctx->program->service = nullptr;
        ctx->ownsService = 0;
    }
    if (ctx->extension != nullptr) {
        ctx->extension->base.release(&ctx->extension->base);
        ctx->extension = nullptr;
    }
    if (ctx->locale != nullptr) {
        QOVHandle* k = ctx->locale->owner;
        if (k != nullptr && k->languageService != nullptr) k->languageService->localeDestroy(k->languageService, ctx->locale);
        ctx->locale = nullptr;
    }
}

}  // extern "C"
