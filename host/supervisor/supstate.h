/*
** Inner state of the supervisor: the session (options, variables, file
** references, log and message records; librefs and WORK belong to the
** host tables, qov/tables.h) and the host task of a running step. Shared by
** the supervisor sources and their tests; system code never sees it.
*/
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qov/parser.h"
#include "qov/sup.h"

struct XoOpenBlock;   /* qov/tables.h */

namespace qovs {

/* An entry of one of the host's own modules (wiloadv, viidb2g). */
struct OwnEntry {
    const char* name;         /* entry name */
    void*       fn;           /* its routine */
};
/* The entries of the format module's routines ("YXUFM"). */
extern const OwnEntry* const kFormatEntries;
extern const size_t kFormatEntryCount;

/* Kinds of option values. */
enum class OptKind { Bool, Char, Int, Num };

/* One option of the session. */
struct Option {
    OptKind kind;             /* value kind */
    int32_t number;           /* system option number, 0 for none */
    std::string text;         /* Char value */
    double num = 0;           /* Bool (0/1), Int and Num value */
};

/* One macro variable: numeric or text. */
struct MacroVar {
    bool numeric = true;      /* false: text */
    double num = 0;           /* numeric value */
    std::string text;         /* text value */
};

/* One line written to the log or the print output. */
struct LogLine {
    int32_t route;            /* 1 log, 2 print, 3 debug */
    int32_t level;            /* 4 error, 3 warning, 2 note, 1 plain */
    std::string text;         /* without the new line */
};

/* One host message as xpmlog recorded it. */
struct MessageRec {
    int32_t group;            /* message group */
    int32_t number;           /* number within the group */
    std::string args;         /* the formatted arguments */
};

/* A route object handed to the procedure. */
struct Route {
    uint32_t tag;             /* 'rout' */
    int32_t kind;             /* 1 log, 2 print, 3 message */
};

/* A task resource. */
struct Resource {
    QovsCleanup cleanup;      /* clean-up routine, or null */
    void* value = nullptr;    /* value set by wtrsset */
    bool hasValue = false;    /* wtrsset was called */
    std::string name;         /* name given by xytnsl, empty: none */
    int32_t kind = 0;         /* kind of the name */
};

/* A host pool (QovsHostPool first, so the procedure's pointer is ours). */
struct HostPool {
    QovsHostPool pub;                     /* first */
    std::map<void*, uint64_t> blocks;     /* block -> size */
};

/* The host task of one procedure step. */
struct Task {
    std::string keyword;                  /* the step's procedure keyword */
    std::string source;                   /* keyword statement to QUIT */
    QovpSource parse{};                   /* what the parser reads: source behind the keyword */
    int64_t sourceBase = 0;               /* offset of source in the session program */
    void* taskBlock = nullptr;            /* the task block xinit made, whose parse state we own */
    std::vector<QovsExitHandler> handlers;/* in registration order */
    void* procBlock = nullptr;            /* registered procedure block */
    std::vector<std::unique_ptr<Resource>> resources;
    std::vector<void*> taskMemory;        /* blocks of xmtaloc */
    std::vector<HostPool*> pools;         /* procedure pools of wmrpc made for the task, freed with it */
    std::thread::id thread;               /* the step's thread */
    bool ending = false;                  /* xexit is running the handlers */
};

struct RunEnv;

/* The file references assigned in the session. */
struct FileRef {
    std::string path;                     /* as assigned */
    bool submitted = false;               /* assigned by submitted code */
};

struct Session {
    QOVHandle* h = nullptr;
    QovsSessionConfig cfg{};
    FILE* logFile = nullptr;
    std::map<std::string, Option> options;         /* upper-case name */
    std::map<std::string, std::string> hostVars;   /* upper-case name */
    std::map<std::string, MacroVar> macros;        /* upper-case name */
    std::map<std::string, FileRef> filerefs;       /* 8-character reference */
    std::map<std::string, std::string> procedures; /* keyword -> library */
    std::vector<LogLine> lines;                    /* everything written (kept in a quiet session only) */
    std::vector<MessageRec> messages;              /* everything xpmlog recorded (quiet session only) */
    int32_t statementLine = 0;                     /* line of the host statement running, 0: none */
    int64_t warnings = 0;                          /* WARNING lines written so far */
    int32_t statementRc = 0; /* code a host statement that went through ends with (4: it warned) */
    std::string baseDir;                           /* relative names of host statements start here; empty: the working directory */
    bool ownsTables = false;                       /* the session started the table services */
    int32_t selected = -1;                         /* xpselec: -1 log, -2 print, -3 capture */
    int32_t selectedBefore = -1;
    std::string captured; /* lines written while capture is selected: level digit, text, '\n' */
    std::atomic<QovsLogCallback> logCallback{nullptr}; /* xplogcb: takes the log's lines while set */
    int64_t fileRefSeq = 0;                        /* host-chosen reference names */
    bool submitting = false;                       /* submitted code is running */
    Route logRoute{0x726f7574u, 1}, printRoute{0x726f7574u, 2}, msgRoute{0x726f7574u, 3};
    QovsGlobalAnchor* anchor = nullptr;            /* the global control block */
    QovsTaskAnchor taskAnchor{};
    QovsTaskLink taskLink{};
    QovsProcAnchor procAnchor{};
    HostPool* anchorPool = nullptr;                /* the global anchor's host pool */
    Task* task = nullptr;                          /* the running step */
    void* currentRunEnv = nullptr;                 /* vtrcset */
    std::vector<RunEnv*> runEnvs;                  /* every live run environment */
    std::map<std::string, std::pair<void*, void (*)()>> loaded; /* library -> handle, entry */
    QovsClientRecord client{};                     /* what wztxgcli hands out */
    QovsEnvImportFn envImport = nullptr;           /* the environment writer of IMPORT ENVIRONMENT */
    std::vector<std::string> engineFunctions;      /* the engine's function names, empty: not known */
    std::string outLine;                           /* current output line (xpslf), unwritten */
    int32_t outLevel = 1;                          /* its level from a %1z..%3z prefix */
};

/* A host pool of our own; deleteHostPool frees every block it still holds. */
HostPool* newHostPool();
void deleteHostPool(HostPool* hp);

/* The session of the process (null when none). */
Session* current();

/* A file or directory name of a host statement as the system opens it: relative ones from the session's base directory. */
std::string hostPath(const Session* s, const std::string& name);

/* Upper-case copy of a narrow text (pointer, length with -1 = NUL-terminated). */
std::string upperText(const char* p, int64_t len);
/* Copy of a narrow text; false when p is null or len is below -1. */
bool takeText(const char* p, int64_t len, std::string* out);

/* Write text (may hold several lines) to route 1 log, 2 print, 3 debug, with level. */
void writeLines(Session* s, int32_t route, int32_t level, const std::string& text);
/* Format with the host's extensions (%1z %2z %3z %n, %*.s counted text); level receives the prefix's level. */
std::string formatHost(const char* format, va_list ap, int32_t* level);

/* A status as a user reads it: its cause in words and the code, "file not found (80BFE801)". */
std::string statusWords(QovStatus st);

/* Host text of a message number and its level. */
struct MessageText {
    int32_t group;
    int32_t number;
    int32_t level;            /* 4 error, 3 warning, 2 note */
    const char* text;
};

/* The host's text of a client procedure message (group 975), or null. */
const MessageText* clientMessageText(int32_t group, int32_t number);
/* The host's text of a result-table column label (groups 975 and 598), or null. */
const MessageText* labelMessageText(int32_t group, int32_t number);
/* The host's text of an export procedure message (group 976), or null. */
const MessageText* exportMessageText(int32_t group, int32_t number);

/* Release the session block's bridge state and the modules wiloadv loaded (session end). */
void endSessionBlock();

/* Record and write a supervisor message of QOVS_GROUP_HOST. */
void hostMessage(int32_t number, const std::string& args);

/* Set an option from session-program text; false with a message when the name or value is bad. */
bool setOptionText(Session* s, const std::string& name, const std::string& value, bool quoted);
/* Set a macro variable; false for a bad name. */
bool setMacro(Session* s, const std::string& name, const MacroVar& v);
/* A valid macro or host variable name (1..32 letters, digits, '_', no leading digit). */
bool validName(const std::string& name);

/* A libref or fileref: 1 to 8 letters, digits or '_', not starting with a digit. */
bool validLibref(const std::string& n);

/*
** Hand the parse state of a fresh task block its source (the step's text
** behind the procedure keyword) and the report routine that turns the
** parser's errors into host messages, and make it the thread's current
** task block for xsparse.
*/
void attachParse(Session* s, Task* t, void* taskBlock);

/* Run the exit handlers and task clean-up of a step (also when it returned without xexit). */
void finishTask(Session* s, Task* t);

/* A column declared by IMPORT's COLUMNS= list. */
struct CsvColumn {
    std::string name;         /* as written */
    bool numeric;             /* N; false: character */
    int32_t length;           /* character length (1..32767), 8 for N */
    bool required = false;    /* an empty, blank or missing field is refused */
    int32_t date = 0; /* XO_FMT_DATE (DATE) or XO_FMT_DATETIME (DATETIME): a numeric column read from ISO 8601 text */
};

/* How an import treats the header and what it reports. */
struct CsvImportRules {
    bool declaredOnly = false;    /* a header column the declared list does not name is refused */
    bool quiet = false;           /* no note of the import */
    int64_t rows = 0;             /* out: rows written */
};

/*
** Host table statements (csvtables_import.cpp, csvtables_export.cpp,
** csvtables_print.cpp). table is "libref.member" or
** "member" (WORK). Each reports its failure with a message of its own
** (QOVS_MSG_CSV naming line and column, QOVS_MSG_TABLE) and returns its
** status; success is noted.
*/
QovStatus importTable(Session* s, const std::string& table, const std::string& file,
                      const std::vector<CsvColumn>& declared, CsvImportRules* rules = nullptr);
QovStatus exportTable(Session* s, const std::string& table, const std::string& file, const std::string& missing = ".");
QovStatus printTable(Session* s, const std::string& table, int64_t obs);

/* A submitted text that is a macro call (its first character other than a blank is '%'). */
bool isMacroCall(const std::string& text);

/* Width of the VALUE pieces of the macro list. */
inline constexpr int32_t MACRO_PIECE_WIDTH = 200;
/* A macro variable's value as text (a number as the host renders it, "." when missing). */
std::string macroText(const MacroVar& v);
/* The macro list query (its line end allowed) and its run: WORK._macros_ written anew. */
bool isMacroListQuery(const std::string& text);
QovStatus macroListQuery(Session* s, bool execute);
/*
** Check (execute false) or carry out the one save-macro call text holds
** (edsmacro.cpp): any other shape fails with QOVS_S_STATEMENT and a message.
*/
QovStatus macroCall(Session* s, const std::string& text, bool execute);

/*
** A submitted text that is a driver program of the environment export
** (drvmerge.cpp): the probe of LIB.jqx_driver, which sets the macro
** variable TWV_JQXDRIVER_EXIST to 1 when the table opens and 0 otherwise,
** or the merge of the four driver tables of LIB into WORK._combined_driver_.
** Check (execute false) or carry it out.
*/
bool isDriverProgram(const std::string& text);
QovStatus driverProgram(Session* s, const std::string& text, bool execute);

/* A submitted text that is a table registration program (it begins with %tavrel). */
bool isRegistration(const std::string& text);
/*
** Check (execute false) or carry out the registration program text holds
** (hdmdreg.cpp): any other shape fails with QOVS_S_STATEMENT and a message.
*/
QovStatus registration(Session* s, const std::string& text, bool execute);

/* The open block of libref lib (blank-padded) and member of type DATA in mode (csvtables.cpp). */
XoOpenBlock openBlock(const std::string& lib, const std::string& member, int32_t mode);

/* Submitted code: run host statements of text, refusing procedure steps. */
QovStatus runSubmitted(Session* s, const std::string& text);

}  // namespace qovs
