/*
** The session: its set-up (options, WORK, anchors), the session-program
** interpreter (LIBRARY, OPTIONS, SET, LET, SETTING, procedure steps ending
** with QUIT), running one procedure step through its library's mcn_main and
** entry, and the language processor that runs submitted code with the same
** interpreter. quvirel and the tests call the qovs_session_* API.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "qov/hostapi.h"
#include "qov/tables.h"
#include "qov/ukxbridge.h"
#include "supstate.h"

namespace qovs {

namespace {

Session* gSession = nullptr;

/* ------------------------------------------------------------- Scanner */

enum class Tok { Name, Text, Number, Punct };

struct Token {
    Tok kind;
    std::string text;         /* name as written, text without quotes, number, punctuation */
};

/* One statement: its tokens and where it stands in the source. */
struct Statement {
    std::vector<Token> toks;
    size_t begin = 0;         /* offset of its first character */
    size_t end = 0;           /* offset just behind its ";" */
    int32_t line = 1;         /* line of its first token */
};

bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

constexpr int32_t kMaxText = 32767;   /* bytes of a quoted text */

/* Why a text could not be split into statements, and where the fault began. */
struct ScanFault {
    int32_t line = 0;         /* where the unclosed text, comment or statement begins */
    int32_t column = 0;
    const char* what = "";    /* what is wrong */
};

/* Where a scan of a text stands: the next byte, its line and the offset where that line begins. */
struct ScanPos {
    size_t i = 0;
    int32_t line = 1;
    size_t lineStart = 0;
};

