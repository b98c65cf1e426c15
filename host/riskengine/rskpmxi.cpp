/*
** A parameter matrix completed from the table of its market data: its
** rows from the table's row-name column, its columns from the listed
** names or from every numeric column, and each row and column bound to
** the variable of its name. Callers: the pricing of methods that read a
** matrix in memory.
*/
#include <cstring>
#include <string>
#include <vector>

#include "qov/risk.h"
#include "qov/risk_pmx.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "rskpool.h"

namespace {

constexpr const char kDefaultNameColumn[] = "_NAME_"; /* row-name column when the market data names none */
constexpr int32_t kNameBuffer = 1024;                 /* bytes of a row name read */

int len(const NameValue& n) { return static_cast<int>(n.text != nullptr ? n.length : 0); }

/* A text without its leading and trailing blanks (and trailing zero bytes). */
std::string stripped(const char* t, int32_t n) {
    int32_t a = 0;
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
    while (a < n && t[a] == ' ') ++a;
    return std::string(t + a, static_cast<size_t>(n - a));
}

/* What the set-up reads from the open table. */
struct Setup {
    RiskSession* s;
    const RiskObjectHeader* o;
    RiskParamMatrix* m;
    const char* table; /* the market data's table text, for the messages */
    int table_len;
    XoTable* t;
    int32_t nameOffset = -1; /* row-name column in the record */
    int32_t nameWidth = 0;
};

/* The row-name column of the table; 1 when it has none (2417 written). */
int32_t findNameColumn(Setup& u, const RiskMarketData* md) {
    const char* col = kDefaultNameColumn;
    int32_t colLen = static_cast<int32_t>(sizeof kDefaultNameColumn - 1);
    if (md->rowColumn.text != nullptr && md->rowColumn.length > 0) {
        col = md->rowColumn.text;
        colLen = static_cast<int32_t>(md->rowColumn.length);
    }
    int32_t num = 0;
    XoVarDesc d{};
    const XoStatus st = xvfind(u.t, col, colLen, &num, 0);
    if (st != XO_OK && st != XO_S_NOCOLUMN) {
        xprrlog(static_cast<QovStatus>(st));
        return 1;
    }
    if (st == XO_OK && num > 0 && xvname(u.t, num, &d) == XO_OK) {
        if (d.type == XO_CHAR) {
            u.nameOffset = d.offset;
            u.nameWidth = d.charLength > 0 ? d.charLength : d.length;
            if (u.nameWidth > kNameBuffer) u.nameWidth = kNameBuffer;
            return 0;
        }
        xpslog("%2zThe row-name column %.*s of the table %.*s is not a character column.", colLen, col, u.table_len,
               u.table);
    }
    xpslog("%2zThe table %.*s of the parameter matrix %.*s has no row-name column %.*s.", u.table_len, u.table,
           len(u.o->name), u.o->name.text, colLen, col);
    return 1;
}

/* The columns: the listed ones looked up, or every numeric column but the row names; 1 on failure. */
int32_t setColumns(Setup& u) {
    RiskParamMatrix* m = u.m;
    if (m->hasColumns) {
        for (int32_t i = 0; i < m->columns.count; ++i) {
            const RiskNameEntry& e = m->columns.entries[i];
            int32_t num = 0;
            XoVarDesc d{};
            if (e.text == nullptr) continue;
            if (xvfind(u.t, e.text, e.length, &num, 0) != XO_OK || num <= 0 || xvname(u.t, num, &d) != XO_OK)
                xpslog("%2zThe column %.*s of the parameter matrix %.*s is not in the table %.*s.", e.length, e.text,
                       len(u.o->name), u.o->name.text, u.table_len, u.table);
            else if (d.type != XO_NUMERIC)
                xpslog("%2zThe column %.*s of the parameter matrix %.*s is not numeric in the table %.*s.", e.length,
                       e.text, len(u.o->name), u.o->name.text, u.table_len, u.table);
        }
        return 0;
    }
    int32_t count = 0;
    if (xvallvr(u.t, &count) != XO_OK) return 1;
    std::vector<XoVarDesc> numeric;
    for (int32_t i = 1; i <= count; ++i) {
        XoVarDesc d{};
        if (xvname(u.t, i, &d) == XO_OK && d.type == XO_NUMERIC && d.offset != u.nameOffset) numeric.push_back(d);
    }
    if (numeric.empty()) {
        xpslog("%2zThe table %.*s of the parameter matrix %.*s has no numeric column.", u.table_len, u.table,
               len(u.o->name), u.o->name.text);
        return 1;
    }
    if (rskpidm(u.s, &m->columns, static_cast<int32_t>(numeric.size()), 0) != 0) return 1;
    for (size_t i = 0; i < numeric.size(); ++i) {
        std::string up(numeric[i].name, static_cast<size_t>(numeric[i].nameLen));
        for (char& c : up)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (rskpida(u.s, &m->columns, up.data(), static_cast<int64_t>(up.size()), static_cast<int32_t>(i)) != 0)
            return 1;
    }
    return 0;
}

/* Every record's row name, stripped, to each(name); 0 at the end of the table, 1 on a read error. */
template <typename F>
int32_t eachRow(Setup& u, F each) {
    XoRow r{};
    r.table = u.t;
    r.op = XO_OP_NEXT;
    for (;;) {
        const XoStatus st = u.t->read(&r);
        if (st == XO_S_EOF) return 0;
        if (st != XO_OK || r.buffer == nullptr) {
            xpslog("rskpmx0: read_data: i/o error.");
            return 1;
        }
        each(stripped(reinterpret_cast<const char*>(r.buffer + u.nameOffset), u.nameWidth));
    }
}

/* The rows: the listed ones marked where the table has them (2409 for the others), or all the table's. */
int32_t setRows(Setup& u) {
    RiskParamMatrix* m = u.m;
    if (m->hasRows) {
        std::vector<uint8_t> found(static_cast<size_t>(m->rows.count), 0);
        const int32_t st = eachRow(u, [&](const std::string& n) {
            const RiskNameEntry* e = rskpid(u.s, &m->rows, n.data(), static_cast<int64_t>(n.size()));
            if (e != nullptr) found[static_cast<size_t>(e - m->rows.entries)] = 1;
        });
        if (st != 0) return st;
        for (int32_t i = 0; i < m->rows.count; ++i) {
            const RiskNameEntry& e = m->rows.entries[i];
            if (!found[static_cast<size_t>(i)] && e.text != nullptr)
                xpslog("%2zThe row %.*s of the parameter matrix %.*s is not in the table %.*s.", e.length, e.text,
                       len(u.o->name), u.o->name.text, u.table_len, u.table);
        }
        return 0;
    }
    int32_t records = 0;
    if (eachRow(u, [&](const std::string&) { ++records; }) != 0) return 1;
    if (rskpidm(u.s, &m->rows, records, 0) != 0) return 1;
    /* the second pass reads the table again from its first record */
    XoTable* t = nullptr;
    if (rskpool::openTable(u.table, u.table_len, &t) != 0) return 1;
    xoclose(u.t, 0);
    u.t = t;
    int32_t failed = 0;
    const int32_t st = eachRow(u, [&](const std::string& n) {
        if (n.empty() || failed != 0) return;
        const int32_t at = rskpidc(u.s, &m->rows);
        if (at < 0 || rskpida(u.s, &m->rows, n.data(), static_cast<int64_t>(n.size()), at) != 0) failed = 1;
    });
    if (st != 0 || failed != 0) return 1;
    m->rows.count = m->rows.used;
    return 0;
}

/* Bind each name of list to its variable into *vars; 1 when some name is no variable (message written). */
int32_t bind(RiskSession* s, const RiskObjectHeader* o, const RiskNameList& list, RiskVariable*** vars, int32_t* count,
             const char* what) {
    if (list.count <= 0) return 0;
    *vars = static_cast<RiskVariable**>(rskpool::zalloc(s, sizeof(RiskVariable*) * static_cast<uint64_t>(list.count)));
    if (*vars == nullptr) {
        xpslog("%2zThe host cannot give %lld bytes for a parameter matrix.",
               static_cast<long long>(sizeof(RiskVariable*) * static_cast<uint64_t>(list.count)));
        return 1;
    }
    *count = list.count;
    int32_t failed = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const RiskNameEntry& e = list.entries[i];
        if (e.text == nullptr) continue;
        const NameValue n{RSK_NAME_MAX, e.length, e.text};
        (*vars)[i] = e.length <= RSK_NAME_MAX ? rskvar(s, &n) : nullptr;
        if ((*vars)[i] == nullptr) {
            xpslog("%2zThe %s %.*s of the parameter matrix %.*s is not a variable.", what, e.length, e.text,
                   len(o->name), o->name.text);
            failed = 1;
        }
    }
    return failed;
}

}  // namespace

