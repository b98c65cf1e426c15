/*
** qovecintc, the host's custom-interval service: registered interval
** tables, look-up of interval names, definitions read from host tables
** (BEGIN, END, SEASON) or built by a caller's row reader, kept by key.
** Registered as a built-in extension; records in qov/ext/qovecintc.h.
*/
#include "qov/ext/qovecintc.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "qov/tables.h"

namespace {

constexpr wchar_t kSetting[] = L"_QOVECINTC_";
constexpr int64_t kSettingLen = 11;
constexpr int32_t kNameMax = 32;     /* interval name and member */
constexpr int32_t kLibrefMax = 8;
constexpr int32_t kKeyMax = 21;      /* key buffer of the wide calendar: 22 with the NUL */

/* One definition and the storage behind it. */
struct Def {
    CustomIntervalDef pub;               /* first: what callers hold */
    std::vector<double> begin;           /* BEGIN per row */
    std::vector<double> end;             /* END per row (empty: no END) */
    std::vector<double> season;          /* SEASON per row (empty: no SEASON) */
    std::wstring fmt;                    /* format name of BEGIN */
};

/* One registered table. */
struct Table {
    std::wstring name;                   /* interval name, upper case */
    std::wstring libref;                 /* library reference, upper case; empty: WORK */
    std::wstring member;                 /* member name as registered */
};

struct Service;

/* The object published under the kernel setting. */
struct PublishedObject {
    CustomIntervalServiceObject obj;     /* first: the setting holds its address */
    Service* owner;                      /* the service */
};

struct Service {
    CustomIntervalService pub;           /* first: what callers hold */
    QOVHandle* h;                        /* kernel handle, for the setting */
    QOVJournal* journal;                 /* failures, or null */
    std::mutex mu;                       /* guards tables and defs */
    std::vector<Table> tables;           /* registration order */
    std::map<std::wstring, std::unique_ptr<Def>> defs; /* by key */
    PublishedObject object;              /* what "_QOVECINTC_" holds while published */
    bool published;                      /* this service is the setting's */
};

Service* svcOf(CustomIntervalService* s) { return reinterpret_cast<Service*>(s); }

std::wstring upper(const QOVChar* p, int32_t n) {
    std::wstring w(p, p + n);
    for (auto& c : w) c = static_cast<QOVChar>(std::towupper(c));
    return w;
}

void note(Service* v, QovStatus st, const std::string& text) {
    if (v->journal != nullptr && v->journal->writeLine != nullptr) {
        std::wstring w(text.begin(), text.end());
        v->journal->writeLine(v->journal, QOV_LVL_ERROR, w.c_str(), static_cast<int64_t>(w.size()));
    }
    (void)st;
}

/* Definitions are the service's until it is destroyed: giving one back keeps it cached. */
void releaseDef(CustomIntervalDef*) {}

/* Sets the order flag of a definition (see QOVECINTC_DEF_ORDERED). */
void markOrder(Def* d) {
    const size_t n = d->begin.size();
    const bool hasEnd = !d->end.empty();
    bool ordered = n > 0;
    for (size_t i = 0; i < n && ordered; ++i) {
        double b = d->begin[i];
        if (std::isnan(b)) { ordered = false; break; }
        if (hasEnd) {
            double e = d->end[i];
            if (std::isnan(e) || e < b) ordered = false;
            else if (i + 1 < n && !(e < d->begin[i + 1])) ordered = false;
        } else if (i + 1 < n && !(b < d->begin[i + 1])) {
            ordered = false;
        }
    }
    d->pub.flags = ordered ? QOVECINTC_DEF_ORDERED : 0;
}

/* Points the public record at the storage of d. */
void bind(Service* v, Def* d) {
    d->pub.release = releaseDef;
    d->pub.service = &v->pub;
    d->pub.count = static_cast<int32_t>(d->begin.size());
    d->pub.begin = d->begin.data();
    d->pub.end = d->end.empty() ? nullptr : d->end.data();
    d->pub.season = d->season.empty() ? nullptr : d->season.data();
    d->pub.fmtName = d->fmt.c_str();
    d->pub.fmtLen = static_cast<int32_t>(d->fmt.size());
    markOrder(d);
}

const Table* tableOfName(Service* v, const std::wstring& name) {
    for (const Table& t : v->tables)
        if (t.name == name) return &t;
    return nullptr;
}

/*
** The table of an interval name (upper case): the registration equal to
** the whole name wins; else one that the name extends by digits and at
** most one period (the multiplier and shift).
*/
const Table* tableFor(Service* v, const std::wstring& name) {
    if (const Table* t = tableOfName(v, name)) return t;
    for (const Table& t : v->tables) {
        if (t.name.size() >= name.size() || name.compare(0, t.name.size(), t.name) != 0) continue;
        bool ok = true, period = false;
        for (size_t i = t.name.size(); i < name.size() && ok; ++i) {
            QOVChar c = name[i];
            if (c == L'.') { ok = !period; period = true; }
            else ok = c >= L'0' && c <= L'9';
        }
        if (ok) return &t;
    }
    return nullptr;
}

/* ------------------------------------------------------ Reading a table */

/* A narrow text of an ASCII wide text; false for anything else. */
bool narrowOf(const std::wstring& w, std::string* out) {
    out->clear();
    for (QOVChar c : w) {
        if (c <= 0 || c > 126) return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

/*
** Reads the rows of table t into d: BEGIN required, END and SEASON when
** present, the format of BEGIN. A host status on failure.
*/
XoStatus readTable(const Table& t, Def* d) {
    std::string lib, mem;
    if (!narrowOf(t.libref, &lib) || !narrowOf(t.member, &mem) || mem.empty() ||
        lib.size() > kLibrefMax || mem.size() > kNameMax)
        return XO_S_BADNAME;
    XoOpenBlock b = xoDataOpenBlock(lib.data(), lib.size(), mem.data(), mem.size(), XO_MODE_READ);
    XoTable* tab = nullptr;
    XoStatus st = xoopen(&tab, &b);
    if (st != XO_OK) return st;
    int32_t vb = 0, ve = 0, vs = 0;
    XoVarList* l = nullptr;
    struct { double b, e, s; } buf{};
    st = xvfind(tab, "BEGIN", 5, &vb, 0);
    if (st == XO_OK) {
        XoVarDesc vd{};
        st = xvname(tab, vb, &vd);
        if (st == XO_OK && vd.type != XO_NUMERIC) st = XO_S_NOCOLUMN;
        if (st == XO_OK && vd.format != nullptr && vd.formatLen > 0) {
            d->fmt.assign(vd.format, vd.format + vd.formatLen);
            d->pub.fmtWidth = vd.formatWidth > 0 ? vd.formatWidth : 0;
        }
    }
    auto numeric = [&](const char* name, int32_t* var) {
        if (xvfind(tab, name, static_cast<int32_t>(std::strlen(name)), var, 0) != XO_OK) {
            *var = 0;
            return;
        }
        XoVarDesc vd{};
        if (xvname(tab, *var, &vd) != XO_OK || vd.type != XO_NUMERIC) *var = 0;
    };
    if (st == XO_OK) {
        numeric("END", &ve);
        numeric("SEASON", &vs);
        st = xvgeti(tab, 3, &l);
    }
    if (st == XO_OK) st = xvgetd(l, vb, offsetof(decltype(buf), b), nullptr, 8, 8, 0, 0);
    if (st == XO_OK && ve > 0) st = xvgetd(l, ve, offsetof(decltype(buf), e), nullptr, 8, 8, 0, 0);
    if (st == XO_OK && vs > 0) st = xvgetd(l, vs, offsetof(decltype(buf), s), nullptr, 8, 8, 0, 0);
    if (st == XO_OK) st = xvgete(l);
    XoRow row{};
    row.table = tab;
    row.op = XO_OP_NEXT;
    row.flags = XO_ROW_COUNT;
    while (st == XO_OK) {
        XoStatus r = tab->read(&row);
        if (r == XO_S_EOF) break;
        if (r != XO_OK || (st = xyvget(l, &buf)) != XO_OK) { st = r != XO_OK ? r : st; break; }
        d->begin.push_back(buf.b);
        if (ve > 0) d->end.push_back(buf.e);
        if (vs > 0) d->season.push_back(buf.s);
    }
    if (l != nullptr) xvgett(l);
    xoclose(tab, 0);
    return st;
}

/* ------------------------------------------------------ Operations */

QovStatus svcLoad(CustomIntervalService* s, const CustomLoadRequest* rq, CustomRowReader reader,
                  void* ctx, QOVJournal* j) {
    if (s == nullptr || rq == nullptr || reader == nullptr || rq->rows < 0 ||
        rq->memberLen <= 0 || rq->member == nullptr || rq->librefLen < 0)
        return QOV_S_BADARG;
    Service* v = svcOf(s);
    std::lock_guard<std::mutex> g(v->mu);
    std::wstring lib = upper(rq->libref != nullptr ? rq->libref : L"", rq->librefLen);
    std::wstring mem = upper(rq->member, rq->memberLen);
    const Table* t = nullptr;
    for (const Table& x : v->tables)
        if (x.libref == lib && upper(x.member.data(), static_cast<int32_t>(x.member.size())) == mem)
            t = &x;
    if (t == nullptr) return QOV_S_BADARG;
    auto d = std::unique_ptr<Def>(new (std::nothrow) Def{});
    if (d == nullptr) return QOV_S_NOMEM;
    const size_t n = static_cast<size_t>(rq->rows);
    d->begin.assign(n, 0);
    if (rq->flags & QOVECINTC_LOAD_END) d->end.assign(n, 0);
    if (rq->flags & QOVECINTC_LOAD_SEASON) d->season.assign(n, 0);
    if (rq->fmtName != nullptr && rq->fmtLen > 0) d->fmt.assign(rq->fmtName, rq->fmtName + rq->fmtLen);
    d->pub.fmtWidth = rq->defaultWidth;
    bind(v, d.get());
    QovStatus st = reader(ctx, rq, &d->pub);
    if (st != 0) {
        if (j != nullptr && j->writeLine != nullptr) {
            static const wchar_t text[] = L"The rows of a custom interval table could not be read.";
            j->writeLine(j, QOV_LVL_ERROR, text, static_cast<int64_t>(wcslen(text)));
        }
        return st;
    }
    /* The reader stores at most rows rows and sets count to what it stored. */
    int32_t count = d->pub.count < 0 ? 0 : d->pub.count > rq->rows ? rq->rows : d->pub.count;
    d->begin.resize(static_cast<size_t>(count));
    if (!d->end.empty()) d->end.resize(static_cast<size_t>(count));
    if (!d->season.empty()) d->season.resize(static_cast<size_t>(count));
    bind(v, d.get());
    v->defs[t->name] = std::move(d);
    return QOV_OK;
}

QovStatus svcGetDefinition(CustomIntervalService* s, const QOVChar* key, int32_t keyLen,
                           CustomIntervalDef** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (s == nullptr || key == nullptr || keyLen <= 0 || keyLen > kNameMax) return QOV_S_BADARG;
    Service* v = svcOf(s);
    std::lock_guard<std::mutex> g(v->mu);
    std::wstring k = upper(key, keyLen);
    auto it = v->defs.find(k);
    if (it != v->defs.end()) {
        *out = &it->second->pub;
        return QOV_OK;
    }
    const Table* t = tableOfName(v, k);
    if (t == nullptr) return QOV_OK;
    auto d = std::unique_ptr<Def>(new (std::nothrow) Def{});
    if (d == nullptr) return QOV_S_NOMEM;
    XoStatus st = readTable(*t, d.get());
    if (st != XO_OK) {
        note(v, static_cast<QovStatus>(st), "The custom interval table of " +
             std::string(k.begin(), k.end()) + " could not be read.");
        return QOV_OK;
    }
    bind(v, d.get());
    *out = &d->pub;
    v->defs[k] = std::move(d);
    return QOV_OK;
}

QovStatus svcRegister(CustomIntervalService* s, const IntervalDsRegistration* r) {
    if (s == nullptr || r == nullptr || r->name == nullptr || r->member == nullptr ||
        r->nameLen <= 0 || r->nameLen > kNameMax || r->memberLen <= 0 ||
        r->memberLen > kNameMax || r->librefLen < 0 || r->librefLen > kLibrefMax ||
        (r->librefLen > 0 && r->libref == nullptr))
        return QOV_S_BADARG;
    Service* v = svcOf(s);
    Table t{upper(r->name, r->nameLen), upper(r->libref, r->librefLen),
            std::wstring(r->member, r->member + r->memberLen)};
    std::lock_guard<std::mutex> g(v->mu);
    for (Table& x : v->tables) {
        if (x.name == t.name) {
            x = t;
            v->defs.erase(t.name);
            return QOV_OK;
        }
    }
    v->tables.push_back(t);
    return QOV_OK;
}

QovStatus svcLookUp(CustomIntervalService* s, const QOVChar* name, int32_t len, int32_t,
                    int32_t, CustomDefRef* ref, int32_t*, int32_t*) {
    if (s == nullptr || name == nullptr || ref == nullptr || ref->key == nullptr || len <= 0)
        return QOV_S_BADARG;
    Service* v = svcOf(s);
    std::lock_guard<std::mutex> g(v->mu);
    const Table* t = len <= kNameMax ? tableFor(v, upper(name, len)) : nullptr;
    ref->keyLen = 0;
    ref->librefLen = 0;
    ref->memberLen = 0;
    if (t == nullptr || t->name.size() > static_cast<size_t>(kKeyMax)) return QOV_OK;
    wmemcpy(ref->key, t->name.data(), t->name.size());
    ref->keyLen = static_cast<int32_t>(t->name.size());
    if (ref->libref != nullptr) {
        wmemcpy(ref->libref, t->libref.data(), t->libref.size());
        ref->librefLen = static_cast<int32_t>(t->libref.size());
    }
    if (ref->member != nullptr) {
        wmemcpy(ref->member, t->member.data(), t->member.size());
        ref->memberLen = static_cast<int32_t>(t->member.size());
    }
    return QOV_OK;
}

QovStatus svcNameCheck(CustomIntervalService* s, const QOVChar* name, int32_t len, void*,
                       int32_t, int32_t) {
    if (s == nullptr || name == nullptr || len <= 0 || len > kNameMax) return 1;
    Service* v = svcOf(s);
    std::lock_guard<std::mutex> g(v->mu);
    return tableFor(v, upper(name, len)) != nullptr ? 0 : 1;
}

CustomIntervalService* objGetService(CustomIntervalServiceObject* o, void*) {
    return o != nullptr ? &reinterpret_cast<PublishedObject*>(o)->owner->pub : nullptr;
}

QovStatus svcDestroy(CustomIntervalService* s) {
    if (s == nullptr) return QOV_S_BADARG;
    Service* v = svcOf(s);
    if (v->published && v->h != nullptr && v->h->qovNameValueGet != nullptr) {
        CustomIntervalServiceObject* cur = nullptr;
        int64_t size = sizeof cur;
        if (v->h->qovNameValueGet(v->h, kSetting, kSettingLen, QOV_NV_OBJECT, &cur, &size) == 0 &&
            cur == &v->object.obj) {
            CustomIntervalServiceObject* none = nullptr;
            v->h->qovNameValueSet(v->h, kSetting, kSettingLen, QOV_NV_SET, QOV_NV_OBJECT, &none,
                                  sizeof none, nullptr, nullptr);
        }
    }
    delete v;
    return QOV_OK;
}

/* Publishes v under the setting unless a live service is published there already. */
void publish(Service* v) {
    QOVHandle* h = v->h;
    if (h == nullptr || h->qovNameValueGet == nullptr || h->qovNameValueSet == nullptr) return;
    CustomIntervalServiceObject* cur = nullptr;
    int64_t size = sizeof cur;
    if (h->qovNameValueGet(h, kSetting, kSettingLen, QOV_NV_OBJECT, &cur, &size) == 0 &&
        cur != nullptr)
        return;
    CustomIntervalServiceObject* mine = &v->object.obj;
    v->published = h->qovNameValueSet(h, kSetting, kSettingLen, QOV_NV_SET, QOV_NV_OBJECT, &mine,
                                      sizeof mine, nullptr, nullptr) == 0;
}

/* The extension record and its kernel handle. */
struct ExtRec {
    QovecintcExt pub;                    /* first */
    QOVHandle* h;                        /* kernel of the load */
};

CustomIntervalService* createService(QovecintcExt* x, QOVJournal* j) {
    if (x == nullptr) return nullptr;
    Service* v = new (std::nothrow) Service{};
    if (v == nullptr) return nullptr;
    v->h = reinterpret_cast<ExtRec*>(x)->h;
    v->journal = j;
    v->pub.host = v;
    v->pub.load = svcLoad;
    v->pub.getDefinition = svcGetDefinition;
    v->pub.registerTable = svcRegister;
    v->pub.lookUp = svcLookUp;
    v->pub.nameCheck = svcNameCheck;
    v->pub.destroy = svcDestroy;
    v->object.obj.getService = objGetService;
    v->object.owner = v;
    publish(v);
    return &v->pub;
}

QovStatus extDestroy(ExtensionRec* rec) {
    delete reinterpret_cast<ExtRec*>(rec);
    return QOV_OK;
}

QovStatus extVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (patch) *patch = 0;
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in extension "qovecintc". */
extern "C" ExtensionRec* qovh_qovecintc_factory(QOVHandle* h, QOVJournal*, void*) {
    ExtRec* r = new (std::nothrow) ExtRec{};
    if (r == nullptr) return nullptr;
    r->pub.base.tag = QOV_TAG_NEVO;
    r->pub.base.GetReqVersion = extVersion;
    r->pub.base.GetVersion = extVersion;
    r->pub.base.destroy = extDestroy;
    r->pub.createService = createService;
    r->h = h;
    return &r->pub.base;
}
