/*
** Instrument types in the environment: the instrument row with its parent,
** valuation record, alias, Monte Carlo settings and model group, and its
** item rows of declared variables, default values and methods; and the
** environment's display currencies. Callers: the kind tables (kinds 21 to
** 24) and the lifecycle services that load and save display currencies.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr char kNumericMark[] = "_<NUMERIC_VALUE>_";   /* DEFAULT_C of a numeric default */
constexpr int32_t kNumericMarkLen = 17;
constexpr int32_t kCurrencyKind = 104;

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

bool blankAt(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }

RiskInstrument* instOf(RiskObjectHeader* o) { return reinterpret_cast<RiskInstrument*>(o); }

/* The two characters at off as a number 0..99; -1 when they spell none. */
int32_t codeNumber(KindTable* t, int32_t off) {
    int32_t v = -1;
    return rskedsCodeAt(t, off, 2, &v) && v <= 99 ? v : -1;
}

/* One method row of a slot or single method: 0 written, else nonzero. */
int32_t methodRow(KindTable* t, RiskObjectHeader* o, const RiskInstMethod& m) {
    rskedsItemRow(t, o, &m.name);
    return rskedsPutWideCode(t, 81, 3, "A", m.action) != 0 ? 8 : rskedsDefAdd(t, o);
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ Instruments */

/*
** An instrument's row, then its variables, defaults and methods, stopping
** at the first nonzero; 8 for an alias type that needs more than two digits.
*/
int32_t addFP_INSTRUMENT(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    const RiskInstrument* in = instOf(o);
    rskedsPutText(t, 849, 32, in->superName.text, in->superName.length);
    qovcmp_upcase(col(t, 849), col(t, 849), 32);
    std::memcpy(col(t, 881), in->valRecord1 ? "V1 " : in->valRecord2 ? "V2 " : "V0 ", 3);
    if (rskedsPutWideCode(t, 884, 3, "K", in->aliasType) != 0) return 8;
    *col(t, 887) = in->honorFx ? '1' : '0';
    std::memcpy(col(t, 888), in->mcType == 1 ? "MC1" : "MC0", 3);
    std::memcpy(col(t, 891), in->modelGroup, 32);
    rskRowSetNum(t->row, 928, in->mcReps);
    rc = rskedsDefAdd(t, o);
    for (int32_t child : {22, 23, 24})
        if (rc == 0) rc = rskedsSaveChildTable(t, child, o);
    return rc;
}

/*
** Load an instrument: names and properties, parent, valuation record,
** variable table, alias type, honor-FX flag; a complete load also the Monte
** Carlo settings, model group and repetitions (8 outside int32) and empties
** the defaults. The methods are cleared in both passes; a complete load
** then reads variables and defaults (the first failure is returned), both
** passes the methods (their status is returned).
*/
int32_t loadFP_INSTRUMENT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    RiskInstrument* in = instOf(o);
    int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (rc != 0) return rc;
    in->superName = NameValue{RSK_NAME_MAX, 0, in->superBuf};
    rskname(s, &in->superName, col(t, 849), rskedsStripped(col(t, 849), 32));
    const double vr = blankAt(t, 882, 1) ? std::nan("") : wzrlchr(col(t, 882), 1);
    const int32_t val = std::isfinite(vr) ? static_cast<int32_t>(vr) : 8;
    in->valRecord1 = val == 1;
    in->valRecord2 = val == 2;
    if (in->varTable == nullptr) {
        rc = rsktbla(s, &in->varTable, 40, 0, s->pool, &s->instruments, 0);
        if (rc != 0) return rc;
    }
    const int32_t alias = codeNumber(t, 885);
    if (headerOnly) in->aliasType = alias < 0 ? 8 : alias;
    else if ((rc = rskclsInitConAlias(s, in, alias < 0 ? 8 : alias)) != 0) return rc;
    in->honorFx = *col(t, 887) != '0';
    if (!headerOnly) {
        in->mcType = *col(t, 890) == '1' ? 1 : 0;
        std::memcpy(in->modelGroup, col(t, 891), 32);
        const double reps = rskRowNum(t->row, 928);
        if (reps != reps) in->mcReps = 0;
        else if (reps >= -2147483648.0 && reps < 2147483648.0) in->mcReps = static_cast<int32_t>(reps);
        else return 8;
        rskinstClearDefaults(s, in);
    }
    rskinstClearMethods(s, in);
    if (!headerOnly) {
        rc = rskedsLoadChildTable(t, 22, o);
        if (rc == 0) rc = rskedsLoadChildTable(t, 23, o);
        if (rc != 0) return rc;
    }
    return rskedsLoadChildTable(t, 24, o);
}

