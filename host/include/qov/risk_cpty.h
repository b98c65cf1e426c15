/*
** Counterparties and mitigation in the risk session: the class reference,
** type, data and portfolio records, the set-up of their tables, their
** definitions and the portfolios' inputs. Included by qov/risk.h;
** implemented in host/riskengine.
*/
#pragma once

#include "qov/risk_session.h"

extern "C" {

/* Object types with a table of their own in the counterparty and mitigation set-up. */
inline constexpr int32_t RSK_TYPE_CPTY_TYPE = 26;
inline constexpr int32_t RSK_TYPE_MIT_TYPE = 27;
inline constexpr int32_t RSK_TYPE_CPTY_DATA = 29;
inline constexpr int32_t RSK_TYPE_MIT_DATA = 31;
inline constexpr int32_t RSK_TYPE_SOURCE = 9; /* position data (sources) */
inline constexpr int32_t RSK_TYPE_PORTFOLIO = 39;
inline constexpr int32_t RSK_TYPE_CPTY_INPUT = 47; /* the counterparty inputs of the portfolios */
inline constexpr int32_t RSK_TYPE_MIT_INPUT = 48;  /* and their mitigation inputs */

/* The class reference record of a counterparty or mitigation type (208 bytes). */
struct RiskClassRef {
    char* text;            /* 0: the class name, NUL-terminated */
    int64_t length;        /* 8: its length */
    uint8_t reserved[192]; /* 16 */
};
static_assert(sizeof(RiskClassRef) == 208);

/* An entry of a type's variable-symbol list: a variable the session knows. */
struct RiskSymListEntry {
    RiskSymListEntry* next; /* next entry */
    NameValue name;         /* the variable's name */
    char buf[RSK_NAME_MAX]; /* its storage */
};

/* A variable-list descriptor: the type's variable-symbol list. */
struct RiskSymList {
    RiskSymListEntry* head; /* first entry */
    RiskSymListEntry* tail; /* last entry */
    int32_t count;          /* entries */
};

/* The variables of a counterparty or mitigation type. */
struct RiskTypeVars {
    RiskSymList symbols; /* variables that name session variables, in order */
    RiskNameNode* names; /* further variable names, in order */
    RiskNameNode* namesTail;
    int32_t nameCount;
};

/* An action of a counterparty type (the method record, 656 bytes); the work area follows the action. */
struct RiskCptyMethod {
    RiskCptyMethod* next;       /* 0: next action */
    NameValue name;             /* 8: the method's name */
    char nameBuf[RSK_NAME_MAX]; /* 32 */
    int32_t action;             /* 64: action number */
    int32_t reserved68;         /* 68 */
    char role[32];              /* 72: work area: role name */
    char from[32];              /* 104: from name */
    char to[32];                /* 136: to name */
    double overrideValue;       /* 168: override value */
    char overrideName[32];      /* 176: override name */
    char tmxName[32];           /* 208: transition-matrix name */
    uint8_t reserved240[416];   /* 240 */
};
static_assert(sizeof(RiskCptyMethod) == 656);
static_assert(offsetof(RiskCptyMethod, role) == 72);
inline constexpr int64_t RSK_CPTY_WORK_AREA = 168; /* bytes of the work area copied with an action */

/* A counterparty type (object type 26). */
struct RiskCptyType {
    NameValue name; /* its name */
    char nameBuf[RSK_NAME_MAX];
    RiskClassRef* cls; /* class, null none */
    NameValue model;   /* model name */
    char modelBuf[RSK_NAME_MAX];
    NameValue function; /* function name */
    char functionBuf[RSK_NAME_MAX];
    RiskObjectHeader* parent; /* parent type, null none */
    NameValue typeName;       /* own type-name text: the parent's name while it is not found */
    char typeNameBuf[RSK_NAME_MAX];
    int32_t mcType;          /* Monte Carlo type flag */
    char modelGroup[32];     /* raw bytes, first byte 0 none */
    RiskTypeVars vars;       /* its variables */
    RiskCptyMethod* methods; /* actions in order */
    RiskCptyMethod* methodTail;
    int32_t methodCount;
    uint8_t complete;       /* completed alone or attached to its parent */
    EnvironmentRecord* env; /* owning environment */
};

/* A mitigation type (object type 27). */
struct RiskMitType {
    NameValue name; /* its name */
    char nameBuf[RSK_NAME_MAX];
    RiskClassRef* cls;        /* class, null none */
    RiskObjectHeader* parent; /* parent type, null none */
    NameValue typeName;       /* own type-name text */
    char typeNameBuf[RSK_NAME_MAX];
    RiskTypeVars vars;      /* its variables */
    uint8_t complete;       /* completed alone or attached to its parent */
    EnvironmentRecord* env; /* owning environment */
};

/* A column mapping of counterparty or mitigation data. */
struct RiskDataMapItem {
    RiskDataMapItem* next; /* next mapping */
    NameValue name;        /* the item's name */
    char nameBuf[RSK_NAME_MAX];
    int16_t columnLen; /* the host table's column */
    char column[RSK_NAME_MAX];
};

/* The column mappings of a data object: present (possibly empty) or absent. */
struct RiskDataMap {
    RiskDataMapItem* head; /* first mapping */
    RiskDataMapItem* tail; /* last mapping */
    int32_t count;         /* mappings */
};

/* Counterparty data (object type 29) and mitigation data (object type 31). */
struct RiskCptyData {
    int32_t tableLen; /* the host table as library.member, or a member alone */
    char table[RSK_TABLE_TEXT_MAX + 7];
    NameValue typeName; /* the type the data belongs to; text null none */
    char typeBuf[RSK_NAME_MAX];
    int32_t mappingUsed;    /* the columns are mapped by the map */
    RiskDataMap* map;       /* column mappings, null absent */
    int32_t target;         /* mitigation data: 2 the net target */
    EnvironmentRecord* env; /* owning environment */
};

/* A portfolio (object type 39). */
struct RiskPortfolio {
    NameValue name; /* its name */
    char nameBuf[RSK_NAME_MAX];
    int16_t fileLen; /* file name */
    char file[32];
    int16_t infoLen; /* information name */
    char info[32];
    double instrumentCount; /* kept as stored */
    int16_t typeCount;      /* instrument types */
    int16_t valueListCount; /* value lists */
    int16_t maxTypeLen;     /* longest instrument type name */
    int16_t maxIdLen;       /* longest instrument identifier */
    int16_t maxSourceLen;   /* longest source name */
    double created;         /* creation time */
    NameValue position;     /* position data */
    char positionBuf[RSK_NAME_MAX];
    NameValue crossClass; /* cross-classification */
    char crossClassBuf[RSK_NAME_MAX];
    char outLibref[8];   /* output libref, blank-padded */
    RiskNameNode* types; /* instrument types in order */
    RiskNameNode* typesTail;
    int32_t typeEntries;
};

/* The counterparty or mitigation input of a portfolio. */
struct RiskPartyInput {
    RiskObjectHeader h; /* registered under the portfolio's name */
    NameValue position; /* the position data it reads */
    char positionBuf[RSK_NAME_MAX];
    EnvironmentRecord* env; /* the environment it was made for */
};

/* ---- counterparty and mitigation set-up ---- */
int32_t initialize_cptycon(RiskSession* s); /* nonzero once ready */
int32_t initialize_mitcon(RiskSession* s);
int32_t rskcptytypet(RiskSession* s); /* 0: table of counterparty types set up */
int32_t rskcptydatasett(RiskSession* s);
int32_t rskmittypet(RiskSession* s);
int32_t rskmitdatasett(RiskSession* s);

/* ---- counterparties and mitigation ---- */
/* The session's counterparty context (its running slot offset and total), null when not set up. */
int64_t* get_cptycon(RiskSession* s);
/* The session's mitigation context, null when not set up. */
const void* get_mitcon(RiskSession* s);
/* First entry of a variable-symbol list, or null. */
RiskSymListEntry* rsksymGetList(const RiskSymList* l);
/* Make counterparty data's payload (into *payload; an older one emptied); a mapping-used object starts an empty map. */
int32_t rskcptydatasetd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                        const NameValue* longLabel, const NameValue* typeName, const NameValue* table,
                        int32_t mappingUsed, EnvironmentRecord* env);