/*
** Scan the next statement of src from *at into *st (*got false at the end
** of the text). Comments: "/" "*" ... "*" "/" anywhere outside quotes, and
** a statement whose first character is "*" up to its ";". Quoted texts use
** ' or " with the quote doubled inside and hold at most 32767 bytes.
** Returns false with the fault for an open quote or comment, a text over
** the limit or a statement without ";". stray (when not null) receives the
** line and column of each "*" comment statement that begins with "*" "/",
** the mark of a comment closed once too often.
*/
bool scanNext(const std::string& src, ScanPos* at, Statement* st, bool* got, ScanFault* fault,
              std::vector<std::pair<int32_t, int32_t>>* stray) {
    size_t i = at->i;
    int32_t line = at->line;
    size_t lineStart = at->lineStart;
    Statement& cur = *st;
    bool inStmt = false;
    int32_t curColumn = 1;
    *got = false;
    auto fail = [&](int32_t l, int32_t c, const char* what) {
        fault->line = l;
        fault->column = c;
        fault->what = what;
        return false;
    };
    /* count the lines of src[from, to) */
    auto advance = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            if (src[k] == '\n') {
                ++line;
                lineStart = k + 1;
            }
        }
    };
    while (i < src.size()) {
        char c = src[i];
        int32_t column = static_cast<int32_t>(i - lineStart + 1);
        if (c == '\n') {
            ++line;
            lineStart = ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            size_t close = src.find("*/", i + 2);
            if (close == std::string::npos) return fail(line, column, "comment not closed");
            advance(i, close);
            i = close + 2;
            continue;
        }
        if (c == '*' && !inStmt) {
            size_t semi = src.find(';', i);
            if (semi == std::string::npos) return fail(line, column, "comment statement without ';'");
            if (i + 1 < src.size() && src[i + 1] == '/' && stray != nullptr) stray->push_back({line, column});
            advance(i, semi);
            i = semi + 1;
            continue;
        }
        if (!inStmt) {
            cur = Statement{};
            cur.begin = i;
            cur.line = line;
            curColumn = column;
            inStmt = true;
        }
        if (c == ';') {
            cur.end = i + 1;
            *at = ScanPos{i + 1, line, lineStart};
            *got = true;
            return true;
        }
        if (c == '\'' || c == '"') {
            std::string t;
            size_t k = i + 1;
            bool closed = false;
            while (k < src.size()) {
                if (src[k] == c) {
                    if (k + 1 < src.size() && src[k + 1] == c) {
                        t += c;
                        k += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                t += src[k++];
            }
            if (!closed) return fail(line, column, "quote not closed");
            if (t.size() > static_cast<size_t>(kMaxText)) return fail(line, column, "text longer than 32767 bytes");
            advance(i, k);
            cur.toks.push_back({Tok::Text, t});
            i = k + 1;
            continue;
        }
        if (nameStart(c)) {
            size_t k = i;
            while (k < src.size() && nameChar(src[k])) ++k;
            cur.toks.push_back({Tok::Name, src.substr(i, k - i)});
            i = k;
            continue;
        }
        if (digit(c) || ((c == '-' || c == '+' || c == '.') && i + 1 < src.size() &&
                         (digit(src[i + 1]) || src[i + 1] == '.'))) {
            size_t k = i + 1;
            while (k < src.size() && (digit(src[k]) || src[k] == '.' || src[k] == 'e' ||
                                      src[k] == 'E' ||
                                      ((src[k] == '-' || src[k] == '+') &&
                                       (src[k - 1] == 'e' || src[k - 1] == 'E')))) {
                ++k;
            }
            cur.toks.push_back({Tok::Number, src.substr(i, k - i)});
            i = k;
            continue;
        }
        cur.toks.push_back({Tok::Punct, std::string(1, c)});
        ++i;
    }
    if (inStmt) return fail(cur.line, curColumn, "the statement has no ';' at its end");
    *at = ScanPos{i, line, lineStart};
    return true;
}

/* Split text into statements (out may be null: only check it); see scanNext. */
bool scan(const std::string& src, std::vector<Statement>* out, ScanFault* fault,
          std::vector<std::pair<int32_t, int32_t>>* stray) {
    ScanPos at;
    Statement st;
    bool got = false;
    while (scanNext(src, &at, &st, &got, fault, stray) && got) {
        if (out != nullptr) out->push_back(std::move(st));
    }
    return fault->what[0] == '\0';
}

/*
** Split a program or submitted text: a fault is reported (990-2, naming
** what is wrong and where it begins) and false returned; a statement that
** begins with "*" "/" gets a warning, as it comments out what follows up
** to its ";".
*/
bool scanReported(const std::string& src, std::vector<Statement>* out) {
    ScanFault fault;
    std::vector<std::pair<int32_t, int32_t>> stray;
    bool ok = scan(src, out, &fault, &stray);
    for (const auto& [line, column] : stray) {
        char where[64];
        std::snprintf(where, sizeof where, "line %d column %d", line, column);
        hostMessage(QOVS_MSG_STRAYCLOSE, where);
    }
    if (!ok) {
        char where[64];
        std::snprintf(where, sizeof where, "line %d column %d: ", fault.line, fault.column);
        hostMessage(QOVS_MSG_SYNTAX, where + std::string(fault.what));
    }
    return ok;
}

std::string upper(const std::string& t) { return upperText(t.c_str(), static_cast<int64_t>(t.size())); }

bool isPunct(const Token& t, char c) { return t.kind == Tok::Punct && t.text.size() == 1 && t.text[0] == c; }

/*
** A number token as a double; false when it is not one whole number text
** or too large for a double. A number below the smallest normal double is
** kept as the nearest one (subnormal or 0).
*/
bool toNumber(const std::string& t, double* out) {
    if (t.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}


/* ------------------------------------------------------ Host statements */

enum class Mode { Program, Submitted };

std::string keywordOf(const Statement& st) {
    if (st.toks.empty() || st.toks[0].kind != Tok::Name) return std::string();
    return upper(st.toks[0].text);
}

QovStatus badShape(const Statement& st, const std::string& what) {
    char where[32];
    std::snprintf(where, sizeof where, " (line %d)", st.line);
    hostMessage(QOVS_MSG_STATEMENT, what + where);
    return QOVS_S_STATEMENT;
}

/*
** LIBRARY libref 'path'; LIBRARY libref engine 'path'; or LIBRARY libref
** ('dir1' 'dir2' ...); assigns the libref in the table services' registry
** (xhlasn2), with ENGINE=name and OPTIONS='text' when given. The engine
** before the path names one of the distributed engines (YXUIOLA, YXUHDAT,
** HADOOP), whose members are kept as the base engine's. Checking (execute
** false) also tests that every directory exists, so that submitted code
** fails before anything of it runs.
*/
QovStatus libraryStatement(const Statement& st, bool execute) {
    std::vector<Token> t = st.toks;
    /* ENGINE=name and OPTIONS='text' may follow the directories, in either order, each once */
    std::string engine, options;
    bool hasEngine = false, hasOptions = false;
    while (t.size() >= 6 && isPunct(t[t.size() - 2], '=') && t[t.size() - 3].kind == Tok::Name) {
        const std::string key = upper(t[t.size() - 3].text);
        const Token& value = t.back();
        if (key == "ENGINE" && !hasEngine && value.kind == Tok::Name) {
            engine = upper(value.text);
            hasEngine = true;
        } else if (key == "OPTIONS" && !hasOptions && value.kind == Tok::Text) {
            options = value.text;
            hasOptions = true;
        } else {
            return badShape(st, "LIBRARY libref 'path' [ENGINE=name] [OPTIONS='text']");
        }
        t.resize(t.size() - 3);
    }
    if (hasEngine && (engine.empty() || engine.size() > 8)) {
        hostMessage(QOVS_MSG_BADVALUE, "engine " + engine);
        return QOV_S_BADARG;
    }
    if (options.find('\0') != std::string::npos) {
        hostMessage(QOVS_MSG_BADVALUE, "options of libref " + t[1].text);
        return QOV_S_BADARG;
    }
    std::vector<std::string> dirs;
    bool concat = false;
    if (t.size() == 4 && t[1].kind == Tok::Name && t[2].kind == Tok::Name && t[3].kind == Tok::Text) {
        if (hasEngine) return badShape(st, "LIBRARY libref engine 'path' [OPTIONS='text']");
        hasEngine = true;
        engine = upper(t[2].text);
        if (engine != "YXUIOLA" && engine != "YXUHDAT" && engine != "HADOOP") {
            hostMessage(QOVS_MSG_BADVALUE, "engine " + t[2].text);
            return QOV_S_BADARG;
        }
        engine.resize(8, ' ');
        t.erase(t.begin() + 2);
    }
    if (t.size() == 3 && t[1].kind == Tok::Name && t[2].kind == Tok::Text) {
        dirs.push_back(t[2].text);
    } else if (t.size() >= 5 && t[1].kind == Tok::Name && isPunct(t[2], '(') && isPunct(t.back(), ')')) {
        concat = true;
        for (size_t k = 3; k + 1 < t.size(); ++k) {
            if (t[k].kind != Tok::Text) return badShape(st, "LIBRARY libref ('dir1' 'dir2' ...)");
            dirs.push_back(t[k].text);
        }
    } else {
        return badShape(st, "LIBRARY libref [HADOOP] 'path'");
    }
    std::string lib = upper(t[1].text);
    if (!validLibref(lib)) {
        hostMessage(QOVS_MSG_BADVALUE, "libref " + t[1].text);
        return QOV_S_BADARG;
    }
    if (lib == "WORK") {
        hostMessage(QOVS_MSG_BADVALUE, "WORK cannot be reassigned");
        return QOV_S_BADARG;
    }
    std::string physical = concat ? "(" : "";
    for (const std::string& d : dirs) {
        /* a concatenation quotes each directory with a quote it does not hold */
        if (d.empty() || d.find('\0') != std::string::npos ||
            (concat && d.find('\'') != std::string::npos && d.find('"') != std::string::npos)) {
            hostMessage(QOVS_MSG_BADVALUE, "directory of libref " + lib);
            return QOV_S_BADARG;
        }
        struct stat sb;
        std::string full = hostPath(current(), d);
        if (::stat(full.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
            hostMessage(QOVS_MSG_BADVALUE, "libref " + lib + ": no directory '" + d + "'");
            return QOVS_S_NOFILE;
        }
        if (concat) {
            char q = d.find('\'') == std::string::npos ? '\'' : '"';
            physical += std::string(" ") + q + full + q;
        }
    }
    if (concat) physical += " )";
    else physical = hostPath(current(), dirs[0]);
    if (!execute) return QOV_OK;
    XoStatus rc =
        xhlasn2(lib.c_str(), hasEngine ? engine.c_str() : nullptr, physical.data(),
                static_cast<int32_t>(physical.size()), concat ? 1 : 0, hasOptions ? options.c_str() : nullptr);
    if (rc != XO_OK && rc != XO_S_ASSIGNED) {
        hostMessage(QOVS_MSG_BADVALUE, "libref " + lib + " not assigned: " + statusWords(static_cast<QovStatus>(rc)));
        return static_cast<QovStatus>(rc);
    }
    return QOV_OK;
}

/*
** IMPORT TABLE t FROM 'file' [COLUMNS=(name N | name $ len | name DATE | name DATETIME ...)];
** EXPORT TABLE t TO 'file' [MISSING='text']; PRINT TABLE t [OBS=n]; (t: libref.member or
** member). The shape is checked here; csvtables_import.cpp,
** csvtables_export.cpp and csvtables_print.cpp do the work.
*/
QovStatus tableStatement(Session* s, const Statement& st, const std::string& kw, bool execute) {
    const std::vector<Token>& t = st.toks;
    static const char* const kShapes[] = {
        "IMPORT TABLE libref.table FROM 'file.csv' [COLUMNS=(name N | name $ length | name DATE | name DATETIME ...)]",
        "EXPORT TABLE libref.table TO 'file.csv' [MISSING='text']", "PRINT TABLE libref.table [OBS=n]"};
    const char* shape = kShapes[kw == "IMPORT" ? 0 : kw == "EXPORT" ? 1 : 2];
    if (t.size() < 3 || t[1].kind != Tok::Name || upper(t[1].text) != "TABLE" || t[2].kind != Tok::Name) {
        return badShape(st, shape);
    }
    const std::string& table = t[2].text;
    if (kw == "PRINT") {
        double obs = 10;
        if (t.size() != 3) {
            if (t.size() != 6 || t[3].kind != Tok::Name || upper(t[3].text) != "OBS" || !isPunct(t[4], '=') ||
                t[5].kind != Tok::Number) {
                return badShape(st, shape);
            }
            if (!toNumber(t[5].text, &obs) || obs < 0 || obs != std::floor(obs) || obs > 1e15) {
                hostMessage(QOVS_MSG_BADVALUE, "OBS=" + t[5].text);
                return QOV_S_BADARG;
            }
        }
        return execute ? printTable(s, table, static_cast<int64_t>(obs)) : QOV_OK;
    }
    const char* word = kw == "IMPORT" ? "FROM" : "TO";
    if (t.size() < 5 || t[3].kind != Tok::Name || upper(t[3].text) != word || t[4].kind != Tok::Text ||
        t[4].text.empty()) {
        return badShape(st, shape);
    }
    const std::string& file = t[4].text;
    if (kw == "EXPORT") {
        std::string missing = ".";
        if (t.size() != 5) {
            if (t.size() != 8 || t[5].kind != Tok::Name || upper(t[5].text) != "MISSING" || !isPunct(t[6], '=') ||
                t[7].kind != Tok::Text) {
                return badShape(st, shape);
            }
            missing = t[7].text;
            /* the text stands in a field unquoted: it may not end the field or the line */
            if (missing.size() > 32 || missing.find_first_of(",\"\r\n") != std::string::npos) {
                hostMessage(QOVS_MSG_BADVALUE,
                            "MISSING='" + missing + "': at most 32 bytes, without , \" or line ends");
                return QOV_S_BADARG;
            }
        }
        return execute ? exportTable(s, table, file, missing) : QOV_OK;
    }
    std::vector<CsvColumn> cols;
    if (t.size() != 5) {
        if (t.size() < 9 || t[5].kind != Tok::Name || upper(t[5].text) != "COLUMNS" || !isPunct(t[6], '=') ||
            !isPunct(t[7], '(') || !isPunct(t.back(), ')')) {
            return badShape(st, shape);
        }
        size_t k = 8;
        while (k + 1 < t.size()) {
            if (t[k].kind != Tok::Name || !validName(t[k].text)) return badShape(st, shape);
            CsvColumn c{t[k].text, true, 8};
            const std::string kind = t[k + 1].kind == Tok::Name ? upper(t[k + 1].text) : std::string();
            if (kind == "N" || kind == "DATE" || kind == "DATETIME") {
                c.date = kind == "DATE" ? XO_FMT_DATE : kind == "DATETIME" ? XO_FMT_DATETIME : 0;
                k += 2;
            } else if (isPunct(t[k + 1], '$') && k + 2 < t.size() && t[k + 2].kind == Tok::Number) {
                double len = 0;
                if (!toNumber(t[k + 2].text, &len) || len < 1 || len > XO_MAX_CHAR || len != std::floor(len)) {
                    hostMessage(QOVS_MSG_BADVALUE, "length " + t[k + 2].text + " of column " + c.name);
                    return QOV_S_BADARG;
                }
                c.numeric = false;
                c.length = static_cast<int32_t>(len);
                k += 3;
            } else {
                return badShape(st, shape);
            }
            cols.push_back(c);
            if (k + 1 < t.size() && isPunct(t[k], ',')) ++k;
        }
        if (k + 1 != t.size() || cols.empty()) return badShape(st, shape);
    }
    return execute ? importTable(s, table, file, cols) : QOV_OK;
}

struct ProcessAnchor {
    uint32_t tag;             /* 'pidb' */
    uint32_t reserved;
    QovsSession* session;     /* the session */
};

ProcessAnchor gProcessAnchor{0x62646970u, 0, nullptr};

/* Make t the session's running step: the task anchors lead to it. */
void enterTask(Session* s, Task* t) {
    t->thread = std::this_thread::get_id();
    s->task = t;
    s->taskAnchor.task = reinterpret_cast<QovsTask*>(t);
    s->procAnchor.task = reinterpret_cast<QovsTask*>(t);
    s->procAnchor.state = nullptr;
    s->procAnchor.taskBlock = nullptr;
}

/* No step runs any more (after finishTask). */
void leaveTask(Session* s) {
    s->task = nullptr;
    s->taskAnchor.task = nullptr;
    s->procAnchor = QovsProcAnchor{0x636e6170u, 0, nullptr, nullptr, nullptr, nullptr};
}

/*
** IMPORT ENVIRONMENT libref.env FROM 'folder' [METHODS='file'];
** The shape, the names and the folder are checked here; the session's
** environment writer builds the environment inside a step of its own
** (the task, the anchors and its clean-up as for a procedure step).
*/
QovStatus environmentStatement(Session* s, const Statement& st, bool execute) {
    const std::vector<Token>& t = st.toks;
    const char* shape = "IMPORT ENVIRONMENT libref.environment FROM 'folder' [METHODS='file']";
    if (t.size() < 5 || t[2].kind != Tok::Name || t[3].kind != Tok::Name || upper(t[3].text) != "FROM" ||
        t[4].kind != Tok::Text || t[4].text.empty()) {
        return badShape(st, shape);
    }
    bool methods = t.size() == 8;
    if (t.size() != 5 && (!methods || t[5].kind != Tok::Name || upper(t[5].text) != "METHODS" ||
                          !isPunct(t[6], '=') || t[7].kind != Tok::Text || t[7].text.empty())) {
        return badShape(st, shape);
    }
    const std::string& ref = t[2].text;
    size_t dot = ref.find('.');
    std::string lib = dot == std::string::npos ? std::string() : upper(ref.substr(0, dot));
    std::string env = dot == std::string::npos ? std::string() : ref.substr(dot + 1);
    bool goodEnv = !env.empty() && env.size() <= 32 &&
                   std::all_of(env.begin(), env.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (!validLibref(lib) || !goodEnv) {
        hostMessage(QOVS_MSG_BADVALUE, "environment " + ref + " (libref.name, a name of 1 to 32 letters, digits or _)");
        return QOV_S_BADARG;
    }
    for (size_t k = 4; k < t.size(); k += 3) {
        if (t[k].text.find('\0') != std::string::npos) {
            hostMessage(QOVS_MSG_BADVALUE, "file name");
            return QOV_S_BADARG;
        }
    }
    if (!execute) return QOV_OK;
    if (s->envImport == nullptr) {
        hostMessage(QOVS_MSG_NOTAVAIL, "IMPORT ENVIRONMENT (this session has no environment writer)");
        return QOVS_S_NOTAVAIL;
    }
    std::string folderPath = hostPath(s, t[4].text);
    struct stat sb;
    if (::stat(folderPath.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        hostMessage(QOVS_MSG_ENVFILE, "folder '" + t[4].text + "' is not a directory");
        return QOVS_S_NOFILE;
    }
    std::string methodsPath = methods ? hostPath(s, t[7].text) : std::string();
    std::vector<const char*> engineNames;
    for (const std::string& n : s->engineFunctions) engineNames.push_back(n.c_str());
    QovsEnvImport req{lib.c_str(),
                      env.c_str(),
                      t[4].text.c_str(),
                      folderPath.c_str(),
                      methods ? t[7].text.c_str() : nullptr,
                      methods ? methodsPath.c_str() : nullptr,
                      engineNames.empty() ? nullptr : engineNames.data(),
                      static_cast<int32_t>(engineNames.size())};
    Task* task = new (std::nothrow) Task;
    if (task == nullptr) return QOV_S_NOMEM;
    task->keyword = "IMPORT";
    enterTask(s, task);
    const int64_t warnedBefore = s->warnings;
    QovStatus rc = s->envImport(s->anchor, &gProcessAnchor, &req);
    /* an import that went through but warned ends its statement with 4, as a step that warns does */
    if (rc == QOV_OK && s->warnings > warnedBefore) s->statementRc = QOVS_RC_WARN;
    finishTask(s, task);
    leaveTask(s);
    delete task;
    return rc;
}

/*
** Check one host statement (execute false) or carry it out. Names and
** values are taken from the tokens as data; nothing is re-scanned.
*/
QovStatus hostStatement(Session* s, const Statement& st, Mode mode, bool execute) {
    std::string kw = keywordOf(st);
    const std::vector<Token>& t = st.toks;
    if (kw == "LIBRARY") return libraryStatement(st, execute);
    if (kw == "OPTIONS") {
        /* every entry is checked on a copy first; the options change only when all are good */
        if (t.size() < 2) return badShape(st, "OPTIONS name=value ...");
        Session probe = Session{};
        probe.options = s->options;
        bool good = true;
        size_t k = 1;
        while (k < t.size()) {
            if (t[k].kind != Tok::Name) return badShape(st, "OPTIONS name=value ...");
            std::string name = upper(t[k].text);
            std::string value;
            bool quoted = false, given = false;
            if (k + 1 < t.size() && isPunct(t[k + 1], '=')) {
                if (k + 2 >= t.size() || t[k + 2].kind == Tok::Punct) {
                    return badShape(st, "OPTIONS name=value ...");
                }
                value = t[k + 2].text;
                quoted = t[k + 2].kind == Tok::Text;
                given = true;
                k += 3;
            } else {
                k += 1;
            }
            if (!given) {
                /* bare NAME switches a boolean on, NONAME off */
                auto it = probe.options.find(name);
                if (it != probe.options.end() && it->second.kind == OptKind::Bool) {
                    value = "1";
                } else if (name.size() > 2 && name.compare(0, 2, "NO") == 0) {
                    name = name.substr(2);
                    value = "0";
                    auto b = probe.options.find(name);
                    if (b == probe.options.end() || b->second.kind != OptKind::Bool) name = "NO" + name;
                }
            }
            if (!setOptionText(&probe, name, value, quoted)) good = false;
        }
        if (!good) return QOVS_S_BADVALUE;
        if (execute) s->options = std::move(probe.options);
        return QOV_OK;
    }
    if (kw == "SET" || kw == "LET") {
        if (t.size() != 4 || t[1].kind != Tok::Name || !isPunct(t[2], '=') ||
            (kw == "SET" && t[3].kind != Tok::Text) ||
            (t[3].kind != Tok::Text && t[3].kind != Tok::Number)) {
            return badShape(st, kw == "SET" ? "SET name = 'text'" : "LET name = value");
        }
        if (!validName(t[1].text)) {
            hostMessage(QOVS_MSG_BADVALUE, "name " + t[1].text);
            return QOV_S_BADARG;
        }
        if (kw == "SET") {
            if (execute) s->hostVars[upper(t[1].text)] = t[3].text;
            return QOV_OK;
        }
        MacroVar v;
        if (t[3].kind == Tok::Number) {
            if (!toNumber(t[3].text, &v.num)) {
                hostMessage(QOVS_MSG_BADVALUE, "number " + t[3].text);
                return QOV_S_BADARG;
            }
        } else {
            v.numeric = false;
            v.text = t[3].text;
        }
        if (execute) setMacro(s, t[1].text, v);
        return QOV_OK;
    }
    if (kw == "SETTING") {
        if (mode == Mode::Submitted) return badShape(st, "SETTING (not in submitted code)");
        if (t.size() != 4 || t[1].kind != Tok::Text || !isPunct(t[2], '=') ||
            t[3].kind == Tok::Punct) {
            return badShape(st, "SETTING 'NAME' = value");
        }
        if (t[1].text.empty() || t[1].text.find('\0') != std::string::npos ||
            t[3].text.find('\0') != std::string::npos) {
            hostMessage(QOVS_MSG_BADVALUE, "setting name");
            return QOV_S_BADARG;
        }
        if (!execute) return QOV_OK;
        QovStatus rc = qovh_set_text(s->h, t[1].text.c_str(), t[3].text.c_str());
        if (rc != QOV_OK) hostMessage(QOVS_MSG_BADVALUE, "setting " + t[1].text);
        return rc;
    }
    if (kw == "IMPORT" || kw == "EXPORT" || kw == "PRINT") {
        if (mode == Mode::Submitted) return badShape(st, kw + " (not in submitted code)");
        if (kw == "IMPORT" && t.size() > 1 && t[1].kind == Tok::Name && upper(t[1].text) == "ENVIRONMENT") {
            return environmentStatement(s, st, execute);
        }
        return tableStatement(s, st, kw, execute);
    }
    if (mode == Mode::Program && (kw == "RUN" || kw == "QUIT") && t.size() == 1) return QOV_OK;
    return badShape(st, kw.empty() ? std::string("statement without keyword") : kw);
}

/* ------------------------------------------------------------- Steps */

/* Reads a pointer at byte off of p. */
const void* wordAt(const void* p, size_t off) {
    const void* v = nullptr;
    std::memcpy(&v, static_cast<const char*>(p) + off, sizeof v);
    return v;
}

/*
** Find the procedure entry of library: load it once per session, call its
** mcn_main with the anchors, check the image record and look the procedure
** name up in its procedure list. Null with a message when it cannot be used.
*/
void (*procedureEntry(Session* s, const std::string& library))() {
    auto it = s->loaded.find(library);
    if (it != s->loaded.end()) return it->second.second;
    void* lib = qovh_library_open(s->h, library.c_str());
    if (lib == nullptr) {
        hostMessage(QOVS_MSG_LIBRARY, library + " not found");
        return nullptr;
    }
    using McnMain = const void* (*)(void*, void*);
    auto mcn = reinterpret_cast<McnMain>(qovh_library_symbol(lib, "mcn_main"));
    const void* img = mcn != nullptr ? mcn(s->anchor, &gProcessAnchor) : nullptr;
    void (*entry)() = nullptr;
    uint32_t magic = 0;
    if (img != nullptr) std::memcpy(&magic, static_cast<const char*>(img) + 24, sizeof magic);
    if (img != nullptr && std::memcmp(img, "YXU_Image_Information=", 22) == 0 &&
        magic == 0xB0BDEBEDu) {
        auto procs = static_cast<const void* const*>(wordAt(img, 96));
        for (int k = 0; procs != nullptr && k < 64 && procs[k] != nullptr; ++k) {
            char name[17] = {};
            std::memcpy(name, static_cast<const char*>(procs[k]) + 24, 16);
            if (library == name) {
                std::memcpy(&entry, static_cast<const char*>(procs[k]) + 40, sizeof entry);
                break;
            }
        }
    }
    if (entry == nullptr) {
        hostMessage(QOVS_MSG_LIBRARY, library + " has no procedure of that name");
        qovh_library_close(lib);
        return nullptr;
    }
    s->loaded[library] = {lib, entry};
    return entry;
}

/* Line and column (from 1, columns in bytes) of offset at in text. */
void positionOf(const std::string& text, size_t at, int32_t* line, int32_t* column) {
    *line = 1;
    *column = 1;
    for (size_t k = 0; k < at && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++*line;
            *column = 1;
        } else {
            ++*column;
        }
    }
}

/*
** Where the session goes on after a step whose parse ended at QUIT: the
** offset in the step's text just behind "QUIT;" when the parser stopped
** there before the end of the text (a QUIT the session's own split did not
** see, as after a missing ";"), else npos.
*/
size_t parsedQuitEnd(const Task* t) {
    const QovpSource& p = t->parse;
    const std::string& src = t->source;
    if (p.text != src.data() || p.offset <= 0 || static_cast<size_t>(p.offset) >= src.size()) {
        return std::string::npos;
    }
    size_t k = static_cast<size_t>(p.offset);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
    while (k > 0 && blank(src[k - 1])) --k;
    if (k == 0 || src[k - 1] != ';') return std::string::npos;
    --k;
    while (k > 0 && blank(src[k - 1])) --k;
    if (k < 4 || upper(src.substr(k - 4, 4)) != "QUIT") return std::string::npos;
    if (k > 4 && nameChar(src[k - 5])) return std::string::npos;
    return static_cast<size_t>(p.offset);
}

/*
** Run one step: the entry runs until xexit; its code is the step's. source
** is the step's text (keyword statement to QUIT) and base its offset in the
** program src; the parser reads it from behind the keyword, with lines and
** columns of the program. *resume receives the program offset where the
** session goes on when the parse ended at a QUIT inside source, else npos.
*/
int32_t runStep(Session* s, const std::string& keyword, const std::string& library,
                const std::string& src, size_t base, size_t stop, size_t* resume) {
    *resume = std::string::npos;
    auto ended = [&keyword](int32_t rc) {
        char text[96];
        std::snprintf(text, sizeof text, "%s return code %d", keyword.c_str(), rc);
        hostMessage(QOVS_MSG_STEPEND, text);
        return rc;
    };
    void (*entry)() = procedureEntry(s, library);
    if (entry == nullptr) return ended(QOVS_RC_RESOURCE);
    Task* t = new (std::nothrow) Task;
    if (t == nullptr) return ended(QOVS_RC_RESOURCE);
    t->keyword = keyword;
    t->source = src.substr(base, stop - base);
    t->sourceBase = static_cast<int64_t>(base);
    size_t behind = keyword.size() <= t->source.size() ? keyword.size() : 0;
    t->parse.text = t->source.data();
    t->parse.length = static_cast<int64_t>(t->source.size());
    t->parse.offset = static_cast<int64_t>(behind);
    positionOf(src, base + behind, &t->parse.line, &t->parse.column);
    enterTask(s, t);
    int32_t rc;
    try {
        entry();
        hostMessage(QOVS_MSG_NOEXIT, library);
        rc = QOVS_RC_RESOURCE;
    } catch (const qovh::StepEnd& end) {
        rc = end.code;
    }
    finishTask(s, t);
    size_t quitEnd = parsedQuitEnd(t);
    if (quitEnd != std::string::npos) *resume = base + quitEnd;
    leaveTask(s);
    delete t;
    return ended(rc);
}

/* Whether return code a ranks above b: a negative code (a status passed on as a code) ranks above all others. */
bool codeAbove(int32_t a, int32_t b) { return static_cast<uint32_t>(a) > static_cast<uint32_t>(b); }

void setDefaultOptions(Session* s) {
    auto add = [&](const char* n, OptKind k, int32_t number, const char* text, double num) {
        Option o{k, number, text, num};
        s->options[n] = o;
    };
    unsigned hw = std::thread::hardware_concurrency();
    add("GENERIC", OptKind::Bool, 0, "", 0);
    add("NOTES", OptKind::Bool, 0, "", 1);
    add("METASERVER", OptKind::Bool, 0, "", 0);
    add("DATE", OptKind::Bool, 0, "", 1);
    add("TWVUSERFILES", OptKind::Bool, 0, "", 1);
    add("ERRORSTOP", OptKind::Bool, 0, "", 1);
    add("DEBUG", OptKind::Char, 0, "", 0);
    add("NODSNFERR", OptKind::Char, 0, "", 0);
    add("INTERVALDS", OptKind::Char, 0, "", 0);
    add("METAREPOSITORY", OptKind::Char, 0, "", 0);
    add("FMTSEARCH", OptKind::Char, 0, "WORK", 0);
    add("PROTOLIBS", OptKind::Char, QOVS_OPT_PROTOLIBS, "", 0);
    add("CMPOPT", OptKind::Char, 0, "()", 0);
    add("CMPMODEL", OptKind::Char, 0, "", 0);
    add("SQLGENERATION", OptKind::Char, QOVS_OPT_SQLGEN, "DBMS", 0);
    add("LINESIZE", OptKind::Int, QOVS_OPT_LINESIZE, "", 132);
    add("PAGESIZE", OptKind::Int, QOVS_OPT_PAGESIZE, "", 60);
    add("THREADS", OptKind::Num, QOVS_OPT_THREADS, "", 1);
    add("CPUCOUNT", OptKind::Num, QOVS_OPT_CPUCOUNT, "", hw == 0 ? 1 : hw);
}

}  // namespace

Session* current() { return gSession; }

std::string hostPath(const Session* s, const std::string& name) {
    if (s == nullptr || s->baseDir.empty() || name.empty() || name[0] == '/') return name;
    return s->baseDir + "/" + name;
}

bool setOptionText(Session* s, const std::string& name, const std::string& value, bool quoted) {
    auto it = s->options.find(name);
    if (it == s->options.end()) {
        hostMessage(QOVS_MSG_OPTION, name);
        return false;
    }
    Option& o = it->second;
    double v = 0;
    switch (o.kind) {
        case OptKind::Char:
            o.text = value;
            return true;
        case OptKind::Bool: {
            std::string u = upper(value);
            if (u == "1" || u == "YES" || u == "ON") o.num = 1;
            else if (u == "0" || u == "NO" || u == "OFF") o.num = 0;
            else break;
            return true;
        }
        case OptKind::Int:
            if (quoted || !toNumber(value, &v) || v != std::floor(v) || v < 1 || v > 1e9) break;
            o.num = v;
            return true;
        case OptKind::Num:
            if (quoted || !toNumber(value, &v) || v < 0) break;
            o.num = v;
            return true;
    }
    hostMessage(QOVS_MSG_OPTION, name + "=" + value);
    return false;
}

QovStatus runSubmitted(Session* s, const std::string& text) {
    if (isMacroListQuery(text)) return macroListQuery(s, true);
    if (isDriverProgram(text)) return driverProgram(s, text, true);
    if (isRegistration(text)) return registration(s, text, true);
    if (isMacroCall(text)) return macroCall(s, text, true);
    std::vector<Statement> stmts;
    if (!scanReported(text, &stmts)) return QOVS_S_SYNTAX;
    for (const Statement& st : stmts) {
        QovStatus rc = hostStatement(s, st, Mode::Submitted, false);
        if (rc != QOV_OK) return rc;
    }
    for (const Statement& st : stmts) {
        QovStatus rc = hostStatement(s, st, Mode::Submitted, true);
        if (rc != QOV_OK) return rc;
    }
    return QOV_OK;
}

/* Check only: the statements of text are all known shapes. */
QovStatus checkSubmitted(Session* s, const std::string& text) {
    if (isMacroListQuery(text)) return macroListQuery(s, false);
    if (isDriverProgram(text)) return driverProgram(s, text, false);
    if (isRegistration(text)) return registration(s, text, false);
    if (isMacroCall(text)) return macroCall(s, text, false);
    std::vector<Statement> stmts;
    if (!scanReported(text, &stmts)) return QOVS_S_SYNTAX;
    for (const Statement& st : stmts) {
        QovStatus rc = hostStatement(s, st, Mode::Submitted, false);
        if (rc != QOV_OK) return rc;
    }
    return QOV_OK;
}

}  // namespace qovs

using namespace qovs;

/* ============================================================ Session API */

extern "C" QovsSession* qovs_session_current(void) {
    return reinterpret_cast<QovsSession*>(gSession);
}

extern "C" QovsSession* qovs_session_create(QOVHandle* h, const QovsSessionConfig* cfg) {
    if (h == nullptr || gSession != nullptr) return nullptr;
    auto* s = new (std::nothrow) Session;
    if (s == nullptr) return nullptr;
    s->h = h;
    if (cfg != nullptr) s->cfg = *cfg;
    if (s->cfg.logPath != nullptr) {
        s->logFile = std::fopen(s->cfg.logPath, "w");
        if (s->logFile == nullptr) {
            delete s;
            return nullptr;
        }
    }
    s->anchor = new (std::nothrow) QovsGlobalAnchor{};
    s->anchorPool = newHostPool();
    /* WORK and the libref registry are the table services'; a host that started them keeps them */
    XoStatus tables = s->anchor != nullptr && s->anchorPool != nullptr ? qovh_tables_start(h) : XO_S_NOMEM;
    qovh_tables_set_upload(qovukx_upload); /* members of "UKX" libraries go to the analytics server */
    if (tables != XO_OK && tables != XO_S_MODE) {
        if (s->logFile != nullptr) std::fclose(s->logFile);
        delete s->anchor;
        deleteHostPool(s->anchorPool);
        delete s;
        return nullptr;
    }
    s->ownsTables = tables == XO_OK;
    setDefaultOptions(s);
    QovsGlobalAnchor* g = s->anchor;
    g->tag = 0x61626367u;
    g->size = sizeof(QovsGlobalAnchor);
    g->session = reinterpret_cast<QovsSession*>(s);
    g->hostPool = &s->anchorPool->pub;
    g->handle = h;
    for (int c = 0; c < 256; ++c) {
        uint8_t up = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
        uint8_t lo = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        g->upcase[c] = up;
        g->xlate[0][c] = g->xlate[1][c] = g->xlate[4][c] = static_cast<uint8_t>(c);
        g->xlate[2][c] = up;
        g->xlate[3][c] = lo;
    }
    s->taskAnchor.tag = 0x636e6174u;
    s->taskLink.tag = 0x6b6e6c74u;
    s->procAnchor.tag = 0x636e6170u;
    s->taskAnchor.link = &s->taskLink;
    s->taskLink.proc = &s->procAnchor;
    g->taskAnchor = &s->taskAnchor;
    s->procedures["TAVREL"] = "morvane";
    s->procedures["VEOEXPORT"] = "pellicor";
    gProcessAnchor.session = reinterpret_cast<QovsSession*>(s);
    gSession = s;
    return reinterpret_cast<QovsSession*>(s);
}

extern "C" void qovs_session_destroy(QovsSession* session) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || s != gSession) return;
    for (RunEnv* e : std::vector<RunEnv*>(s->runEnvs)) xytrdel(e);
    for (auto& [name, lib] : s->loaded) qovh_library_close(lib.first);
    endSessionBlock();
    if (s->ownsTables) qovh_tables_end();
    if (s->logFile != nullptr) std::fclose(s->logFile);
    deleteHostPool(s->anchorPool);
    delete s->anchor;
    gProcessAnchor.session = nullptr;
    gSession = nullptr;
    delete s;
}

