/*
** Cube to table: each CUBETOTABLE statement of a run becomes a request; at
** the end of the run every request describes the stored cube's record
** layout in a column table WORK.TWVCR<n> and submits host code that
** registers the cube's record file in the distributed file system as a
** table of the target library (of the HADOOP engine) with that layout and
** the reader class of the record kind, then deletes the column table.
** Names that reach the generated code are checked as names first.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridstate.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "qovext.h"
#include "support/zsubmit.h"
#include "twvadmin.h"
#include "twvcubetotable.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
// This and kPositionsKept are bits of options.runFlags; the five masks further down belong to
// outVarTypes.
constexpr uint32_t kJoined = 0x80u;
constexpr uint32_t kPositionsKept = 0x8000u;
constexpr int32_t kPortfolioStore = 2;
constexpr int32_t kCodeBytes = 4096;
// Tries the members TWVCR0 to TWVCR99; the longest of these, seven characters, fits the buffer in
// openColumns.
constexpr int32_t kNameTries = 100;

constexpr uint32_t kValueOut = 0x8000u;
constexpr uint32_t kOutput = 0x8000000u;
constexpr uint32_t kHidden = 0x10000000u;
constexpr uint32_t kReturned = 0x4000000u;
constexpr uint32_t kBaseMissing = 0x20000u;
constexpr uint32_t kBaseMissingToo = 0x1000u;

/* Request flags. */
constexpr int32_t kReplace = 1;
// Adds five cell fields to a values record in writeRows and selects the reader class of role 3, so
// that layout and reader match.
constexpr int32_t kBaseCells = 2;

/* Record kinds of a request. */
constexpr int32_t kValues = 0;
constexpr int32_t kPositions = 1;
// writeRows changes a kValues request into this kind when the cube is a portfolio store.
constexpr int32_t kScenarioResults = 2;

}  // namespace

namespace {

int32_t measured(const char* t) { return t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0; }

// The cast matters: passing a negative char to isalpha or isalnum is undefined.
bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/* A host name of 1 to max characters: letter or '_' first, then letters, digits, '_'. */
bool hostName(const char* t, int32_t n, int32_t max) {
    if (n < 1 || n > max || !nameStart(t[0])) return false;
    for (int32_t i = 1; i < n; ++i)
        if (!nameChar(t[i])) return false;
    return true;
}

// Fills a fixed field in the host's manner: padded with blanks, cut at width, and without a NUL. A
// length of 0 leaves it blank.
void blankCopy(char* field, size_t width, const char* text, int32_t length) {
    std::memset(field, ' ', width);
    if (length > static_cast<int32_t>(width)) length = static_cast<int32_t>(width);
    if (length > 0) std::memcpy(field, text, static_cast<size_t>(length));
}

}  // namespace

TwvCubeTableList* TwvNewCubeTableList(RGRDStr* state) { return twvPoolArray<TwvCubeTableList>(state, 1); }

// Admits letters, digits, '_', '-' and '.', and refuses an empty name. The name is pasted into a
// macro call by twvCubeTableCode, where a blank, comma, quote or parenthesis would change how the
// call is read.
bool twvDataFileNameOk(const char* name, int32_t length) {
    if (length < 1) return false;
    for (int32_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (!nameChar(c) && c != '-' && c != '.') return false;
    }
    return true;
}

