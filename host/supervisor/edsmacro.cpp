/*
** The environment save macros of submitted code: a text that is exactly one
** call of jqx_eds_save_env or jqx_eds_save_env_child, its five parameters
** taken as names, merged natively: the working table's rows replace the
** permanent table's rows of equal key (the child form whole groups of equal
** parent key), in one pass over sorted keys into the target written anew
** and renamed over it; RSKEDS_STATUS is then 0. Called by runSubmitted.
*/
#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

#include "qov/tables.h"
#include "supstate.h"

namespace qovs {

namespace {

// Turns one macro call into a keyed merge of two tables. isMacroCall picks out text whose first
// non-blank character is '%'; macroCall lets parseCall fill an EdsCall and, when execute is set,
// hands it to merge. merge reads each table into a Side, packs and sorts the keys of both, and
// walks the two orders side by side into a new output table. Parsing opens no table, so a call
// naming an absent key column passes a check without execution and is refused in merge. The row
// pointers in a Side refer to the open tables, so both stay open until merge returns.
std::string upper(const std::string& t) { return upperText(t.c_str(), static_cast<int64_t>(t.size())); }

/* The parsed call. */
struct EdsCall {
    bool child = false;                  /* jqx_eds_save_env_child */
    std::string workLib, workMember;     /* JQXEDS_DS_WORKING */
    std::string permLib, permMember;     /* JQXEDS_DS_PERM */
    std::vector<std::string> keys;       /* JQXEDS_DS_KEYS */
    std::string statusCol;               /* JQXEDS_UPDATE_DELETE_COL, empty: none */
    bool doDelete = false;               /* JQXEDS_DO_DELETE */
};

/* A strict reader of the call text: every part is checked, nothing is evaluated. */
struct Reader {
    // A reference, not a copy: the text must outlive the Reader.
    const std::string& t;
    size_t at = 0;
    void blanks() {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t')) ++at;
    }
    // A failed take has still skipped the blanks but leaves the unexpected character unread.
    bool take(char c) {
        blanks();
        if (at < t.size() && t[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    /* Letters, digits and '_' (possibly none). */
    std::string word() {
        // Blanks before a word are skipped, those after it are not. An empty result is no error
        // here; callers that need a name check it themselves.
        blanks();
        size_t b = at;
        while (at < t.size() && (std::isalnum(static_cast<unsigned char>(t[at])) || t[at] == '_')) ++at;
        return t.substr(b, at - b);
    }
    // The name is compared without regard to case. Nothing is put back on a mismatch, so the
    // parameters must come in the one order parseCall asks for.
    bool param(const char* name) { return upper(word()) == name && take('='); }
    /* libref.member, both names. */
    bool tableRef(std::string* lib, std::string* member) {
        *lib = word();
        // The dot is tested directly instead of with take, so a blank between libref and dot is
        // refused.
        if (!validLibref(*lib) || at >= t.size() || t[at] != '.') return false;
        ++at;
        *member = word();
        return validName(*member);
    }
};

// One pass from left to right without backtracking. On false, why holds the expected form and c
// may be partly filled, so c may be used only after true.
bool parseCall(const std::string& text, EdsCall* c, std::string* why) {
    Reader r{text};
    auto fail = [why](const char* w) {
        *why = w;
        return false;
    };
    if (!r.take('%')) return fail("no macro call");
    std::string macro = upper(r.word());
    if (macro == "JQX_EDS_SAVE_ENV_CHILD") c->child = true;
    else if (macro != "JQX_EDS_SAVE_ENV") return fail("unknown macro");
    if (!r.take('(')) return fail("no parameter list");
    if (!r.param("JQXEDS_DS_WORKING") || !r.tableRef(&c->workLib, &c->workMember) || !r.take(','))
        return fail("JQXEDS_DS_WORKING=libref.table");
    if (!r.param("JQXEDS_DS_PERM") || !r.tableRef(&c->permLib, &c->permMember) || !r.take(','))
        return fail("JQXEDS_DS_PERM=libref.table");
    if (!r.param("JQXEDS_DS_KEYS") || !r.take('"')) return fail("JQXEDS_DS_KEYS=\"'column':...\"");
    // Reads 'name' items joined by ':'. For "'K':'V'" the first turn stores K and steps over the
    // colon, the second stores V and stops at the closing quote.
    for (;;) {
        if (r.at >= text.size() || text[r.at] != '\'') return fail("JQXEDS_DS_KEYS=\"'column':...\"");
        ++r.at;
        std::string k = r.word();
        if (!validName(k) || r.at >= text.size() || text[r.at] != '\'') return fail("JQXEDS_DS_KEYS=\"'column':...\"");
        ++r.at;
        c->keys.push_back(upper(k));
        // Any character but ':' ends the list; the check after the loop then insists on the double
        // quote, so "'K';'V'" fails there.
        if (r.at >= text.size() || text[r.at] != ':') break;
        ++r.at;
    }
    // The comma operator steps past the closing quote before take looks for the separator.
    if (r.at >= text.size() || text[r.at] != '"' || (++r.at, !r.take(','))) return fail("JQXEDS_DS_KEYS=\"'column':...\"");
    if (!r.param("JQXEDS_UPDATE_DELETE_COL")) return fail("JQXEDS_UPDATE_DELETE_COL=column");
    // An empty word is accepted and means that no status column is used; anything else must be a
    // valid name.
    c->statusCol = upper(r.word());
    if ((!c->statusCol.empty() && !validName(c->statusCol)) || !r.take(','))
        return fail("JQXEDS_UPDATE_DELETE_COL=column");
    if (!r.param("JQXEDS_DO_DELETE")) return fail("JQXEDS_DO_DELETE=0|1");
    std::string d = r.word();
    if (d != "0" && d != "1") return fail("JQXEDS_DO_DELETE=0|1");
    c->doDelete = d == "1";
    if (!r.take(')') || !r.take(';')) return fail("no closing \");\"");
    r.blanks();
    // Trailing blanks are allowed, but a second call or any other text after the semicolon refuses
    // the whole text.
    if (r.at != text.size()) return fail("text after the call");
    return true;
}

/* A column of an open table. */
struct Col {
    std::string name;      /* upper-cased */
    int32_t type;          /* XO_NUMERIC or XO_CHAR */
    int32_t length;
    int32_t offset;
};

/* One side of the merge: an open table, its columns and its live rows in place. */
struct Side {
    XoTable* t = nullptr;
    std::vector<Col> cols;
    // Pointers into the table's own storage, usable only while t is open.
    std::vector<const uint8_t*> rows;
    std::vector<int32_t> keyCols;          /* column positions of the keys, in key order */
    int32_t status = -1;                   /* status column position, -1 none */
    // The destructor closes the table on every return path, early refusals included. A Side must
    // therefore not be copied, or the same table would be closed twice.
    ~Side() {
        if (t != nullptr) xoclose(t, 0);
    }
};

/* Open lib.member for reading with its columns and rows; a missing member leaves t null. */
XoStatus openSide(const std::string& lib, const std::string& member, Side* s) {
    XoOpenBlock b = openBlock(lib, member, XO_MODE_READ);
    XoStatus rc = xoopen(&s->t, &b);
    // With t null the destructor has nothing to close, and the caller tells a missing table from
    // an empty one by t, as both return XO_OK.
    if (rc == XO_S_MISSING) s->t = nullptr;
    if (rc == XO_S_MISSING || (rc == XO_OK && s->t == nullptr)) return XO_OK;
    if (rc != XO_OK) return rc;
    int32_t n = 0;
    rc = xvallvr(s->t, &n);
    // Variables are numbered from 1 and cols from 0, so variable 3 becomes cols[2].
    for (int32_t v = 1; rc == XO_OK && v <= n; ++v) {
        XoVarDesc d;
        rc = xvname(s->t, v, &d);
        if (rc == XO_OK) s->cols.push_back({upper(std::string(d.name, static_cast<size_t>(d.nameLen))), d.type, d.length, d.offset});
    }
    const uint8_t* first = nullptr;
    int64_t count = 0, stride = 0;
    while (rc == XO_OK && (rc = xybyrun(s->t, 1 << 20, &first, &count, &stride)) == XO_OK)
        for (int64_t i = 0; i < count; ++i) s->rows.push_back(first + i * stride);
    // The loop ends on the first status other than XO_OK; end of data is the normal one and is
    // turned into success.
    return rc == XO_S_EOF ? XO_OK : rc;
}

// An exact comparison, which works because column names and requested names have both been
// upper-cased.
int32_t findCol(const Side& s, const std::string& name) {
    for (size_t i = 0; i < s.cols.size(); ++i)
        if (s.cols[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

/* The keys of every row packed in order-preserving bytes (numbers as ordered 8-byte words). */
std::vector<uint8_t> packKeys(const Side& s, size_t width) {
    // Row r starts at byte r * width, so width must equal the summed sizes of the key columns,
    // with 8 for a number.
    std::vector<uint8_t> out(s.rows.size() * width);
    for (size_t r = 0; r < s.rows.size(); ++r) {
        uint8_t* p = out.data() + r * width;
        for (int32_t k : s.keyCols) {
            const Col& c = s.cols[static_cast<size_t>(k)];
            if (c.type == XO_NUMERIC) {
                uint64_t bits;
                std::memcpy(&bits, s.rows[r] + c.offset, 8);
                // Makes unsigned byte order follow numeric order: negative values have all bits
                // inverted, others get the top bit set. 1.0 (0x3FF0000000000000) becomes
                // 0xBFF0000000000000 and -1.0 (0xBFF0000000000000) becomes 0x400FFFFFFFFFFFFF, so
                // -1 sorts before 1.
                bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
                // The highest byte goes first because memcmp decides on the first byte that
                // differs.
                for (int i = 0; i < 8; ++i) *p++ = static_cast<uint8_t>(bits >> (56 - 8 * i));
            } else {
                std::memcpy(p, s.rows[r] + c.offset, static_cast<size_t>(c.length));
                p += c.length;
            }
        }
    }
    return out;
}

/* Row order by key, rows of equal key in table order. */
std::vector<size_t> sortedOrder(const std::vector<uint8_t>& keys, size_t rows, size_t width) {
    std::vector<size_t> order(rows);
    std::iota(order.begin(), order.end(), size_t{0});
    // Stability matters when several working rows share a key: they are written in the order they
    // had in the working table.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::memcmp(keys.data() + a * width, keys.data() + b * width, width) < 0;
    });
    return order;
}

// The message is headed by the permanent table even when the working table is at fault, so such
// callers name the latter in why.
QovStatus refuse(const EdsCall& c, const std::string& why) {
    hostMessage(QOVS_MSG_TABLE, c.permLib + "." + c.permMember + ": " + why);
    return QOVS_S_BADVALUE;
}

/* Carry the merge out; RSKEDS_STATUS 0 on success, untouched otherwise. */
QovStatus merge(Session* s, const EdsCall& c) {
    Side work, perm;
    XoStatus rc = openSide(c.workLib, c.workMember, &work);
    if (rc != XO_OK) return refuse(c, c.workLib + "." + c.workMember + " cannot be read: " + statusWords(rc));
    // Without a working table there is nothing to save: the permanent table is not even opened and
    // the call still counts as a success.
    if (work.t != nullptr) {
        rc = openSide(c.permLib, c.permMember, &perm);
        if (rc != XO_OK) return refuse(c, "cannot be read: " + statusWords(rc));
        /* the permanent rows take the working table's layout */
        size_t width = 0;
        for (const std::string& k : c.keys) {
            // Without a permanent table the working position stands in for p, so the check passes;
            // perm has no rows, so that position is not used to read any.
            int32_t w = findCol(work, k), p = perm.t != nullptr ? findCol(perm, k) : w;
            if (w < 0 || p < 0) return refuse(c, "no key column " + k);
            const Col& wc = work.cols[static_cast<size_t>(w)];
            if (perm.t != nullptr) {
                const Col& pc = perm.cols[static_cast<size_t>(p)];
                // Packed keys of both sides are compared byte by byte with one common width, which
                // works only if type and length agree.
                if (pc.type != wc.type || pc.length != wc.length) return refuse(c, "key column " + k + " differs");
            }
            work.keyCols.push_back(w);
            perm.keyCols.push_back(p);
            width += wc.type == XO_NUMERIC ? 8 : static_cast<size_t>(wc.length);
        }
        if (!c.statusCol.empty()) {
            work.status = findCol(work, c.statusCol);
            // The delete test looks at one character of this column, so a numeric one is refused,
            // even if deletion is not asked for.
            if (work.status < 0 || work.cols[static_cast<size_t>(work.status)].type != XO_CHAR)
                return refuse(c, "no status column " + c.statusCol);
        }
        /* a permanent column of another name, type or place is mapped by name */
        const int64_t recLen = work.t->recordLength;
        std::vector<std::pair<int32_t, int32_t>> map;   /* working column, permanent column (-1 none) */
        // Stays true only while a permanent row already has the working layout byte for byte, so
        // that it can be written without rebuilding.
        bool same = perm.t == nullptr || (perm.t->recordLength == recLen && perm.cols.size() == work.cols.size());
        for (size_t i = 0; i < work.cols.size(); ++i) {
            int32_t p = perm.t != nullptr ? findCol(perm, work.cols[i].name) : -1;
            // A column whose type differs counts as absent and is filled with missing values or
            // blanks.
            if (p >= 0 && perm.cols[static_cast<size_t>(p)].type != work.cols[i].type) p = -1;
            map.emplace_back(static_cast<int32_t>(i), p);
            if (perm.t != nullptr && (p < 0 || perm.cols[static_cast<size_t>(p)].offset != work.cols[i].offset ||
                                      perm.cols[static_cast<size_t>(p)].length != work.cols[i].length))
                same = false;
        }
        const std::vector<uint8_t> wk = packKeys(work, width), pk = packKeys(perm, width);
        const std::vector<size_t> wo = sortedOrder(wk, work.rows.size(), width);
        const std::vector<size_t> po = sortedOrder(pk, perm.rows.size(), width);

        XoOpenBlock b = openBlock(c.permLib, c.permMember, XO_MODE_OUTPUT);
        XoTable* out = nullptr;
        rc = xoopen(&out, &b);
        XoVarList* l = nullptr;
        // The output takes its columns from the working table alone; a column found only in the
        // permanent table is dropped.
        if (rc == XO_OK) rc = xvputi(out, static_cast<int32_t>(work.cols.size()), 32, &l);
        for (size_t i = 0; rc == XO_OK && i < work.cols.size(); ++i) {
            XoVarDesc d;
            xvname(work.t, static_cast<int32_t>(i) + 1, &d);
            rc = xvputd(l, &d, work.cols[i].offset, nullptr, 0, 0, 0);
        }
        if (rc == XO_OK) rc = xvpute(l);
        // Done whether or not the steps before succeeded, since a list may exist after a later
        // step failed.
        if (l != nullptr) xvputt(l);
        /* the target's record may place the columns apart from the working record */
        std::vector<int32_t> outOff(work.cols.size());
        // Rows go out unchanged only if record length and every column offset match; otherwise
        // emit moves each column to its place in the target.
        bool direct = rc == XO_OK && out->recordLength == recLen;
        for (size_t i = 0; rc == XO_OK && i < work.cols.size(); ++i) {
            XoVarDesc d;
            rc = xvname(out, static_cast<int32_t>(i) + 1, &d);
            outOff[i] = d.offset;
            if (d.offset != work.cols[i].offset) direct = false;
        }
        // scratch holds a permanent row in working layout, placed a row in target layout; both are
        // reused from row to row.
        std::vector<uint8_t> scratch(static_cast<size_t>(recLen));
        std::vector<uint8_t> placed(rc == XO_OK ? static_cast<size_t>(out->recordLength) : 0);
        // Expects a row in working layout, whichever table it came from.
        auto emit = [&](const uint8_t* row) {
            XoRow w{};
            w.table = out;
            w.image = const_cast<uint8_t*>(row);
            if (!direct) {
                for (size_t i = 0; i < work.cols.size(); ++i)
                    std::memcpy(placed.data() + outOff[i], row + work.cols[i].offset, static_cast<size_t>(work.cols[i].length));
                w.image = placed.data();
            }
            return out->write(&w);
        };
        auto emitPerm = [&](const uint8_t* row) {
            if (same) return emit(row);
            constexpr uint64_t kMissing = 0xFFFFFE0000000000ull;
            double missing;
            std::memcpy(&missing, &kMissing, 8);
            // Each working column is set for every row, so no value of the previous row remains in
            // scratch.
            for (auto [wi, pi] : map) {
                const Col& wc = work.cols[static_cast<size_t>(wi)];
                uint8_t* dst = scratch.data() + wc.offset;
                if (pi < 0) {
                    if (wc.type == XO_NUMERIC) std::memcpy(dst, &missing, 8);
                    else std::memset(dst, ' ', static_cast<size_t>(wc.length));
                    continue;
                }
                const Col& pc = perm.cols[static_cast<size_t>(pi)];
                if (wc.type == XO_NUMERIC) {
                    std::memcpy(dst, row + pc.offset, 8);
                } else {
                    std::memset(dst, ' ', static_cast<size_t>(wc.length));
                    // A longer permanent value is cut and a shorter one keeps trailing blanks:
                    // from length 10 to 4 the first 4 bytes are kept, from 4 to 10 there are 6
                    // blanks.
                    std::memcpy(dst, row + pc.offset, static_cast<size_t>(std::min(wc.length, pc.length)));
                }
            }
            return emit(scratch.data());
        };
        const int32_t statusOff = work.status >= 0 ? work.cols[static_cast<size_t>(work.status)].offset : -1;
        size_t i = 0, j = 0;
        while (rc == XO_OK && (i < po.size() || j < wo.size())) {
            // A side that has run out counts as the larger one, so the rest of the other is still
            // written.
            int cmp = i >= po.size() ? 1 : j >= wo.size() ? -1
                                                           : std::memcmp(pk.data() + po[i] * width, wk.data() + wo[j] * width, width);
            if (cmp < 0) {
                rc = emitPerm(perm.rows[po[i++]]);
                continue;
            }
            /* the working group of this key replaces the permanent one */
            const uint8_t* key = wk.data() + wo[j] * width;
            while (i < po.size() && std::memcmp(pk.data() + po[i] * width, key, width) == 0) ++i;
            for (; rc == XO_OK && j < wo.size() && std::memcmp(wk.data() + wo[j] * width, key, width) == 0; ++j) {
                const uint8_t* row = work.rows[wo[j]];
                // Applies to working rows only. The permanent group was already skipped, so
                // leaving the row out removes the key; a permanent row marked 'D' without a
                // working match is kept.
                if (c.doDelete && statusOff >= 0 && row[statusOff] == 'D') continue;
                rc = emit(row);
            }
        }
        if (out != nullptr) {
            // A normal close is reserved for a table whose rows were all written; after a failure
            // the output is abandoned.
            if (rc == XO_OK) rc = xoclose(out, 0);
            else qovh_table_abandon(out);
        }
        if (rc != XO_OK) return refuse(c, "cannot be written: " + statusWords(rc));
    }
    MacroVar v;
    v.num = 0;
    setMacro(s, "RSKEDS_STATUS", v);
    return QOV_OK;
}

}  // namespace

bool isMacroCall(const std::string& text) {
    size_t k = text.find_first_not_of(" \t\r\n");
    return k != std::string::npos && text[k] == '%';
}

// A refused text gives a statement error with the expected form; with execute false a well-formed
// call returns QOV_OK without opening a table.
QovStatus macroCall(Session* s, const std::string& text, bool execute) {
    EdsCall c;
    std::string why;
    if (!parseCall(text, &c, &why)) {
        hostMessage(QOVS_MSG_STATEMENT, "submitted macro call: " + why);
        return QOVS_S_STATEMENT;
    }
    return execute ? merge(s, c) : QOV_OK;
}

}  // namespace qovs
