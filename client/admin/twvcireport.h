/*
** The cube information report inside cube administration: its row writer
** (one property row into the five-column table and, with the log switch,
** a message of group 975), the list properties built in a 513-byte buffer,
** the display texts of sizes and paths, and the node, file and user-file
** rows that end a block (twvcirows.cpp); the manifest writer
** (twvmanwrite.cpp) that the report fills alongside.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* Bytes of the report's row image: Name 128, CubeNumber 8, Version 16, PropertyName 64, PropertyValue 512. */
inline constexpr int32_t TWV_CI_ROW_BYTES = 728;
inline constexpr int32_t TWV_CI_NAME_AT = 0;
inline constexpr int32_t TWV_CI_NUMBER_AT = 128;
inline constexpr int32_t TWV_CI_VERSION_AT = 136;
inline constexpr int32_t TWV_CI_PROPERTY_AT = 152;
inline constexpr int32_t TWV_CI_VALUE_AT = 216;
inline constexpr int32_t TWV_CI_VALUE_BYTES = 512;
/* Bytes of a list buffer; a list is flushed when the next item would bring it to 512. */
inline constexpr int32_t TWV_CI_LIST_BYTES = 513;

/* Report mode bits of the CUBEINFO statement. */
inline constexpr int32_t TWV_CI_TOP_ONLY = 0x1;
inline constexpr int32_t TWV_CI_SHORT = 0x2;
inline constexpr int32_t TWV_CI_PER_NODE = 0x4;

/*
** The cube's own record: the one of the run when the grid gave it (its
** file version set), else the stored cube's values as its descriptor was
** read into the state.
*/
TwvCubeRecord TwvCiMainRecord(const RGRDStr* state);

/* The report while one run prints it. */
struct TwvCiReport {
    RGRDStr* state;
    XoTable* table;  /* the information table, or null */
    XoVarList* vars; /* its column declaration */
    XoRow row;       /* its write request */
    uint8_t* image;  /* TWV_CI_ROW_BYTES of row image */
    int32_t log;     /* the log switch */
    int32_t mode;    /* report mode bits */
    bool masked;     /* system-specific names are masked */
};

/* One list property while it is built. */
struct TwvCiList {
    const char* property; /* its rows' property name */
    int32_t message;      /* its log message */
    char* buffer;         /* TWV_CI_LIST_BYTES, or null when none could be had (the list is skipped) */
    int32_t length;
    bool continued; /* the first part went to the log */
    bool logLast;   /* the last remainder is logged with the message when not empty */
};

/* A row of property name with the value's first length bytes (cut to 512); nothing without a table. */
void setCProperty(TwvCiReport& r, const char* property, const char* value, int32_t length);
/* A row and, with the log switch, message with the text as its argument. */
void twvCiText(TwvCiReport& r, const char* property, int32_t message, const char* value, int32_t length);
/* A row of property name with the number written as "%d". */
void setIProperty(TwvCiReport& r, const char* property, int32_t value);
/* A row and, with the log switch, message with the number written as "%d". */
void twvCiNumber(TwvCiReport& r, const char* property, int32_t message, int32_t value);

/* Start a list (its buffer from the pool; none: the list writes nothing, the log says so). */
TwvCiList twvCiListBegin(TwvCiReport& r, const char* property, int32_t message, bool logLast);
/*
** Append length bytes of item (0: measured) and one blank, flushing first
** when the list would reach 512; the list's length before the item (after
** that flush: where the item starts).
*/
int32_t bufferedSetCProperty(TwvCiReport& r, TwvCiList& l, const char* item, int32_t length);
/* Append without the trailing blank, flushing first when the list would reach 512. */
void twvCiListPut(TwvCiReport& r, TwvCiList& l, const char* item, int32_t length);
/* Flush what is left (a table row always) and give the buffer back. */
void twvCiListEnd(TwvCiReport& r, TwvCiList& l);

/* The size text of n bytes ("1024 Bytes", "1.00 KB", ...) into out (cap bytes); its length. */
int32_t twvCiSizeText(uint64_t n, char* out, int32_t cap);
/*
** The display form of a cube file path: up to its third-last "_", then
** "_<pid>_<timestamp>_", then the text after its last "_"; masked, the
** directory before the base is "<system_pathname>". A path with fewer
** than three "_" shows as it is (masked: its directory replaced). Length.
*/
int32_t twvCiFileDisplay(const char* path, bool masked, char* out, int32_t cap);
/* The display form of a distributed-file-system path: up to its last "_", then "_<uid>"; masked likewise. */
int32_t twvCiStoredDisplay(const char* path, bool masked, char* out, int32_t cap);

/*
** The node and file rows of a block: root node, workers, the stored files
** of node 0, its files with sizes, the schema files, base cells, the
** totals and largest nodes, and with report mode 4 each node's sizes.
** records holds the block's records, stride apart, node 0 first and the
** root node at index workers.
*/
void twvCiNodeRows(TwvCiReport& r, const TwvCubeMachine* records, int32_t stride, int32_t workers);
/* The user-file rows of a block. */
void writeUserFileNames(TwvCiReport& r);
/* The root node: with the log switch message 784 with its name; a row "Root Node" holding it. */
void outputRootNode(TwvCiReport& r, const char* name, int32_t length);
/* A distributed-file-system path in its display form: message (with the log switch) and a row of property. */
void printFilenameOnly(TwvCiReport& r, int32_t message, const char* path, const char* property);
/*
** A cube file in its display form and, unless names are masked, its size
** text: each with the log switch its message (name and size message of
** their groups) and a row of its property.
*/
void printFileAndSize(TwvCiReport& r, int32_t nameGroup, int32_t sizeGroup, int32_t nameMessage, int32_t sizeMessage,
                      const char* path, const char* fileProperty, const char* sizeProperty, uint64_t size);

/* ---------------------------------------------------------------- Manifest */

/* The manifest output while the report writes it: its declaration bound to the row fields. */
struct TwvManifestOut {
    XoTable* table;
    XoVarList* vars;
    XoRow row;
    int32_t schemas; /* the eight-column form */
    double cube, rank, index, logCube;
    char node[512], path[512], file[512], schema[32];
};

/*
** Declare the manifest's six (schemas 0) or eight columns bound to out's
** fields on table (out->table); 0, or 1 after the host's text when the
** host refuses the declaration.
*/
int32_t TwvSetupManifestDS(RGRDStr* state, TwvManifestOut* out, int32_t schemas);
/*
** The rows of one pass: cube -1 and head 0 every worker of a plain cube
** (nothing for a joined cube); cube c (0-based) and head 0 each worker's
** record of logical cube c; head 1 the head node's records and the closing
** row. records: (workers + 1) x perNode, node-major. 1 when the manifest is
** not set up, else 0.
*/
int32_t TwvWriteManifestRows(RGRDStr* state, TwvManifestOut* out, const TwvCubeMachine* records, int32_t perNode,
                             int32_t workers, int32_t cube, int32_t head);