// Checks one statement and queues it as a request; nothing is built before TwvRunCubeToTable. A
// bad name or a library of another engine ends the run here, while a missing list just logs a note
// and drops the statement.
void TwvHandleCubeToTableStmt(RGRDStr* state, QovpStmtNode* node) {
    TwvCubeTableList* list = state->runOptions.cubeTables;
    if (list == nullptr) {
        xpmlog(kGroup, 110, "%s", "CUBETOTABLE");
        return;
    }
    auto* req = twvPoolArray<TwvCubeTableReq>(state, 1);
    // HandleXexit is relied on not to return, since the next line writes through req. The same
    // holds for the checks below.
    if (req == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    req->recordKind = twvSlotInt(node, 5, 0);
    // The flags are added with |= and the names are copied without a NUL, so the request has to
    // come zeroed from the pool.
    if (state->options.baseCell != 0) req->flags |= kBaseCells;
    if (twvSlotInt(node, 4, 0) == 1) req->flags |= kReplace;
    const char* text = twvSlotText(node, 3);
    // Splits at the first dot: "hdp.risk" gives a library of 3 characters and a table of 4. A
    // second dot stays in the table part, where hostName refuses it.
    const char* dot = text != nullptr ? std::strchr(text, '.') : nullptr;
    const int32_t libLength = dot != nullptr ? static_cast<int32_t>(dot - text) : 0;
    const int32_t tableLength = dot != nullptr ? measured(dot + 1) : 0;
    /* only names reach the generated code: a host name, then a member name or nothing */
    if (dot == nullptr || !hostName(text, libLength, 8) || (tableLength > 0 && !hostName(dot + 1, tableLength, 32))) {
        xpmlog(kGroup, 958, "%s", text != nullptr ? text : "");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    std::memcpy(req->library, text, static_cast<size_t>(libLength));
    std::memcpy(req->table, dot + 1, static_cast<size_t>(tableLength));
    XoLibInfo info{};
    blankCopy(info.libref, sizeof info.libref, text, libLength);
    const XoStatus st = xhlinf2(&info);
    if (st != XO_OK) {
        xprrlog(st);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    // The engine field is eight characters padded with blanks, so the comparison includes the two
    // blanks.
    if (std::memcmp(info.engine, "HADOOP  ", 8) != 0) {
        xpmlog(kGroup, 961, "%s", req->library);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    // Appended at the end, so requests are carried out in the order of their statements.
    if (list->last != nullptr) list->last->next = req;
    else list->first = req;
    list->last = req;
}

// Writes one row of the column table, which describes one field of the cube's record.
// declareColumns must have bound req->vars to req->row first. Returns 0 or the status of the
// write; the running offset is left to the callers.
int32_t CubetotableAdd(TwvCubeTableReq* req, const char* name, int32_t nameLength, const char* dataType,
                       int32_t dataTypeLength, const char* ctype, double bytes, double offset, int32_t ctypeLength) {
    TwvCubeTableRow& r = req->row;
    // Blanks the whole row first, so encoding, format, informat and tag, which are not set here,
    // go out blank and nothing is left from the previous field. The numbers need their own values,
    // as blanks are no valid double for them.
    std::memset(&r, ' ', sizeof r);
    r.bytes = 0;
    r.offset = 0;
    blankCopy(r.name, sizeof r.name, name, nameLength);
    blankCopy(r.dataType, sizeof r.dataType, dataType, dataTypeLength);
    r.bytes = bytes;
    blankCopy(r.ctype, sizeof r.ctype, ctype, ctypeLength);
    r.offset = offset;
    xyvput(req->vars, &r);
    XoRow w{};
    w.table = req->columns;
    const XoStatus st = req->columns->write(&w);
    if (st != XO_OK) {
        xofprc(&w, st, 4);
        return st;
    }
    return 0;
}

namespace {

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
void alignTo8(TwvCubeTableReq* req) { req->offset = (req->offset + 7) & ~7; }

/* A double field at the running offset. */
int32_t addDouble(TwvCubeTableReq* req, const char* name, int32_t length) {
    // Takes the offset as it stands; alignment is the caller's business.
    const int32_t st = CubetotableAdd(req, name, length, "double", 6, "double", 8, req->offset, 6);
    req->offset += 8;
    return st;
}

/* A variable field by the typing rule: numbers aligned to 8 as doubles, texts as char(n) where they fall. */
int32_t addVariable(TwvCubeTableReq* req, const char* name, int32_t nameLength, bool numeric, int32_t length) {
    // From offset 13, a number of 8 bytes is put at 16 and leaves the offset at 24; a text of 5
    // bytes then becomes "char(5)" at 24 and leaves 29. The offsets must match the stored record
    // byte for byte, or the reader picks up wrong values.
    if (numeric) {
        alignTo8(req);
        const int32_t st = CubetotableAdd(req, name, nameLength, "double", 6, "double", length, req->offset, 6);
        req->offset += length;
        return st;
    }
    char type[24];
    const int32_t n = std::snprintf(type, sizeof type, "char(%d)", length);
    const int32_t st = CubetotableAdd(req, name, nameLength, type, n, "char", length, req->offset, 4);
    req->offset += length;
    return st;
}

// Adds the crossed class variables in array order, passing over null entries; kind 1 is numeric.
// Stops at the first failed row.
int32_t addClassVars(RGRDStr* state, TwvCubeTableReq* req) {
    const RgrdClassVars& c = state->classVars;
    for (int32_t i = 0; i < c.crossCount && c.crossVars != nullptr; ++i) {
        const TwvCrossClassVar* v = c.crossVars[i];
        if (v == nullptr) continue;
        const int32_t st = addVariable(req, v->name, v->nameLength, v->kind == 1, v->length);
        if (st != 0) return st;
    }
    return 0;
}

int32_t addPositionVars(RGRDStr* state, TwvCubeTableReq* req) {
    const TwvPosVarSet& p = state->gridClient.positions.pos;
    for (int32_t i = 0; i < p.count && p.info != nullptr; ++i) {
        const NameInfo& v = p.info[i];
        // The name field may be full without a NUL, hence the bounded length; attr[0] serves as
        // the field's length in bytes.
        const int32_t st =
            addVariable(req, v.name, static_cast<int32_t>(strnlen(v.name, sizeof v.name)), v.kind == 1, v.attr[0]);
        if (st != 0) return st;
    }
    return 0;
}

bool hasPositionVars(const RGRDStr* state) { return state->gridClient.positions.pos.count > 0; }

int32_t resultSetCount(const RGRDStr* state) {
    int32_t n = 0;
    for (const TwvResultSet* s = state->resultsCube.resultSet; s != nullptr; s = s->next) ++n;
    return n;
}

}  // namespace

// Adds a double for each reported output variable, in an order that depends on the cube's format
// number. Below 69, and not 0, the variables without the returned bit come first and those with it
// after them: A, B (returned), C gives A, C, B. Otherwise a single pass keeps the order of the
// arrays.
int32_t CubetotableOutVars(RGRDStr* state, TwvCubeTableReq* req, int32_t price) {
    const TwvOutVarSet& o = state->outVars;
    const int32_t v = state->gridClient.items.cube.formatNumber;
    auto add = [&](int32_t i, bool rename) {
        const char* name = o.outVarStrings[i];
        int32_t length = o.outVarLengths[i];
        // "_VALUE_" is shown as "ReturnedValue" when rename is set, which the first of the two
        // passes does not ask for. The length is tested first, so that memcmp stays within a
        // shorter name.
        if (rename && length == 7 && std::memcmp(name, "_VALUE_", 7) == 0) {
            name = "ReturnedValue";
            length = 13;
        }
        return addDouble(req, name, length);
    };
    // One of the two output bits is enough, but the hidden bit overrides both.
    auto taken = [&](uint32_t t) { return (t & (kValueOut | kOutput)) != 0 && (t & kHidden) == 0; };
    if (v != 0 && v < 69) {
        for (int32_t i = 0; i < o.outVarCount; ++i) {
            const uint32_t t = o.outVarTypes[i];
            // price takes effect in this test alone: when nonzero it also leaves out variables
            // with the base-missing bit. The second pass and the single pass below leave these out
            // for either value.
            if (!taken(t) || (t & kReturned) != 0 || (price != 0 && (t & kBaseMissing) != 0)) continue;
            if (const int32_t st = add(i, false); st != 0) return st;
        }
        for (int32_t i = 0; i < o.outVarCount; ++i) {
            const uint32_t t = o.outVarTypes[i];
            if (!taken(t) || (t & kBaseMissing) != 0 || (t & kReturned) == 0) continue;
            if (const int32_t st = add(i, true); st != 0) return st;
        }
        return 0;
    }
    for (int32_t i = 0; i < o.outVarCount; ++i) {
        const uint32_t t = o.outVarTypes[i];
        if (!taken(t) || (t & (kBaseMissing | kBaseMissingToo)) != 0) continue;
        if (const int32_t st = add(i, true); st != 0) return st;
    }
    return 0;
}

namespace {

/* Outcome of writing a request's rows. */
enum class Rows { Written, Refused, Failed };

// Lays out the record by store kind and record kind, one row per field, while req->offset moves
// along. The offset left at the end becomes the record length in the generated code.
Rows writeRows(RGRDStr* state, TwvCubeTableReq* req) {
    const int32_t kind = state->taskKind;
    const bool open = state->cubeDescStore.store != nullptr; /* a PRICE run without it stopped before */
    const bool outVars = state->outVars.outVarCount > 0;
    auto refuse = [](int32_t message) {
        xpmlog(kGroup, message, nullptr);
        return Rows::Refused;
    };
    auto done = [](int32_t st) { return st == 0 ? Rows::Written : Rows::Failed; };
    if (state->cubeKind != kPortfolioStore) {
        if (req->recordKind == kValues) {
            alignTo8(req);
            int32_t st = addClassVars(state, req);
            if (st != 0 || !outVars) return done(st);
            // Class texts can end at an odd offset, and the doubles that follow need a multiple of
            // 8. One class variable char(5) ends at 5, the state fields then start at 8 and end at
            // 32, and a single output variable brings the record to 40 bytes.
            alignTo8(req);
            static const char* const kState[] = {"StateNumber", "SimulationTime", "SimulationReplication"};
            static const char* const kCells[] = {"Minimum", "Maximum", "SumOfSquares", "NumberOfInstruments",
                                                 "NumberOfMtmMissing"};
            for (const char* n : kState)
                if (st == 0) st = addDouble(req, n, measured(n));
            if ((req->flags & kBaseCells) != 0)
                for (const char* n : kCells)
                    if (st == 0) st = addDouble(req, n, measured(n));
            return done(st != 0 ? st : CubetotableOutVars(state, req, 1));
        }
        if (req->recordKind == kPositions) {
            // Message 3012 stands for missing position data, 3011 for a task that can't supply the
            // records.
            if (!hasPositionVars(state) || (state->options.runFlags & kPositionsKept) == 0) return refuse(3012);
            if (!((kind == TWV_TASK_PRICE && open) || kind == TWV_TASK_QUERY || kind == TWV_TASK_RUNPROJECT))
                return refuse(3011);
            return done(addPositionVars(state, req));
        }
        return Rows::Written;
    }
    if (req->recordKind == kValues) {
        const int32_t sets = resultSetCount(state);
        if (kind != TWV_TASK_STRESS || sets < 1) return refuse(3011);
        // Must be changed before twvCubeTableCode runs, which picks the reader class by this kind.
        req->recordKind = kScenarioResults;
        if (!outVars) return Rows::Written;
        alignTo8(req);
        int32_t st = 0;
        for (const char* n : {"ResultSetName", "ScenarioName", "ScenarioVersion"}) {
            // The three names take 32 bytes apiece, at offsets 0, 32 and 64 when the record starts
            // at 0, so the class variables begin at 96.
            if (st == 0) st = CubetotableAdd(req, n, measured(n), "char(32)", 8, "char", 32, req->offset, 4);
            req->offset += 32;
        }
        alignTo8(req);
        if (st == 0) st = addClassVars(state, req);
        for (const char* n : {"HorizonNumber", "SimulationTime", "StateNumber"})
            if (st == 0) st = addDouble(req, n, measured(n));
        // With price 0, variables with the base-missing bit stay in when the format number selects
        // the two passes.
        return done(st != 0 ? st : CubetotableOutVars(state, req, 0));
    }
    if (req->recordKind == kPositions) {
        if (!hasPositionVars(state)) return refuse(3012);
        // The test ignores the bit of value 2 in the task number, so task kinds that differ in
        // that bit alone are treated alike.
        if ((kind & ~2) != TWV_TASK_STRESS) return refuse(3011);
        return done(addPositionVars(state, req));
    }
    return Rows::Written;
}

/* The nine columns of the column table, bound to the request's row. */
XoStatus declareColumns(TwvCubeTableReq* req) {
    struct Column {
        const char* name;
        int32_t type, length, offset;
    };
    // Types, lengths and offsets mirror TwvCubeTableRow; a change to that struct has to be made
    // here too, or rows are written from the wrong bytes.
    static const Column kColumns[9] = {
        {"name", XO_CHAR, 32, offsetof(TwvCubeTableRow, name)},
        {"data_type", XO_CHAR, 32, offsetof(TwvCubeTableRow, dataType)},
        {"bytes", XO_NUMERIC, 8, offsetof(TwvCubeTableRow, bytes)},
        {"ctype", XO_CHAR, 8, offsetof(TwvCubeTableRow, ctype)},
        {"encoding", XO_CHAR, 16, offsetof(TwvCubeTableRow, encoding)},
        {"format", XO_CHAR, 16, offsetof(TwvCubeTableRow, format)},
        {"informat", XO_CHAR, 16, offsetof(TwvCubeTableRow, informat)},
        {"offset", XO_NUMERIC, 8, offsetof(TwvCubeTableRow, offset)},
        {"tag", XO_CHAR, 32, offsetof(TwvCubeTableRow, tag)},
    };
    XoStatus st = xvputi(req->columns, 9, 32, &req->vars);
    for (const Column& c : kColumns) {
        // A failed column ends the loop with its status kept, and the closing xvpute is then left
        // out.
        if (st < 0) break;
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name;
        d.nameLen = measured(c.name);
        d.type = c.type;
        d.length = c.length;
        d.charLength = c.type == XO_CHAR ? c.length : 0;
        if (c.type == XO_NUMERIC) {
            d.formatWidth = 10;
            d.formatDecimals = 2;
            d.defaultFormat = 1;
        }
        st = xvputd(req->vars, &d, c.offset, nullptr, 0, 0, 0);
    }
    if (st >= 0) st = xvpute(req->vars);
    // Statuses above zero count as success and are folded into XO_OK, because the caller compares
    // with XO_OK.
    return st < 0 ? st : XO_OK;
}

/* Open WORK.TWVCR<n> new with the first free n: XO_OK, or the status that stops the requests. */
XoStatus openColumns(TwvCubeTableReq* req) {
    for (int32_t n = 0; n < kNameTries; ++n) {
        char member[9];
        const int32_t len = std::snprintf(member, sizeof member, "TWVCR%d", n);
        XoOpenBlock b = xoDataOpenBlock("WORK", 4, member, static_cast<size_t>(len), XO_MODE_OUTPUT | XO_MODE_NEW);
        const XoStatus st = xoopen(&req->columns, &b);
        // A taken name moves on to the next number; other failures end the search. If TWVCR0 and
        // TWVCR1 exist, the table becomes WORK.TWVCR2. When all hundred are taken, the caller gets
        // XO_S_TAKEN.
        if (st == XO_S_TAKEN) continue;
        if (st != XO_OK) return st;
        req->columnsNameLength = std::snprintf(req->columnsName, sizeof req->columnsName, "WORK.%s", member);
        return XO_OK;
    }
    return XO_S_TAKEN;
}

/* The encoding name of the run's data encoding, cut to four characters; "utf8" after note 962. */
void encodingName(const RGRDStr* state, char out[5]) {
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVEncodingInfo info{};
    // A missing handle, service or function, a failed call and an empty name all lead to the same
    // fallback below.
    if (ls != nullptr && ls->encodingInfo != nullptr &&
        ls->encodingInfo(ls, state->options.nameEncoding, &info) == QOV_OK && info.name != nullptr &&
        info.name[0] != '\0') {
        std::snprintf(out, 5, "%.4s", info.name);
        return;
    }
    xpmlog(kGroup, 962, nullptr);
    std::memcpy(out, "utf8", 5);
}

/* A reader class: the installation's setting when it is a class name, else the built-in name. */
void readerClass(int32_t role, char* out, size_t cap) {
    // The index is the role chosen in twvCubeTableCode: prices, positions, scenario results, base
    // cells.
    static const struct {
        const wchar_t* setting;
        const char* fallback;
    } kRoles[4] = {
        {L"OSENV.TAVREL_READER_PRICES", "tavrel.hdmd.PriceRecordReader"},
        {L"OSENV.TAVREL_READER_POSITIONS", "tavrel.hdmd.PositionRecordReader"},
        {L"OSENV.TAVREL_READER_RESULTS", "tavrel.hdmd.ScenarioResultReader"},
        {L"OSENV.TAVREL_READER_BASECELLS", "tavrel.hdmd.BaseCellRecordReader"},
    };
    // The built-in name is put in place first, so each early return below leaves a usable class
    // name.
    std::snprintf(out, cap, "%s", kRoles[role].fallback);
    QOVHandle* h = Exported_QOVHandle;
    QOVChar text[129];
    // Goes in as the room in bytes and comes back as the length of the value, so it is turned into
    // characters before use.
    int64_t bytes = 128 * static_cast<int64_t>(sizeof(QOVChar));
    if (h == nullptr || h->qovNameValueGet == nullptr ||
        h->qovNameValueGet(h, kRoles[role].setting, static_cast<int64_t>(std::wcslen(kRoles[role].setting)),
                           QOV_NV_TEXT, text, &bytes) != QOV_OK)
        return;
    const int64_t n = bytes / static_cast<int64_t>(sizeof(QOVChar));
    if (n < 1 || static_cast<size_t>(n) >= cap) return;
    // The whole setting is checked before a character is copied, so out holds either the full
    // setting or the built-in name. The accepted characters are plain ASCII, which makes the
    // narrowing cast below lossless.
    for (int64_t i = 0; i < n; ++i) {
        const QOVChar c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '$';
        if (!ok) return;
    }
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i]);
    out[n] = '\0';
}

}  // namespace

// Builds the host code for one request: set up, drop the target table if it is to be replaced,
// register the data file, drop the column table. It needs columnsName, dataFile and the final
// offset, so it comes after writeRows. Returns the length, or -1 when a piece could not be added.
int32_t twvCubeTableCode(const RGRDStr* state, const TwvCubeTableReq* req, char* code, int32_t cap) {
    // The base cell flag counts for values alone; a positions or scenario request keeps its own
    // reader with the flag set.
    const int32_t role = req->recordKind == kPositions         ? 1
                         : req->recordKind == kScenarioResults ? 2
                         : (req->flags & kBaseCells) != 0      ? 3
                                                               : 0;
    char reader[129];
    readerClass(role, reader, sizeof reader);
    char encoding[5];
    encodingName(state, encoding);
    int64_t len = 0;
    code[0] = '\0';
    QovStatus st = xpslstr(code, cap, &len, "%%tavrel; %%set twv_rc=0; %n");
    // The drop must precede the registration, which creates a table of the same name.
    if (st == QOV_OK && (req->flags & kReplace) != 0)
        st = xpslstr(code, cap, &len, "drop table %s.%s; %n", req->library, req->table);
    if (st == QOV_OK)
        st = xpslstr(code, cap, &len, "%%twv_hdmd_register(byte_order=%s, column_data=%s, data_file=%s.yxurdat, ",
                     "LITTLEENDIAN", req->columnsName, req->dataFile);
    if (st == QOV_OK)
        st = xpslstr(code, cap, &len, "encoding=%s, file_format=BINARY, file_type=CUSTOM, input_class=%s, ", encoding,
                     reader);
    if (st == QOV_OK) st = xpslstr(code, cap, &len, "name=%s.%s, ", req->library, req->table);
    // The offset after the last field is the length of the stored record.
    if (st == QOV_OK) st = xpslstr(code, cap, &len, "rcvarname=twv_rc, record_length=%d ", req->offset);
    if (st == QOV_OK && state->debugFlag != 0) st = xpslstr(code, cap, &len, ", debug=1 ");
    if (st == QOV_OK) st = xpslstr(code, cap, &len, ");%n");
    // The registration reads the column table, so it is dropped last.
    if (st == QOV_OK) st = xpslstr(code, cap, &len, "drop table %s; %n", req->columnsName);
    return st == QOV_OK ? static_cast<int32_t>(len) : -1;
}

// Carries out the queued requests in order and stops at the first that fails; those after it are
// dropped. What was opened or read here is undone at the end, and what the run already had is left
// alone.
void TwvRunCubeToTable(RGRDStr* state) {
    TwvCubeTableList* list = state->runOptions.cubeTables;
    if (list == nullptr || list->first == nullptr) return;
    /* the requests are carried out once, whatever becomes of them */
    TwvCubeTableReq* const first = list->first;
    // Emptied before the first possible exit, so a second call finds no requests and returns at
    // once.
    list->first = list->last = nullptr;
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(kGroup, 422, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    if (state->gridClient.items.joinKind != 0 || (state->options.runFlags & kJoined) != 0) {
        xpmlog(kGroup, 3010, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    bool openedHere = false;
    /* a PRICE run opening its cube here would make a new one: its descriptor is open while it is written, or not at all */
    if (state->taskKind == TWV_TASK_PRICE && state->cubeDescStore.store == nullptr) {
        xpmlog(kGroup, 3011, nullptr);
        return;
    }
    if (state->cubeDescStore.store == nullptr) {
        const int32_t rc = TwvOpenCubeDesc(state);
        if (rc != 0) HandleXexit(state, rc, 0);
        // Remembers that the descriptor must be closed here; one that the run had open stays open.
        openedHere = true;
        // The version is read before the cube's own records. Since HandleXexit ends the run, the
        // descriptor is closed ahead of it on both failure paths.
        if (TwvReadVersion(state) != 0) {
            xpmlog(kGroup, 431, nullptr);
            TwvCloseCubeDesc(state, 0, 0);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        const int32_t st = state->cubeKind == kPortfolioStore ? TwvReadStressCube(state, nullptr)
                                                              : TwvReadPriceCube(state, nullptr, nullptr);
        if (st != 0) {
            xprrlog(st);
            xpmlog(kGroup, 443, nullptr);
            TwvCloseCubeDesc(state, 0, 0);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
    }
    TwvGridClient& g = state->gridClient;
    bool nodesHere = false;
    if (g.cubeMachines == nullptr) {
        TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
        // Set when the read brought in records that were not there before, so that the cleanup
        // frees these and leaves the run's own.
        nodesHere = g.cubeMachines != nullptr;
    }
    XoStatus last = XO_OK;
    int32_t exitCode = 0;
    // Together with unsent this tells the cleanup what is left over. A request is open while its
    // rows are written, unsent once the table is closed, and neither after its code is handed
    // over.
    TwvCubeTableReq* open = nullptr;   /* its column table is open */
    TwvCubeTableReq* unsent = nullptr; /* its column table is written, its code not submitted */
    list->submit = zsubini(0);
    if (list->submit == nullptr) xpmlog(kGroup, 956, nullptr);
    // Failures leave the loop by break instead of exiting, so that the cleanup below is reached.
    for (TwvCubeTableReq* req = first; list->submit != nullptr && req != nullptr; req = req->next) {
        last = openColumns(req);
        if (last != XO_OK) break;
        open = req;
        last = declareColumns(req);
        if (last != XO_OK) {
            if (req->vars != nullptr) xvputt(req->vars);
            req->vars = nullptr;
            break;
        }
        const Rows rows = writeRows(state, req);
        xvputt(req->vars);
        req->vars = nullptr;
        if (rows != Rows::Written) {
            // A refused request has logged its note already, so last stays XO_OK and no second
            // message appears.
            if (rows == Rows::Failed) last = req->columns->status;
            break;
        }
        last = xoclose(req->columns, 0);
        req->columns = nullptr;
        open = nullptr;
        if (last != XO_OK) break;
        unsent = req;
        /* the data file: the base name of the root node's stored path */
        const int32_t w = state->cubeDesc.nodeCount;
        // Node records lie sub apart, and the root's follows those of the workers: 4 workers with
        // 3 sub-cubes put it at index 12, which needs at least 13 records. Without a matching
        // record the path is empty and note 3022 ends the request.
        const int32_t sub = g.subCubeCount > 0 ? g.subCubeCount : 1;
        const TwvCubeMachine* root =
            g.cubeMachines != nullptr && w >= 0 && (w * sub) < g.cubeMachineCount ? &g.cubeMachines[w * sub] : nullptr;
        const char* path = root != nullptr ? root->hdfsInitial : "";
        const int32_t pathLength = static_cast<int32_t>(strnlen(path, TWV_PATH_BYTES));
        if (pathLength == 0 || path[0] == ' ') {
            xpmlog(kGroup, 3022, nullptr);
            exitCode = TWV_RC_INVALID;
            break;
        }
        const char* slash = static_cast<const char*>(std::memchr(path, '/', static_cast<size_t>(pathLength)));
        const char* base = path;
        // Moves base behind each slash in turn: "/cubes/x/risk_7f3a" ends with "risk_7f3a". A path
        // without a slash is its own base name, and one ending in a slash gives an empty name,
        // which the next check refuses.
        for (const char* p = slash; p != nullptr && p < path + pathLength; p = std::strchr(p + 1, '/')) base = p + 1;
        const int32_t baseLength = static_cast<int32_t>(path + pathLength - base);
        // The length must be below the field's size to leave room for the NUL.
        if (!twvDataFileNameOk(base, baseLength) || baseLength >= static_cast<int32_t>(sizeof req->dataFile)) {
            xpmlog(kGroup, 958, "%.*s", static_cast<int>(baseLength), base);
            exitCode = TWV_RC_INVALID;
            break;
        }
        std::memcpy(req->dataFile, base, static_cast<size_t>(baseLength));
        req->dataFile[baseLength] = '\0';
        char code[kCodeBytes];
        const int32_t length = twvCubeTableCode(state, req, code, kCodeBytes);
        if (length < 0) {
            xpmlog(kGroup, 957, nullptr);
            exitCode = TWV_RC_RESOURCE;
            break;
        }
        xpmflsh();
        if (state->debugFlag != 0) xpsllog(code, length);
        // Cleared before the call: once the code is handed over, its own last statement drops the
        // column table, and the cleanup must not remove it first.
        unsent = nullptr;
        if (zsubmitz(code, length, list->submit, 1, 0, nullptr, state->debugFlag != 0 ? -1 : 0) != 0) {
            xpmlog(kGroup, 957, nullptr);
            exitCode = TWV_RC_RESOURCE;
            break;
        }
        xpmflsh();
    }
    if (last != XO_OK) xprrlog(last);
    if (openedHere) TwvCloseCubeDesc(state, 0, 0);
    if (nodesHere) {
        twvPoolFree(state, g.cubeMachines);
        // The descriptor may point to the same array; its pointer has to be cleared before
        // g.cubeMachines is, or the comparison would miss it and leave it pointing at freed
        // memory.
        if (state->cubeDesc.machines == g.cubeMachines) state->cubeDesc.machines = nullptr;
        g.cubeMachines = nullptr;
        g.cubeMachineCount = 0;
    }
    zsubend(list->submit);
    list->submit = nullptr;
    // Still open means that the rows are incomplete; closing with 1 removes the table instead of
    // keeping it.
    if (open != nullptr && open->columns != nullptr) {
        xoclose(open->columns, 1);
        open->columns = nullptr;
    }
    /* a column table whose code never went is no one's: it goes too */
    if (unsent != nullptr) {
        // The offset of 5 skips "WORK." to reach the member name. The table is opened merely so
        // that it can be closed with 1.
        XoOpenBlock b = xoDataOpenBlock("WORK", 4, unsent->columnsName + 5,
                                        static_cast<size_t>(unsent->columnsNameLength - 5), XO_MODE_READ);
        XoTable* t = nullptr;
        if (xoopen(&t, &b) == XO_OK && t != nullptr) xoclose(t, 1);
    }
    // Comes last because it does not return. A refused request or a failed table operation leaves
    // exitCode at 0, so the run goes on after the logged message.
    if (exitCode != 0) HandleXexit(state, exitCode, 0);
}