/* Append a column mapping (item name, host column); 0, 1 bad arguments, 2 without memory. */
int32_t rskcptydatasetv(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column);
/* Make a counterparty type's payload; the class record is copied. 0, 1 bad arguments, 2 without memory. */
int32_t rskcptytyped(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                     const NameValue* longLabel, const RiskClassRef* cls, const NameValue* model,
                     const NameValue* function, EnvironmentRecord* env, int32_t mcType);
/* Add a variable: to the symbol list when the session has a variable of that name, else to the further names. */
int32_t rskcptytypev(RiskSession* s, RiskCptyType* t, const NameValue* variable);
/* Append an action (number 0..99, stored as two digits): the record's name and RSK_CPTY_WORK_AREA bytes of work; 1 otherwise. */
int32_t rskcptytypeactd(RiskSession* s, RiskCptyType* t, int32_t action, const RiskCptyMethod* rec, void* reserved,
                        const void* work);
/* Complete a type that has no parent type; 0, 1 without a type. */
int32_t rskcptytypes(RiskSession* s, RiskCptyType* t);
/* Attach a type to its parent type of that name (found now or later); 1 for no name or the type's own name. */
int32_t rskcptytypea(RiskSession* s, const NameValue* parent, RiskCptyType* t);
/* The mitigation twins; rskmitdatasetd also takes the target. */
int32_t rskmitdatasetd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                       const NameValue* longLabel, const NameValue* typeName, const NameValue* table,
                       int32_t mappingUsed, int32_t target, EnvironmentRecord* env);
