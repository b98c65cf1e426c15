/*
** The host's metadata module (routine vector 516, module "YXUXVZQ "): in
** this build a least form that stands in for a metadata server. It keeps
** repositories of objects in one file of ours, answers queries in the
** "vzqobj" reference syntax (below) and hands out a default connection
** whose operations sit in a table of function slots. Implemented in
** host/services/vzq.cpp; environments register themselves through it.
**
** Objects. Each object has an identifier ("<repository id>.<8 hex digits>"),
** a type, a name, attributes (name -> value; "Name" reads the object's name)
** and at most one parent: the object whose association (a name such as
** "Extensions") holds it. Repositories have identifiers "R" + 7 digits.
**
** Queries. One query selects the objects of a repository that match a step:
**     query := "vzqobj:" step
**     step  := TYPE "[" [ cond { "," cond } ] "]"
**     cond  := "@" ATTRIBUTE "=" value          the attribute equals value
**            | "^" ASSOCIATION ":" step          the parent holds the object
**                                                 in that association and
**                                                 matches step
**     value := "'" { any byte but "'" | "''" } "'"
** TYPE, ATTRIBUTE and ASSOCIATION are letters, digits and "_". A quote in a
** value is doubled (vzqQuote); brackets, commas and the like inside a value
** are plain bytes. A text that does not parse is refused (VZQ_S_BADQUERY)
** and selects nothing. Values compare byte for byte.
**
** Path queries. The second form selects by what an object's associations
** hold, going down from the object:
**     query := "vzqobj:" TYPE "?" ( "@" ATTRIBUTE "=" value
**                                  | "*" { "[" pred "]" } )
**     pred  := "@" ATTRIBUTE "=" value | hop { "/" hop }
**     hop   := ASSOCIATION "/" TYPE { "[" pred "]" }
** An object's association holds the objects made in it and the objects
** associated with it (associate). In this form attribute names and values
** compare without regard to ASCII letter case; a value is still one datum.
**
** Store file. "VZQ1\n", then records, each a kind letter, its fields (a
** blank, the decimal length, ":", that many bytes) and "\n":
**     N next                                   next object number
**     R id name                                a repository
**     O id parent association type name         an object (parent and
**                                                 association empty: a root)
**     A id attribute value                     an attribute of an object
**     L id association target                  target associated with id
** Every change rewrites the file through a temporary file renamed over it.
*/
#pragma once

#include <cstdint>