extern "C" {

void rskpmxiFree(RiskSession* s, RiskPmxBinding* b) {
    if (s == nullptr || b == nullptr) return;
    if (b->rows != nullptr) s->pool->free(s->pool, b->rows);
    if (b->columns != nullptr) s->pool->free(s->pool, b->columns);
    *b = RiskPmxBinding{};
}

int32_t rskpmxi(RiskSession* s, RiskObjectHeader* o, RiskPmxBinding* bound) {
    auto* m = o != nullptr ? static_cast<RiskParamMatrix*>(o->payload) : nullptr;
    if (s == nullptr || m == nullptr || bound == nullptr) return 1;
    rskpmxiFree(s, bound);
    if (!m->hasRows || !m->hasColumns) {
        RiskObjectHeader* mdo = m->marketData.length > 0 ? rskids(s, &m->marketData) : nullptr;
        const auto* md = mdo != nullptr ? static_cast<const RiskMarketData*>(mdo->payload) : nullptr;
        Setup u{s, o, m, nullptr, 0, nullptr};
        if (md == nullptr || md->table == nullptr || md->tableLen <= 0) {
            xpslog("%2zThe parameter matrix %.*s has no table to read.", len(o->name), o->name.text);
        } else {
            u.table = md->table;
            u.table_len = md->tableLen;
            if (rskpool::openTable(md->table, md->tableLen, &u.t) != 0)
                xpslog("%2zThe table %.*s of the parameter matrix %.*s cannot be opened.", u.table_len, u.table,
                       len(o->name), o->name.text);
        }
        int32_t failed = u.t == nullptr ? 1 : 0;
        if (failed == 0) failed = findNameColumn(u, md);
        if (failed == 0) failed = setColumns(u);
        if (failed == 0) failed = setRows(u);
        if (u.t != nullptr && xoclose(u.t, 0) != XO_OK) failed = 1;
        if (failed != 0) {
            xpslog("%2zThe parameter matrix %.*s cannot be loaded.", len(o->name), o->name.text);
            return 1;
        }
        m->hasRows = m->hasColumns = 1;
    }
    return bind(s, o, m->rows, &bound->rows, &bound->rowCount, "row") +
           bind(s, o, m->columns, &bound->columns, &bound->columnCount, "column");
}

}  // extern "C"