int32_t rskmitdatasetv(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column);
int32_t rskmittyped(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                    const NameValue* longLabel, const RiskClassRef* cls, EnvironmentRecord* env);
int32_t rskmittypev(RiskSession* s, RiskMitType* t, const NameValue* variable);
int32_t rskmittypes(RiskSession* s, RiskMitType* t);
int32_t rskmittypea(RiskSession* s, const NameValue* parent, RiskMitType* t);

/* ---- portfolios ---- */
/* Make a portfolio's payload (into *payload; an older one emptied); outLibref is 8 characters. */
int32_t rsktdfd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* position, const NameValue* label,
                const NameValue* longLabel, const NameValue* crossClass, const char* outLibref, RiskObjectHeader* o);
/* Append an instrument type; 0, 1 bad arguments, 2 without memory. */
int32_t rsktdft(RiskSession* s, RiskPortfolio* p, const NameValue* type);
/* The position data (source) of that name, or null. */
RiskObjectHeader* rskpos(RiskSession* s, const NameValue* name);
/* Counterparty inputs: the table set up (0), found by portfolio name, freed, defined. */
int32_t rskcptyinputt(RiskSession* s);
RiskPartyInput* rskcptyinput(RiskSession* s, const NameValue* name);
void rskcptyinputf(RiskSession* s, RiskPartyInput* in);
int32_t rskcptyinputd(RiskSession* s, RiskPartyInput** in, const NameValue* portfolio, const NameValue* position,
                      EnvironmentRecord* env);
/* The mitigation twins. */
int32_t rskmitinputt(RiskSession* s);
RiskPartyInput* rskmitinput(RiskSession* s, const NameValue* name);
void rskmitinputf(RiskSession* s, RiskPartyInput* in);
int32_t rskmitinputd(RiskSession* s, RiskPartyInput** in, const NameValue* portfolio, const NameValue* position,
                     EnvironmentRecord* env);

}  // extern "C"