extern "C" QovStatus qovs_session_log(QovsSession* session, const char* line) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || s != gSession || line == nullptr) return QOV_S_BADARG;
    writeLines(s, 1, 1, line);
    return QOV_OK;
}

extern "C" QovStatus qovs_session_set_directory(QovsSession* session, const char* dir) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || s != gSession || dir == nullptr || dir[0] != '/') return QOV_S_BADARG;
    s->baseDir = dir;
    s->hostVars["PROGRAMDIR"] = dir;
    return QOV_OK;
}

extern "C" QovStatus qovs_session_set_env_import(QovsSession* session, QovsEnvImportFn writer) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || s != gSession) return QOV_S_BADARG;
    s->envImport = writer;
    return QOV_OK;
}

extern "C" QovStatus qovs_session_set_engine_functions(QovsSession* session, const char* const* names, int32_t count) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || s != gSession || count < 0 || (count > 0 && names == nullptr)) return QOV_S_BADARG;
    s->engineFunctions.clear();
    for (int32_t i = 0; i < count; ++i)
        if (names[i] != nullptr) s->engineFunctions.emplace_back(names[i]);
    return QOV_OK;
}

extern "C" QovStatus qovs_session_map_procedure(QovsSession* session, const char* keyword,
                                                const char* library) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || keyword == nullptr || library == nullptr) return QOV_S_BADARG;
    std::string kw = upperText(keyword, -1);
    std::string lib = library;
    if (!validName(kw) || lib.empty() || lib.size() > 15 || lib.find('/') != std::string::npos) {
        return QOV_S_BADARG;
    }
    s->procedures[kw] = lib;
    return QOV_OK;
}

