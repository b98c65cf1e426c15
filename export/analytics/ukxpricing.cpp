/*
** The pricing section of the method code: the project methods, the
** instrument types' model, pricing and post-load methods and the
** counterparty types' model and scoring methods, each once, then the
** pricing generator with the transition matrices' CDF functions, and the
** functions the generated code references.
*/
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "ukxrun.h"

namespace {

constexpr char kWord[] = "pricing";
// Size of a fixed name field, used both as the number of bytes fieldName scans and as the capacity
// in the NameValue it builds.
constexpr int32_t kKey = RSK_NAME_MAX;

RiskMethod* method(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskMethod*>(o->payload) : nullptr; }

/* A project method: appended once and entered in the pricing program's list. */
int32_t projectMethod(UkxRun& r, const NameValue* name) {
    int32_t failed = 0;
    RiskObjectHeader* o = ukxResolve(r.s, name);
    // false covers three cases: method missing, appended before, or failure. Only the last sets
    // failed, so a method shared by two projects is entered in the list once and the second
    // meeting returns 0.
    if (!ukxAppendOnce(r, o, nullptr, &failed)) return failed;
    if (rskprogadd(r.s, o, RSK_LIST_PRICING) != 0 && r.s->oomReported == 0) {
        xpmlog(598, 2797, "%lld %s", static_cast<long long>(RSK_PROG_BLOCK_BYTES), "add elements to a list");
        r.s->oomReported = 1;
    }
    return 0;
}

int32_t projectMethods(UkxRun& r) {
    auto listOf = [](RiskObjectHeader* p) {
        const auto* pr = p != nullptr ? static_cast<const RiskProject*>(p->payload) : nullptr;
        return pr != nullptr ? pr->projectMethods.head : nullptr;
    };
    // A selected project is walked alone. Otherwise every project in the symbol table is resolved
    // through rssofiq, and a null result simply gives listOf an empty list.
    if (r.project != nullptr) {
        for (const RiskNameNode* n = listOf(r.project); n != nullptr; n = n->next)
            if (projectMethod(r, &n->name) != 0) return 1;
        return 0;
    }
    RiskSymTable* t = rsksymKindTable(r.s, RSK_KIND_PROJECTS);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor))
        for (const RiskNameNode* n = listOf(rssofiq(r.s, o)); n != nullptr; n = n->next)
            if (projectMethod(r, &n->name) != 0) return 1;
    return 0;
}

/* A name field of 32 bytes, blank- or zero-padded, as a counted name. */
NameValue fieldName(const char* field) {
    // Trailing padding is cut from the end: a field holding ABC and then blanks gives length 3, an
    // all-blank one 0. The text is not copied, so the name is good only as long as the field.
    int64_t n = kKey;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return NameValue{kKey, n, const_cast<char*>(field)};
}

bool sameName(const NameValue& n, const char* text) {
    const auto len = static_cast<int64_t>(std::strlen(text));
    if (n.length != len || n.text == nullptr) return false;
    // Setting bit 0x20 folds ASCII letters to lower case: 'P' (0x50) and 'p' (0x70) both become
    // 0x70. The lengths were compared first, so a mere prefix never matches.
    for (int64_t i = 0; i < len; ++i)
        if ((n.text[i] | 0x20) != (text[i] | 0x20)) return false;
    return true;
}

/* A model or other method of a type: appended once (the owner given to the preparation). */
int32_t reached(UkxRun& r, const NameValue* name, RiskObjectHeader* owner) {
    // Blank names are normal here, for instance a role without an override, and count as done.
    if (name->text == nullptr || name->length <= 0) return 0;
    int32_t failed = 0;
    // The result is ignored on purpose of the return value: a missing or already appended method
    // is no failure, only what failed holds is.
    ukxAppendOnce(r, ukxResolve(r.s, name), owner, &failed);
    return failed;
}

/* Set the kind letter of a method the walk reached back to its role's (the generator reads it). */
void setBack(RiskSession* s, const NameValue* name, char letter) {
    if (name->text == nullptr || name->length <= 0) return;
    // Only looks the name up in the method table. A name that is not there gives a null header,
    // method passes the null on, and nothing is set.
    if (RiskMethod* m = method(rsksym(s, rsp_get_rsksymtbl(s, RSK_TYPE_METHOD, 0), name))) m->kind = letter;
}

