/*
** Loading the objects of the open environments into the risk session:
** per environment its kind tables and its catalogue members, then the
** variable and instrument details of every environment of the
** inheritance list, with "Debug note:" timings under the debug switch,
** the session's display currencies, the matrices' details and the
** resolution of variable dependencies and instrument inheritance; and the
** host option FMTSEARCH
** kept in step with the open libraries.
** Callers: the environment open (rssenvl), the host risk engine.
*/
#include <cstring>
#include <string>

#include "calendar/calendar.h"
#include "qov/sup.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "rssobj.h"
#include "zlibpath.h"

namespace {

constexpr int32_t kTable = 598;
constexpr XoStatus kCatOpenFailed = static_cast<XoStatus>(0x8001C002u);

bool isWorking(const RiskSession* s, const EnvironmentRecord* r) { return r == s->working; }

/* Is word (trailing blanks dropped) in value as a whole word: after the start, "(" or a blank, before the end, a blank or ")"? */
bool hasWord(const char* value, int64_t len, const char* word, int32_t wl) {
    if (wl <= 0) return true;
    for (int64_t i = 0; i + wl <= len; ++i) {
        bool same = true;
        for (int32_t k = 0; k < wl && same; ++k) {
            char a = value[i + k], b = word[k];
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
            same = a == b;
        }
        if (!same) continue;
        /* only the first occurrence counts */
        const bool before = i == 0 || value[i - 1] == '(' || value[i - 1] == ' ';
        const bool after = i + wl == len || value[i + wl] == ' ' || value[i + wl] == ')';
        return before && after;
    }
    return false;
}

int32_t trimmed8(const char* libref) {
    int32_t n = 8;
    while (n > 0 && (libref[n - 1] == ' ' || libref[n - 1] == '\0')) --n;
    return n;
}

/* "(" libref old ")" of a value, or "(" libref ")" when old is empty; the old value with its parentheses dropped. */
std::string composed(const char* libref, const char* old, int64_t oldLen) {
    const int32_t ll = trimmed8(libref);
    std::string v(libref, static_cast<size_t>(ll));
    std::string o(old != nullptr ? old : "", static_cast<size_t>(old != nullptr ? oldLen : 0));
    while (!o.empty() && o.back() == ' ') o.pop_back();
    if (o.size() >= 2 && o.front() == '(' && o.back() == ')') o = o.substr(1, o.size() - 2);
    if (o.empty()) return "(" + v + ")";
    return "(" + v + " " + o + ")";
}

/* Compose FMTSEARCH for one environment into cur (from the saved value on the first step); the
** string stands for the old and new buffers: it grows in place. */
void fmt_search_process(RiskSession* s, EnvironmentRecord* rec, std::string& cur) {
    auto add = [&](const EnvironmentRecord* r) {
        const int32_t ll = trimmed8(r->libref);
        if (ll == 0 || hasWord(cur.data(), static_cast<int64_t>(cur.size()), r->libref, ll)) return;
        cur = composed(r->libref, cur.data(), static_cast<int64_t>(cur.size()));
    };
    if (isWorking(s, rec) && s->permanent != nullptr) add(s->permanent);
    add(rec);
}

/* Load every object of the object types listed into their tables; the last status, stopping at a fatal error. */
int32_t loadTypes(RiskSession* s, EnvironmentRecord* rec, const int32_t* types, int32_t n) {
    int32_t rc = 0;
    for (int32_t i = 0; i < n && !rskerrIsFatal(s); ++i) {
        RiskSymTable* t = rsp_get_rsksymtbl(s, types[i], 0);
        rc = rskedsLoadAllRiskObjects(s, rec, isWorking(s, rec) || rec == s->permanent ? 1 : 0, t, types[i], 0);
    }
    return rc;
}

void debugLine(RiskSession* s, const char* text, const EnvironmentRecord* rec) {
    if (rec != nullptr) rsslog(s, text, rec->symKeyLen, rec->symKey);
    else rsslog(s, "%s", text);
}

}  // namespace

