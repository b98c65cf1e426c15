/*
** Making an environment from plain files (IMPORT ENVIRONMENT of the session
** program): a folder of CSV files, one per object kind named after the
** kind's table, read with the kind's own columns by the session's CSV
** import, and a method-source file compiled into the environment's method
** store. Everything is built in a staging directory beside the library's
** environments and put in place only when complete. Called by the session
** program through the writer it is given (quvirel).
*/
#include "rssenvimp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qovext.h"
#include "qovimage.h"
#include "rskeds.h"
#include "rskmeth.h"
#include "rssenvchk.h"
#include "rssenvfunc.h"
#include "support/zlibpath.h"

namespace {

constexpr int32_t kEnvironmentKind = 0;

std::string upperOf(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lowerOf(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/* Report why the import stops (host message 990-16) and answer status. */
QovStatus refuse(const std::string& why, QovStatus status = QOVS_S_BADCSV) {
    qovs_host_message(QOVS_MSG_ENVFILE, why.c_str());
    return status;
}

std::string trimmed(const char* p, int32_t n) { return std::string(p, static_cast<size_t>(rskedsStripped(p, n))); }

/* One CSV file of the folder and the kind it holds. */
struct KindFile {
    int32_t     kind;             /* list index of the kind */
    std::string file;             /* name in the folder */
};

/* A library reference of the import's own (deassigned at the end when assigned here). */
struct OwnLibref {
    char    libref[9] = "        ";
    int32_t assigned = 0;
    ~OwnLibref() {
        if (assigned) xhldas2(libref);
    }
    /* Assign a generated libref to dir; false after the host's messages. */
    bool assign(const std::string& dir) {
        return zlibnam(dir.c_str(), static_cast<int32_t>(dir.size()), libref, nullptr, nullptr, &assigned, nullptr) == 0;
    }
    std::string text() const { return trimmed(libref, 8); }
};

/* The staging directory; removed with what it holds unless the commit took it over. */
struct Staging {
    std::string dir;
    ~Staging() {
        if (dir.empty()) return;
        std::vector<char> p(dir.begin(), dir.end());
        p.push_back('\0');
        zrmdir(p.data(), static_cast<int32_t>(dir.size()));
    }
};

/*
** The CSV files of the folder with their kinds, in the kinds' load order.
** A file of no kind, of the environment row itself, or a kind given twice
** stops the import naming the file.
*/
QovStatus kindFiles(const QovsEnvImport* req, std::vector<KindFile>* out) {
    DIR* d = ::opendir(req->folderPath);
    if (d == nullptr) return refuse(std::string("folder '") + req->folder + "' cannot be read: " + std::strerror(errno), QOVS_S_NOFILE);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && lowerOf(n.substr(n.size() - 4)) == ".csv") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<int32_t> seen(RSKEDS_COUNT, -1);
    for (const std::string& n : names) {
        std::string shown = std::string(req->folder) + "/" + n;
        std::string table = upperOf(n.substr(0, n.size() - 4));
        int32_t kind = -1;
        for (int32_t i = 0; i < RSKEDS_COUNT && kind < 0; ++i)
            if (table == rskedsGetDSInfo(i)->tableName) kind = i;
        if (kind < 0 && table == "JQX_METHOD") return refuse("file '" + shown + "': methods come from the METHODS= file");
        if (kind < 0) return refuse("file '" + shown + "': " + table + " is not the table of an object kind");
        if (kind == kEnvironmentKind) return refuse("file '" + shown + "': the import writes " + table + " itself");
        if (seen[static_cast<size_t>(kind)] >= 0) {
            return refuse("file '" + shown + "': " + table + " is given twice (also " +
                          names[static_cast<size_t>(seen[static_cast<size_t>(kind)])] + ")");
        }
        seen[static_cast<size_t>(kind)] = static_cast<int32_t>(&n - names.data());
        out->push_back(KindFile{kind, n});
    }
    std::sort(out->begin(), out->end(), [](const KindFile& a, const KindFile& b) { return a.kind < b.kind; });
    if (out->empty() && req->methodsPath == nullptr) {
        return refuse(std::string("folder '") + req->folder + "' holds no CSV file of an object kind", QOVS_S_NOFILE);
    }
    return QOV_OK;
}

/* The main kind whose child list holds kind, or -1. */
int32_t parentKind(int32_t kind) {
    for (int32_t i = 0; i < RSKEDS_COUNT; ++i) {
        const RskKindInfo* p = rskedsGetDSInfo(i);
        for (int32_t c = 0; c < RSK_MAX_CHILDREN && p->children[c] != -1; ++c)
            if (p->children[c] == kind) return i;
    }
    return -1;
}

/* Names of the objects imported so far, by kind. */
using ImportedNames = std::vector<std::set<std::string>>;

/* A name a row gives of another object, checked once every file and the methods are read. */
struct PendingReference {
    std::string where; /* "file '...' row N column C (NAME)" */
    EnvReference ref;
};

/* "file 'F' row N column C (NAME)": the column's place in the file's header, when it is there. */
std::string placeOf(const std::string& shown, int64_t row, const std::vector<std::string>& header,
                    const std::string& column) {
    std::string where = "file '" + shown + "' row " + std::to_string(row);
    const auto at = std::find(header.begin(), header.end(), column);
    if (at != header.end()) where += " column " + std::to_string(at - header.begin() + 1);
    return where + " (" + column + ")";
}

/* Key bytes of the row: its key columns back to back. */
std::string keyOf(const RskKindInfo* k, const uint8_t* row) {
    std::string key;
    for (int64_t i = 0; i < k->columnCount; ++i) {
        const RskColumn& c = k->columns[i];
        if (c.key) key.append(reinterpret_cast<const char*>(row + c.offset), static_cast<size_t>(c.length));
    }
    return key;
}

/*
** Names are case-blind: an object's name as written goes to its spelling
** column (..._USN_NM) when that is blank, and key columns are stored
** upper-cased, as the store's own writers store them.
*/
void spellAndUpcase(const RskKindInfo* k, uint8_t* row) {
    if (k->nameColumn == 0 && k->columnCount > 1) {
        const RskColumn& name = k->columns[0];
        const RskColumn& usn = k->columns[1];
        const size_t n = std::strlen(usn.name);
        if (n > 7 && std::strcmp(usn.name + n - 7, "_USN_NM") == 0 &&
            rskedsStripped(reinterpret_cast<char*>(row + usn.offset), usn.length) == 0) {
            std::memcpy(row + usn.offset, row + name.offset, static_cast<size_t>(std::min(name.length, usn.length)));
        }
    }
    for (int64_t i = 0; i < k->columnCount; ++i) {
        const RskColumn& c = k->columns[i];
        if (!c.key || c.type != CMPDSX_CHAR) continue;
        for (int32_t b = 0; b < c.length; ++b) row[c.offset + b] = static_cast<uint8_t>(std::toupper(row[c.offset + b]));
    }
}

/*
** A method row's action code says what the method does (A01 prices the
** type's positions): "A" and a number of one or two digits. A row without
** one would be kept
** and its object later left without the method, so it is refused here;
** the text names the column and the value, empty when the row is sound.
*/
std::string badActionCode(const RskKindInfo* k, const uint8_t* row) {
    static constexpr char kSuffix[] = "_ACTION_CD";
    constexpr size_t kSuffixLength = sizeof kSuffix - 1;
    for (int64_t i = 0; i < k->columnCount; ++i) {
        const RskColumn& c = k->columns[i];
        const size_t n = std::strlen(c.name);
        if (c.type == CMPDSX_NUMERIC || c.length != 3 || n < kSuffixLength ||
            std::strcmp(c.name + n - kSuffixLength, kSuffix) != 0)
            continue;
        const char* v = reinterpret_cast<const char*>(row + c.offset);
        /* the number may stand left or right in its two places: "A5 " is action 5 as "A05" */
        const int32_t digits = (std::isdigit(static_cast<unsigned char>(v[1])) ? 1 : 0) +
                               (std::isdigit(static_cast<unsigned char>(v[2])) ? 1 : 0);
        const bool ok = (v[0] == 'A' || v[0] == 'a') && digits >= 1 &&
                        (digits == 2 || (std::isdigit(static_cast<unsigned char>(v[1])) ? v[2] : v[1]) == ' ');
        if (!ok)
            return std::string(c.name) + " '" + trimmed(v, c.length) +
                   "' is not an action code (A and two digits; A01 prices the positions)";
    }
    return std::string();
}

/*
** One kind: the file read by the session's CSV import with the kind's
** columns (key columns required, no other column allowed) into a work
** table, whose rows are then written to the kind's table of the staged
** environment with the processed time and version filled where blank.
*/
QovStatus importKind(EDS* store, EDS* work, const QovsEnvImport* req, const KindFile& kf, double now, int64_t* rows,
                     ImportedNames* names, std::vector<PendingReference>* references) {
    const RskKindInfo* k = rskedsGetDSInfo(kf.kind);
    const std::string shown = std::string(req->folder) + "/" + kf.file;
    std::vector<QovsCsvColumn> cols;
    std::vector<RskColumn> optional(k->columns, k->columns + k->columnCount);
    for (RskColumn& c : optional) {
        cols.push_back(QovsCsvColumn{c.name, c.type == CMPDSX_NUMERIC ? 1 : 0, c.length, c.key ? 1 : 0});
        c.optional = 1;
    }
    const std::string table = std::string(work->libref, static_cast<size_t>(rskedsStripped(work->libref, 8))) + "." +
                              k->tableName;
    QovsCsvImport imp{table.c_str(), shown.c_str(), cols.data(), static_cast<int32_t>(cols.size()), 1, 1, 0};
    QovStatus st = qovs_csv_import(&imp);
    if (st != QOV_OK) return st;

    RskKindInfo readKind = *k;
    readKind.columns = optional.data();
    KindTable* in = rskedsOpenDSStr(work, &readKind, -1, KT_READONLY);
    KindTable* out = rskedsOpenDS(store, kf.kind, 0);
    if (in == nullptr || out == nullptr) {
        rskedsCloseDS(in);
        rskedsCloseDS(out);
        return refuse("file '" + shown + "': the table " + k->tableName + " cannot be written", QOVS_S_FILEIO);
    }
    const char* version = rskedsGetVersionString();
    const std::vector<std::string> header = rssenvHeaderColumns(std::string(req->folderPath) + "/" + kf.file);
    std::set<std::string> keys;
    int64_t n = 0;
    int32_t rc = 0;
    while (rc == 0 && rskedsReadDS(in) == 0) {
        ++n;
        std::memcpy(out->row, in->row, static_cast<size_t>(k->rowLength));
        spellAndUpcase(k, out->row);
        if (!keys.insert(keyOf(k, out->row)).second) {
            rskedsCloseDS(in);
            rskedsCloseDS(out);
            return refuse("file '" + shown + "' row " + std::to_string(n) + ": the key of an earlier row is given again");
        }
        /* an object's name is known to its item kinds; an item names an object of its kind's parent */
        if (k->nameColumn == 0) (*names)[static_cast<size_t>(kf.kind)].insert(trimmed(reinterpret_cast<char*>(out->row), k->columns[0].length));
        const int32_t parent = k->child ? parentKind(kf.kind) : -1;
        if (parent >= 0 && k->columns[0].parentKey) {
            std::string owner = trimmed(reinterpret_cast<char*>(out->row), k->columns[0].length);
            if ((*names)[static_cast<size_t>(parent)].count(owner) == 0) {
                rskedsCloseDS(in);
                rskedsCloseDS(out);
                return refuse("file '" + shown + "' row " + std::to_string(n) + ": " + k->columns[0].name + " " + owner +
                              " names no row of " + rskedsGetDSInfo(parent)->tableName);
            }
        }
        const std::string badCode = badActionCode(k, out->row);
        if (!badCode.empty()) {
            rskedsCloseDS(in);
            rskedsCloseDS(out);
            return refuse("file '" + shown + "' row " + std::to_string(n) + ": " + badCode);
        }
        const EnvRowFault fault = rssenvRowFault(k, in->row);
        if (!fault.why.empty()) {
            rskedsCloseDS(in);
            rskedsCloseDS(out);
            return refuse(placeOf(shown, n, header, fault.column) + ": '" + fault.value + "' " + fault.why);
        }
        rssenvUpcaseCurrencies(k, out->row);
        for (EnvReference& r : rssenvRowReferences(k, in->row))
            references->push_back(PendingReference{placeOf(shown, n, header, r.column), std::move(r)});
        for (int64_t i = 0; i < k->columnCount; ++i) {
            const RskColumn& c = k->columns[i];
            if (static_cast<int32_t>(i) == k->timeColumn && std::isnan(rskRowNum(out->row, c.offset))) {
                rskRowSetNum(out->row, c.offset, now);
            }
            if (std::strcmp(c.name, "VERSION_TXT") == 0 && rskedsStripped(reinterpret_cast<char*>(out->row + c.offset), c.length) == 0) {
                std::memcpy(out->row + c.offset, version, 8);
            }
        }
        rc = rskedsDefAdd(out, nullptr);
    }
    int32_t closeIn = rskedsCloseDS(in);
    int32_t closeOut = rskedsCloseDS(out);
    if (rc != 0 || closeOut != 0 || closeIn != 0) {
        return refuse("file '" + shown + "': the table " + std::string(k->tableName) + " cannot be written", QOVS_S_FILEIO);
    }
    *rows += n;
    return QOV_OK;
}

/* The compiler's errors of the method file, as "line L column C: text". */
struct CompileErrors {
    std::vector<std::string> texts;
};

void onCompileError(CmpErrorContext* e, void*, void* context) {
    auto* errs = static_cast<CompileErrors*>(context);
    char where[64];
    std::snprintf(where, sizeof where, "line %lld column %lld: ", static_cast<long long>(e->position / 256),
                  static_cast<long long>(e->position % 256));
    errs->texts.push_back(where + std::string(e->text != nullptr ? e->text : "error"));
}

/* The whole file at path into text; false with errno set. */
bool readWhole(const char* path, std::string* text) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            int keep = errno;
            ::close(fd);
            errno = keep;
            return got == 0;
        }
        text->append(buf, static_cast<size_t>(got));
    }
}

