/*
** Instrument data, market data and sources in the environment: the host
** table each data object names (libref, member and the libref's key, so
** that it follows a moved library), the variable-to-column maps, and the
** ordered data sets of a source. Callers: the kind tables (kinds 17 to 20,
** 64 and 65).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskintvl.h"
#include "rskmlog.h"

namespace {

constexpr double kDefaultSeed = 54321;

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

int32_t stripped(const char* p, int32_t n) { return rskedsStripped(p, n); }

bool blank(const char* p, int32_t n) { return stripped(p, n) == 0; }

/* One item row per pair: the variable (upper-cased) and YXU_NM; -1 without pairs. */
int32_t addPairs(KindTable* t, RiskObjectHeader* o, const RiskColumnPair* p, int32_t count) {
    if (p == nullptr || count == 0) return -1;
    int32_t sum = 0;
    for (; p != nullptr; p = p->next) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &p->variable, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        std::memcpy(col(t, 81), p->column, static_cast<size_t>(p->columnLen));
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

void pairNames(KindTable* t, RiskSession* s, NameValue* var, char* vb, NameValue* column, char* cb) {
    *var = NameValue{32, 0, vb};
    *column = NameValue{32, 0, cb};
    rskname(s, var, col(t, 32), stripped(col(t, 32), 32));
    rskname(s, column, col(t, 81), stripped(col(t, 81), 32));
}

void message(RiskSession* s, int32_t table, int32_t number, const RiskObjectHeader* o) {
    rskmlog(&s->msgContext, table, number, static_cast<int32_t>(o->name.length), o->name.text);
}

/* The item rows of an instrument or a market data object: its pairs of variable and column. */
template <class Data>
int32_t addDataPairs(KindTable* t, RiskObjectHeader* o) {
    auto* d = static_cast<const Data*>(o->payload);
    return d == nullptr ? -1 : addPairs(t, o, d->pairs, d->pairCount);
}

/* Load one item row into the object through its pair setter (rskdata, rskidsa); 1 without the object. */
template <class Data>
int32_t loadDataPair(KindTable* t, RiskObjectHeader* o,
                     int32_t (*set)(RiskSession*, Data*, const NameValue*, const NameValue*)) {
    auto* d = static_cast<Data*>(o->payload);
    if (d == nullptr) return 1;
    RiskSession* s = t->store->session;
    char vb[32], cb[32];
    NameValue var, column;
    pairNames(t, s, &var, vb, &column, cb);
    return set(s, d, &var, &column);
}

}  // namespace

extern "C" {

int32_t addFP_INSTDATA(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* d = static_cast<const RiskInstData*>(o->payload)) {
        std::memcpy(col(t, 881), "FT", 2);
        wzcichr(d->layout % 10, col(t, 883));
        if (d->typeName.length > 0) std::memcpy(col(t, 849), d->typeName.text, static_cast<size_t>(d->typeName.length));
        rskedsPutTableRef(t, o, d->table, d->tableLen, 916, 884, 928);
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 18, o);
}

/* Load instrument data: 8 for a layout code that is not a digit, 1 when its table cannot be remapped or is refused. */
int32_t loadFP_INSTDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    const double layout = wzrlchr(col(t, 883), 1);
    if (!std::isfinite(layout)) return 8;
    char buf[RSK_TABLE_TEXT_MAX + 48];
    NameValue table{0, 0, buf};
    if (rskedsTableRefText(t, 916, 884, 928, &table) != 0) {
        rskmlog(&s->msgContext, 670, 1094, "INSTDATA");
        return 1;
    }
    NameValue type{32, stripped(col(t, 849), 32), col(t, 849)};
    if (rskdatd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, static_cast<int32_t>(layout), &type, &table,
                0) != 0) {
        message(s, 670, 1046, o);
        return 1;
    }
    return rskedsLoadChildTable(t, 18, o);
}

int32_t addFP_INSTDATA_ITEM(KindTable* t, RiskObjectHeader* o) { return addDataPairs<RiskInstData>(t, o); }

int32_t loadFP_INSTDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) { return loadDataPair(t, o, rskdata); }

int32_t addFP_MARKETDATA(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* d = static_cast<const RiskMarketData*>(o->payload)) {
        rskedsPutTableRef(t, o, d->table, d->tableLen, 884, 852, 896);
        *col(t, 849) = 'T';
        wzcichr(d->type, col(t, 850));
        if (d->rowColumn.length > 0) std::memcpy(col(t, 904), d->rowColumn.text, static_cast<size_t>(d->rowColumn.length));
        if (d->lookupColumn.length > 0)
            std::memcpy(col(t, 936), d->lookupColumn.text, static_cast<size_t>(d->lookupColumn.length));
        std::memcpy(col(t, 968), d->interval, static_cast<size_t>(d->intervalLen));
        if (d->intervalLen > 0 && d->align != 0) *col(t, 1000) = d->align;
        std::memcpy(col(t, 1001), d->currency, static_cast<size_t>(d->currencyLen));
        rskRowSetNum(t->row, 1024, (d->flags & RSK_MD_VERIFIED) ? 1 : 0);
        *col(t, 1004) = (d->flags & RSK_MD_FX) ? '1' : '0';
        *col(t, 1005) = (d->flags & RSK_MD_HOLDING) ? '1' : '0';
        *col(t, 1006) = (d->flags & RSK_MD_ALPOS) ? '1' : '0';
        *col(t, 1007) = (d->flags & RSK_MD_SHORT) ? '1' : '0';
        rskRowSetNum(t->row, 1008, d->tolerance);
        rskRowSetNum(t->row, 1016, static_cast<double>(d->seed));
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 20, o);
}