extern "C" {

void fmt_search_prepend(RiskSession* s, const char* libref) {
    if (s == nullptr || libref == nullptr) return;
    const char* v = nullptr;
    int64_t vl = 0;
    if (xoptcgt("FMTSEARCH", -1, &v, &vl) != QOV_OK) {
        rskmlog(&s->msgContext, 667, 704);
        return;
    }
    const int32_t ll = trimmed8(libref);
    if (ll == 0 || hasWord(v, vl, libref, ll)) return;
    const std::string n = composed(libref, v, vl);
    xoptcst("FMTSEARCH", -1, n.data(), static_cast<int64_t>(n.size()));
}

int32_t rssoflo(RiskSession* s, EnvironmentRecord* rec) {
    if (s == nullptr || rec == nullptr) return 1;
    const bool debug = s->debug != 0;
    double t0 = 0;
    if (debug) {
        debugLine(s, "Debug note: Loading data sets for environment %.*s.", rec);
        t0 = wzdttme();
    }
    const int32_t own = isWorking(s, rec) || rec == s->permanent ? 1 : 0;
    int32_t kept = 0;
    if (rec->store != nullptr) {
        for (int32_t li = 0; li < RSKEDS_COUNT && !rskerrIsFatal(s); ++li) {
            const int32_t type = rskedsGetObjtype(li);
            if (type < 0 || rskedsDsNumFromObjtype(type) != li) continue;
            RiskSymTable* t = rsp_get_rsksymtbl(s, type, 0);
            kept = rskedsLoadAllRiskObjects(s, rec, own, t, type, 1);
        }
    }
    if (debug) rsslog(s, "Debug note: %f seconds: Time to load data sets.", wzdttme() - t0);
    if (kept != 0) return kept;
    if (rskerrIsFatal(s)) return 1;
    /* The models (the permanent environment's too, under a working one) and the methods. */
    const int32_t working = isWorking(s, rec) ? 1 : 0;
    int32_t models = rskmodld(s, rec, working);
    if (working && s->permanent != nullptr && s->permanent != rec) models += rskmodld(s, s->permanent, 0);
    const int32_t methods = rsktrnld(s, rec, working);
    /* The catalogue members: the permanent environment's when rec is the working one. */
    const EnvironmentRecord* cat = isWorking(s, rec) && s->permanent != nullptr ? s->permanent : rec;
    XoCatalog* c = nullptr;
    const XoStatus st = xlopen(cat->libref, cat->name, cat->nameLen, 1, &c);
    if (st != XO_OK) {
        const XoStatus masked = static_cast<XoStatus>(static_cast<uint32_t>(st) & 0x803FFFFFu);
        /* A missing catalogue holds no members; another failure fails only an environment with nothing else. */
        if (masked == kCatOpenFailed || st == XO_S_MISSING) return 0;
        return models == 0 && methods == 0 ? 1 : 0;
    }
    XoCatDir* d = nullptr;
    if (xldopen(c, "ALLNM   ", &d) != XO_OK) {
        xlclose(c);
        return 1;
    }
    rec->library = c;
    XoCatDirEntry e{};
    bool noted = false;
    while (xldread(d, &e) == XO_OK) {
        const int32_t type = rssobfx(e.type);
        if (type < 0 || s->restrictedLoad) continue;
        if (type != 33 && type != 32 && type != 2 && type != 6 && type != 4) continue;
        NameValue member{32, e.nameLen, e.name};
        NameValue name = member;
        NameValue desc{256, e.descLen, e.desc};
        if (type >= 8 && type != 33) {
            name = desc;
            desc.length = 0;
        }
        if (name.length <= 0) continue;
        RiskSymTable* t = rsp_get_rsksymtbl(s, type, 0);
        /* beside stored models, a member named like an inherited object is the catalogue's own copy */
        char renamed[RSK_NAME_MAX + 4];
        if (models != 0 && t != nullptr) {
            const RiskObjectHeader* same = rsksym(s, t, &name);
            if (same != nullptr && same->origin == RSK_ORIGIN_OTHER) {
                if (type == 6 || type == 4) continue;
                if (type == 33 || type == 2) {
                    const int64_t n = name.length < RSK_NAME_MAX - 4 ? name.length : RSK_NAME_MAX - 4;
                    std::memcpy(renamed, name.text, static_cast<size_t>(n));
                    std::memcpy(renamed + n, "_CAT", 4);
                    name = NameValue{RSK_NAME_MAX, n + 4, renamed};
                }
            }
        }
        if ((type == 6 || type == 4) && !noted) {
            noted = true;
            rskmlog(&s->msgContext, kTable, 3192, trimmed8(rec->libref), rec->libref, static_cast<int32_t>(rec->nameLen),
                    rec->name);
        }
        RiskProperties props{};
        props.label = desc;
        const bool modified = e.modified == e.modified;   /* not missing */
        RiskObjectHeader* o = nullptr;
        if (rssof_addobjf(s, t, &name, &member, rec, isWorking(s, rec) ? 1 : 0,
                          desc.length > 0 || modified ? &props : nullptr, type, &o) == 0 &&
            o != nullptr && modified) {
            RssPropUpdate u{RSK_PROP_PROCESSED, e.modified};
            rssptyd(s, &o->props, nullptr, nullptr, &u);
        }
    }
    xldclos(d);
    rec->library = nullptr;
    xlclose(c);
    return 0;
}

int32_t rssofli(RiskSession* s) {
    if (s == nullptr) return 1;
    const uint8_t l1 = s->loading, l2 = s->loading2;
    s->loading = s->loading2 = 1;
    /* FMTSEARCH is rebuilt from the value saved when the session opened its first environment. */
    std::string fmt;
    if (s->savedFmtSearch != nullptr) {
        xoptcst("FMTSEARCH", -1, s->savedFmtSearch, s->savedFmtSearchLen);
        fmt.assign(s->savedFmtSearch, static_cast<size_t>(s->savedFmtSearchLen));
    } else {
        const char* v = nullptr;
        int64_t vl = 0;
        if (xoptcgt("FMTSEARCH", -1, &v, &vl) == QOV_OK) fmt.assign(v, static_cast<size_t>(vl));
    }
    bool composedAny = false;
    const bool debug = s->debug != 0;
    int32_t status = 0;
    for (InheritNode* n = static_cast<InheritNode*>(s->inheritTail); n != nullptr && !rskerrIsFatal(s); n = n->prev) {
        EnvironmentRecord* rec = n->env;
        if (rec == nullptr) continue;
        if (rskedsExists(s, rec->libref, nullptr, nullptr, rec->name, rec->nameLen, nullptr, 0) == 0) {
            if (rec->store == nullptr) rec->store = rskedsOpen(s, rec->libref, rec, nullptr, 0, 0);
            if (rec->store != nullptr) rec->processed = rec->store->processed;
            composedAny = true;
            fmt_search_process(s, rec, fmt);
        } else if (rec->processed == 0) {
            double t = 0;
            if (zlastmt(rec->memberPath.buf, static_cast<int32_t>(rec->memberPath.length), nullptr, &t) == 0)
                rec->processed = t;
        }
        const int32_t rc = rssoflo(s, rec);
        if (rc != 0) {
            if (rc > status) status = rc;
            rskmlog(&s->msgContext, kTable, 3101, static_cast<int32_t>(rec->nameLen), rec->name,
                    static_cast<int32_t>(rec->memberPath.length), rec->memberPath.buf);
            continue;
        }
        if (rec->store != nullptr && !s->hostMode) {
            double t0 = 0;
            if (debug) {
                debugLine(s, "Debug note: Loading variable and instrument details for environment %.*s.", rec);
                t0 = wzdttme();
            }
            static constexpr int32_t kDetails[] = {12, 8};
            loadTypes(s, rec, kDetails, 2);
            if (debug) rsslog(s, "Debug note: %f seconds: Time to load variable and instrument details.", wzdttme() - t0);
            static constexpr int32_t kMatrices[] = {28, 21, 26, 27};
            status = loadTypes(s, rec, kMatrices, 4);
        }
    }
    if (composedAny) xoptcst("FMTSEARCH", -1, fmt.data(), static_cast<int64_t>(fmt.size()));
    if (!s->restrictedLoad && !rskerrIsFatal(s)) status += rssrptl(s);
    if (!s->restrictedLoad && !s->importActive && !rskerrIsFatal(s)) status += rsscudr(s);
    /* the matrices' details, then the resolutions, each timed under the debug switch */
    double t0 = debug ? wzdttme() : 0;
    if (debug) rsslog(s, "%s", "Debug note: Loading parameter and transition matrix details.");
    if (!rskerrIsFatal(s)) status += rskpmx0(s);
    if (!rskerrIsFatal(s)) status += rsktmx0(s);
    if (debug) rsslog(s, "Debug note: %f seconds: Time to load parameter and transition matrix details", wzdttme() - t0);
    if (!s->hostMode) {
        if (debug) {
            rsslog(s, "%s", "Debug note: Resolving variable dependencies.");
            t0 = wzdttme();
        }
        if (!rskerrIsFatal(s)) s->dependenciesFailed = rsk0(s) != 0 ? 1 : 0;
        if (debug) rsslog(s, "Debug note: %f seconds: Time to resolve variable dependencies.", wzdttme() - t0);
        if (!s->restrictedLoad && !s->importActive && !rskerrIsFatal(s)) {
            if (debug) {
                rsslog(s, "%s", "Debug note: Resolving instrument inheritance.");
                t0 = wzdttme();
            }
            s->inheritanceFailed = rskclassResolveLoad(s) != 0 ? 1 : 0;
            if (debug) rsslog(s, "Debug note: %f seconds: Time to resolve instrument inheritance.", wzdttme() - t0);
        }
    }
    s->loading = l1;
    s->loading2 = l2;
    return status;
}

}  // extern "C"
