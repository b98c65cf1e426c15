/*
** The environment lifecycle: opening an environment into a risk session
** (its permanent record, the working copy in _RISKCUR, the inherited
** environments resolved and flattened with a circularity check) and
** loading the objects of every open environment. Callers: the host risk
** engine by exported name, the export procedure (rssenvl, rssofli).
*/
#pragma once

#include <cstdint>

#include "qov/risk.h"
#include "rskeds.h"

struct SlList;

extern "C" {

/* A link from a record to an environment it inherits (and a node of the session's inheritance list). */
struct InheritLink {
    InheritLink* next;           /* next link in request order */
    InheritLink* prev;           /* previous link */
    EnvironmentRecord* env;      /* the inherited environment */
};

/* A node of the session's flattened inheritance list: same shape and pool, fields in this order. */
struct InheritNode {
    InheritNode* prev;           /* previous node (towards the working environment) */
    InheritNode* next;           /* next node */
    EnvironmentRecord* env;      /* the environment */
};

/* Results of the open entries. */
inline constexpr int32_t RSSENV_OPEN = 0;       /* mode below 1: open */
inline constexpr int32_t RSSENV_REGISTER = 2;   /* type: register with the metadata server on save */
inline constexpr int32_t RSSENV_NOREGISTER = 4; /* type: do not register */
inline constexpr int32_t RSSENV_LEAVE = 8;      /* type: leave the registration flag */

/* Inherit modes of rssenvo. */
inline constexpr int32_t RSSENV_INH_KEEP = 0;    /* the stored list */
inline constexpr int32_t RSSENV_INH_MERGE = 1;   /* the requests merged into the stored list */
inline constexpr int32_t RSSENV_INH_REPLACE = 2; /* the requests replace the stored list */

/* What locate_env_read hands back (the caller's storage; store null when not asked for). */
struct EnvLocation {
    RskPathText memberPath;      /* library directory, "/", lower-case name, extension of the member type */
    int32_t  libPathLen;         /* length of the library directory within memberPath */
    char     libref[8];          /* the environment's library */
    int16_t  nameLen;            /* the environment's name */
    char     name[32];
    int16_t  labelLen;           /* the stored label */
    char     label[256];
    EnvNameNode* inherit;        /* the stored inherit list (when asked for) */
    RskPathText outputPath;      /* the stored output library directory */
    uint8_t  settings[152];      /* settings block */
    int32_t  exists;             /* the environment exists on disk */
    uint8_t  dataMember;         /* member type "DATA    " (a new environment) */
    EDS*     store;              /* open store handle, when asked for */
};

/*
** Open (mode below 1) the environment ref names into the session: the
** permanent record, its working copy, the inherited environments and all
** their objects. label (null: the stored one), replace and add names
** (NUL-separated references, lengths with terminators) or a host list of
** inherit names, the output path (null: the stored one), and the type
** (2 register, 4 do not register, 8 leave). Mode 1 or more creates the
** environment anew (any former one of that name is replaced; mode 1 warns
** when it had an inherit table). 0 or 1 (3087 open, 3086 create); on
** failure the session falls back to no open environment.
*/
int32_t rssenvl(RiskSession* s, const NameValue* ref, const NameValue* label, const char* replaceNames,
                int64_t replaceLen, const char* addNames, int64_t addLen, SlList* hostList, int32_t mode,
                const NameValue* outPath, int32_t type);
struct NameRecord;
/*
** Resolve ref for writing an environment (member type "CATALOG "): libref
** (8), member, member path (ZOUTFIL_PATH_MAX) and the length of its library
** directory within it. 0, or 1 with message 3053 ("create").
*/
int32_t rssenvWriteRef(RiskSession* s, const NameValue* ref, char* libref, NameRecord* member, char* path,
                       int32_t* libLen);
/* Open with a request list and inherit mode (RSSENV_INH_*); 0 or 1. */
int32_t rssenvo(RiskSession* s, const NameValue* ref, const NameValue* label, EnvNameNode* requests,
                int32_t inheritMode, const NameValue* outPath);
/* Open with the load restricted (the flag stays set); the result of rssenvl. */
int32_t rssenvy(RiskSession* s, const NameValue* ref);
/* Locate the environment ref names; wantInherit also reads its inherit list and options. 0 or 1. */
int32_t locate_env_read(RiskSession* s, const NameValue* ref, EnvLocation* out, int32_t wantInherit,
                        int32_t wantStore);
/* Make a record (member type "CATALOG "); 0 or 1. */
int32_t rssenvi(RiskSession* s, EnvironmentRecord** out, const char* libPath, int32_t libPathLen, const char* libref,
                const char* name, int32_t nameLen, const NameValue* label, const NameValue* outPath,
                int32_t skipCheck, int32_t exists);
/* Make a record: dataMember 1 "DATA    " else "CATALOG ", assignOutput, and a store handle to keep; 0 or 1. */
int32_t rssenvi2(RiskSession* s, EnvironmentRecord** out, const char* libPath, int32_t libPathLen,
                 const char* libref, const char* name, int32_t nameLen, const NameValue* label,
                 const NameValue* outPath, int32_t dataMember, int32_t skipCheck, int32_t exists,
                 int32_t assignOutput, EDS* store);
/* The record of libref (8) and name, or null. */
EnvironmentRecord* rssenvs(RiskSession* s, const char* libref, const char* name, int32_t nameLen);
/* The record of that library directory and name (case-blind), or null. */
EnvironmentRecord* rssenv(RiskSession* s, const char* dir, int32_t dirLen, const char* name, int32_t nameLen);
/* Free a record and, through its links, what only it inherits: 0 freed, 1 still inherited. */
int32_t rssenvf(RiskSession* s, EnvironmentRecord* rec);
/* Close the stores of the inheritance list and of the permanent environment (the records stay). */
void    rssenvCloseStores(RiskSession* s);
/* Close the stores of the inheritance list and release the session's libraries; 0. */
int32_t rssenvx(RiskSession* s);
/* Resolve the inherited environments of rec from the request list; 0, or 1 without memory. */
int32_t add_inherit(RiskSession* s, EnvironmentRecord* rec, EnvNameNode* requests);
/* Append rec and its inherited closure to the list; 0, or 1 on circular inheritance or no memory. */
int32_t build_inherit_list(RiskSession* s, EnvironmentRecord* rec, InheritNode** tail, InheritNode** head);
/* 1 when a marked record is reached through rec's links. */
int32_t check_circular_inh2(EnvironmentRecord* rec);

/*
** The output directory of environment name in library directory lib: a
** given path that is sound (made absolute, "/" appended), else the
** default lib/<lower-case name>/ (message 3044 for an unusable path).
** 1 when the given path was used, else 0.
*/
int32_t rssenvOutputDir(RiskSession* s, const char* lib, int32_t libLen, const char* name, int32_t nameLen,
                        const NameValue* path, RskPathText* out);

/* ---- whole environments ---- */
/*
** Delete the environment ref names: its tables and its output directory
** (only one below its library, no library root, no symbolic link); refused
** (3074) while open or inherited. Always 0; its messages report failures.
*/
int32_t rssenvc(RiskSession* s, const NameValue* ref, int32_t flags);
/* 1 when dir may be removed for environment name of library directory lib (below lib, no library root, no link). */
int32_t rssenvRemovable(const char* dir, int32_t dirLen, const char* lib, int32_t libLen, const char* name,
                        int32_t nameLen);
/* Delete the tables of name in library directory lib and, with removeDir, its output directory; 0 or the largest failure. */
int32_t rssenvz(RiskSession* s, const char* libPath, int32_t libPathLen, const char* name, int32_t nameLen,
                const RskPathText* outDir, int32_t warn, int32_t removeDir);
/*
** Copy the regular files of directory from into directory to (filesOnly 1:
** files only, the contents into to itself; 2: subdirectories too, the same
** way; links are never followed), each file through a temporary file
** renamed over the target. 0, or 1 at the first entry that cannot be copied.
*/
int32_t rssen_copy_dir(RiskSession* s, const char* from, int32_t fromLen, const char* to, int32_t toLen, int32_t filesOnly);
/*
** The log callback a move installs around its rename: it writes nothing, so a
** rename that fails (the directory is then copied) leaves no note in the log.
*/
void rskeatlog(int32_t level, const char* text, int64_t len);

/* ---- saving ---- */
/*
** Commit the session's changes into target: changed objects into the
** working copy source, then its tables merged into target's (with other,
** a save-as: other's tables first, then source's, and other's method
** catalogue copied). flags: 1 save-as, 2 register, 4 do not register. 0 or 1.
*/
int32_t saveEnv(RiskSession* s, EnvironmentRecord* target, EnvironmentRecord* source, EnvironmentRecord* other,
                int32_t flags);
/*
** Save the open environment in place: nothing without changes; refused
** (667/4051) when another session saved it meanwhile, (598/3084) when it
** cannot be written; with BACKUP_BEFORE_SAVE its tables are copied into
** "_backup_" first and put back when the commit fails; then the next
** working copy is stamped. 0, or 1 on failure (0 with 598/505 when no
** environment is open).
*/
int32_t rssenva(RiskSession* s, int32_t flags);
/*
** Save the open environment under ref (output path, "_default_outpath_" or
** null for the default): the open permanent environment itself is saved
** in place; an environment the open one inherits is refused (598/3035).
** The target becomes the session's permanent environment. 0 or 1.
*/
int32_t rssensa(RiskSession* s, const NameValue* ref, const NameValue* outPath, int32_t flags);
/* The portfolio directory lib/_JQX_PORTS/<lower-case name> into out (ZPATH_MAX bytes); its length. */
int32_t rssen_mk_port_path(RiskSession* s, char* out, const char* lib, int32_t libLen, const char* name, int32_t nameLen);

/* ---- registration with the metadata server ---- */
/*
** Register r with the metadata server: one "Extension" object named by the
** connection identity and r's key, valued by r's library directory, under
** this product's software component; an existing one only gets its
** description (date, time, label) anew. 0, or 1 (messages 4200-4206).
*/
int32_t saveEnvOMR(RiskSession* s, EnvironmentRecord* r);
/* The product label of the registrations: "Parvane " and four characters of the release text, into out (33 bytes); its length. */
int32_t rssenvProductLabel(char* out);
/* Remove the registration of libref.name of library directory libDir; 0 (also when there is none), or 1. */
int32_t rssenvOmrRemove(RiskSession* s, const char* libref, const char* name, int32_t nameLen, const char* libDir,
                        int32_t libDirLen);

/* ---- importing objects from another environment ---- */
/*
** Begin an import: the session's environment state is put aside and the
** source environment opened into a fresh state (or the source state the
** previous import left). The open's result (598/3861 while one runs).
*/
int32_t rssimp0(RiskSession* s, const NameValue* source);
/*
** Transfer variables, instruments, reports, or objects of type from table
** (null: the session's table of type) from the source into the target: all
** of them, the NUL-terminated names of the buffer, or the character items
** of list. 0, or 1 when one failed (3850 not found, 3852 not stored, 3853
** not loaded; the others are transferred); 598/3861 outside an import.
*/
int32_t rssimpv(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list);
int32_t rssimpi(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list);
int32_t rssimpr(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list);
int32_t rssimpo(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list, RiskSymTable* table,
                int32_t type);
/* End the import: the target's state back, the source's kept for the next import. 0, or 1 (598/3861). */
int32_t rssimpx(RiskSession* s);
/* A full open discards what the records of a kept source state point at: it is not put back again. */
void    rssimpDiscard(RiskSession* s);

/* A backup of one environment in "_backup_" beside it. */
struct RssBackup {
    int32_t taken;               /* the backup was made */
    int32_t moved;               /* the output directory was moved into the backup */
    char    dir[1024];           /* the backup's table directory */
    char    from[1024];          /* the environment's table directory */
    char    outDir[1024];        /* the backup's output directory (when moved) */
    char    outFrom[1024];       /* the environment's output directory (when moved) */
};
/* Copy r's tables into "_backup_" beside them; 0, or 1 with 598/3220 or 3221. */
int32_t rssenvBackup(RiskSession* s, EnvironmentRecord* r, RssBackup* b);
/*
** After a failed commit (598/3048): r's partly written tables go, a moved
** output directory comes back in place of the one the commit wrote (3077
** when that one may not be removed), and the backup's tables come back.
*/
void    rssenvRestore(RiskSession* s, EnvironmentRecord* r, const RssBackup* b);
/* ENVIRONMENT_VERSION as e's environment table holds it now; 0 without a row. */
double  rssenvStoredCounter(EDS* e);
/*
** Change the keep-libraries option of the environment ref names and save
** it at once (type 2 register, 4 do not register; backup: take one first).
** The environment becomes the session's permanent one. 0 or 1 (598/3087).
*/
int32_t rssenos(RiskSession* s, const NameValue* ref, int32_t type, int32_t backup, int32_t keepLib);
/*
** The session's working environment made the temporary one, "TEMP___" in
** _RISKTMP, with the former one and its directory deleted and no permanent
** environment. rssenvTemporary: 0, or 1 with 598/3049; rssenvt ends the
** run with code 1012 instead.
*/
int32_t rssenvTemporary(RiskSession* s);
void    rssenvt(RiskSession* s);
/*
** A record for a second environment into *out, not made working or
** permanent: mode 1 the existing environment ref names, mode 0 a new one
** (a former one of that name deleted; the open or an inherited one is
** refused with 598/3856). 0 or 1.
*/
int32_t rssenvu(RiskSession* s, const NameValue* ref, EnvironmentRecord** out, int32_t mode);
/*
** Open ref and release the librefs of it and of everything it inherits
** (stored library definitions, store librefs); the number of environments
** whose librefs could not all be released, or the open's failure.
*/
int32_t rssendl(RiskSession* s, const NameValue* ref);
/* Locate ref (it must exist) and make its record from the location (skipCheck as rssenvi2); 0, or 1 (nothing kept). */
int32_t rssenvLocated(RiskSession* s, const NameValue* ref, EnvLocation* loc, int32_t skipCheck, EnvironmentRecord** out);
/* Release the librefs of r (and, for the working record, of the permanent one); the failures. */
int32_t deassignLibref(RiskSession* s, EnvironmentRecord* r);

/* List every environment of the session's libraries (scope 0) or of every assigned library (1) into the name list. */
int32_t rssenla(RiskSession* s, int32_t scope);
/* Print the open environment, its inherited ones and the session's object counts; 0. */
int32_t rssenvp(RiskSession* s);

/* ---- loading the open environments ---- */
/* Load every environment of the inheritance list, the working one last; the running status. */
int32_t rssofli(RiskSession* s);
/* Load one environment's tables; 0 or a status. */
int32_t rssoflo(RiskSession* s, EnvironmentRecord* rec);
/* The display currencies of the first environment of the inheritance list (from its head) that has them; 0. */
int32_t rsscudr(RiskSession* s);
/* Save the session's display currencies into the working environment: 0 (the changed flag set unless loading) or 1. */
int32_t rsscuds(RiskSession* s);
/* Put libref (8) in front of the host option FMTSEARCH unless it is there as a word. */
void    fmt_search_prepend(RiskSession* s, const char* libref);
/* A log line of the lifecycle (through the session's log route when set). */
void    rsslog(RiskSession* s, const char* format, ...);

}  // extern "C"