extern "C" {

inline constexpr int32_t VZQ_MODULE_VECTOR = 516;
inline constexpr int32_t VZQ_MODULE_VERSION = 2;
inline constexpr int32_t VZQ_MODULE_ID = (VZQ_MODULE_VERSION << 16) | VZQ_MODULE_VECTOR;   /* 131588 */
inline constexpr char VZQ_MODULE_NAME[] = "YXUXVZQ ";   /* 8 characters, blank-padded */
inline constexpr int32_t VZQ_MAX_OBJECTS = 128;         /* objects one query hands back at most */
inline constexpr int32_t VZQ_ID_MAX = 24;               /* bytes of an identifier with its NUL */
inline constexpr int32_t VZQ_QUERY_MAX = 1280;          /* bytes of a query text */

/* Statuses of the connection operations (0 success). */
inline constexpr int32_t VZQ_S_NONE = 1;          /* the query selects no object; nothing of that name */
inline constexpr int32_t VZQ_S_BADQUERY = 2;      /* the query text does not parse */
inline constexpr int32_t VZQ_S_STORE = 3;         /* the store file cannot be read or written */
inline constexpr int32_t VZQ_S_ARGUMENT = 4;      /* a missing or too long argument */
inline constexpr int32_t VZQ_S_NOTINSTALLED = 5;  /* the module is not installed or not configured */

/* The identifiers a query selected (at most VZQ_MAX_OBJECTS, in the order they were made). */
struct VzqResultList {
    int32_t count;                                /* identifiers */
    char    ids[VZQ_MAX_OBJECTS][VZQ_ID_MAX];     /* NUL-terminated */
};

struct VzqConnection;

/* The operations of a connection, by slot. Texts are counted (pointer, length) unless said otherwise. */
struct VzqOps {
    /* The connection's identity text into out (cap bytes, NUL-terminated); its length in *len. */
    int32_t (*identity)(VzqConnection* c, char* out, int32_t cap, int32_t* len);
    /* The identifier (VZQ_ID_MAX bytes) of the repository of that name; VZQ_S_NONE when there is none. */
    int32_t (*findRepository)(VzqConnection* c, const char* name, int32_t nameLen, char* id);
    /* The objects of repository repoId that query selects (at most max) into a new list; VZQ_S_NONE when none. */
    int32_t (*getObjects)(VzqConnection* c, const char* repoId, const char* query, int32_t queryLen, int32_t max,
                          VzqResultList** out);
    /* Set an attribute of object id (attribute name NUL-terminated). */
    int32_t (*setAttribute)(VzqConnection* c, const char* id, const char* attribute, const char* value,
                            int32_t valueLen);
    /* Make an object of type (NUL-terminated) and name in association assoc of object parent; its identifier into newId. */
    int32_t (*createObject)(VzqConnection* c, const char* parent, const char* assoc, const char* type, const char* name,
                            int32_t nameLen, char* newId);
    /* Delete object id with its attributes and everything its associations hold. */
    int32_t (*deleteObject)(VzqConnection* c, const char* id);
    /* Free a list getObjects made (null: nothing). */
    void (*freeList)(VzqConnection* c, VzqResultList* list);
    /* Release the connection. */
    void (*release)(VzqConnection* c);
    /* The name of the platform's service software component (the installation's) into out; its length in *len. */
    int32_t (*platformComponent)(VzqConnection* c, char* out, int32_t cap, int32_t* len);
    /* Make a root object (no parent) of type and name in repository repoId; its identifier into newId. */
    int32_t (*createRoot)(VzqConnection* c, const char* repoId, const char* type, const char* name, int32_t nameLen,
                          char* newId);
    /* Associate object target with object id in association assoc (NUL-terminated); the target keeps its parent. */
    int32_t (*associate)(VzqConnection* c, const char* id, const char* assoc, const char* target);
    /* The value of attribute (NUL-terminated; "Name" the name) of object id into out; VZQ_S_NONE without one. */
    int32_t (*getAttribute)(VzqConnection* c, const char* id, const char* attribute, char* out, int32_t cap,
                            int32_t* len);
};

/* A connection: its operations first; the rest is the module's. */
struct VzqConnection {
    const VzqOps* ops;
};

/* What the installation configures: the store file, the identity of the default connection, the platform component. */
struct VzqConfig {
    const char* storePath;           /* the store file (made on first change) */
    const char* identity;            /* identity text of the default connection */
    const char* platformComponent;   /* name of the platform's service software component */
};

/*
** Configure the module (null: no server, every connection refused). The
** texts are copied. 0, or VZQ_S_ARGUMENT for a missing text.
*/
int32_t vzqConfigure(const VzqConfig* config);
/*
** The default connection into *out (release it with its release slot). 0;
** VZQ_S_NOTINSTALLED before wiinstl installed the module or without a
** configuration; VZQ_S_STORE when the store file cannot be read.
*/
int32_t vzqdefc(VzqConnection** out);
/*
** Make repository name in the configured store (tests and installations);
** its identifier into id. 0, or a status.
*/
int32_t vzqAddRepository(const char* name, int32_t nameLen, char* id);
/* Make a root object (no parent) of type and name in repository repoId (installations); its identifier into newId. */
int32_t vzqAddRoot(const char* repoId, const char* type, const char* name, int32_t nameLen, char* newId);
/*
** Quote value for a query: "'" + value with every "'" doubled + "'", into
** out (cap bytes, NUL-terminated). The length written, or -1 when it does
** not fit.
*/
int32_t vzqQuote(const char* value, int32_t len, char* out, int32_t cap);

}  // extern "C"
