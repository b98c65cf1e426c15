/*
** Registration of a binary record file in the distributed file system as a
** table of a library of the HADOOP engine, as the client procedure submits
** it: exactly the program
**   %tavrel; %set rc=0; [drop table lib.t;]
**   %twv_hdmd_register(byte_order=, column_data=, data_file=, encoding=,
**       file_format=BINARY, file_type=CUSTOM, input_class=, name=,
**       rcvarname=, record_length=[, debug=]);
**   drop table lib.columns;
** every part read as a name or a number and checked, nothing evaluated. The
** registration writes a member of the target's name into its library: one
** row per attribute and one per field of the record ("FIELD": name, data
** type, offset, length), which PRINT TABLE shows. A taken name is refused,
** as are fields outside the record. Called by runSubmitted.
*/
#include <cctype>
#include <cstring>
#include <map>

#include "qov/tables.h"
#include "supstate.h"

namespace qovs {

namespace {

// Parses a submitted registration program and, when told to execute it, writes one new member
// describing a binary file. parse moves a Reader over the text and fills a Registration, checking
// the values before any table is touched. registration then sets the program's variable, drops the
// target if asked, and calls registerTable, which reads the column table into Field records and
// passes them to writeMember. The later steps rely on parse's checks, for instance when they fetch
// required arguments with args.at. Refusals are reported through hostMessage and returned as a
// status, and once execution begins the column table is dropped even if the registration failed.
constexpr int32_t kKeyBytes = 16;
// A row is 528 bytes: KEY in 0 to 15, VALUE in 16 to 527. checkArgs also takes this as the longest
// DATA_FILE, so a file name is stored whole.
constexpr int32_t kValueBytes = 512;

// tableName upper-cases lib but keeps member as written, so members have to be upper-cased before
// they are compared.
struct TableName {
    std::string lib, member;
};

struct Registration {
    std::string rcName;                      /* %set's variable */
    bool dropTarget = false;                 /* drop table of the target first */
    std::map<std::string, std::string> args; /* upper-cased key -> value as written */
    // columns and target come from the arguments, dropAfter from the closing statement; parse
    // insists that dropAfter and columns name the same table.
    TableName columns, target, dropAfter;
};

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A cursor over text it does not own, which must outlive it. A failed take still moves past
// blanks, but past nothing else.
struct Reader {
    const std::string& t;
    size_t at = 0;
    void blanks() {
        while (at < t.size() && blank(t[at])) ++at;
    }
    bool take(char c) {
        blanks();
        if (at < t.size() && t[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Returns an empty string, having skipped only blanks, when no word starts here; callers treat
    // that as a mismatch.
    std::string word() {
        blanks();
        size_t b = at;
        while (at < t.size() && (std::isalnum(static_cast<unsigned char>(t[at])) || t[at] == '_')) ++at;
        return t.substr(b, at - b);
    }
    // Compares a whole word, so DROPX is not DROP, and goes back to where it was on a mismatch. k
    // must be in upper case.
    bool keyword(const char* k) {
        size_t save = at;
        if (upperText(word().c_str(), -1) == k) return true;
        at = save;
        return false;
    }
    /* A value up to the next ',' or ')', blanks around it dropped. */
    std::string value() {
        blanks();
        // Stops on the delimiter and leaves it for the caller to take. Quotes have no meaning
        // here, so a value cannot contain a comma or a closing parenthesis.
        size_t b = at;
        while (at < t.size() && t[at] != ',' && t[at] != ')') ++at;
        size_t e = at;
        while (e > b && blank(t[e - 1])) --e;
        return t.substr(b, e - b);
    }
};

/* "lib.member": a libref and a member name (the member may not be empty). */
bool tableName(const std::string& text, TableName* out) {
    // Splits at the first dot: "mkt.rates" gives MKT and rates. Further dots stay in the member
    // and are left to validName.
    size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    out->lib = upperText(text.c_str(), static_cast<int64_t>(dot));
    out->member = text.substr(dot + 1);
    return validLibref(out->lib) && !out->member.empty() && validName(out->member);
}

// Does not restore the position on failure; a caller for whom the statement is optional has to
// save it.
bool dropStatement(Reader& r, TableName* out) {
    if (!r.keyword("DROP") || !r.keyword("TABLE")) return false;
    r.blanks();
    size_t b = r.at;
    while (r.at < r.t.size() && r.t[r.at] != ';' && !blank(r.t[r.at])) ++r.at;
    return tableName(r.t.substr(b, r.at - b), out) && r.take(';');
}

bool charsIn(const std::string& v, const char* extra) {
    if (v.empty()) return false;
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(extra, c) == nullptr) return false;
    return true;
}

bool positiveInt(const std::string& v, int64_t* out) {
    // Nine digits at most keep the value below 1000000000, so std::stoll cannot overflow. "0128"
    // gives 128, while "0" fails the last test.
    if (v.empty() || v.size() > 9 || !charsIn(v, "")) return false;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *out = std::stoll(v);
    return *out > 0;
}

/* Each argument's value checked by its own rule; why names the first one refused. */
bool checkArgs(Registration* g, std::string* why) {
    static const char* const kRequired[] = {"BYTE_ORDER", "COLUMN_DATA", "DATA_FILE", "ENCODING",  "FILE_FORMAT",
                                            "FILE_TYPE",  "INPUT_CLASS", "NAME",      "RCVARNAME", "RECORD_LENGTH"};
    // The comma expression sets why and then returns false. Presence is settled first because
    // later code uses args.at, which throws on an absent key.
    for (const char* k : kRequired)
        if (g->args.count(k) == 0) return *why = std::string(k) + "= missing", false;
    // The map goes through its keys in alphabetical order, so with several bad values the one
    // named is the first by key, not the first written.
    for (const auto& [k, v] : g->args) {
        bool ok = false;
        int64_t n = 0;
        const std::string u = upperText(v.c_str(), static_cast<int64_t>(v.size()));
        // u serves the words that may be in either case. DATA_FILE must be longer than its
        // eight-character suffix, so "a.yxurdat" passes and ".yxurdat" does not; that length test
        // also has to come before the subtraction of 8.
        if (k == "BYTE_ORDER") ok = u == "LITTLEENDIAN" || u == "BIGENDIAN";
        else if (k == "COLUMN_DATA") ok = tableName(v, &g->columns);
        else if (k == "DATA_FILE")
            ok = charsIn(v, "_-.") && v.size() > 8 && v.size() <= kValueBytes &&
                 upperText(v.c_str() + v.size() - 8, 8) == ".YXURDAT";
        else if (k == "ENCODING") ok = charsIn(v, "_-") && v.size() <= 16;
        else if (k == "FILE_FORMAT") ok = u == "BINARY";
        else if (k == "FILE_TYPE") ok = u == "CUSTOM";
        else if (k == "INPUT_CLASS") ok = charsIn(v, "_.$") && v.size() <= 256;
        else if (k == "NAME") ok = tableName(v, &g->target);
        else if (k == "RCVARNAME") ok = validName(v);
        else if (k == "RECORD_LENGTH") ok = positiveInt(v, &n);
        else if (k == "DEBUG") ok = v == "0" || v == "1";
        if (!ok) return *why = k + "=" + v, false;
    }
    return true;
}

// Takes the parts in one fixed order and stops at the first mismatch, leaving the reason in why. g
// is complete only when this returns true.
bool parse(const std::string& text, Registration* g, std::string* why) {
    Reader r{text};
    auto fail = [why](const char* w) {
        *why = w;
        return false;
    };
    if (!r.take('%') || !r.keyword("TAVREL") || !r.take(';')) return fail("no %tavrel;");
    if (!r.take('%') || !r.keyword("SET")) return fail("no %set rc=0;");
    g->rcName = r.word();
    if (!validName(g->rcName) || !r.take('=') || r.word() != "0" || !r.take(';')) return fail("no %set rc=0;");
    // The first drop is optional: if it does not parse, reading resumes here, so a malformed drop
    // is reported as a missing registration call.
    size_t save = r.at;
    TableName dropped;
    if (dropStatement(r, &dropped)) {
        g->dropTarget = true;
    } else {
        r.at = save;
    }
    if (!r.take('%') || !r.keyword("TWV_HDMD_REGISTER") || !r.take('(')) return fail("no %twv_hdmd_register(...)");
    for (;;) {
        std::string key = upperText(r.word().c_str(), -1);
        if (key.empty() || !r.take('=')) return fail("an argument is not key=value");
        // Keys are already upper-cased, so name= and NAME= count as the same argument. Without
        // this test the later value would silently replace the earlier.
        if (g->args.count(key) != 0) return *why = "argument given twice: " + key, false;
        static const char* const kKnown[] = {"BYTE_ORDER",  "COLUMN_DATA",   "DATA_FILE",   "ENCODING",
                                             "FILE_FORMAT", "FILE_TYPE",     "INPUT_CLASS", "NAME",
                                             "RCVARNAME",   "RECORD_LENGTH", "DEBUG"};
        bool known = false;
        for (const char* k : kKnown) known = known || key == k;
        if (!known) return *why = "unknown argument " + key, false;
        g->args[key] = r.value();
        // Only a closing parenthesis ends the list. After a comma another key must follow, so a
        // trailing comma is refused.
        if (r.take(')')) break;
        if (!r.take(',')) return fail("arguments are not separated by ,");
    }
    if (!r.take(';')) return fail("no ; after the registration");
    if (!checkArgs(g, why)) return false;
    // The target is known only after the arguments are checked, so the table dropped earlier in
    // the text is compared here.
    if (g->dropTarget && (upperText(dropped.lib.c_str(), -1) != g->target.lib ||
                          upperText(dropped.member.c_str(), -1) != upperText(g->target.member.c_str(), -1)))
        return fail("the table dropped first is not the one registered");
    // With the comparison below, this limits the program to dropping its own target and its own
    // column table.
    if (!dropStatement(r, &g->dropAfter)) return fail("no drop table of the column table");
    if (g->dropAfter.lib != g->columns.lib ||
        upperText(g->dropAfter.member.c_str(), -1) != upperText(g->columns.member.c_str(), -1))
        return fail("the table dropped last is not the column table");
    r.blanks();
    if (r.at != text.size()) return fail("text after the program");
    return true;
}

/* Delete lib.member when it exists. */
XoStatus dropTable(const TableName& n) {
    XoOpenBlock b = openBlock(n.lib, n.member, XO_MODE_READ);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    // A table that is not there counts as dropped, so a program may ask for the drop on its first
    // run too.
    if (rc == XO_S_MISSING || (rc == XO_OK && t == nullptr)) return XO_OK;
    // The 1 makes closing delete the table; readFields closes with 0 to keep it.
    return rc == XO_OK ? xoclose(t, 1) : rc;
}

/* One field of the record, as the column table describes it. */
struct Field {
    std::string name, dataType;
    // Kept as doubles because the column table stores its numbers that way.
    double bytes, offset;
};

std::string fieldText(const uint8_t* row, int32_t offset, int32_t length) {
    std::string s(reinterpret_cast<const char*>(row) + offset, static_cast<size_t>(length));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

/* The fields of the column table, each inside a record of length bytes. */
bool readFields(const TableName& n, int64_t length, std::vector<Field>* out, std::string* why) {
    XoOpenBlock b = openBlock(n.lib, n.member, XO_MODE_READ);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    if (rc != XO_OK || t == nullptr) return *why = "the column table cannot be read: " + statusWords(rc), false;
    int32_t count = 0;
    std::map<std::string, XoVarDesc> cols;
    rc = xvallvr(t, &count);
    // Variables are numbered from 1, and the first failing call ends the loop with its status in
    // rc.
    for (int32_t v = 1; rc == XO_OK && v <= count; ++v) {
        XoVarDesc d;
        rc = xvname(t, v, &d);
        if (rc == XO_OK) cols[upperText(d.name, d.nameLen)] = d;
    }
    bool shaped = rc == XO_OK;
    // Presence is tested before cols[...] is used, since indexing a map with an absent key would
    // add an empty description.
    for (const char* c : {"NAME", "DATA_TYPE", "BYTES", "OFFSET"}) shaped = shaped && cols.count(c) != 0;
    shaped = shaped && cols["NAME"].type == XO_CHAR && cols["DATA_TYPE"].type == XO_CHAR &&
             cols["BYTES"].type == XO_NUMERIC && cols["OFFSET"].type == XO_NUMERIC;
    if (!shaped) {
        xoclose(t, 0);
        return *why = "the column table lacks NAME, DATA_TYPE, BYTES or OFFSET", false;
    }
    const uint8_t* first = nullptr;
    int64_t rows = 0, stride = 0;
    bool good = true;
    // Fetches rows in runs, row i lying at first + i * stride. The loop also ends on a status
    // other than OK, which is judged after the close.
    while (good && (rc = xybyrun(t, 1 << 16, &first, &rows, &stride)) == XO_OK) {
        for (int64_t i = 0; good && i < rows; ++i) {
            const uint8_t* row = first + i * stride;
            Field f{fieldText(row, cols["NAME"].offset, cols["NAME"].length),
                    fieldText(row, cols["DATA_TYPE"].offset, cols["DATA_TYPE"].length), 0, 0};
            // Copied bytewise because a value inside a row need not be aligned for a double.
            std::memcpy(&f.bytes, row + cols["BYTES"].offset, 8);
            std::memcpy(&f.offset, row + cols["OFFSET"].offset, 8);
            // Written as a negated condition so that a NaN, which fails every comparison, is
            // refused too. In a record of 100 bytes, offset 96 with 4 bytes fits exactly and with
            // 5 does not.
            if (!(f.bytes >= 1 && f.offset >= 0 && f.offset + f.bytes <= static_cast<double>(length)) ||
                f.name.empty()) {
                *why = "field " + f.name + " lies outside the record of " + std::to_string(length) + " bytes";
                good = false;
            }
            out->push_back(f);
        }
    }
    xoclose(t, 0);
    // Only end of file means that all rows were seen. A refused field has already set why, which
    // must not be overwritten.
    if (good && rc != XO_S_EOF) return *why = "the column table cannot be read: " + statusWords(rc), false;
    return good;
}

// Reports and returns in one step, so callers can return its result directly. Whatever the cause,
// the status is the same and the message carries the detail.
QovStatus refuse(const Registration& g, const std::string& why) {
    hostMessage(QOVS_MSG_REGISTER, g.target.lib + "." + g.target.member + ": " + why);
    return QOVS_S_BADVALUE;
}

/* The registration member: KEY and VALUE, one row per attribute and per field. */
QovStatus writeMember(const Registration& g, const std::vector<Field>& fields) {
    XoOpenBlock b = openBlock(g.target.lib, g.target.member, XO_MODE_OUTPUT | XO_MODE_NEW);
    static const char kLabel[] = "Registered binary table";
    b.labelLen = static_cast<int16_t>(sizeof kLabel - 1);
    std::memcpy(b.label, kLabel, sizeof kLabel - 1);
    XoTable* out = nullptr;
    XoStatus rc = xoopen(&out, &b);
    // The member is opened as new, so an existing one is reported here instead of being replaced.
    if (rc == XO_S_TAKEN) return refuse(g, "the name is taken");
    if (rc != XO_OK || out == nullptr) return refuse(g, "cannot be written: " + statusWords(rc));
    XoVarList* l = nullptr;
    rc = xvputi(out, 2, 32, &l);
    // These offsets and lengths must agree with the way put fills image.
    const struct {
        const char* name;
        int32_t length, offset;
    } kCols[] = {{"KEY", kKeyBytes, 0}, {"VALUE", kValueBytes, kKeyBytes}};
    for (const auto& c : kCols) {
        if (rc != XO_OK) break;
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name;
        d.nameLen = static_cast<int32_t>(std::strlen(c.name));
        d.type = XO_CHAR;
        d.length = c.length;
        d.charLength = c.length;
        rc = xvputd(l, &d, c.offset, nullptr, 0, 0, 0);
    }
    if (rc == XO_OK) rc = xvpute(l);
    uint8_t image[kKeyBytes + kValueBytes];
    // Blank-pads both parts and cuts them to their widths. It does nothing once rc holds a
    // failure, so the loops below need no test and the first failure is the one reported.
    auto put = [&](const std::string& key, const std::string& value) {
        if (rc != XO_OK) return;
        std::memset(image, ' ', sizeof image);
        std::memcpy(image, key.data(), key.size() < kKeyBytes ? key.size() : kKeyBytes);
        std::memcpy(image + kKeyBytes, value.data(), value.size() < kValueBytes ? value.size() : kValueBytes);
        rc = xyvput(l, image);
        XoRow w{};
        w.table = out;
        if (rc == XO_OK) rc = out->write(&w);
    };
    static const char* const kShown[] = {"DATA_FILE", "INPUT_CLASS", "RECORD_LENGTH", "BYTE_ORDER",
                                         "ENCODING",  "FILE_FORMAT", "FILE_TYPE"};
    // at cannot throw here, because checkArgs required all of these keys.
    for (const char* k : kShown) put(k, g.args.at(k));
    for (const Field& f : fields) {
        char place[48];
        // Offset 8 and 4 bytes become " 8 4" after the name and data type; %.0f prints the doubles
        // without decimals.
        std::snprintf(place, sizeof place, " %.0f %.0f", f.offset, f.bytes);
        put("FIELD", f.name + " " + f.dataType + place);
    }
    // Done on success and failure alike, before the table is closed; l is still null if the list
    // was never made.
    if (l != nullptr) xvputt(l);
    if (rc != XO_OK) {
        // Closing with 1 deletes the half-written member, so its name is free for another try.
        xoclose(out, 1);
        return refuse(g, "cannot be written: " + statusWords(rc));
    }
    // Closing can fail as well, so success is reported only after it.
    rc = xoclose(out, 0);
    return rc == XO_OK ? QOV_OK : refuse(g, "cannot be written: " + statusWords(rc));
}

QovStatus registerTable(Session* s, const Registration& g) {
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    // The copy has no length test of its own; it relies on tableName having passed lib through
    // validLibref.
    std::memcpy(info.libref, g.target.lib.data(), g.target.lib.size());
    if (xhlinf2(&info) != XO_OK) return refuse(g, "the library is not assigned");
    if (std::memcmp(info.engine, "HADOOP  ", 8) != 0) return refuse(g, "the library's engine is not HADOOP");
    int64_t length = 0;
    // The result is not tested because checkArgs has accepted this same text.
    positiveInt(g.args.at("RECORD_LENGTH"), &length);
    std::vector<Field> fields;
    std::string why;
    // Fields are read and checked before the member is created, so a bad column table leaves
    // nothing behind.
    if (!readFields(g.columns, length, &fields, &why)) return refuse(g, why);
    QovStatus rc = writeMember(g, fields);
    if (rc != QOV_OK) return rc;
    MacroVar v;
    v.num = 0;
    // Set to 0 only once the member is written and closed; registration sets the same variable to
    // 1 on failure.
    setMacro(s, g.args.at("RCVARNAME"), v);
    hostMessage(QOVS_MSG_REGISTERED,
                g.target.lib + "." + g.target.member + ", " + g.args.at("DATA_FILE") + ", " + g.args.at("INPUT_CLASS"));
    return QOV_OK;
}

}  // namespace

// Looks only at the opening %tavrel, so a text that starts this way and then goes wrong is still
// taken as a registration, and reported by parse.
bool isRegistration(const std::string& text) {
    Reader r{text};
    return r.take('%') && r.keyword("TAVREL");
}

// With execute false the text is only checked: no variable is set and no table is opened.
QovStatus registration(Session* s, const std::string& text, bool execute) {
    Registration g;
    std::string why;
    if (!parse(text, &g, &why)) {
        hostMessage(QOVS_MSG_STATEMENT, "submitted registration: " + why);
        return QOVS_S_STATEMENT;
    }
    if (!execute) return QOV_OK;
    MacroVar v;
    v.num = 0;
    setMacro(s, g.rcName, v);
    QovStatus rc = QOV_OK;
    if (g.dropTarget) {
        XoStatus dropped = dropTable(g.target);
        if (dropped != XO_OK) rc = refuse(g, "cannot be dropped: " + statusWords(dropped));
    }
    // Skipped when the drop failed, as the old member would still hold the name.
    if (rc == QOV_OK) rc = registerTable(s, g);
    if (rc != QOV_OK) {
        v.num = 1;
        setMacro(s, g.args.at("RCVARNAME"), v);
    }
    /* the column table goes whatever the registration did */
    XoStatus dropped = dropTable(g.dropAfter);
    // An earlier failure takes precedence: the drop's own failure is reported only when the
    // registration succeeded.
    if (rc == QOV_OK && dropped != XO_OK)
        return refuse(g, "the column table cannot be dropped: " + statusWords(dropped));
    return rc;
}

}  // namespace qovs
