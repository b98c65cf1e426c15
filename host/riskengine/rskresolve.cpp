/*
** The host risk engine's checks after an environment load: the variables'
** dependencies (base and currency variables, reference-map variables, no
** circle of base variables), instrument inheritance (every parent type
** known, no circle), and the parameter and transition matrices' details
** (a parameter matrix's market data known; a transition matrix's
** definition built and its time variable known). Each writes one warning
** per fault. The resolutions return 1 when they found one, else 0; the
** matrices' checks return 1 only for a transition matrix without its
** definition: a reference that names nothing leaves the environment open,
** so that it can be mended.
** Callers: the environment load of the open (rssofli), by name.
*/
#include <cstring>

#include "qov/risk.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kParamMatrixType = 21;
constexpr int32_t kTransMatrixType = 28;

bool named(const NameValue& n) { return n.text != nullptr && n.length > 0; }

int32_t len(const NameValue& n) { return static_cast<int32_t>(n.length); }

/* Every object of the type's table whose details are loaded, in registration order. */
template <typename F>
void eachComplete(RiskSession* s, int32_t type, F&& f) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, type, 0);
    if (t == nullptr) return;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor))
        if (o != nullptr && o->deleted == 0 && o->loadState == RSK_LOAD_COMPLETE) f(o);
}

/* The variable of that name, or null. */
RiskObjectHeader* variableNamed(RiskSession* s, const NameValue& n) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, kVariableType, 0);
    return t != nullptr ? rsksym(s, t, &n) : nullptr;
}

/*
** Follow next() from start for at most limit steps; true when the walk
** comes back to start (a circle through start). A walk that reaches an
** object outside the circle stops when next() gives null.
*/
template <typename Next>
bool circles(RiskObjectHeader* start, int64_t limit, Next&& next) {
    RiskObjectHeader* at = start;
    for (int64_t i = 0; i < limit; ++i) {
        at = next(at);
        if (at == nullptr) return false;
        if (at == start) return true;
    }
    return false;
}

}  // namespace

extern "C" {

int32_t rsk0(RiskSession* s) {
    if (s == nullptr) return 1;
    int32_t failed = 0;
    RiskSymTable* vars = rsp_get_rsksymtbl(s, kVariableType, 0);
    const int64_t count = vars != nullptr ? rsksymCount(vars) : 0;
    eachComplete(s, kVariableType, [&](RiskObjectHeader* o) {
        auto* v = reinterpret_cast<RiskVariable*>(o);
        if (named(v->baseVariable) && variableNamed(s, v->baseVariable) == nullptr) {
            xpslog("%2zThe base variable %.*s of the variable %.*s is not defined.", len(v->baseVariable),
                   v->baseVariable.text, len(o->name), o->name.text);
            failed = 1;
        }
        if (named(v->currencyVariable) && variableNamed(s, v->currencyVariable) == nullptr) {
            xpslog("%2zThe currency variable %.*s of the variable %.*s is not defined.", len(v->currencyVariable),
                   v->currencyVariable.text, len(o->name), o->name.text);
            failed = 1;
        }
        /* the reference map holds pairs: a variable's name, then its value */
        for (const RiskNameNode* n = v->refMap; n != nullptr; n = n->next != nullptr ? n->next->next : nullptr) {
            if (named(n->name) && variableNamed(s, n->name) == nullptr) {
                xpslog("%2zThe variable %.*s of the reference map of %.*s is not defined.", len(n->name), n->name.text,
                       len(o->name), o->name.text);
                failed = 1;
            }
        }
        auto base = [&](RiskObjectHeader* at) -> RiskObjectHeader* {
            auto* w = reinterpret_cast<RiskVariable*>(at);
            if (at->loadState != RSK_LOAD_COMPLETE || !named(w->baseVariable)) return nullptr;
            return variableNamed(s, w->baseVariable);
        };
        if (circles(o, count, base)) {
            xpslog("%2zThe variable %.*s is its own base variable through its chain of base variables.", len(o->name),
                   o->name.text);
            failed = 1;
        }
    });
    return failed;
}

int32_t rskclassResolveLoad(RiskSession* s) {
    if (s == nullptr) return 1;
    RiskSymTable* types = rsp_get_rsksymtbl(s, RSK_TYPE_INSTRUMENT, 0);
    if (types == nullptr) return 0;
    const int64_t count = rsksymCount(types);
    int32_t failed = 0;
    auto parent = [&](RiskObjectHeader* at) -> RiskObjectHeader* {
        const auto* in = reinterpret_cast<const RiskInstrument*>(at);
        return named(in->superName) ? rsksym(s, types, &in->superName) : nullptr;
    };
    eachComplete(s, RSK_TYPE_INSTRUMENT, [&](RiskObjectHeader* o) {
        const auto* in = reinterpret_cast<const RiskInstrument*>(o);
        if (!named(in->superName)) return;
        if (parent(o) == nullptr) {
            xpslog("%2zThe instrument type %.*s inherits from %.*s, which is not defined.", len(o->name), o->name.text,
                   len(in->superName), in->superName.text);
            failed = 1;
        } else if (circles(o, count, parent)) {
            xpslog("%2zThe instrument type %.*s inherits from itself through %.*s.", len(o->name), o->name.text,
                   len(in->superName), in->superName.text);
            failed = 1;
        }
    });
    return failed;
}

int32_t rskpmx0(RiskSession* s) {
    if (s == nullptr) return 1;
    eachComplete(s, kParamMatrixType, [&](RiskObjectHeader* o) {
        const auto* m = static_cast<const RiskParamMatrix*>(o->payload);
        if (m == nullptr || !named(m->marketData) || rskids(s, &m->marketData) != nullptr) return;
        xpslog("%2zThe market data %.*s of the parameter matrix %.*s is not defined.", len(m->marketData),
               m->marketData.text, len(o->name), o->name.text);
    });
    return 0;
}

int32_t rsktmx0(RiskSession* s) {
    if (s == nullptr) return 1;
    int32_t failed = 0;
    eachComplete(s, kTransMatrixType, [&](RiskObjectHeader* o) {
        const auto* m = static_cast<const RiskTransMat*>(o->payload);
        if (m == nullptr) return;
        if (m->def == nullptr) {
            xpslog("%2zThe transition matrix %.*s has no definition.", len(o->name), o->name.text);
            failed = 1;
            return;
        }
        const NameValue& tv = m->def->timeVariable;
        if (named(tv) && variableNamed(s, tv) == nullptr) {
            xpslog("%2zThe time variable %.*s of the transition matrix %.*s is not defined.", len(tv), tv.text,
                   len(o->name), o->name.text);
        }
    });
    return failed;
}

}  // extern "C"
