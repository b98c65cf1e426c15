/*
** Portfolio libraries for the tests: a CSV text per instrument type
** written as a host table of the library through the table services.
*/
#include "portfoliokit.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "qov/tables.h"

namespace qovt {

namespace {

// Splits at commas only, so a value can't hold one. getline yields nothing after a final comma,
// hence the extra empty field: "A,5," gives "A", "5" and "". An empty line gives no fields.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

}  // namespace

bool writePortfolioTable(const char* libref, const std::string& type, const std::string& csv) {
    std::stringstream in(csv);
    std::string line;
    if (!std::getline(in, line)) return false;
    struct Column {
        std::string name;
        int32_t     length;           /* 0 numeric */
        std::string buf;
    };
    std::vector<Column> cols;
    for (const std::string& h : fields(line)) {
        const size_t colon = h.find(':');
        // Without a colon, substr takes the whole heading and the length stays 0, which marks a
        // number; "NAME:12" gives NAME and 12.
        Column c{h.substr(0, colon), colon == std::string::npos ? 0 : std::atoi(h.c_str() + colon + 1), {}};
        c.buf.assign(c.length > 0 ? static_cast<size_t>(c.length) : 8, ' ');
        cols.push_back(c);
    }
    XoOpenBlock ob{};
    std::memset(ob.libref, ' ', 8);
    std::memcpy(ob.libref, libref, strnlen(libref, 8));
    ob.memberLen = static_cast<int16_t>(type.size());
    std::memcpy(ob.member, type.data(), type.size());
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = XO_MODE_OUTPUT;
    ob.limit = -1;
    ob.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &ob) != XO_OK) return false;
    XoVarList* l = nullptr;
    bool ok = xvputi(t, static_cast<int32_t>(cols.size()), 33, &l) == XO_OK;
    for (Column& c : cols) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name.c_str();
        d.nameLen = static_cast<int32_t>(c.name.size());
        d.type = c.length > 0 ? XO_CHAR : XO_NUMERIC;
        d.length = c.length > 0 ? c.length : 8;
        // The list is handed the address of c.buf's bytes, and the row loop refills them without
        // passing them again. So cols must not grow, nor a buffer change size, from here on.
        ok = ok && xvputd(l, &d, 0, c.buf.data(), 0, 0, 0) == XO_OK;
    }
    ok = ok && xvpute(l) == XO_OK;
    // As a double this pattern is a NaN, so it is kept and copied as bits.
    const uint64_t missing = 0xFFFFFE0000000000ull;
    while (ok && std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        for (size_t i = 0; i < cols.size(); ++i) {
            // A row with too few fields is filled up with blanks or missing values; surplus fields
            // are ignored.
            const std::string v = i < f.size() ? f[i] : std::string();
            Column& c = cols[i];
            if (c.length > 0) {
                // Blanking first pads short values and clears the previous row's text; longer
                // values are cut to the column.
                c.buf.assign(static_cast<size_t>(c.length), ' ');
                std::memcpy(c.buf.data(), v.data(), v.size() < c.buf.size() ? v.size() : c.buf.size());
            } else if (v.empty()) {
                std::memcpy(c.buf.data(), &missing, 8);
            } else {
                const double x = std::strtod(v.c_str(), nullptr);
                std::memcpy(c.buf.data(), &x, 8);
            }
        }
        XoRow row{};
        row.table = t;
        ok = xyvput(l, nullptr) == XO_OK && t->write(&row) == XO_OK;
    }
    if (l != nullptr) xvputt(l);
    // xoclose comes first in the condition so that the table is closed even after a failed step.
    return xoclose(t, 0) == XO_OK && ok;
}

}  // namespace qovt