/* One row per declared variable, upper-cased; the sum of the writes, -1 without variables. */
int32_t addFP_INSTRUMENT_VAR(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr || instOf(o)->vars == nullptr) return -1;
    int32_t sum = 0;
    for (const RiskNameNode* n = instOf(o)->vars; n != nullptr; n = n->next) {
        rskedsItemRow(t, o, &n->name);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

int32_t loadFP_INSTRUMENT_VAR(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || o == nullptr) return 1;
    NameValue name{RSK_NAME_MAX, rskedsStripped(col(t, 32), 32), col(t, 32)};
    return rskclsv(t->store->session, instOf(o), &name);
}

/*
** One row per default: a number with the numeric mark in DEFAULT_C, a text
** with DEFAULT_N missing, any other kind blank; the sum of the writes, -1
** without defaults.
*/
int32_t addFP_INSTRUMENT_DEF(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr || instOf(o)->defaults == nullptr) return -1;
    int32_t sum = 0;
    for (const RiskInstDefault* d = instOf(o)->defaults; d != nullptr; d = d->next) {
        rskedsItemRow(t, o, &d->variable);
        if (d->kind == RSK_DEFAULT_NUMERIC) {
            rskRowSetNum(t->row, 88, d->number);
            rskedsPutText(t, 96, 256, kNumericMark, kNumericMarkLen);
        } else if (d->kind == RSK_DEFAULT_CHAR || d->kind == RSK_DEFAULT_CHAR42) {
            rskedsPutText(t, 96, 256, d->text.text, d->text.length);
        }
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* A default: numeric when DEFAULT_C is exactly the numeric mark, else the text without trailing blanks. */
int32_t loadFP_INSTRUMENT_DEF(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || o == nullptr) return 1;
    NameValue name{RSK_NAME_MAX, rskedsStripped(col(t, 32), 32), col(t, 32)};
    const int32_t n = rskedsStripped(col(t, 96), 256);
    const int32_t kind = n == kNumericMarkLen && std::memcmp(col(t, 96), kNumericMark, kNumericMarkLen) == 0 ? 1 : 2;
    return rskdflt(t->store->session, instOf(o), &name, col(t, 96), n, kind, rskRowNum(t->row, 88));
}

/*
** The method rows: slots in use, model entries, single methods in use;
** the number of rows that could not be filled or written, -1 without any
** method.
*/
int32_t addFP_INSTRUMENT_MET(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return -1;
    const RiskInstrument* in = instOf(o);
    bool single = false;
    for (const RiskInstMethod& m : in->singles) single = single || m.inUse;
    if (in->slotCount <= 0 && !single && in->roles == nullptr) return -1;
    int32_t failed = 0;
    for (int32_t i = 0; i < in->slotCount; ++i)
        if (in->slots[i].inUse && methodRow(t, o, in->slots[i]) != 0) ++failed;
    for (const RiskInstRole* r = in->roles; r != nullptr; r = r->next) {
        rskedsItemRow(t, o, &r->name);
        if (rskedsPutWideCode(t, 81, 3, "A", r->action) != 0) {
            ++failed;
            continue;
        }
        std::memcpy(col(t, 84), r->role, 32);
        std::memcpy(col(t, 116), r->from, 32);
        std::memcpy(col(t, 148), r->to, 32);
        rskRowSetNum(t->row, 184, r->overrideValue);
        std::memcpy(col(t, 192), r->overrideName, 32);
        std::memcpy(col(t, 224), r->tmxName, 32);
        if (rskedsDefAdd(t, o) != 0) ++failed;
    }
    for (const RiskInstMethod& m : in->singles)
        if (m.inUse && methodRow(t, o, m) != 0) ++failed;
    return failed;
}

/* One method: 8 when the two characters after "A" are not a number; with a role name as a model entry. */
int32_t loadFP_INSTRUMENT_MET(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t action = codeNumber(t, 82);
    if (action < 0) return 8;
    NameValue name{RSK_NAME_MAX, rskedsStripped(col(t, 32), 32), col(t, 32)};
    RiskRoleData role{};
    const bool hasRole = !blankAt(t, 84, 32);
    if (hasRole) {
        std::memcpy(role.role, col(t, 84), 32);
        std::memcpy(role.from, col(t, 116), 32);
        std::memcpy(role.to, col(t, 148), 32);
        role.overrideValue = rskRowNum(t->row, 184);
        std::memcpy(role.overrideName, col(t, 192), 32);
        std::memcpy(role.tmxName, col(t, 224), 32);
    }
    return rskactd(t->store->session, instOf(o), action, &name, 0, hasRole ? &role : nullptr);
}

