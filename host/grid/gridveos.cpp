/*
** The host's server component "qovveos" on a grid node, over the host's
** tables: the job's settings name the library it serves (a directory).
** An input instance is bound by the data name the node gives with its
** column request to the member of that name; its rows go out whole, each
** column at a place of its own rounded up to 8 bytes, dealt over the
** Captains in turn as the client deals the rows it streams. An output instance
** is written to a member of the node's own (VEOS_<id>_<rank>) with the
** columns the node gives; the member appears when the node ends the
** instance and is dropped when the node goes without ending it. The
** component keeps the grid table, so that an abort request ends the grid
** job through it. Registered by qovg_install; loaded by a node's bridge.
*/
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gridhost.h"
#include "qov/ext/qovveos.h"
#include "qov/hostapi.h"
#include "qov/tables.h"

namespace {

constexpr char kLibref[] = "QVEOSLIB";   /* the library served */
constexpr char kSpoolref[] = "QVEOSOUT"; /* where outputs go when the job names a place of its own */
constexpr int32_t kTypes = 16;
constexpr int32_t kMatrixType = 13; /* parameter-matrix tables */

/* An input instance bound to its member: the open table, its columns in the list form, their places. */
struct Input {
    XoTable* table = nullptr;
    XoVarList* binding = nullptr;
    std::vector<QovVeosVar> vars;
    std::vector<std::wstring> texts; /* names, labels and formats the records point into */
    QovVeosVarList list{};
    int32_t lineLength = 0;
    bool ended = false;
    int64_t next = 0;              /* the table's next row number, from 0 */
    int32_t share = 0, shares = 1; /* this node keeps the rows whose number modulo shares is share */
};

/* An output instance of this node: its member, open until the end mark. */
struct Output {
    XoTable* table = nullptr;
    XoVarList* binding = nullptr;
    XoRow row{};
    int32_t lineLength = 0;
};

/*
** What the components of one process share: the table services (started
** by the first when the process had none, ended with the last) and the
** libref of the library.
*/
std::mutex gShared;
int32_t gUsers = 0;
bool gTablesOwned = false;
std::string gAssigned[2]; /* the directories the two librefs name, empty before */

struct VeosState {
    GridFunctionSlots* table = nullptr;
    QOVHandle* kernel = nullptr;
    QOVJournal* journal = nullptr;
    int32_t rank = -1;
    bool started = false;
    bool libraryAssigned[2] = {false, false};
    std::string library; /* the directory the job's settings name */
    std::string spool;   /* the job's place for outputs, or empty: the library */
    /* the member of an input id the client handed over */
    std::map<int32_t, std::string> members;
    int32_t selectCode = 0; /* the last select: 1 input, 6 output */
    int32_t selectId = 0;
    std::map<int32_t, Input*> inputs;
    std::map<int32_t, Output*> outputs;
};

VeosState* stateOf(QovVeosExt* v) { return v != nullptr ? static_cast<VeosState*>(v->host) : nullptr; }

void say(VeosState* s, const std::string& text) {
    QOVJournal* j = s->journal != nullptr ? s->journal : s->kernel != nullptr ? s->kernel->defaultJournal : nullptr;
    if (j == nullptr || j->writeLine == nullptr) return;
    const std::wstring w(text.begin(), text.end());
    j->writeLine(j, QOV_LVL_ERROR, w.c_str(), static_cast<int64_t>(w.size()));
}

/* A text setting of the kernel, plain characters only; empty when unset. */
std::string textSetting(QOVHandle* h, const wchar_t* name) {
    if (h == nullptr || h->qovNameValueGet == nullptr) return std::string();
    QOVChar buf[4096];
    int64_t size = sizeof(buf);
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK || size <= 0)
        return std::string();
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (buf[i] < 0x20 || buf[i] > 0x7E) return std::string();
        out.push_back(static_cast<char>(buf[i]));
    }
    return out;
}

/*
** The "id=MEMBER;..." list of the job's settings as a map; an entry whose
** id is not a positive number or whose member is not a plain name (letters,
** digits and "_", at most 32) is left out.
*/
std::map<int32_t, std::string> memberList(const std::string& text) {
    std::map<int32_t, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0 || eq > 9) continue;
        int32_t id = 0;
        bool ok = true;
        for (size_t i = 0; i < eq && ok; ++i) {
            ok = entry[i] >= '0' && entry[i] <= '9';
            id = id * 10 + (entry[i] - '0');
        }
        const std::string member = entry.substr(eq + 1);
        ok = ok && id > 0 && !member.empty() && member.size() <= 32;
        for (const char c : member)
            ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        if (ok) out[id] = member;
    }
    return out;
}