/*
** Where each source line the store keeps of method m (its statements with
** text, as the method store walks them) begins in the method file text:
** the statement's first line, and the column where its text starts on it.
*/
std::vector<EnvSpot> methodSpots(const CmpRecord* r, const RskMethod* m, const std::string& text) {
    std::vector<EnvSpot> spots;
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    std::vector<size_t> used(starts.size(), 0); /* bytes of each line taken by statements found on it */
    CmpStmt* first = nullptr;
    CmpStmt* last = nullptr;
    if (cmplsrc(r, m->beginLabel, m->endLabel, &first, &last) != 0) return spots;
    for (CmpStmt* s = first; s != nullptr; s = s == last ? nullptr : s->next) {
        if (s->text == nullptr || s->textLength <= 0) continue;
        EnvSpot at{s->line, 1};
        if (s->level != 0 || s->line < 1 || static_cast<size_t>(s->line) > starts.size()) return {};
        const size_t k = static_cast<size_t>(s->line - 1);
        const size_t from = starts[k] + used[k];
        const size_t lineEnd = k + 1 < starts.size() ? starts[k + 1] : text.size();
        const char* nl = static_cast<const char*>(std::memchr(s->text, '\n', static_cast<size_t>(s->textLength)));
        const std::string head(s->text,
                               nl != nullptr ? static_cast<size_t>(nl - s->text) : static_cast<size_t>(s->textLength));
        const size_t found = text.find(head, from);
        if (found != std::string::npos && found < lineEnd) {
            at.column = static_cast<int32_t>(found - starts[k]) + 1;
            used[k] = found - starts[k] + head.size();
        }
        spots.push_back(at);
    }
    return spots;
}

