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
** so that it can be mended. And the counts of an environment's models (the
** model entries of its instrument and counterparty types, which the kind
** tables load with their methods) and of the methods the session already
** holds for it (methods come from the catalogue on first use).
** Callers: the environment load of the open (rssofli), by name.
*/
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qov/risk.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kParamMatrixType = 21;
constexpr int32_t kTransMatrixType = 28;
constexpr int32_t kCptyType = 26;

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

/* Every object of the type's table that env owns and that is not deleted, in registration order. */
template <typename F>
void eachOwned(RiskSession* s, int32_t type, const EnvironmentRecord* env, F&& f) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, type, 0);
    if (t == nullptr) return;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor))
        if (o != nullptr && o->deleted == 0 && o->env == env) f(o);
}

/* Whether n bytes are blanks or NULs. */
bool blank(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0') return false;
    return true;
}

/* The variable of that name, or null. */
RiskObjectHeader* variableNamed(RiskSession* s, const NameValue& n) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, kVariableType, 0);
    return t != nullptr ? rsksym(s, t, &n) : nullptr;
}

/*
** The objects that lie on a circle of next() (each object has at most one
** next: a base variable, a parent type). Every object is walked once: a
** walk stops at an object an earlier walk reached, and a walk that comes
** back to an object of its own path has found the circle from there on.
*/
template <typename Next>
std::unordered_set<const RiskObjectHeader*> onCircles(const std::vector<RiskObjectHeader*>& all, Next&& next) {
    std::unordered_map<const RiskObjectHeader*, size_t> reached;   /* object -> the walk that reached it */
    std::unordered_set<const RiskObjectHeader*> circle;
    std::vector<RiskObjectHeader*> path;
    for (size_t w = 0; w < all.size(); ++w) {
        path.clear();
        RiskObjectHeader* at = all[w];
        while (at != nullptr && reached.find(at) == reached.end()) {
            reached.emplace(at, w);
            path.push_back(at);
            at = next(at);
        }
        if (at == nullptr || reached[at] != w) continue;
        for (auto it = std::find(path.begin(), path.end(), at); it != path.end(); ++it) circle.insert(*it);
    }
    return circle;
}

/* The objects of the type whose details are loaded, in registration order. */
std::vector<RiskObjectHeader*> completeOf(RiskSession* s, int32_t type) {
    std::vector<RiskObjectHeader*> all;
    eachComplete(s, type, [&](RiskObjectHeader* o) { all.push_back(o); });
    return all;
}

}  // namespace

extern "C" {

int32_t rsk0(RiskSession* s) {
    if (s == nullptr) return 1;
    int32_t failed = 0;
    const std::vector<RiskObjectHeader*> all = completeOf(s, kVariableType);
    const auto circle = onCircles(all, [&](RiskObjectHeader* at) -> RiskObjectHeader* {
        const auto* w = reinterpret_cast<const RiskVariable*>(at);
        if (at->loadState != RSK_LOAD_COMPLETE || !named(w->baseVariable)) return nullptr;
        return variableNamed(s, w->baseVariable);
    });
    for (RiskObjectHeader* o : all) {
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
        if (circle.count(o) != 0) {
            xpslog("%2zThe variable %.*s is its own base variable through its chain of base variables.", len(o->name),
                   o->name.text);
            failed = 1;
        }
    }
    return failed;
}

int32_t rskclassResolveLoad(RiskSession* s) {
    if (s == nullptr) return 1;
    RiskSymTable* types = rsp_get_rsksymtbl(s, RSK_TYPE_INSTRUMENT, 0);
    if (types == nullptr) return 0;
    int32_t failed = 0;
    auto parent = [&](RiskObjectHeader* at) -> RiskObjectHeader* {
        const auto* in = reinterpret_cast<const RiskInstrument*>(at);
        return named(in->superName) ? rsksym(s, types, &in->superName) : nullptr;
    };
    const std::vector<RiskObjectHeader*> all = completeOf(s, RSK_TYPE_INSTRUMENT);
    const auto circle = onCircles(all, parent);
    for (RiskObjectHeader* o : all) {
        const auto* in = reinterpret_cast<const RiskInstrument*>(o);
        if (!named(in->superName)) continue;
        if (parent(o) == nullptr) {
            xpslog("%2zThe instrument type %.*s inherits from %.*s, which is not defined.", len(o->name), o->name.text,
                   len(in->superName), in->superName.text);
            failed = 1;
        } else if (circle.count(o) != 0) {
            xpslog("%2zThe instrument type %.*s inherits from itself through %.*s.", len(o->name), o->name.text,
                   len(in->superName), in->superName.text);
            failed = 1;
        }
    }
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

int32_t rskmodld(RiskSession* s, EnvironmentRecord* env, int32_t) {
    if (s == nullptr || env == nullptr) return 0;
    int32_t models = 0;
    eachOwned(s, RSK_TYPE_INSTRUMENT, env, [&](RiskObjectHeader* o) {
        models += reinterpret_cast<const RiskInstrument*>(o)->roleCount;
    });
    eachOwned(s, kCptyType, env, [&](RiskObjectHeader* o) {
        const auto* t = static_cast<const RiskCptyType*>(o->payload);
        for (const RiskCptyMethod* m = t != nullptr ? t->methods : nullptr; m != nullptr; m = m->next)
            if (!blank(m->role, sizeof m->role)) ++models;
    });
    return models;
}

int32_t rsktrnld(RiskSession* s, EnvironmentRecord* env, int32_t) {
    if (s == nullptr || env == nullptr) return 0;
    int32_t methods = 0;
    eachOwned(s, RSK_TYPE_METHOD, env, [&](RiskObjectHeader*) { ++methods; });
    return methods;
}

}  // extern "C"
