/*
** The method code's way to the analytics server: the bridge connected
** once per process (and found again through the registry), the
** parameters of "riskMethods.add", the run and its result items.
*/
#include <cstdlib>
#include <cstring>

#include "pellicor.h"
#include "qov/sup.h"
#include "ukxmethods.h"

namespace {

// Message number within EXP_MSG_GROUP for an empty code buffer. ukxSendMethodCode writes it and
// still returns 0, so having no methods to send is not a failure.
constexpr int32_t kNoCode = 275;
constexpr char kActionSet[] = "riskMethods";
constexpr char kAction[] = "riskMethods.add";

// Serves both the caller's remembered pointer and the raw value from the registry. The pointer is
// read through, so it must be null or point to readable memory; the marker and a non-null vector
// are both required.
bool validInstance(const void* p) {
    const auto* b = static_cast<const UkxBridgeInstance*>(p);
    return b != nullptr && b->valid == UKX_BRIDGE_VALID && b->vector != nullptr;
}

/* The registered bridge in *out (null when none or not valid): 0, or the registry's failure. */
int32_t registered(UkxBridgeInstance** out) {
    *out = nullptr;
    void* value = nullptr;
    const QovStatus st = xytngl(nullptr, UKX_BRIDGE_REGNAME, -1, 2, nullptr, &value);
    // A missing name is an ordinary outcome: 0 with *out null. A registered value that fails
    // validInstance ends the same way, so callers must test *out as well as the status.
    if (st == QOVS_S_NONAME) return 0;
    if (st != QOV_OK) return static_cast<int32_t>(st);
    if (validInstance(value)) *out = static_cast<UkxBridgeInstance*>(value);
    return 0;
}

/* A new list in *out: 0, or UKX_CODE_NOMEM. */
int32_t newList(const UkxMethodSend* s, UkxParamList** out) {
    *out = nullptr;
    // A null list counts as a failure even after QOV_OK, so callers may use *out without a test
    // once this returns 0.
    if (s->bridge->createList(s->bridge, s->pool, 0, 0, out) != QOV_OK || *out == nullptr) return UKX_CODE_NOMEM;
    return 0;
}

/* A nested list of the named strings under name in params: 0, or a failure. */
int32_t tableList(const UkxMethodSend* s, UkxParamList* params, const char* name, const char* lib, const char* member,
                  bool replace) {
    UkxParamList* l = nullptr;
    if (int32_t st = newList(s, &l); st != 0) return st;
    bool ok = l->ops->addString(l, "ukxlib", lib) == QOV_OK && l->ops->addString(l, "name", member) == QOV_OK &&
              (!replace || l->ops->addInt(l, "replace", 1) == QOV_OK);
    // Once addList succeeds the nested list belongs to params and must not be destroyed here. On
    // every other path it is still unattached and is destroyed below.
    if (ok && params->ops->addList(params, name, l) == QOV_OK) return 0;
    l->ops->destroy(l);
    return UKX_CODE_NOMEM;
}

int32_t debugList(const UkxMethodSend* s, UkxParamList* params) {
    // debugRanks points at the caller's own pointer, so the default "-1" is written back there and
    // remains after the call.
    if (*s->debugRanks == nullptr) *s->debugRanks = "-1";
    UkxParamList* a = nullptr;
    UkxParamList* r = nullptr;
    if (newList(s, &a) != 0) return UKX_CODE_NOMEM;
    if (newList(s, &r) != 0) {
        a->ops->destroy(a);
        return UKX_CODE_NOMEM;
    }
    // Until r is attached to a, a failure has to destroy both lists. From the next step on r is
    // part of a, and destroying a alone is enough.
    if (r->ops->addString(r, nullptr, *s->debugRanks) != QOV_OK || a->ops->addList(a, "ranks", r) != QOV_OK) {
        r->ops->destroy(r);
        a->ops->destroy(a);
        return UKX_CODE_NOMEM;
    }
    if (a->ops->addString(a, "display", s->debugDisplay) != QOV_OK ||
        params->ops->addList(params, "_debug", a) != QOV_OK) {
        a->ops->destroy(a);
        return UKX_CODE_NOMEM;
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t ukxConnectBridge(UkxBridgeInstance** bridge) {
    if (bridge == nullptr) return UKX_CODE_NOMEM;
    // An instance that is still valid is returned at once, without asking the registry or loading
    // the action set again.
    if (validInstance(*bridge)) return 0;
    *bridge = nullptr;
    UkxBridgeInit init{};
    init.actionSet = kActionSet;
    init.flags = UKX_BRIDGE_FLAGS;
    UkxBridgeInstance* b = nullptr;
    if (int32_t st = registered(&b); st != 0) return st;
    if (b == nullptr) {
        /*
        ** One instance while this library is loaded, set up again when a later
        ** step finds none registered (the registry lives with the step, so it
        ** never holds the instance past the library's unloading).
        */
        static UkxBridgeInstance kept{};
        b = &kept;
        void* module = nullptr;
        void* entry = nullptr;
        QovStatus st = wiloadv(UKX_BRIDGE_MODULE, -1, &module);
        // A null module or entry after QOV_OK is turned into a failure, because the first is
        // stored as the vector and the second is called as a function.
        if (st == QOV_OK && module == nullptr) st = UKX_CODE_NOMEM;
        if (st == QOV_OK) {
            b->vector = module;
            st = viidb2g(module, UKX_BRIDGE_INIT, -1, &entry);
            if (st == QOV_OK && entry == nullptr) st = UKX_CODE_NOMEM;
        }
        QovStatus cell = 0;
        if (st == QOV_OK) st = reinterpret_cast<UkxBridgeInitFn>(entry)(b, &init, &cell);
        // The set-up counts only if the registry now hands back this same instance. None, or a
        // different one, gives UKX_CODE_NOMEM, and *bridge stays null.
        UkxBridgeInstance* again = nullptr;
        if (st == QOV_OK) st = static_cast<QovStatus>(registered(&again));
        if (st == QOV_OK && again != b) st = UKX_CODE_NOMEM;
        if (st != QOV_OK) return static_cast<int32_t>(st);
    }
    *bridge = b;
    return static_cast<int32_t>(b->loadActionSet(b, kActionSet));
}

// Callback that ukxSendMethodCode gives to run, with its UkxMethodSend as context. It returns 0
// for an item dealt with, -1 for a null item and 2 when a string or table result cannot be
// fetched.
int32_t airResultsHandler(void* context, const UkxActionResult* item) {
    const auto* s = static_cast<const UkxMethodSend*>(context);
    if (item == nullptr) return -1;
    const char* name = item->name != nullptr ? item->name : "";
    switch (item->kind) {
        case UKX_RESULT_INT: xpslog("Action riskMethods.add returned %s = %i", name, item->value.i); return 0;
        case UKX_RESULT_STRING: {
            char* text = nullptr;
            int64_t len = 0;
            if (s == nullptr || s->bridge == nullptr ||
                s->bridge->stringResult(s->bridge, s->pool, item->value.handle, &text, &len) != QOV_OK)
                return 2;
            // The text is printed with its length as the precision, so it needs no terminating
            // zero.
            xpslog("Action riskMethods.add returned %s = %.*s", name, static_cast<int>(len), text);
            return 0;
        }
        case UKX_RESULT_TABLE:
            if (item->value.handle == nullptr) return 0;
            if (s == nullptr || s->bridge == nullptr) return 2;
            return s->bridge->tableResult(s->bridge, item->value.handle, UKX_COLUMN_INFO_TYPE, 0) == QOV_OK ? 0 : 2;
        default: return 0;
    }
}

int32_t ukxSendMethodCode(const UkxMethodSend* s, MethodCodeBuffer* code) {
    if (s == nullptr || code == nullptr) return UKX_CODE_NOMEM;
    // Tested before the length, so a buffer that failed while still empty gives UKX_CODE_NOMEM
    // rather than the message and 0.
    if (code->failed != 0) return UKX_CODE_NOMEM;
    if (code->length == 0) {
        xpmlog(EXP_MSG_GROUP, kNoCode, nullptr);
        return 0;
    }
    if (s->bridge == nullptr) return UKX_CODE_NOBRIDGE;
    UkxParamList* params = nullptr;
    int32_t st = newList(s, &params);
    if (st == 0) st = tableList(s, params, "methodTable", s->methodLib, s->methodMember, true);
    // The environment table needs both names. With only one of them set, envTable is left out and
    // the send goes on.
    if (st == 0 && s->envLib != nullptr && s->envMember != nullptr)
        st = tableList(s, params, "envTable", s->envLib, s->envMember, false);
    if (st == 0 && s->debugDisplay != nullptr) st = debugList(s, params);
    // Termination comes before addText because data and length are read from the buffer only
    // afterwards.
    if (st == 0) st = ukxCodeTerminate(code);
    if (st == 0 && params->ops->addText(params, "methodCode", code->data, static_cast<int64_t>(code->length)) != QOV_OK)
        st = UKX_CODE_NOMEM;
    if (st == 0) {
        UkxActionRequest r{};
        r.action = kAction;
        const int32_t ran = s->bridge->run(s->bridge, &r, params, const_cast<UkxMethodSend*>(s), airResultsHandler);
        st = ran == UKX_RUN_DONE || ran == 0 ? 0 : ran;
    }
    // The single exit for every outcome after newList, so params and the lists attached to it are
    // released whether or not the action ran.
    if (params != nullptr) params->ops->destroy(params);
    return st;
}

}  // extern "C"