/*
** The method file compiled through METHOD and BLOCK into the method store
** of the staged environment (catalogue stageLibref.NAME, the environment's
** own directory). Each compile error is reported with its line.
*/
QovStatus importMethods(const QovsEnvImport* req, const std::string& stageLibref, const std::string& envDir,
                        int32_t* methods, std::set<std::string>* methodNames, const std::set<std::string>& variables) {
    std::string text;
    if (!readWhole(req->methodsPath, &text)) {
        return refuse(std::string("method file '") + req->methods + "' cannot be read: " + std::strerror(errno), QOVS_S_NOFILE);
    }
    RskMethodState* st = rskcompi(nullptr, nullptr, nullptr, onCompileError, cmphact, 0, 0);
    if (st == nullptr) return refuse(std::string("method file '") + req->methods + "': the method compiler cannot start", QOV_S_NOMEM);
    CmpRecord* r = st->compiler;
    CompileErrors errs;
    r->errorContext = &errs;
    std::string catalog = stageLibref + "." + upperOf(req->name);
    r->modelCatalog = catalog.c_str();
    QovStatus cst = cmpcomp(r, text.data(), static_cast<int64_t>(text.size()));
    QovStatus result = QOV_OK;
    if (!errs.texts.empty() || cst != QOV_OK || r->returnCode != 0 || r->errorStatus != 0) {
        for (const std::string& e : errs.texts) refuse(std::string("method file '") + req->methods + "' " + e);
        if (errs.texts.empty()) {
            refuse(std::string("method file '") + req->methods + "' does not compile (return code " +
                   std::to_string(r->returnCode != 0 ? r->returnCode : r->errorStatus) + ")");
        }
        result = QOVS_S_BADCSV;
    }
    *methods = 0;
    for (RskMethod* m = st->methods; result == QOV_OK && m != nullptr; m = m->next)
        if (m->newDefinition && m->defined) {
            ++*methods;
            methodNames->insert(upperOf(std::string(m->name, static_cast<size_t>(m->nameLength))));
        }
    if (result == QOV_OK && *methods == 0) result = refuse(std::string("method file '") + req->methods + "' defines no method");
    /* a call of a function nothing defines cannot run: refused with its place, before anything is stored; known
    ** only when the engine's functions are given */
    if (result == QOV_OK && req->engineFunctions != nullptr && req->engineFunctionCount > 0) {
        std::set<std::string> known = rssenvFileRoutines(text);
        known.insert(variables.begin(), variables.end());
        for (int32_t i = 0; i < req->engineFunctionCount; ++i)
            if (req->engineFunctions[i] != nullptr) known.insert(upperOf(req->engineFunctions[i]));
        for (RskMethod* m = st->methods; m != nullptr; m = m->next) {
            if (!m->newDefinition || !m->defined || m->beginStmt == nullptr || m->endStmt == nullptr) continue;
            for (const EnvUnknownCall& c :
                 rssenvUnknownCalls(text, m->beginStmt->line, m->endStmt->line, known, st->pool)) {
                result = refuse(std::string("method file '") + req->methods + "' line " + std::to_string(c.line) +
                                " column " + std::to_string(c.column) + ": the method " +
                                std::string(m->name, static_cast<size_t>(m->nameLength)) + " calls " + c.name +
                                ", which is no function of the method language, of the method file or of the engine");
            }
        }
    }
    /* a name a method reads that nothing sets and no variable gives is missing when it runs: say so here */
    for (RskMethod* m = st->methods; result == QOV_OK && m != nullptr; m = m->next) {
        if (!m->newDefinition || !m->defined || m->beginStmt == nullptr || m->endStmt == nullptr) continue;
        for (const EnvUnsetRead& u : rssenvUnsetReads(text, m->beginStmt->line, m->endStmt->line, variables, st->pool))
            xpslog(
                "%3zThe method %.*s reads %s (line %d of the method file '%s'), which it never sets and no variable "
                "of the environment gives: its value is missing.",
                static_cast<int32_t>(m->nameLength), m->name, u.name.c_str(), u.line, req->methods);
        /* a pricing method gives its value in _value_; one that never names it (nor runs another method) values every
        ** position 0, which is no price: a warning, not a note */
        if (m->kind == 'P' && rssenvNamesNone(text, m->beginStmt->line, m->endStmt->line, {"_value_", "runmethod"}))
            xpslog(
                "%2zThe PRICE method %.*s (lines %d to %d of the method file '%s') never assigns _value_: the "
                "positions it prices are valued 0.",
                static_cast<int32_t>(m->nameLength), m->name, m->beginStmt->line, m->endStmt->line, req->methods);
    }
    if (result == QOV_OK && rskcompw(r) != 0) {
        result = refuse(std::string("method file '") + req->methods + "': the methods cannot be stored", QOVS_S_FILEIO);
    }
    /* where the stored lines stand in the method file, for the messages of the runs that compile them */
    if (result == QOV_OK) {
        std::vector<std::pair<std::string, std::vector<EnvSpot>>> placed;
        for (RskMethod* m = st->methods; m != nullptr; m = m->next)
            if (m->newDefinition && m->defined)
                placed.emplace_back(upperOf(std::string(m->name, static_cast<size_t>(m->nameLength))),
                                    methodSpots(r, m, text));
        const std::string kept = rssenvLinesText(placed);
        const std::string path = envDir + "/" + RSSENV_LINES_FILE;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool written = f != nullptr && std::fwrite(kept.data(), 1, kept.size(), f) == kept.size();
        if ((f != nullptr && std::fclose(f) != 0) || !written)
            result = refuse(std::string("method file '") + req->methods + "': its line map cannot be stored in " +
                                path + ": " + std::strerror(errno),
                            QOVS_S_FILEIO);
    }
    /* the file's functions go with the environment, for the sessions that open it */
    const std::vector<EnvRoutine> routines = result == QOV_OK ? rssenvRoutines(text) : std::vector<EnvRoutine>();
    if (!routines.empty()) {
        std::string kept;
        for (const EnvRoutine& routine : routines)
            for (const std::string& l : routine.lines) kept += l + "\n";
        const std::string path = envDir + "/" + RSSENV_ROUTINE_FILE;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool written = f != nullptr && std::fwrite(kept.data(), 1, kept.size(), f) == kept.size();
        if ((f != nullptr && std::fclose(f) != 0) || !written)
            result = refuse(std::string("method file '") + req->methods + "': its functions cannot be stored in " +
                                path + ": " + std::strerror(errno),
                            QOVS_S_FILEIO);
    }
    r->modelCatalog = nullptr;
    rskcompe(r);
    return result;
}

