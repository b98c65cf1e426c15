/*
** The object index of the environment side: object types and the
** catalogue member types that store them, member names (generated
** "_RSKOBJ_<n>" names where a name cannot be one), and the registration
** of objects found as catalogue members. Callers: the environment load,
** the host risk engine by name.
*/
#pragma once

#include <cstdint>

#include "qov/fmod.h"
#include "qov/risk.h"
#include "qov/sup.h"
#include "rskeds.h"

extern "C" {

/* Member types of the catalogue entries, in byte order; the index is the object type stored under it. */
inline constexpr int32_t RSK_CAT_ENTRIES = 44;
extern const char RSKCATENTRIES[RSK_CAT_ENTRIES][9];

/* The object type stored under an 8-character member type (any case), or -1. */
int32_t rssobfx(const char* memberType);
/* The member type of an object type into out (8 bytes); 0, or 1 (eight blanks) above 43. */
int32_t rssobex(RiskSession* s, int32_t type, char* out);
/* The display name of an object type (at most 40 bytes) into out; its length, or -1 (note 3100). */
int32_t rssobds(RiskSession* s, int32_t type, char* out);
/* A name record (length, text, 32-byte buffer of its own). */
struct RssNameRecord {
    int32_t length;              /* characters */
    char*   text;                /* the name (buf, or the caller's text) */
    char    buf[32];             /* storage of a rewritten or generated name */
};
/* Make rec a valid member name for env: kept, periods to '_', or "_RSKOBJ_<n>"; 0, or 1 without memory. */
int32_t rssof_createEntryName(RiskSession* s, RssNameRecord* rec, EnvironmentRecord* env);
/* Raise env's highest generated number to the one an entry name "_RSKOBJ_<n>" carries. */
void    rssofNoteEntryNumber(EnvironmentRecord* env, const NameValue* entryName);
/*
** Register an object that exists as a catalogue member: found by name in
** table (its entry name, owner, type and origin updated, a load from
** another owner undone) or made anew; the description set from props.
** 0, or 1 without memory; *out the object when out is not null.
*/
int32_t rssof_addobjf(RiskSession* s, RiskSymTable* table, const NameValue* name, const NameValue* entryName,
                      EnvironmentRecord* env, int32_t working, const RiskProperties* props, int32_t type,
                      RiskObjectHeader** out);

/*
** Define an object of type in the working environment: the one of that
** name in the type's table (renamed, owned by the working environment,
** inherited ones becoming overridden) or a new one of origin 1; its
** properties anew from description and second text, modified now; an
** audit entry (598/3905) outside loading. 0, or 1 (3100 for a type without
** a table, or without memory); *out the object.
*/
int32_t rssofid(RiskSession* s, RiskObjectHeader** out, const NameValue* name, const NameValue* description,
                const NameValue* second, int32_t type);
/*
** Mark o stored in the working environment: loaded; a catalogue object
** owned by it (origin 3 when it came from another one); during an import a
** table object registered again in its type's table. 0, or 1 with no
** working environment or table.
*/
int32_t rssofis(RiskSession* s, RiskObjectHeader* o);

/*
** Free o: refused (1, 3102) for an object of an inherited environment and
** for a method; an array's element is kept (670/1057, 0). Otherwise its
** in-memory object dropped, a matrix's variable of the same name removed,
** a catalogue object's member deleted, and o taken out of its table and
** the session's lists; a table object is marked deleted and noted for the
** next save, which removes its rows. 0, or 1.
*/
int32_t rssofif(RiskSession* s, RiskObjectHeader* o);
/* Delete one member (name, member type) of the catalogue libref.envName; 0, or 1. */
int32_t rssoflf(RiskSession* s, const char* libref, const char* envName, int32_t envNameLen, const char* member,
                int32_t memberLen, const char* memberType);
/* 0 for an object of a type stored in tables or a method; else 1 with note 3100. rssofml forwards. */
int32_t rssofmla(RiskSession* s, RiskObjectHeader* o);
int32_t rssofml(RiskSession* s, RiskObjectHeader* o);

/* ---- properties kept in catalogue members ---- */
/* Merge the sublist "PROPERTIES" (DESC, MODIFIED) of a member's list into p unless p has both; 0. */
int32_t rssptya(RiskSession* s, RiskProperties* p, SlList* list);
/* Put "DESC" and "MODIFIED" of p into list; the sum of the two insertion statuses. */
int32_t rssptyg(RiskSession* s, const RiskProperties* p, SlList* list);
/* Store p into the "PROPERTIES" sublist of the object's member (env key, entry name, member type of type); 0 or 1. */
int32_t rssptys(RiskSession* s, const EnvironmentRecord* env, const NameValue* entryName, int32_t type,
                const RiskProperties* p);


/*
** Make or fill an entry: *entry, or one from the free list of its type
** (null *entry); its names (the entry name, or the name), owner (env, else
** the working environment), type, origin; registered in table when given.
** The argument after the entry name is not used. 0, or 1.
*/
int32_t rskof_rskobjf_init(RiskSession* s, EnvironmentRecord* env, RiskObjectHeader** entry, RiskSymTable* table,
                           int32_t type, const NameValue* name, const NameValue* entryName, int32_t unused,
                           int32_t origin);

/* ---- catalogue members and loading on first use ---- */
/* The session's handle of the host list and format module, bound on first use; the procedure ends with 1008 when it cannot be. */
FmComponent* rssFormatModule(RiskSession* s);
/* Read a list from the member (entry name, member type) of an open catalogue, through the module's shared buffer; 0 or a status. */
int32_t rssoflr(FmComponent* fm, XoCatalog* library, SlList* list, const NameValue* entryName, const char* memberType);
/* Write a list into the member, with attr or the member's own attributes; a member that did not exist goes again on failure. 0 or a status. */
int32_t rssoflw(FmComponent* fm, XoCatalog* library, SlList* list, const NameValue* entryName, const char* memberType,
                const XoMemberAttr* attr);
/* Read o's catalogue member into list: 0, or 1 with note 3104 (a method's missing member is 0 unless CMPMODEL is CATALOG). */
int32_t rssofil(RiskSession* s, RiskObjectHeader* o, SlList* list);
/* Load o by type: a table type from its environment's store, a method from its catalogue; 3100 and 1 for other types. */
int32_t rssofiq_base(RiskSession* s, RiskObjectHeader** out, RiskObjectHeader* o, SlList* list, FmComponent* fm,
                     int32_t type);


/* ---- the report registry ---- */
/*
** Load the registry tables of the inheritance list (tail to head) as
** registry entries under their labels, and the report type of every report
** object; the session's report types are made anew. 0, or 1.
*/
int32_t rssrptl(RiskSession* s);
/* The registry entry of a label, or null. */
RiskObjectHeader* rssrpt(RiskSession* s, const NameValue* name);
/* Empty the registry: its entries go onto the session's registry free chain; 0. */
int32_t rssrptc(RiskSession* s);

}  // extern "C"