/* ------------------------------------------------------------ Display currencies */

/*
** The display currencies of env into the session: 0 when the environment
** (or, for the working one, the permanent one) has no currency table; 11
** when it has one, the session's list then holding its codes ("000"
** standing for none); 1 when the engine refused a code.
*/
int32_t rskedsLoadDisplayCurrencies(RiskSession* s, EnvironmentRecord* env) {
    if (s == nullptr || env == nullptr) return 0;
    EnvironmentRecord* envs[2] = {env, env == s->working ? s->permanent : nullptr};
    KindTable* t = nullptr;
    EnvironmentRecord* openedFor = nullptr;
    for (EnvironmentRecord* e : envs) {
        if (e == nullptr || t != nullptr) continue;
        bool opened = false;
        if (e->store == nullptr) {
            e->store = rskedsOpen(s, e->libref, e, nullptr, 0, 0);
            opened = e->store != nullptr;
        }
        if (e->store != nullptr && rskedsExistsDS(e->store, kCurrencyKind))
            t = rskedsOpenDS(e->store, kCurrencyKind, KT_READONLY);
        if (t != nullptr && opened) openedFor = e;
        else if (opened) {
            rskedsClose(e->store);
            e->store = nullptr;
        }
    }
    if (t == nullptr) return 0;
    int32_t rc = 11;
    if (rskedsReadDS(t) == 0) {
        rskcurm(s, nullptr, -2);
        do {
            if (std::memcmp(t->row, "000", 3) == 0) continue;
            if (rskcurm(s, reinterpret_cast<const char*>(t->row), 1) != 0) {
                rc = 1;
                break;
            }
        } while (rskedsReadDS(t) == 0);
    }
    rskedsCloseDS(t);
    if (openedFor != nullptr) {
        rskedsClose(openedFor->store);
        openedFor->store = nullptr;
    }
    return rc;
}

/*
** Replace the display-currency table of the working environment (during
** an import, of the import's target; none: 0) by the session's list: one
** row per code in use, or the one row "000" when none is. 1 when the table
** cannot be opened (667/4002), else the status of the last row written
** (598/371 for every failed row).
*/
int32_t rskedsSaveDisplayCurrencies(RiskSession* s) {
    if (s == nullptr) return 1;
    EnvironmentRecord* env = s->working;
    if (s->importActive) {
        EnvironmentRecord* second = nullptr;
        if (rssimpGetEnv(s, &env, &second) != 0 || env == nullptr) return 0;
    }
    if (env == nullptr) return 0;
    bool opened = false;
    if (env->store == nullptr) {
        env->store = rskedsOpen(s, env->libref, env, nullptr, 0, 0);
        if (env->store == nullptr) return 1;
        opened = true;
    }
    bool keyed = false;
    KindTable* t = rskedsOpenDS(env->store, kCurrencyKind, KT_DELETE_ON_CLOSE);
    if (t != nullptr) {
        rskedsCloseDS(t);
        t = rskedsOpenDS(env->store, kCurrencyKind, 0);
    } else {
        t = rskedsOpenDS(env->store, kCurrencyKind, KT_KEY_INDEX);
        keyed = true;
    }
    int32_t rc = 1;
    if (t == nullptr) {
        rskmlog(&s->msgContext, 667, 4002, env->store->libref, rskedsGetDSInfo(kCurrencyKind)->tableName,
                static_cast<int32_t>(env->nameLen), env->name);
    } else {
        rc = 0;
        auto row = [&](const char* code) {
            rskedsResetDS(t);
            std::memcpy(t->row, code, 3);
            rskedsPutText(t, 4, 8, "6.2", 3);
            t->row[3] = 'U';
            if (keyed && rskedsDeleteKeyDS(t) != 0) {
                rskmlog(&s->msgContext, 598, 371, code);
                return;
            }
            rc = rskedsDefAdd(t, nullptr);
            if (rc != 0) rskmlog(&s->msgContext, 598, 371, code);
        };
        int32_t used = 0;
        for (int32_t i = 0; i < s->currencyCount; ++i) {
            if (s->currencies[i].unused) continue;
            ++used;
            row(s->currencies[i].code);
        }
        if (used == 0) row("000");
        rskedsCloseDS(t);
    }
    if (opened) {
        rskedsClose(env->store);
        env->store = nullptr;
    }
    return rc;
}

}  // extern "C"