/* The types whose instances the nodes read, and those they write. */
bool inputType(int32_t t) { return t == 8 || t == 9 || t == 10 || t == 11 || t == 13; }
bool outputType(int32_t t) { return t == 0 || t == 1 || t == 3 || t == 4 || t == 5 || t == 12 || t == 14 || t == 15; }

/* Whether id names an instance of a type read (input) or written by the nodes. */
bool knownId(int32_t id, bool input) {
    if (id < 1) return false;
    const int32_t type = (id - 1) / 100;
    return type < kTypes && (input ? inputType(type) : outputType(type));
}

/*
** The library (which 0) or the place of outputs (which 1, the library when
** the job names none) assigned to its libref on first use; false with a
** message when the job names neither.
*/
const char* libraryReady(VeosState* s, int32_t which) {
    const std::string& dir = which == 1 && !s->spool.empty() ? s->spool : s->library;
    const int32_t slot = which == 1 && !s->spool.empty() ? 1 : 0;
    const char* ref = slot == 1 ? kSpoolref : kLibref;
    if (s->libraryAssigned[slot]) return ref;
    if (dir.empty()) {
        say(s, "The server component serves no library: the job's setting QOVVEOS_LIBRARY is not set.");
        return nullptr;
    }
    std::lock_guard<std::mutex> g(gShared);
    const XoStatus st = gAssigned[slot] == dir
                            ? XO_OK
                            : xhlasn2(ref, nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr);
    if (st != XO_OK) {
        say(s, "The server component cannot use the library " + dir + ".");
        return nullptr;
    }
    gAssigned[slot] = dir;
    s->libraryAssigned[slot] = true;
    return ref;
}

