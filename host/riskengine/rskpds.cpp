/*
** The portfolio reader of the host risk engine. A portfolio library is a
** library of host tables, one per instrument type, each named by its type;
** pass 1 reads the tables of ordinary types, pass 2 those of quadratic
** types, in request order, through the caller's variable entries. The grid
** client's position-table reader calls it.
*/
#include "qov/rskpds.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qov/cmpa.h"
#include "qov/fmod.h"
#include "qov/tables.h"
#include "qov/vzq.h"

namespace {

std::atomic<int32_t> gInstalled{0};         /* the risk engine's module */
std::atomic<int32_t> gFormatInstalled{0};   /* the format module */
std::atomic<int32_t> gMetadataInstalled{0}; /* the metadata module */
std::atomic<int32_t> gCompilerInstalled{0}; /* the method compiler's environment face */
std::atomic<int32_t> gModelsInstalled{0};   /* the model library */

constexpr char kRfNamePrefix[] = "_RFNAME_";

bool sameFold(const char* a, size_t al, const char* b, size_t bl) {
    if (al != bl) return false;
    for (size_t i = 0; i < al; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

/* The type name of a request: its record's first 32 bytes without trailing blanks and NULs. */
std::string typeName(const RskPdsRequest& r) {
    const char* n = static_cast<const char*>(r.type);
    size_t len = 0;
    while (len < 32 && n[len] != '\0') ++len;
    while (len > 0 && n[len - 1] == ' ') --len;
    return std::string(n, len);
}

/* Open libref.member for reading; null when the member does not exist or cannot be opened. */
XoTable* openMember(const char* libref, const std::string& member, XoStatus* status) {
    if (member.empty() || member.size() > 32) {
        *status = XO_S_MISSING;
        return nullptr;
    }
    XoOpenBlock ob = xoDataOpenBlock(libref, strnlen(libref, 8), member.data(), member.size(), XO_MODE_READ);
    XoTable* t = nullptr;
    *status = xoopen(&t, &ob);
    return *status == XO_OK ? t : nullptr;
}

/* The largest i of the _RFNAME_i columns of t (0 when none). */
int32_t riskFactorColumns(XoTable* t) {
    int32_t count = 0, most = 0;
    if (xvallvr(t, &count) != XO_OK) return 0;
    for (int32_t j = 1; j <= count; ++j) {
        XoVarDesc d{};
        if (xvname(t, j, &d) != XO_OK || d.nameLen <= 8) continue;
        if (!sameFold(d.name, 8, kRfNamePrefix, 8)) continue;
        int32_t i = 0;
        bool digits = true;
        for (int32_t k = 8; k < d.nameLen; ++k) {
            if (d.name[k] < '0' || d.name[k] > '9' || i > 100000) {
                digits = false;
                break;
            }
            i = i * 10 + (d.name[k] - '0');
        }
        if (digits && i > most) most = i;
    }
    return most;
}

}  // namespace

/* What a handle holds: the found lists, and the open read. */
struct RskPdsState {
    std::vector<std::unique_ptr<RskPdsRequest[]>> found;    /* lists handed out */
    char libref[9] = {};
    std::vector<RskPdsRequest> requests;                     /* request order, omitted types left out */
    const RskPdsEntry* entries[2] = {nullptr, nullptr};      /* regular, quadratic */
    int32_t  pass = 0;                                       /* pass of the open table */
    size_t   next = 0;                                       /* next request to open in the pass */
    XoTable* table = nullptr;
    XoVarList* binding = nullptr;
    bool     opened = false;                                 /* rskpdsOpenForRead succeeded */
};

namespace {

void closeTable(RskPdsState* s) {
    if (s->binding != nullptr) xvgett(s->binding);
    if (s->table != nullptr) xoclose(s->table, 0);
    s->binding = nullptr;
    s->table = nullptr;
}

/* Bind every entry with a place to the column of its name (case-blind), when the table has one. */
XoStatus bindEntries(RskPdsState* s, const RskPdsEntry* list) {
    int32_t count = 0;
    for (const RskPdsEntry* e = list; e != nullptr; e = e->next) ++count;
    XoStatus st = xvgeti(s->table, count > 0 ? count : 1, &s->binding);
    for (const RskPdsEntry* e = list; st == XO_OK && e != nullptr; e = e->next) {
        if (e->value == nullptr || e->name == nullptr) continue;
        const int32_t len = e->nameLength >= 0 ? e->nameLength : static_cast<int32_t>(std::strlen(e->name));
        int32_t varnum = 0;
        if (xvfind(s->table, e->name, len, &varnum, 0) != XO_OK) continue;
        XoVarDesc d{};
        if (xvname(s->table, varnum, &d) != XO_OK) continue;
        /* a column of the other kind is not read: the place keeps what the caller put there */
        if ((d.type == XO_NUMERIC) == (e->isChar != 0)) continue;
        st = xvgetd(s->binding, varnum, 0, e->value, e->isChar != 0 ? e->length : 8, 8, 0, 0);
    }
    return st == XO_OK ? xvgete(s->binding) : st;
}

}  // namespace

extern "C" {

int32_t wiinstl(int32_t id, const char* name, int32_t) {
    if (name == nullptr) return 1;
    if (id == RSK_MODULE_ID && std::strncmp(name, RSK_MODULE_NAME, 8) == 0) gInstalled = 1;
    else if (id == FM_MODULE_ID && std::strncmp(name, FM_MODULE_NAME, 8) == 0) gFormatInstalled = 1;
    else if (id == VZQ_MODULE_ID && std::strncmp(name, VZQ_MODULE_NAME, 8) == 0) gMetadataInstalled = 1;
    else if (id == CMPA_VECTOR_ID && std::strncmp(name, CMPA_VECTOR_NAME, 8) == 0) gCompilerInstalled = 1;
    else if (id == MODL_VECTOR_ID && std::strncmp(name, MODL_VECTOR_NAME, 8) == 0) gModelsInstalled = 1;
    else return 1;
    return 0;
}

int32_t wiisinstalled(int32_t id) {
    if (id == VZQ_MODULE_ID) return gMetadataInstalled.load();
    if (id == CMPA_VECTOR_ID) return gCompilerInstalled.load();
    if (id == MODL_VECTOR_ID) return gModelsInstalled.load();
    return id == RSK_MODULE_ID ? gInstalled.load() : id == FM_MODULE_ID ? gFormatInstalled.load() : 0;
}

int32_t rskaloadfuncs(void) { return gInstalled.load() != 0 ? 0 : 1; }

RskPdsHandle* rskpdsIni(int32_t) {
    if (gInstalled.load() == 0) return nullptr;
    auto* h = new (std::nothrow) RskPdsHandle{};
    if (h == nullptr) return nullptr;
    h->state = new (std::nothrow) RskPdsState();
    if (h->state == nullptr) {
        delete h;
        return nullptr;
    }
    return h;
}

void rskpdsFini(RskPdsHandle* h) {
    if (h == nullptr) return;
    if (h->state != nullptr) closeTable(h->state);
    delete h->state;
    delete h;
}

int32_t rskpdsGetInstTypes(RskPdsHandle* h, const char* libref, const RskPdsRequest* requests,
                           RskPdsRequest** found, double* positions, double* maxRiskFactors, int32_t keepAll) {
    if (h == nullptr || h->state == nullptr || libref == nullptr || found == nullptr) return XO_S_BADARG;
    *found = nullptr;
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    std::memcpy(info.libref, libref, strnlen(libref, 8));
    if (const XoStatus st = xhlinf2(&info); st != XO_OK) return st;
    std::vector<RskPdsRequest> out;
    double total = 0;
    int32_t most = 0;
    for (const RskPdsRequest* r = requests; r != nullptr; r = r->next) {
        XoStatus st = XO_OK;
        XoTable* t = r->type != nullptr ? openMember(libref, typeName(*r), &st) : nullptr;
        if (t == nullptr && st != XO_S_MISSING && st != XO_OK) return st;
        RskPdsRequest c = *r;
        c.positionCount = 0;
        if (t != nullptr) {
            int64_t rows = 0;
            xoinfo(t, XO_INFO_NOBS, &rows);
            c.positionCount = rows > 0 ? static_cast<int32_t>(rows) : 0;
            if (r->quadFlag != 0) {
                const int32_t f = riskFactorColumns(t);
                if (f > most) most = f;
            }
            xoclose(t, 0);
        }
        if (t == nullptr && keepAll == 0) continue;
        total += c.positionCount;
        out.push_back(c);
    }
    if (!out.empty()) {
        std::unique_ptr<RskPdsRequest[]> list(new (std::nothrow) RskPdsRequest[out.size()]);
        if (!list) return XO_S_NOMEM;
        for (size_t i = 0; i < out.size(); ++i) {
            list[i] = out[i];
            list[i].next = i + 1 < out.size() ? &list[i + 1] : nullptr;
        }
        *found = list.get();
        h->state->found.push_back(std::move(list));
    }
    if (positions != nullptr) *positions = total;
    if (maxRiskFactors != nullptr) *maxRiskFactors = most;
    return 0;
}

int32_t rskpdsOpenForRead(RskPdsHandle* h, const char* libref, const RskPdsRequest* requests,
                          const RskPdsEntry* regular, const RskPdsEntry* quadratic, int32_t) {
    if (h == nullptr || h->state == nullptr || libref == nullptr) return XO_S_BADARG;
    RskPdsState* s = h->state;
    closeTable(s);
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    std::memcpy(info.libref, libref, strnlen(libref, 8));
    if (const XoStatus st = xhlinf2(&info); st != XO_OK) return st;
    std::memset(s->libref, 0, sizeof s->libref);
    std::memcpy(s->libref, libref, strnlen(libref, 8));
    s->requests.clear();
    for (const RskPdsRequest* r = requests; r != nullptr; r = r->next) {
        if (r->omitted == 0 && r->type != nullptr) s->requests.push_back(*r);
    }
    s->entries[0] = regular;
    s->entries[1] = quadratic;
    s->pass = 0;
    s->next = 0;
    s->opened = true;
    h->currentPosition = nullptr;
    return 0;
}

/*
** Within a pass the tables of its kind are taken in request order; moving
** to a table answers RSKPDS_RESET once, then its rows come one per call.
** A type without a table has no rows.
*/
int32_t rskpdsRead(RskPdsHandle* h, int32_t, int32_t first, int32_t pass) {
    if (h == nullptr || h->state == nullptr || !h->state->opened || (pass != 1 && pass != 2)) return RSKPDS_FATAL;
    RskPdsState* s = h->state;
    if (s->pass != pass) {
        closeTable(s);
        s->pass = pass;
        s->next = 0;
    }
    for (;;) {
        if (s->table == nullptr) {
            while (s->next < s->requests.size() && (s->requests[s->next].quadFlag != 0) != (pass == 2)) ++s->next;
            if (s->next >= s->requests.size()) return RSKPDS_END;
            const RskPdsRequest& r = s->requests[s->next++];
            XoStatus st = XO_OK;
            s->table = openMember(s->libref, typeName(r), &st);
            if (s->table == nullptr) {
                if (st == XO_S_MISSING) continue;
                return RSKPDS_ERROR;
            }
            if (bindEntries(s, s->entries[pass - 1]) != XO_OK) {
                closeTable(s);
                return RSKPDS_ERROR;
            }
            if (first != 0) return RSKPDS_RESET;
        }
        const XoStatus st = xybyget(s->table);
        if (st == XO_S_EOF) {
            closeTable(s);
            continue;
        }
        if (st != XO_OK || xyvget(s->binding, nullptr) != XO_OK) return RSKPDS_ERROR;
        h->currentPosition = s->table->record;
        return RSKPDS_ROW;
    }
}

int32_t rskpdsRewind(RskPdsHandle* h) {
    if (h == nullptr || h->state == nullptr) return RSKPDS_FATAL;
    closeTable(h->state);
    h->state->pass = 0;
    h->state->next = 0;
    h->currentPosition = nullptr;
    return 0;
}

void rskpdsClose(RskPdsHandle* h) {
    if (h == nullptr || h->state == nullptr) return;
    closeTable(h->state);
    h->state->opened = false;
}

}  // extern "C"