/*
** Put the staged environment directory in place of target: exchanged
** atomically with an existing one (which is then left in the staging
** directory to be removed), or renamed when there is none.
*/
QovStatus commit(const std::string& staged, const std::string& target, const std::string& shown) {
    struct stat sb;
    if (::lstat(target.c_str(), &sb) != 0) {
        if (errno == ENOENT && ::rename(staged.c_str(), target.c_str()) == 0) return QOV_OK;
    } else if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        return QOV_OK;
    } else if (errno == EINVAL || errno == ENOSYS) {
        /* no exchange on this file system: the old one aside, the new one in, the old one back on failure */
        std::string aside = staged + ".old";
        if (::rename(target.c_str(), aside.c_str()) == 0) {
            if (::rename(staged.c_str(), target.c_str()) == 0) return QOV_OK;
            int keep = errno;
            ::rename(aside.c_str(), target.c_str());
            errno = keep;
        }
    }
    return refuse("environment " + shown + " cannot be put in place: " + std::strerror(errno), QOVS_S_FILEIO);
}

}  // namespace

extern "C" {

QovStatus rssenvImport(RiskSession* rs, const QovsEnvImport* req) {
    if (rs == nullptr || req == nullptr || req->libref == nullptr || req->name == nullptr || req->folder == nullptr ||
        req->folderPath == nullptr) {
        return QOV_S_BADARG;
    }
    const std::string shownEnv = std::string(req->libref) + "." + req->name;
    const auto nameLen = static_cast<int32_t>(std::strlen(req->name));
    if (!rskedsValidName(req->name, nameLen)) return refuse("environment " + shownEnv + ": not a valid name", QOV_S_BADARG);

    /* the library's first directory holds the environment */
    char lr[9];
    std::snprintf(lr, sizeof lr, "%-8.8s", req->libref);
    XoLibInfo info{};
    std::memcpy(info.libref, lr, 8);
    if (xhlinf2(&info) != XO_OK || info.path == nullptr) {
        return refuse("environment " + shownEnv + ": the libref " + req->libref + " is not assigned", QOVS_S_NOTASSIGNED);
    }
    char first[ZPATH_MAX];
    NameValue all{info.pathLen, info.pathLen, const_cast<char*>(info.path)};
    NameValue one{ZPATH_MAX, 0, first};
    rskpthSinglePathFromPath(rs, &all, &one);
    const std::string libDir(first, static_cast<size_t>(one.length));
    const std::string lower = lowerOf(req->name);

    std::vector<KindFile> files;
    QovStatus st = kindFiles(req, &files);
    if (st != QOV_OK) return st;

    Staging stage;
    const std::string stageDir = libDir + "/." + lower + ".import-" + std::to_string(::getpid());
    std::vector<char> stale(stageDir.begin(), stageDir.end());
    stale.push_back('\0');
    zrmdir(stale.data(), static_cast<int32_t>(stageDir.size()));
    if (::mkdir(stageDir.c_str(), 0700) != 0 || ::mkdir((stageDir + "/csv").c_str(), 0700) != 0) {
        int keep = errno;
        if (::access(stageDir.c_str(), F_OK) == 0) stage.dir = stageDir;
        return refuse("environment " + shownEnv + ": no working directory in " + libDir + ": " + std::strerror(keep),
                      QOVS_S_FILEIO);
    }
    stage.dir = stageDir;
    int64_t rows = 0;
    int32_t methods = 0;
    {
        OwnLibref stageLib, csvLib;
        if (!stageLib.assign(stageDir) || !csvLib.assign(stageDir + "/csv")) {
            return refuse("environment " + shownEnv + ": the working directory cannot be assigned", QOVS_S_FILEIO);
        }
        EnvironmentRecord rec{};
        rskEnvRecordInit(&rec, stageLib.libref, req->name, nameLen, nullptr, 0);
        EDS* store = rskedsOpen(rs, stageLib.libref, &rec, nullptr, 0, 1);
        EDS* work = rskedsCreateEDS(rs, csvLib.libref);
        if (store == nullptr || work == nullptr) {
            rskedsClose(store);
            rskedsClose(work);
            return refuse("environment " + shownEnv + ": the environment cannot be created", QOVS_S_FILEIO);
        }
        const double now = wzdttme();
        ImportedNames names(RSKEDS_COUNT);
        std::vector<PendingReference> references;
        for (const KindFile& kf : files) {
            st = importKind(store, work, req, kf, now, &rows, &names, &references);
            if (st != QOV_OK) break;
        }
        for (size_t r = 0; st == QOV_OK && r < references.size(); ++r) {
            const PendingReference& p = references[r];
            if (p.ref.target >= 0 && names[static_cast<size_t>(p.ref.target)].count(upperOf(p.ref.name)) == 0)
                st = refuse(p.where + ": '" + p.ref.name + "' names no row of " +
                            rskedsGetDSInfo(p.ref.target)->tableName);
        }
        /* the store reads an object's item kinds with it: each imported kind has all its item tables */
        for (size_t f = 0; st == QOV_OK && f < files.size(); ++f) {
            const RskKindInfo* k = rskedsGetDSInfo(files[f].kind);
            for (int32_t c = 0; st == QOV_OK && c < RSK_MAX_CHILDREN && k->children[c] != -1; ++c) {
                if (rskedsExistsDS(store, k->children[c])) continue;
                KindTable* empty = rskedsOpenDS(store, k->children[c], 0);
                if (empty == nullptr || rskedsCloseDS(empty) != 0) {
                    st = refuse("environment " + shownEnv + ": the table " + rskedsGetDSInfo(k->children[c])->tableName +
                                " cannot be written", QOVS_S_FILEIO);
                }
            }
        }
        rskedsClose(work);
        rskedsClose(store);
        std::set<std::string> methodNames;
        /* the environment's variables, which a method reads without setting them */
        std::set<std::string> variables;
        for (int32_t i = 0; i < RSKEDS_COUNT; ++i)
            if (std::strcmp(rskedsGetDSInfo(i)->tableName, "JQX_VARIABLE") == 0)
                variables = names[static_cast<size_t>(i)];
        if (st == QOV_OK && req->methodsPath != nullptr)
            st = importMethods(req, stageLib.text(), stageDir + "/" + lower, &methods, &methodNames, variables);
        /* a type's method is one of the method file's */
        for (size_t r = 0; st == QOV_OK && r < references.size(); ++r) {
            const PendingReference& p = references[r];
            if (p.ref.target >= 0 || methodNames.count(upperOf(p.ref.name)) != 0) continue;
            st = refuse(p.where + ": '" + p.ref.name + "' names no method of " +
                        (req->methods != nullptr ? "the method file '" + std::string(req->methods) + "'"
                                                 : std::string("the environment (no METHODS= file is given)")));
        }
        /* the librefs the store assigned to the staged directory go before it moves */
        rskpthc(rs);
        if (st != QOV_OK) return st;
    }
    st = commit(stageDir + "/" + lower, libDir + "/" + lower, shownEnv);
    if (st != QOV_OK) return st;
    char note[512];
    std::snprintf(note, sizeof note, "%s: %zu %s, %lld %s, %d %s from %s", shownEnv.c_str(), files.size(),
                  files.size() == 1 ? "kind" : "kinds", static_cast<long long>(rows), rows == 1 ? "row" : "rows", methods,
                  methods == 1 ? "method" : "methods", req->folder);
    qovs_host_message(QOVS_MSG_ENVIMPORTED, note);
    return QOV_OK;
}

QovStatus rssenvImportStatement(void* globalAnchor, void* processAnchor, const QovsEnvImport* request) {
    qovBindAnchors(globalAnchor, processAnchor);
    RiskSession* rs = rsk_session_create(Exported_QOVHandle, nullptr);
    if (rs == nullptr) return refuse("no memory for a risk session", QOV_S_NOMEM);
    QovStatus st = rssenvImport(rs, request);
    rsk_session_destroy(rs);
    return st;
}

}  // extern "C"