/* A node that goes without ending an output leaves a mark beside the outputs, so that no one waits for it. */
void markUnended(VeosState* s) {
    const std::string& dir = !s->spool.empty() ? s->spool : s->library;
    if (dir.empty()) return;
    const std::string path = dir + "/" + QOVVEOS_UNENDED_MARK;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void closeInput(Input* in) {
    if (in == nullptr) return;
    if (in->binding != nullptr) xvgett(in->binding);
    if (in->table != nullptr) xoclose(in->table, 0);
    delete in;
}

/* An output the node did not end: its member is not written. */
void dropOutput(Output* out) {
    if (out == nullptr) return;
    if (out->binding != nullptr) xvputt(out->binding);
    if (out->table != nullptr) qovh_table_abandon(out->table);
    delete out;
}

std::wstring wide(const char* p, size_t n) {
    std::wstring w;
    for (size_t i = 0; i < n; ++i) w.push_back(static_cast<unsigned char>(p[i]));
    return w;
}

std::string narrow(const QOVChar* p, int64_t n) {
    std::string s;
    for (int64_t i = 0; p != nullptr && i < n; ++i)
        s.push_back(p[i] > 0 && p[i] < 0x80 ? static_cast<char>(p[i]) : '?');
    return s;
}

/*
** Bind the selected input to the member its data name gives: its columns
** in the list form, each at a place rounded up to 8 bytes, and a read
** binding that puts a record's values there.
*/
QovStatus bindInput(VeosState* s, QovVeosColumnList* rec) {
    const int32_t id = s->selectId;
    const int32_t n = rec->dataNameLength;
    std::string name = rec->dataName != nullptr && n > 0 && n <= XO_MEMBER_MAX
                           ? std::string(rec->dataName, static_cast<size_t>(n))
                           : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) {
        /* no name of the node's own: the member the client handed over for this instance */
        auto m = s->members.find(id);
        if (m != s->members.end()) name = m->second;
    }
    if (name.empty()) {
        say(s, "The server component has no data name for the data set " + std::to_string(id) + ".");
        return QOVVEOS_S_UNKNOWN;
    }
    const char* ref = libraryReady(s, 0);
    if (ref == nullptr) return QOVVEOS_S_UNKNOWN;
    auto* in = new (std::nothrow) Input();
    if (in == nullptr) return QOV_S_NOMEM;
    const XoOpenBlock b = xoDataOpenBlock(ref, 8, name.c_str(), name.size(), XO_MODE_READ);
    int32_t count = 0;
    if (xoopen(&in->table, &b) != XO_OK || in->table == nullptr || xvallvr(in->table, &count) != XO_OK || count <= 0 ||
        xvgeti(in->table, count, &in->binding) != XO_OK) {
        say(s, "The server component has no table " + name + " in its library " + s->library + " for the data set " +
                   std::to_string(id) + ".");
        closeInput(in);
        return QOVVEOS_S_UNKNOWN;
    }
    in->vars.resize(static_cast<size_t>(count));
    in->texts.reserve(static_cast<size_t>(count) * 3);
    int32_t at = 0;
    for (int32_t k = 0; k < count; ++k) {
        XoVarDesc d{};
        if (xvname(in->table, k + 1, &d) != XO_OK) {
            closeInput(in);
            return QOVVEOS_S_UNKNOWN;
        }
        QovVeosVar& v = in->vars[static_cast<size_t>(k)];
        v.kind = d.type == XO_NUMERIC ? 1 : 0;
        v.number = k + 1;
        v.length = d.length;
        v.offset = at;
        v.formatWidth = d.formatWidth;
        v.formatDecimals = d.formatDecimals;
        in->texts.push_back(wide(d.name, static_cast<size_t>(d.nameLen)));
        v.name = in->texts.back().c_str();
        v.nameLen = d.nameLen;
        if (d.label != nullptr && d.labelLen > 0) {
            in->texts.push_back(wide(d.label, static_cast<size_t>(d.labelLen)));
            v.label = in->texts.back().c_str();
            v.labelLen = d.labelLen;
        }
        if (d.format != nullptr && d.formatLen > 0) {
            in->texts.push_back(wide(d.format, static_cast<size_t>(d.formatLen)));
            v.format = in->texts.back().c_str();
            v.formatLen = d.formatLen;
        }
        if (xvgetd(in->binding, k + 1, at, nullptr, d.length, 8, 0, 0) != XO_OK) {
            closeInput(in);
            return QOVVEOS_S_UNKNOWN;
        }
        at += (d.length + 7) / 8 * 8;
    }
    if (xvgete(in->binding) != XO_OK) {
        closeInput(in);
        return QOVVEOS_S_UNKNOWN;
    }
    for (size_t k = 0; k < in->vars.size(); ++k) {
        in->vars[k].next = k + 1 < in->vars.size() ? &in->vars[k + 1] : nullptr;
        in->vars[k].prev = k > 0 ? &in->vars[k - 1] : nullptr;
    }
    in->list.nVars = count;
    in->list.first = &in->vars.front();
    in->list.last = &in->vars.back();
    in->lineLength = at;
    /*
    ** The Captains share the rows as the client deals them: in turn from
    ** Captain 0; a parameter matrix goes whole to the first Captain.
    */
    const int32_t captains = s->table != nullptr && s->table->generalRank > 0 ? s->table->generalRank : 1;
    const bool whole = (id - 1) / 100 == kMatrixType;
    in->shares = whole ? 1 : captains;
    in->share = whole ? (s->rank == 0 ? 0 : -1) : s->rank % captains;
    closeInput(s->inputs[id]);
    s->inputs[id] = in;
    rec->vars = &in->list;
    rec->lineLength = at;
    return QOV_OK;
}