/*
** Load market data. Header-only makes the payload without its table;
** complete remaps the table through its key, reads interval, alignment
** ("B" by default), flags (a missing PSD_VERIFIED counts as verified) and
** seed (54321 when missing, stored back into the row).
*/
int32_t loadFP_MARKETDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    rskedsMainLoadHeader(t, o, headerOnly);
    const double type = wzrlchr(col(t, 850), 2);
    if (!std::isfinite(type) || type != std::floor(type)) return 8;
    if (headerOnly) {
        if (rskidsd(s, &o->payload, &o->usn, nullptr, nullptr, static_cast<int32_t>(type), 0, nullptr, 0, nullptr, nullptr,
                    o, static_cast<int64_t>(kDefaultSeed), nullptr, nullptr, 0, 1) == 0)
            return 0;
        message(s, 670, 1052, o);
        return 1;
    }
    char buf[RSK_TABLE_TEXT_MAX + 48];
    NameValue table{0, 0, buf};
    if (rskedsTableRefText(t, 884, 852, 896, &table) != 0) {
        rskmlog(&s->msgContext, 670, 1094, "MARKETDATA");
        return 1;
    }
    NameValue row{32, stripped(col(t, 904), 32), col(t, 904)};
    NameValue lookup{32, stripped(col(t, 936), 32), col(t, 936)};
    NarrowIntervalDesc iv{};
    get_interval_str(col(t, 968), stripped(col(t, 968), 32), &iv);
    RiskIntervalName interval{iv.nameLen, iv.name};
    const char align = iv.nameLen > 0 && !blank(col(t, 1000), 1) ? *col(t, 1000) : 'B';
    NameValue currency{3, stripped(col(t, 1001), 3), col(t, 1001)};
    uint8_t flags = 0;
    const double psd = rskRowNum(t->row, 1024);
    if (!std::isfinite(psd) || psd != 0) flags |= RSK_MD_VERIFIED;
    if (*col(t, 1004) == '1') flags |= RSK_MD_FX;
    if (*col(t, 1005) == '1') flags |= RSK_MD_HOLDING;
    if (*col(t, 1006) == '1') flags |= RSK_MD_ALPOS;
    if (*col(t, 1007) == '1') flags |= RSK_MD_SHORT;
    double seed = rskRowNum(t->row, 1016);
    if (!std::isfinite(seed)) {
        seed = kDefaultSeed;
        rskRowSetNum(t->row, 1016, seed);
    }
    if (rskidsd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, static_cast<int32_t>(type),
                rskRowNum(t->row, 1008), &interval, align, &table, &row, o, static_cast<int64_t>(seed), &lookup, &currency,
                flags, 0) != 0) {
        message(s, 670, 1052, o);
        return 1;
    }
    return rskedsLoadChildTable(t, 20, o);
}

int32_t addFP_MARKETDATA_ITEM(KindTable* t, RiskObjectHeader* o) { return addDataPairs<RiskMarketData>(t, o); }

int32_t loadFP_MARKETDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) { return loadDataPair(t, o, rskidsa); }

int32_t addFP_SOURCE(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc == 0) rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 65, o);
}

/* The data sets of the three lists in order, INDEX running on across them; -1 without any. */
int32_t addFP_SOURCE_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* src = static_cast<const RiskSource*>(o->payload);
    if (src == nullptr) return -1;
    bool any = false;
    for (int32_t l = 0; l < 3; ++l) any = any || (src->count[l] > 0 && src->lists[l] != nullptr);
    if (!any) return -1;
    int32_t sum = 0, index = 0;
    for (int32_t l = 0; l < 3; ++l) {
        if (src->count[l] <= 0) continue;
        for (const RiskDataSetRef* r = src->lists[l]; r != nullptr; r = r->next) {
            rskedsResetDS(t);
            addFP_SimpleList(t, o, &r->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
            rskRowSetNum(t->row, 88, index++);
            sum += rskedsDefAdd(t, o);
        }
    }
    return sum;
}

namespace {

struct SourceLoad {
    RiskSource* src;             /* the source being loaded */
    RiskObjectHeader* o;         /* its object */
};

/* Add one collected name to the list of the data set it names; a name of none is skipped. */
int32_t addDataSet(RiskSession* s, void* arg, void* item) {
    auto* l = static_cast<SourceLoad*>(arg);
    auto* name = static_cast<NameValue*>(item);
    int32_t rc = 0;
    if (rskdat(s, name) != nullptr) rc = rskpdsd(s, l->src, name);
    else if (rskcptydataset(s, name) != nullptr) rc = rskcptydataseta(s, l->src, name);
    else if (rskmitdataset(s, name) != nullptr) rc = rskmitdataseta(s, l->src, name);
    if (rc == 0) return 0;
    rskmlog(&s->msgContext, 667, 19, static_cast<int32_t>(name->length), name->text, static_cast<int32_t>(l->o->name.length),
            l->o->name.text);
    return 1;
}

}  // namespace

/* Load a source: its data sets collected from the item rows and added in INDEX order. */
int32_t loadFP_SOURCE(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    o->payload = nullptr;
    if (rskposd(s, &o->payload, &o->usn, 0, 0, o) != 0 || o->payload == nullptr) return 1;
    RskCollector c{};
    o->scratch = &c;
    const int32_t child = rskedsLoadChildTable(t, 65, o);
    o->scratch = nullptr;
    SourceLoad l{static_cast<RiskSource*>(o->payload), o};
    const int32_t order = rskedsOrderCollected(s, &c, rskedsGetDSInfo(65)->tableName, addDataSet, &l, rskedsFreeCollectedName);
    return order != 0 ? order : child;
}

}  // extern "C"
