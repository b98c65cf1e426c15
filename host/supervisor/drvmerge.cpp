/*
** The driver programs of submitted code: the probe of an environment's
** driver table ("probe table=LIB.jqx_driver into=TWV_JQXDRIVER_EXIST; ")
** and the merge of its four driver tables into WORK._combined_driver_.
** Each is recognised as a whole, its library reference taken as a name and
** nothing else of the text used; both run natively. Called by
** runSubmitted and checkSubmitted.
*/
#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <string_view>

#include "qov/tables.h"
#include "supstate.h"

namespace qovs {

namespace {

constexpr const char kProbeHead[] = "probe table=";
constexpr const char kProbeTail[] = ".jqx_driver into=TWV_JQXDRIVER_EXIST;";
constexpr const char kProbeVariable[] = "TWV_JQXDRIVER_EXIST";
constexpr const char kMergeTarget[] = "_combined_driver_";
constexpr size_t kMergeMax = 2048;

/* The four tables of the merge in order, and the column each renames to KEY. */
constexpr const char* kTables[] = {"jqx_driver", "jqx_driver_instvar", "jqx_driver_riskfactor", "jqx_driver_driver"};
constexpr const char* kRenamed[] = {"DRIVER_NM", "PARENT_NM", "PARENT_NM", "PARENT_NM"};
constexpr const char* kDropped[] = {"PROCESSED_DTTM", "UPDATE_DELETE_STATUS_CD", "VERSION_TXT"};
constexpr const char* kCleared[] = {"RISKFACTOR_NM", "INSTVAR_NM", "DRIVER_NM", "REF1", "REF2"};

std::string upper(std::string_view t) {
    std::string u(t);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

/* A library reference: 1 to 8 letters, digits or '_', not starting with a digit. */
bool libref(std::string_view t) {
    if (t.empty() || t.size() > 8 || std::isdigit(static_cast<unsigned char>(t[0])) != 0) return false;
    for (char c : t)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
    return true;
}

std::vector<std::string_view> words(std::string_view t) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && blank(t[i])) ++i;
        const size_t from = i;
        while (i < t.size() && !blank(t[i])) ++i;
        if (i > from) out.push_back(t.substr(from, i - from));
    }
    return out;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

/* The library reference of the probe text, or empty when text is no probe. */
std::string probeLibrary(const std::string& text) {
    std::string_view t(text);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    const std::string_view head(kProbeHead), tail(kProbeTail);
    if (t.size() <= head.size() + tail.size() || t.substr(0, head.size()) != head ||
        t.substr(t.size() - tail.size()) != tail)
        return "";
    const std::string_view lib = t.substr(head.size(), t.size() - head.size() - tail.size());
    return libref(lib) ? upper(lib) : "";
}

/* The library reference of the merge program, or empty when text is no merge program. */
std::string mergeLibrary(const std::string& text) {
    if (text.size() > kMergeMax) return "";
    const std::vector<std::string_view> w = words(text);
    if (w.size() != 19 || !sameWord(w[0], "merge") || !sameWord(w[1], "into=_combined_driver_") ||
        !sameWord(w[2], "by=key"))
        return "";
    const std::string_view first = w[3];
    if (first.size() < 5 || !sameWord(first.substr(0, 5), "from=")) return "";
    const size_t dot = first.find('.');
    if (dot == std::string_view::npos || !libref(first.substr(5, dot - 5))) return "";
    const std::string lib(first.substr(5, dot - 5));
    const std::string expected[] = {
        "from=" + lib + ".jqx_driver(rename",
        "driver_nm=key)",
        lib + ".jqx_driver_instvar(rename",
        "parent_nm=key)",
        lib + ".jqx_driver_riskfactor(rename",
        "parent_nm=key)",
        lib + ".jqx_driver_driver(rename",
        "parent_nm=key)",
        "drop=processed_dttm",
        "update_delete_status_cd",
        "version_txt",
        "clear=riskfactor_nm",
        "instvar_nm",
        "driver_nm",
        "ref1",
        "ref2;",
    };
    for (size_t i = 0; i < std::size(expected); ++i)
        if (!sameWord(w[3 + i], expected[i])) return "";
    return upper(lib);
}

/* A column of an input table or of the merged table. */
struct Col {
    std::string name; /* upper-cased */
    int32_t type;     /* XO_NUMERIC or XO_CHAR */
    int32_t length;
    int32_t offset;
};

/* One input table: its columns, its rows in place, their order by key. */
struct Input {
    XoTable* t = nullptr;
    std::vector<Col> cols;
    std::vector<const uint8_t*> rows;
    int32_t key = -1;            /* the renamed column */
    std::vector<int32_t> target; /* per column: the merged column, -1 dropped */
    std::vector<size_t> order;
    ~Input() {
        if (t != nullptr) xoclose(t, 0);
    }
};

/* Open lib.member with its columns and rows; a table that is not there has none. */
XoStatus readInput(const std::string& lib, const std::string& member, Input* in) {
    XoOpenBlock b = openBlock(lib, member, XO_MODE_READ);
    XoStatus rc = xoopen(&in->t, &b);
    if (rc == XO_S_MISSING) in->t = nullptr;
    if (rc == XO_S_MISSING || (rc == XO_OK && in->t == nullptr)) return XO_OK;
    if (rc != XO_OK) return rc;
    int32_t n = 0;
    rc = xvallvr(in->t, &n);
    for (int32_t v = 1; rc == XO_OK && v <= n; ++v) {
        XoVarDesc d;
        rc = xvname(in->t, v, &d);
        if (rc == XO_OK)
            in->cols.push_back(
                {upper(std::string_view(d.name, static_cast<size_t>(d.nameLen))), d.type, d.length, d.offset});
    }
    const uint8_t* first = nullptr;
    int64_t count = 0, stride = 0;
    while (rc == XO_OK && (rc = xybyrun(in->t, 1 << 20, &first, &count, &stride)) == XO_OK)
        for (int64_t i = 0; i < count; ++i) in->rows.push_back(first + i * stride);
    return rc == XO_S_EOF ? XO_OK : rc;
}

QovStatus refuse(const std::string& what, const std::string& why) {
    hostMessage(QOVS_MSG_TABLE, what + ": " + why);
    return QOVS_S_BADVALUE;
}

bool listed(const char* const* list, size_t n, const std::string& name) {
    for (size_t i = 0; i < n; ++i)
        if (name == list[i]) return true;
    return false;
}

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

/*
** The merge: the four tables by KEY in key order (rows of equal key in
** table order); within a key the i-th rows of the tables make the i-th
** merged row, a table without an i-th row keeping its values of the row
** before, except the cleared columns, which are blanked after every row
** written. A new key starts from blanks and missing values.
*/
QovStatus mergeDrivers(const std::string& lib) {
    Input in[4];
    std::vector<Col> out;
    int32_t width = 0;
    for (size_t k = 0; k < 4; ++k) {
        const XoStatus rc = readInput(lib, kTables[k], &in[k]);
        if (rc != XO_OK) return refuse(lib + "." + kTables[k], statusWords(static_cast<QovStatus>(rc)));
        for (size_t c = 0; c < in[k].cols.size(); ++c) {
            const Col& col = in[k].cols[c];
            const bool key = col.name == kRenamed[k];
            const std::string name = key ? "KEY" : col.name;
            if (key) in[k].key = static_cast<int32_t>(c);
            if (!key && (name == "KEY" || listed(kDropped, std::size(kDropped), name))) {
                in[k].target.push_back(-1);
                continue;
            }
            int32_t at = -1;
            for (size_t o = 0; o < out.size(); ++o)
                if (out[o].name == name) at = static_cast<int32_t>(o);
            if (at < 0) {
                out.push_back({name, col.type, col.length, width});
                width += col.length;
                at = static_cast<int32_t>(out.size()) - 1;
            } else if (out[static_cast<size_t>(at)].type != col.type) {
                return refuse(lib + "." + kTables[k], "the column " + col.name + " has another type than before");
            }
            in[k].target.push_back(at);
        }
        if (in[k].t != nullptr && (in[k].key < 0 || in[k].cols[static_cast<size_t>(in[k].key)].type != XO_CHAR))
            return refuse(lib + "." + kTables[k], std::string("no character column ") + kRenamed[k]);
    }
    if (out.empty() || out[0].name != "KEY") return refuse(lib + ".jqx_driver", "no driver names");
    const int32_t keyLength = out[0].length;
    /* the key of row r of table k, blank-padded to the merged key's length */
    auto keyOf = [&](const Input& t, size_t r) {
        const Col& c = t.cols[static_cast<size_t>(t.key)];
        std::string k(static_cast<size_t>(keyLength), ' ');
        std::memcpy(k.data(), t.rows[r] + c.offset, static_cast<size_t>(std::min(c.length, keyLength)));
        return k;
    };
    for (Input& t : in) {
        t.order.resize(t.rows.size());
        std::iota(t.order.begin(), t.order.end(), size_t{0});
        std::stable_sort(t.order.begin(), t.order.end(), [&](size_t a, size_t b) { return keyOf(t, a) < keyOf(t, b); });
    }

    XoOpenBlock b = openBlock("WORK", kMergeTarget, XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    std::vector<uint8_t> row(static_cast<size_t>(width > 0 ? width : 1));
    XoVarList* l = nullptr;
    if (rc == XO_OK) rc = xvputi(t, static_cast<int32_t>(out.size()), 32, &l);
    for (const Col& c : out) {
        if (rc != XO_OK) break;
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name.c_str();
        d.nameLen = static_cast<int32_t>(c.name.size());
        d.type = c.type;
        d.length = c.length;
        rc = xvputd(l, &d, 0, row.data() + c.offset, 0, 0, 0);
    }
    if (rc == XO_OK) rc = xvpute(l);
    auto clear = [&](const Col& c) {
        if (c.type == XO_NUMERIC) std::memcpy(row.data() + c.offset, &kMissingBits, 8);
        else std::memset(row.data() + c.offset, ' ', static_cast<size_t>(c.length));
    };
    size_t at[4] = {0, 0, 0, 0};
    for (;;) {
        if (rc != XO_OK) break;
        /* the smallest key not yet merged */
        std::string key;
        bool any = false;
        for (size_t k = 0; k < 4; ++k)
            if (at[k] < in[k].order.size()) {
                const std::string kk = keyOf(in[k], in[k].order[at[k]]);
                if (!any || kk < key) key = kk;
                any = true;
            }
        if (!any) break;
        for (const Col& c : out) clear(c);
        for (bool more = true; more && rc == XO_OK;) {
            more = false;
            for (size_t k = 0; k < 4; ++k) {
                Input& tk = in[k];
                if (at[k] >= tk.order.size() || keyOf(tk, tk.order[at[k]]) != key) continue;
                const uint8_t* src = tk.rows[tk.order[at[k]++]];
                more = true;
                for (size_t c = 0; c < tk.cols.size(); ++c) {
                    const int32_t o = tk.target[c];
                    if (o < 0) continue;
                    const Col& to = out[static_cast<size_t>(o)];
                    const Col& from = tk.cols[c];
                    if (to.type == XO_NUMERIC) {
                        std::memcpy(row.data() + to.offset, src + from.offset, 8);
                    } else {
                        std::memset(row.data() + to.offset, ' ', static_cast<size_t>(to.length));
                        std::memcpy(row.data() + to.offset, src + from.offset,
                                    static_cast<size_t>(std::min(to.length, from.length)));
                    }
                }
            }
            if (!more) break;
            rc = xyvput(l, nullptr);
            XoRow w{};
            w.table = t;
            if (rc == XO_OK) rc = t->write(&w);
            for (const Col& c : out)
                if (listed(kCleared, std::size(kCleared), c.name)) clear(c);
        }
    }
    if (l != nullptr) xvputt(l);
    if (t != nullptr) {
        if (rc == XO_OK) rc = xoclose(t, 0);
        else qovh_table_abandon(t);
    }
    if (rc != XO_OK) return refuse(std::string("WORK.") + kMergeTarget, statusWords(static_cast<QovStatus>(rc)));
    return QOV_OK;
}

/* Probe: the macro variable holds 1 when lib.jqx_driver opens for reading, else 0. */
QovStatus probeDrivers(Session* s, const std::string& lib) {
    XoOpenBlock b = openBlock(lib, kTables[0], XO_MODE_READ);
    XoTable* t = nullptr;
    const XoStatus rc = xoopen(&t, &b);
    const bool open = rc == XO_OK && t != nullptr;
    if (open) xoclose(t, 0);
    MacroVar v;
    v.num = open ? 1 : 0;
    s->macros[kProbeVariable] = v;
    return QOV_OK;
}

}  // namespace

bool isDriverProgram(const std::string& text) { return !probeLibrary(text).empty() || !mergeLibrary(text).empty(); }

QovStatus driverProgram(Session* s, const std::string& text, bool execute) {
    if (const std::string lib = probeLibrary(text); !lib.empty()) return execute ? probeDrivers(s, lib) : QOV_OK;
    if (const std::string lib = mergeLibrary(text); !lib.empty()) return execute ? mergeDrivers(lib) : QOV_OK;
    hostMessage(QOVS_MSG_STATEMENT, text.substr(0, 40));
    return QOVS_S_STATEMENT;
}

}  // namespace qovs