/* The selected output's member of this node, with the columns of the node's list at their places in a line. */
QovStatus openOutput(VeosState* s, const QovVeosColumnList* rec) {
    const int32_t id = s->selectId;
    const auto* list = static_cast<const QovVeosVarList*>(rec->vars);
    if (list == nullptr || list->first == nullptr || rec->lineLength <= 0) {
        say(s, "The server component was given no columns for the data set " + std::to_string(id) + ".");
        return QOVVEOS_S_UNKNOWN;
    }
    const char* ref = libraryReady(s, 1);
    if (ref == nullptr) return QOVVEOS_S_UNKNOWN;
    char member[XO_MEMBER_MAX + 1];
    std::snprintf(member, sizeof member, QOVVEOS_OUTPUT_MEMBER, id, s->rank);
    auto* out = new (std::nothrow) Output();
    if (out == nullptr) return QOV_S_NOMEM;
    const XoOpenBlock b = xoDataOpenBlock(ref, 8, member, std::strlen(member), XO_MODE_OUTPUT);
    int32_t count = 0;
    for (const QovVeosVar* v = list->first; v != nullptr; v = v->next) ++count;
    bool ok = xoopen(&out->table, &b) == XO_OK && out->table != nullptr &&
              xvputi(out->table, count, 32, &out->binding) == XO_OK;
    for (const QovVeosVar* v = list->first; ok && v != nullptr; v = v->next) {
        const std::string name = narrow(v->name, v->nameLen), label = narrow(v->label, v->labelLen),
                          format = narrow(v->format, v->formatLen);
        const bool numeric = v->kind == 1;
        ok = !name.empty() && v->offset >= 0 && v->length > 0 && v->offset + v->length <= rec->lineLength &&
             (!numeric || v->length == 8);
        if (!ok) break;
        XoVarDesc d;
        xvnamei(&d);
        d.name = name.c_str();
        d.nameLen = static_cast<int32_t>(name.size());
        d.label = label.empty() ? nullptr : label.c_str();
        d.labelLen = static_cast<int32_t>(label.size());
        d.format = format.empty() ? nullptr : format.c_str();
        d.formatLen = static_cast<int32_t>(format.size());
        d.formatWidth = format.empty() ? -1 : v->formatWidth;
        d.formatDecimals = format.empty() ? -1 : v->formatDecimals;
        d.type = numeric ? XO_NUMERIC : XO_CHAR;
        d.length = v->length;
        ok = xvputd(out->binding, &d, v->offset, nullptr, 0, 0, 0) == XO_OK;
    }
    if (!ok || xvpute(out->binding) != XO_OK) {
        say(s, "The server component cannot write the columns of the data set " + std::to_string(id) + " to " + member +
                   ".");
        dropOutput(out);
        return QOVVEOS_S_UNKNOWN;
    }
    out->row.table = out->table;
    out->lineLength = rec->lineLength;
    dropOutput(s->outputs[id]);
    s->outputs[id] = out;
    return QOV_OK;
}

QovStatus veosVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 1;
    if (patch != nullptr) *patch = 0;
    return QOV_OK;
}

QovStatus veosDestroy(ExtensionRec* rec) {
    auto* v = reinterpret_cast<QovVeosExt*>(rec);
    VeosState* s = stateOf(v);
    if (s != nullptr) {
        for (auto& [id, in] : s->inputs) closeInput(in);
        if (!s->outputs.empty()) markUnended(s);
        for (auto& [id, out] : s->outputs) dropOutput(out);
        if (s->started) {
            std::lock_guard<std::mutex> g(gShared);
            if (--gUsers == 0) {
                if (!gAssigned[0].empty()) xhldas2(kLibref);
                if (!gAssigned[1].empty()) xhldas2(kSpoolref);
                gAssigned[0].clear();
                gAssigned[1].clear();
                if (gTablesOwned) qovh_tables_end();
                gTablesOwned = false;
            }
        }
        delete s;
    }
    delete v;
    return QOV_OK;
}

QovStatus veosStart(QovVeosExt* v, void*, int32_t rankOrCount, GridFunctionSlots* table) {
    VeosState* s = stateOf(v);
    if (s == nullptr || table == nullptr) return QOV_S_BADARG;
    s->table = table;
    s->rank = rankOrCount;
    s->library = textSetting(s->kernel, QOVVEOS_LIBRARY_SETTING);
    s->spool = textSetting(s->kernel, QOVVEOS_SPOOL_SETTING);
    s->members = memberList(textSetting(s->kernel, QOVVEOS_MEMBERS_SETTING));
    if (s->started) return QOV_OK;
    /* a node process has no table services of its own yet; a client's process has */
    std::lock_guard<std::mutex> g(gShared);
    if (gUsers == 0) {
        const XoStatus st = qovh_tables_start(s->kernel);
        if (st != XO_OK && st != XO_S_MODE) return QOV_S_FAILED;
        gTablesOwned = st == XO_OK;
    }
    ++gUsers;
    s->started = true;
    return QOV_OK;
}

/* Request 35 with 12 ends the job; request 13 binds an input or opens an output with its columns. */
QovStatus veosRequest(QovVeosExt* v, int32_t code, void* parameter) {
    VeosState* s = stateOf(v);
    if (s == nullptr) return QOVVEOS_S_GONE;
    if (code == QOVVEOS_REQ_ABORT) {
        int32_t* const* entry = static_cast<int32_t* const*>(parameter);
        if (s->table == nullptr || entry == nullptr || entry[0] == nullptr) return QOVVEOS_S_GONE;
        if (!s->outputs.empty()) markUnended(s);
        return s->table->abort(s->table->commWorld, *entry[0]);
    }
    if (code != QOVVEOS_REQ_COLUMNS) return QOV_S_UNSUPPORTED;
    auto** rec = static_cast<QovVeosColumnList**>(parameter);
    if (rec == nullptr || *rec == nullptr || s->selectCode == 0) return QOV_S_BADARG;
    return s->selectCode == QOVVEOS_SEL_INPUT ? bindInput(s, *rec) : openOutput(s, *rec);
}

