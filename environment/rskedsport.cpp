/*
** Portfolios in the environment: the position file, counts and longest
** names, position data, cross-classification, output library (followed
** through its key) and instrument types; a loaded portfolio also gets the
** counterparty and mitigation inputs its position data calls for.
** Callers: the kind tables (kinds 88 and 89).
*/
#include <cmath>
#include <cstring>

#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

/* A stored count or length as a 16-bit integer: truncated, 0 when missing or out of range. */
int16_t count16(double v) {
    if (!std::isfinite(v) || v <= -32769.0 || v >= 32768.0) return 0;
    return static_cast<int16_t>(v);
}

/* Bytes of a counted fixed text of 32 characters without trailing blanks. */
int16_t text32(KindTable* t, int32_t off, char* out) {
    std::memcpy(out, col(t, off), 32);
    return static_cast<int16_t>(rskedsStripped(out, 32));
}

/*
** Make the counterparty (or mitigation) input of portfolio p when its
** position data names counterparty (mitigation) data: an older input of
** the portfolio's name is freed first. 7726 (322) when the inputs' table
** cannot be set up; the load's status is not changed.
*/
void makeInput(RiskSession* s, RiskPortfolio* p, const RiskSource* src, RiskObjectHeader* pos, bool mitigation) {
    const int32_t list = mitigation ? 2 : 1;
    if (src == nullptr || src->count[list] <= 0) return;
    const int32_t type = mitigation ? RSK_TYPE_MIT_INPUT : RSK_TYPE_CPTY_INPUT;
    if (!rsksymHashExists(s->symtabs[type]) && (mitigation ? rskmitinputt(s) : rskcptyinputt(s)) != 0) {
        rskmlog(&s->msgContext, 598, mitigation ? 322 : 7726);
        return;
    }
    RiskPartyInput* old = mitigation ? rskmitinput(s, &p->name) : rskcptyinput(s, &p->name);
    if (old != nullptr) {
        if (mitigation) rskmitinputf(s, old);
        else rskcptyinputf(s, old);
    }
    RiskPartyInput* in = nullptr;
    if (mitigation) rskmitinputd(s, &in, &p->name, &pos->usn, s->working);
    else rskcptyinputd(s, &in, &p->name, &pos->usn, s->working);
}

}  // namespace

extern "C" {

int32_t addFP_PORTFOLIO(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* p = static_cast<const RiskPortfolio*>(o->payload)) {
        rskedsPutText(t, 849, 32, p->file, p->fileLen);
        rskedsPutText(t, 881, 32, p->info, p->infoLen);
        std::memcpy(t->row + 920, &p->instrumentCount, 8);
        rskRowSetNum(t->row, 928, p->typeCount);
        rskRowSetNum(t->row, 936, p->valueListCount);
        rskRowSetNum(t->row, 944, p->maxTypeLen);
        rskRowSetNum(t->row, 952, p->maxIdLen);
        rskRowSetNum(t->row, 960, p->maxSourceLen);
        rskRowSetNum(t->row, 968, p->created);
        rskedsPutText(t, 976, 32, p->position.text, p->position.length);
        rskedsPutText(t, 1008, 32, p->crossClass.text, p->crossClass.length);
        std::memcpy(col(t, 1040), p->outLibref, 8);
        rskRowSetNum(t->row, 1048, rskpthFindLibrefKey(t->store->session, o->env, p->outLibref));
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 89, o);
}

int32_t addFP_PORTFOLIO_INSTTYPE(KindTable* t, RiskObjectHeader* o) {
    auto* p = o != nullptr ? static_cast<const RiskPortfolio*>(o->payload) : nullptr;
    if (t == nullptr || p == nullptr || p->types == nullptr) return -1;
    int32_t sum = 0;
    for (const RiskNameNode* n = p->types; n != nullptr; n = n->next) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &n->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/*
** Load a portfolio: the output libref as its key names it in this session
** (the stored one when the key is missing, too large or unknown), the
** payload's fields, its instrument types when the row counts any, and its
** counterparty and mitigation inputs. Returns the instrument types'
** status; 1 when the portfolio cannot be defined.
*/
int32_t loadFP_PORTFOLIO(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    char out[8];
    rskedsKeyedLibref(t, 1040, 1048, out);
    char pb[RSK_NAME_MAX], cb[RSK_NAME_MAX];
    NameValue position{RSK_NAME_MAX, rskedsStripped(col(t, 976), 32), pb};
    NameValue cc{RSK_NAME_MAX, rskedsStripped(col(t, 1008), 32), cb};
    std::memcpy(pb, col(t, 976), 32);
    std::memcpy(cb, col(t, 1008), 32);
    if (rsktdfd(s, &o->payload, &o->usn, &position, &o->props.label, &o->props.longLabel, &cc, out, o) != 0) return 1;
    auto* p = static_cast<RiskPortfolio*>(o->payload);
    if (p == nullptr) return 1;
    p->fileLen = text32(t, 849, p->file);
    p->infoLen = text32(t, 881, p->info);
    std::memcpy(&p->instrumentCount, t->row + 920, 8);
    p->typeCount = count16(rskRowNum(t->row, 928));
    p->valueListCount = count16(rskRowNum(t->row, 936));
    p->maxTypeLen = count16(rskRowNum(t->row, 944));
    p->maxIdLen = count16(rskRowNum(t->row, 952));
    if (p->maxIdLen == 0) p->maxIdLen = static_cast<int16_t>(s->defaultIdLength);
    p->maxSourceLen = count16(rskRowNum(t->row, 960));
    const double created = rskRowNum(t->row, 968);
    p->created = std::isfinite(created) ? created : 0;
    int32_t rc = 0;
    const double types = rskRowNum(t->row, 928);
    if (std::isfinite(types) && types > 0) rc = rskedsLoadChildTable(t, 89, o);
    RiskObjectHeader* pos = nullptr;
    if (get_cptycon(s) != nullptr || get_mitcon(s) != nullptr) {
        pos = rskpos(s, &p->position);
        if (pos != nullptr) pos = rssofiq(s, pos);
    }
    const auto* src = pos != nullptr ? static_cast<const RiskSource*>(pos->payload) : nullptr;
    if (get_cptycon(s) != nullptr) makeInput(s, p, src, pos, false);
    if (get_mitcon(s) != nullptr) makeInput(s, p, src, pos, true);
    return rc;
}

/* One instrument type into the portfolio: 0, or 1 when there is no portfolio or it is refused. */
int32_t loadFP_PORTFOLIO_INSTTYPE(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* p = o != nullptr ? static_cast<RiskPortfolio*>(o->payload) : nullptr;
    if (t == nullptr || p == nullptr) return 1;
    RiskSession* s = t->store->session;
    char buf[RSK_NAME_MAX];
    NameValue name{RSK_NAME_MAX, 0, buf};
    rskname(s, &name, col(t, 32), rskedsStripped(col(t, 32), 32));
    return rsktdft(s, p, &name) == 0 ? 0 : 1;
}

}  // extern "C"