// Two walks over the same table: the first appends every method the types use, the second sets the
// kind letters once all appends are done.
int32_t instrumentTypes(UkxRun& r) {
    RiskSymTable* t = rsp_get_rsksymtbl(r.s, RSK_TYPE_INSTRUMENT, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        if (rssofiq(r.s, o) == nullptr) continue;
        auto* in = reinterpret_cast<RiskInstrument*>(o);
        for (const RiskInstRole* e = in->roles; e != nullptr; e = e->next) {
            in->usesMethods = 1;
            const NameValue over = fieldName(e->overrideName);
            if (reached(r, &e->name, o) != 0 || reached(r, &over, o) != 0) return 1;
        }
        // The action codes count from 1 and the array from 0, hence the subtraction.
        RiskInstMethod& price = in->singles[RSK_INST_ACTION_PRICE - 1];
        const bool byDefault = price.name.length <= 0 || sameName(price.name, RSK_DEFAULT_PRICING_METHOD);
        if (price.inUse != 0 && !byDefault) {
            in->usesMethods = 1;
            if (reached(r, &price.name, o) != 0) return 1;
        } else if (price.inUse != 0) {
            /* the session's own pricing method: nothing to send */
            in->usesMethods = 0;
            // The session's name replaces the blank or default one in the type itself, so the
            // second walk compares this new name with RSK_DEFAULT_PRICING_METHOD.
            const RiskObjectHeader* d = rskdfltpm(r.s);
            if (d != nullptr) rskname(r.s, &price.name, d->name.text, d->name.length);
        }
        const RiskInstMethod& post = in->singles[RSK_INST_ACTION_POSTLOAD - 1];
        // Placed after the pricing branch, whose default case clears usesMethods, so that a type
        // with a post-load method ends with 1.
        if (post.inUse != 0) {
            in->usesMethods = 1;
            if (reached(r, &post.name, o) != 0) return 1;
        }
    }
    cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        if (o->loadState != RSK_LOAD_COMPLETE) continue;
        const auto* in = reinterpret_cast<const RiskInstrument*>(o);
        const RiskInstMethod& price = in->singles[RSK_INST_ACTION_PRICE - 1];
        const RiskInstMethod& post = in->singles[RSK_INST_ACTION_POSTLOAD - 1];
        // The last letter set wins. A method that is both the pricing method and a role's override
        // in one type gets 'P' here and ends as 'O'.
        if (price.inUse != 0 && !sameName(price.name, RSK_DEFAULT_PRICING_METHOD)) setBack(r.s, &price.name, 'P');
        if (post.inUse != 0) setBack(r.s, &post.name, 'L');
        for (const RiskInstRole* e = in->roles; e != nullptr; e = e->next) {
            const NameValue over = fieldName(e->overrideName);
            setBack(r.s, &e->name, 'G');
            setBack(r.s, &over, 'O');
        }
    }
    return 0;
}

// An entry with a role is a model assignment. One with a blank role is told apart by its action
// code.
bool modelAction(const RiskCptyMethod* a) { return fieldName(a->role).length > 0; }

int32_t counterparties(UkxRun& r) {
    RiskSymTable* t = rsp_get_rsksymtbl(r.s, RSK_TYPE_CPTY_TYPE, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        if (o->loadState != RSK_LOAD_COMPLETE) {
            // Types not yet loaded are loaded here, and a failed load ends the section with its
            // own status, whereas instrumentTypes skips a type that rssofiq cannot supply.
            const int32_t st = rskedsLoadRiskObject(r.s, o);
            if (st != 0) {
                xpmlog(EXP_MSG_GROUP, EXP_M_CPTYLOAD, "%.*s", static_cast<int32_t>(o->name.length), o->name.text);
                return st;
            }
        }
        const auto* c = static_cast<const RiskCptyType*>(o->payload);
        for (const RiskCptyMethod* a = c != nullptr ? c->methods : nullptr; a != nullptr; a = a->next) {
            if (!modelAction(a)) continue;
            const NameValue over = fieldName(a->overrideName);
            if (reached(r, &a->name, nullptr) != 0 || reached(r, &over, nullptr) != 0) return 1;
        }
        // A second pass over the same list, so that a type's model methods come before its scoring
        // methods in the text.
        for (const RiskCptyMethod* a = c != nullptr ? c->methods : nullptr; a != nullptr; a = a->next)
            if (!modelAction(a) && a->action == RSK_CPTY_ACTION_SCORING && reached(r, &a->name, nullptr) != 0) return 1;
    }
    // No load state is tested in this walk: the first one either found or loaded each type, or has
    // already returned.
    cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        const auto* c = static_cast<const RiskCptyType*>(o->payload);
        for (const RiskCptyMethod* a = c != nullptr ? c->methods : nullptr; a != nullptr; a = a->next) {
            if (modelAction(a)) {
                const NameValue over = fieldName(a->overrideName);
                setBack(r.s, &a->name, 'G');
                setBack(r.s, &over, 'O');
            } else if (a->action == RSK_CPTY_ACTION_SCORING) {
                setBack(r.s, &a->name, 'S');
            }
        }
    }
    return 0;
}

}  // namespace

int32_t exportPricingProgUkx(UkxRun& r) {
    if (!ukxGate(r, kWord)) return 1;
    if (projectMethods(r) != 0) return 1;
    if (int32_t st = instrumentTypes(r); st != 0) return st;
    if (int32_t st = counterparties(r); st != 0) return st;
    // The generator runs only after both walks, because it reads the kind letters they set.
    int32_t st = rskgen0(r.s);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kWord);
        return st;
    }
    // Works on the program rskgen0 has set up and comes before rskgenveo. Its failure is passed on
    // without a message, unlike the two generator steps around it.
    if ((st = markTMXCDFs(r.s, rskgenprog(r.s))) != 0) return st;
    if ((st = rskgenveo(r.s)) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kWord);
        return st;
    }
    // The referenced functions go into the text last, after the methods and both generator steps.
    return ukxFunctions(r, kWord) ? 0 : UKX_CODE_NOMEM;
}
