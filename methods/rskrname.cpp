/*
** The text functions of compiled methods that name things: RNAME gives the
** market variable a reference variable of the running method is bound to
** on the slot (or an element name of an array), YXUMSG and YXUMSGL build a
** message text from their first two arguments. Installed for the
** Captains' kinds.
*/
#include <cmath>
#include <cstring>

#include "qovjnl.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"

namespace {

constexpr int32_t kArgCap = 80;        /* bytes of one YXUMSG argument buffer, NUL included */
constexpr int32_t kMsgCap = 240;       /* bytes of the YXUMSG text */
constexpr uint8_t kHostFlagNamed = 0x40;

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* Compile-time check of RNAME: one or two arguments, a character name and a numeric index (330 to 333). */
int32_t qovrskrname_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc < 1) return rskRefuse(jnl, 330);
    if (call->argc > 2) return rskRefuse(jnl, 331);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    if (a.type != 'c') return rskRefuse(jnl, 332);
    if (call->argc == 2) {
        DvxArgDesc b{};
        api->argDesc(call, 2, &b);
        if (b.type != 'n') return rskRefuse(jnl, 333);
    }
    if (a.form == DVX_FORM_LITERAL && a.textLen >= 2) {
        DvxSymbol* s = api->findSymbol(call->compiler, a.text + 1, a.textLen - 2, nullptr);
        if (uint8_t* f = s != nullptr ? api->symbolFlags(s) : nullptr) *f |= kHostFlagNamed;
    }
    return 0;
}

/* Run of RNAME: the target's name, an element name, or the name given; 1 after 334, 335 or 337. */
int32_t qovrskrname(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskExecJnl(call);
    auto fail = [&](int32_t n) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(n));
        return 1;
    };
    const DvxText* arg = api->argText(call, 1);
    if (arg == nullptr || arg->text == nullptr) return fail(334);
    /* Trailing blanks of a character variable's value are not part of the name. */
    const char* name = arg->text;
    int32_t len = rskStripLen(arg->text, arg->length);
    MethodSpec* running = cmpeGetMethodName(x, call->slot);
    MethodSpec* m = nullptr;
    if (running != nullptr) rskLoaderCall<int32_t>(x->instance, RSKU_GETANYMETHOD, 0, static_cast<const char*>(running->name), &m);
    if (m == nullptr) return fail(337);
    DvxSymbol* target = nullptr;
    if (RefVarSpec* r = rskMethodReference(x->instance, m, call->slot, name, len); r != nullptr)
        target = rskReferenceTarget(r, call->slot);
    const char* text = name;
    int32_t textLen = len;
    int16_t targetLen = 0;
    const char* targetName = target != nullptr ? api->symbolName(target, &targetLen) : nullptr;
    if (call->argc < 2) {
        if (targetName != nullptr) {
            text = targetName;
            textLen = targetLen;
        }
    } else {
        const char* arrayName = name;
        int32_t arrayLen = len;
        if (targetName != nullptr) {
            if (api->symbolShape(target) == 'a') {
                arrayName = targetName;
                arrayLen = targetLen;
            } else if (jnl != nullptr) {
                qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(336));
            }
        }
        text = arrayName;
        textLen = arrayLen;
        auto* a = rskLoaderCall<ArraySpec*>(x->instance, RSKU_FINDARRAY, nullptr, arrayName, arrayLen);
        if (a != nullptr) {
            if (a->elements == nullptr || a->elementCount <= 0) return fail(335);
            const double* nv = api->argNum(call, 2);
            if (nv == nullptr) return fail(335);
            double v = std::trunc(*nv);
            text = nullptr;
            textLen = 0;
            if (v == v && v >= 1 && v <= a->elementCount) {
                const ArrayElement& e = a->elements[static_cast<int32_t>(v) - 1];
                text = e.name;
                textLen = static_cast<int32_t>(strnlen(e.name, sizeof e.name));
            }
        }
    }
    if (DvxText* out = api->argText(call, 0); out != nullptr && out->text != nullptr && out->capacity > 0)
        memset(out->text, ' ', static_cast<size_t>(out->capacity));
    if (text != nullptr && textLen > 0) api->assignResult(call, text, textLen);
    return 0;
}

/* The check of YXUMSG (min 2) and YXUMSGL (min 3): message 350 with fewer arguments. */
int32_t checkMin(DvxCall* call, const char* fn, int32_t min) {
    if (call->argc >= min) return 0;
    if (QOVJournal* jnl = rskCompileJnl(apiOf(call), call))
        qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(350), fn, min, fn);
    return 1;
}
int32_t qovrskyxumsg_init(DvxCall* call) { return checkMin(call, "YXUMSG", 2); }
int32_t qovrskyxumsgl_init(DvxCall* call) { return checkMin(call, "YXUMSGL", 3); }

/*
** The run of both: reads arguments 1 to read (each cut to 79 characters,
** up to its first NUL, without trailing blanks) and writes
** "<fn>: <a>: <b>." to the result; 1 after messages 351 and 352.
*/
int32_t message(DvxCall* call, const char* fn, int32_t read) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskExecJnl(call);
    char bufs[3][kArgCap] = {};
    for (int32_t i = 1; i <= read; ++i) {
        DvxArgDesc d{};
        if (api->argDesc(call, i, &d) != QOV_OK) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(351), i, fn);
            return 1;
        }
        const DvxText* t = api->argText(call, i);
        if (t == nullptr || (t->text == nullptr && t->length > 0)) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(352), i, fn);
            return 1;
        }
        int64_t n = t->length < kArgCap - 1 ? t->length : kArgCap - 1;
        if (n > 0) memcpy(bufs[i - 1], t->text, static_cast<size_t>(n));
    }
    auto part = [&](int32_t i) {
        auto n = static_cast<int32_t>(strnlen(bufs[i], kArgCap));
        return qovtwvStrip(bufs[i], n);
    };
    char out[kMsgCap];
    int32_t len = snprintf(out, sizeof out, "%s: %.*s: %.*s.", fn, part(0), bufs[0], part(1), bufs[1]);
    if (len < 0) return 1;
    if (len >= kMsgCap) len = kMsgCap - 1;
    api->assignResult(call, out, len);
    return 0;
}
int32_t qovrskyxumsg(DvxCall* call) { return message(call, "YXUMSG", 2); }
int32_t qovrskyxumsgl(DvxCall* call) { return message(call, "YXUMSGL", 3); }

}  // namespace

extern "C" QovStatus qovrskrname_install(CmpExecutor* x) {
    return rskRegister(x, "RNAME", &qovrskrname_init, &qovrskrname, DVX_CLASS_TEXT, DVX_FN_SELFCHECK, nullptr, 0);
}

extern "C" QovStatus qovrskyxumsgl_install(CmpExecutor* x) {
    QovStatus st = rskRegister(x, "YXUMSGL", &qovrskyxumsgl_init, &qovrskyxumsgl, DVX_CLASS_TEXT, DVX_FN_SELFCHECK,
                               nullptr, 0);
    if (st != QOV_OK) return st;
    return rskRegister(x, "YXUMSG", &qovrskyxumsg_init, &qovrskyxumsg, DVX_CLASS_TEXT, DVX_FN_SELFCHECK, nullptr, 0);
}
