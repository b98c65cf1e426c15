/*
** The host's bridge to the outside analytics server: a module of the host
** ("qovukx", loaded with wiloadv) whose init entry makes a caller's
** instance record valid and registers it under UKX_BRIDGE_REGNAME (named
** object, kind 2). Through the instance a caller loads an action set,
** builds parameter lists and runs an action; the action's parameters go
** to the server as one JSON document over HTTP(S) and its result items
** come back to the caller's callback. The server's address is the setting
** "OSENV.TAVREL_UKX_URL" (plain HTTP only to this machine, else HTTPS with
** the certificate checked) and its bearer token the first line of the
** file the setting "OSENV.TAVREL_UKX_TOKENFILE" names (readable by its
** owner only). The token is never logged.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"

extern "C" {

inline constexpr char UKX_BRIDGE_MODULE[] = "qovukx";
inline constexpr char UKX_BRIDGE_INIT[] = "qovukx_init";
inline constexpr char UKX_BRIDGE_REGNAME[] = "QOVUKX_BRIDGE";
inline constexpr int32_t UKX_BRIDGE_VALID = 141516;
inline constexpr int32_t UKX_BRIDGE_FLAGS = 0x11f0;
inline constexpr int32_t UKX_RUN_DONE = 4; /* what a successful run answers */

/* Result item kinds. */
inline constexpr int32_t UKX_RESULT_INT = 1;
inline constexpr int32_t UKX_RESULT_STRING = 4;
inline constexpr int32_t UKX_RESULT_TABLE = 7;

/* Statuses of the bridge. */
inline constexpr QovStatus UKX_S_SETTING = 0x803FC8B1u;   /* a setting is missing or refused (logged) */
inline constexpr QovStatus UKX_S_REFUSED = 0x803FC8B2u;   /* the server answered with an HTTP error (logged) */
inline constexpr QovStatus UKX_S_UNREACHED = 0x803FC8B3u; /* no answer: connection, TLS or time-out (logged) */
inline constexpr QovStatus UKX_S_ANSWER = 0x803FC8B4u;    /* the answer is not a result list (logged) */
inline constexpr QovStatus UKX_S_NOSET = 0x803FC8B5u;     /* no action set loaded, or another action set */

/* The init entry's record (56 bytes). */
struct UkxBridgeInit {
    const char* actionSet; /* 0: "riskMethods" */
    uint64_t zero;         /* 8 */
    int32_t flags;         /* 16: UKX_BRIDGE_FLAGS */
    uint8_t rest[36];      /* 20: zero */
};
static_assert(sizeof(UkxBridgeInit) == 56);

/* A request to run (72 bytes). */
struct UkxActionRequest {
    const char* action; /* 0: e.g. "riskMethods.add" */
    uint8_t rest[64];
};
static_assert(sizeof(UkxActionRequest) == 72);

/* One result item of an action. */
struct UkxActionResult {
    int32_t kind;     /* UKX_RESULT_* */
    const char* name; /* NUL-terminated */
    union {
        int32_t i;    /* UKX_RESULT_INT */
        void* handle; /* a string or table handle, valid during the callback */
    } value;
};

/* The callback of a run, per result item: 0 handled, anything else failed. */
typedef int32_t (*UkxResultFn)(void* context, const UkxActionResult* item);

struct UkxParamList;

/* A parameter list's operations (8-byte entries; the numbered ones are used). */
struct UkxParamListOps {
    void* reserved0[15];
    /* 15: a string item; name null for an unnamed item (a list of unnamed items is sent as an array) */
    QovStatus (*addString)(UkxParamList* list, const char* name, const char* text);
    QovStatus (*addInt)(UkxParamList* list, const char* name, int64_t value); /* 16 */
    /* 17: a string item of exactly len bytes, zero bytes included (sent as \u0000) */
    QovStatus (*addText)(UkxParamList* list, const char* name, const char* text, int64_t len);
    void* reserved18;
    /* 19: a nested list, which from then on belongs to this list */
    QovStatus (*addList)(UkxParamList* list, const char* name, UkxParamList* nested);
    void* reserved20[8];
    QovStatus (*destroy)(UkxParamList* list); /* 28: with its nested lists */
};
static_assert(offsetof(UkxParamListOps, addString) == 120);
static_assert(offsetof(UkxParamListOps, addText) == 136);
static_assert(offsetof(UkxParamListOps, addList) == 152);
static_assert(offsetof(UkxParamListOps, destroy) == 224);

struct UkxParamList {
    const UkxParamListOps* ops;
};

/* The instance record (408 bytes, the caller's); the bridge's entries are 8-byte entries of it. */
struct UkxBridgeInstance {
    int32_t valid; /* 0: UKX_BRIDGE_VALID once init accepted it */
    int32_t reserved0;
    const void* vector; /* 8: the module's routine vector */
    void* state;        /* 16: the bridge's own */
    void* reserved3[9];
    QovStatus (*loadActionSet)(UkxBridgeInstance* b, const char* name); /* 96: entry 12 */
    void* reserved13[4];
    /* 136: entry 17; UKX_RUN_DONE, or a status */
    int32_t (*run)(UkxBridgeInstance* b, const UkxActionRequest* request, UkxParamList* params, void* context,
                   UkxResultFn callback);
    /* 144: entry 18; a string result's text into pool (NUL-terminated), its byte length */
    QovStatus (*stringResult)(UkxBridgeInstance* b, QOVPool* pool, void* handle, char** text, int64_t* len);
    void* reserved19[2];
    /* 168: entry 21; a table result taken as a table of the type named */
    QovStatus (*tableResult)(UkxBridgeInstance* b, void* handle, const char* typeName, int32_t zero);
    void* reserved22[11];
    /* 264: entry 33; a new, empty parameter list */
    QovStatus (*createList)(UkxBridgeInstance* b, QOVPool* pool, int32_t zero1, int32_t zero2, UkxParamList** out);
    void* reserved34[17];
};
static_assert(sizeof(UkxBridgeInstance) == 408);
static_assert(offsetof(UkxBridgeInstance, loadActionSet) == 96);
static_assert(offsetof(UkxBridgeInstance, run) == 136);
static_assert(offsetof(UkxBridgeInstance, stringResult) == 144);
static_assert(offsetof(UkxBridgeInstance, tableResult) == 168);
static_assert(offsetof(UkxBridgeInstance, createList) == 264);

/* The init entry: (instance, init record, status cell) returns 0 or the status it also writes. */
typedef QovStatus (*UkxBridgeInitFn)(UkxBridgeInstance* b, const UkxBridgeInit* init, QovStatus* status);

/*
** The upload of a closed member of a library of engine "UKX" (the host's
** tables call it, see qovh_tables_set_upload): the member's rows go to the
** server as the action "table.upload" with "ukxlib" (the libref), "name"
** (the member), "replace" 1 and "rows" (CSV text, header line first). 0, or
** a status after its message.
*/
int32_t qovukx_upload(const char* libref, const char* member);

/* The type name the bridge gives tables of column information. */
inline constexpr char UKX_COLUMN_INFO_TYPE[] = "columninfo";

}  // extern "C"