/*
** Whole rows of the selected input into buf: as many as fit, 0 with the
** end flag once every row went. The General reads with no buffer and
** keeps no rows: it is told the end at once.
*/
int64_t veosRead(QovVeosExt* v, void* buf, int64_t bytes, int32_t, int32_t* endFlag) {
    if (endFlag != nullptr) *endFlag = 1;
    VeosState* s = stateOf(v);
    if (s == nullptr || s->selectCode != QOVVEOS_SEL_INPUT) return 0;
    auto it = s->inputs.find(s->selectId);
    Input* in = it != s->inputs.end() ? it->second : nullptr;
    if (in == nullptr || buf == nullptr || in->lineLength <= 0 || in->ended) return 0;
    const int64_t room = bytes / in->lineLength;
    int64_t rows = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (rows < room) {
        const XoStatus st = xybyget(in->table);
        if (st != XO_OK) {
            in->ended = true;
            break;
        }
        if (in->next++ % in->shares != in->share) continue;
        xyvget(in->binding, p + rows * in->lineLength);
        ++rows;
    }
    if (endFlag != nullptr) *endFlag = rows == 0 ? 1 : 0;
    return rows;
}

QovStatus veosSelect(QovVeosExt* v, int32_t code, int32_t id) {
    VeosState* s = stateOf(v);
    if (s == nullptr) return QOVVEOS_S_GONE;
    if ((code != QOVVEOS_SEL_INPUT && code != QOVVEOS_SEL_OUTPUT) || !knownId(id, code == QOVVEOS_SEL_INPUT)) {
        say(s, "The server component does not know the data set " + std::to_string(id) + " for " +
                   (code == QOVVEOS_SEL_INPUT ? "input." : "output."));
        return QOVVEOS_S_UNKNOWN;
    }
    s->selectCode = code;
    s->selectId = id;
    return QOV_OK;
}

/* Lines of the selected output appended to its member; length 0 ends it, and the member is written whole. */
QovStatus veosWrite(QovVeosExt* v, const void* bytes, int64_t length) {
    VeosState* s = stateOf(v);
    if (s == nullptr) return QOVVEOS_S_GONE;
    auto it = s->outputs.find(s->selectId);
    Output* out = s->selectCode == QOVVEOS_SEL_OUTPUT && it != s->outputs.end() ? it->second : nullptr;
    if (out == nullptr) {
        say(s, "The server component has no columns for the data set " + std::to_string(s->selectId) + ".");
        return QOVVEOS_S_UNKNOWN;
    }
    if (length == 0) {
        s->outputs.erase(it);
        xvputt(out->binding);
        out->binding = nullptr;
        const XoStatus st = xoclose(out->table, 0);
        out->table = nullptr;
        delete out;
        return st == XO_OK ? QOV_OK : QOVVEOS_S_UNKNOWN;
    }
    if (bytes == nullptr || length < 0 || length % out->lineLength != 0) return QOV_S_BADARG;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int64_t at = 0; at < length; at += out->lineLength) {
        xyvput(out->binding, p + at);
        const XoStatus st = out->table->write(&out->row);
        if (st != XO_OK) return QOVVEOS_S_UNKNOWN;
    }
    return QOV_OK;
}

ExtensionRec* veosFactory(QOVHandle* h, QOVJournal* j, void*) {
    QovVeosExt* v = new (std::nothrow) QovVeosExt{};
    VeosState* s = new (std::nothrow) VeosState();
    if (v == nullptr || s == nullptr) {
        delete v;
        delete s;
        return nullptr;
    }
    s->kernel = h;
    s->journal = j;
    v->host = s;
    v->rec.GetReqVersion = veosVersion;
    v->rec.GetVersion = veosVersion;
    v->rec.destroy = veosDestroy;
    v->request = veosRequest;
    v->start = veosStart;
    v->read = veosRead;
    v->select = veosSelect;
    v->write = veosWrite;
    return &v->rec;
}

}  // namespace

extern "C" QovStatus qovg_veos_install(QOVHandle* h) {
    return qovh_register_extension(h, L"qovveos", veosFactory);
}