extern "C" QovStatus qovs_session_run(QovsSession* session, const char* text, int64_t len,
                                      int32_t* highestRc) {
    Session* s = reinterpret_cast<Session*>(session);
    std::string src;
    if (s == nullptr || highestRc == nullptr || !takeText(text, len, &src)) return QOV_S_BADARG;
    *highestRc = 0;
    /* the whole text is checked first; then it is scanned again a statement at a time, so that
       a long program does not sit in memory as statements */
    if (!scanReported(src, nullptr)) {
        *highestRc = QOVS_RC_INVALID;
        return QOVS_S_SYNTAX;
    }
    ScanPos at;
    Statement st;
    bool got = false;
    ScanFault fault;
    /* set at the first failure under ERRORSTOP: what follows is checked and named, not run */
    bool stopped = false;
    auto failed = [s, &stopped]() {
        auto opt = s->options.find("ERRORSTOP");
        if (opt != s->options.end() && opt->second.num != 0) stopped = true;
    };
    auto skipped = [](const std::string& kw, int32_t line) {
        hostMessage(QOVS_MSG_SKIPPED,
                    (kw.empty() ? std::string("statement") : kw) + " (line " + std::to_string(line) + ")");
    };
    while (scanNext(src, &at, &st, &got, &fault, nullptr) && got) {
        std::string kw = keywordOf(st);
        auto proc = s->procedures.find(kw);
        if (proc == s->procedures.end()) {
            if (stopped) skipped(kw, st.line);
            s->statementLine = st.line;
            s->statementRc = 0;
            QovStatus rc = hostStatement(s, st, Mode::Program, !stopped);
            s->statementLine = 0;
            if (rc == QOV_OK && codeAbove(s->statementRc, *highestRc)) *highestRc = s->statementRc;
            if (rc != QOV_OK && !stopped) {
                if (codeAbove(QOVS_RC_INVALID, *highestRc)) *highestRc = QOVS_RC_INVALID;
                failed();
            }
            continue;
        }
        /* the step runs to its QUIT statement or the end of the program */
        ScanPos after = at;
        size_t stop = st.end;
        Statement next;
        bool more = false;
        for (;;) {
            ScanPos probe = after;
            if (!scanNext(src, &probe, &next, &more, &fault, nullptr) || !more) break;
            after = probe;
            stop = next.end;
            if (keywordOf(next) == "QUIT") break;
        }
        if (stopped) {
            skipped(kw, st.line);
            at = after;
            continue;
        }
        size_t resume = std::string::npos;
        int32_t rc = runStep(s, kw, proc->second, src, st.begin, stop, &resume);
        if (codeAbove(rc, *highestRc)) *highestRc = rc;
        if (rc >= QOVS_RC_FAIL || rc < 0) failed();
        if (resume != std::string::npos) {
            /* the parser found the step's QUIT before the session's split did: go on behind it */
            ScanPos probe = at;
            while (scanNext(src, &probe, &next, &more, &fault, nullptr) && more && next.begin < resume) at = probe;
        } else {
            at = after;
        }
    }
    return QOV_OK;
}

extern "C" QovStatus qovs_step_source(QovsTask* task, const char** text, int64_t* len) {
    Session* s = gSession;
    if (text == nullptr || len == nullptr) return QOV_S_BADARG;
    if (s == nullptr || s->task == nullptr || reinterpret_cast<Task*>(task) != s->task) {
        return QOVS_S_NOSTEP;
    }
    *text = s->task->source.data();
    *len = static_cast<int64_t>(s->task->source.size());
    return QOV_OK;
}
