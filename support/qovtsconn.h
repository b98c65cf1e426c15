/*
** Connection information of a library engine for the host's data bridge:
** what kind of library an open table lives in, how it connects (server,
** database, user, port, driver, path) and the session encoding, gathered
** into one record. Called by the client procedure before it hands a table
** to the bridge.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"
#include "qov/tables.h"

extern "C" {

/* Engine codes of the record. */
inline constexpr int32_t QOVTS_ENGINE_OTHER    = -1;
inline constexpr int32_t QOVTS_ENGINE_TERADATA = 1;
inline constexpr int32_t QOVTS_ENGINE_ASTER    = 2;
inline constexpr int32_t QOVTS_ENGINE_NETEZZA  = 3;
inline constexpr int32_t QOVTS_ENGINE_SPDS     = 5;
inline constexpr int32_t QOVTS_ENGINE_GREENPLM = 6;
inline constexpr int32_t QOVTS_ENGINE_HDAT     = 7;
inline constexpr int32_t QOVTS_ENGINE_LASR     = 8;
inline constexpr int32_t QOVTS_ENGINE_HADOOP   = 9;
inline constexpr int32_t QOVTS_ENGINE_ORACLE   = 10;
inline constexpr int32_t QOVTS_ENGINE_SAPHANA  = 11;
inline constexpr int32_t QOVTS_ENGINE_WOLK     = 12;

/* Bits added to the open flags. */
inline constexpr int32_t QOVTS_PRESERVE_TAB = 0x20000;  /* table names keep their case */
inline constexpr int32_t QOVTS_PRESERVE_COL = 0x40000;  /* column names keep their case */

/*
** The connection-information record. The caller zero-fills it and sets
** pool; owned buffers come from pool and are freed before they are
** replaced. Values taken from the connection text point into the host's
** text. The password is handed to the bridge only: nothing here writes it
** to a journal or a log.
*/
struct QOVTSConnectInfo {
    const QOVChar* conn;          /* the library's connection text (host-owned) */
    int64_t        connLen;       /* its length in characters */
    int32_t        openFlags;     /* open flags (item 128) plus QOVTS_PRESERVE_* */
    int32_t        engineCode;    /* QOVTS_ENGINE_* */
    uint8_t        engineFlag;    /* 1 for TERADATA, ORACLE, the Hadoop engines, SAPHANA and WOLK */
    QOVChar*       libref;        /* libref (owned) */
    int16_t        librefLen;     /* characters */
    const QOVChar* user;          /* value of UID */
    int16_t        userLen;
    const QOVChar* server;        /* value of SERVER (HOST, PATH, DB by engine) */
    int16_t        serverLen;
    const QOVChar* password;      /* value of PWD: never journaled or printed */
    int16_t        passwordLen;
    const QOVChar* database;      /* value of DATABASE, else the user */
    int16_t        databaseLen;
    QOVChar*       opt1003;       /* generic option 1003 (owned) */
    int16_t        opt1003Len;
    QOVChar*       member;        /* member name (owned) */
    int16_t        memberLen;
    QOVChar*       path;          /* library path (owned; Hadoop engines and WOLK) */
    int16_t        pathLen;
    uint8_t        databaseDiffers; /* 0 when database equals opt1003 */
    QOVPool*       pool;          /* set by the caller */
    int32_t        encoding;      /* session encoding number */
    QOVChar*       encodingName;  /* 80-byte buffer (owned) */
    int32_t        encodingNameLen; /* characters */
    QOVChar*       clientText;    /* 80-byte buffer (owned): the session's client record text */
    int32_t        clientTextLen; /* characters, at most 20 */
    uint8_t        multiByte;     /* 1: more than one byte per character, or client code 92 */
    const QOVChar* port;          /* value of PORT */
    int16_t        portLen;
    const QOVChar* driver;        /* value of DRIVER */
    int16_t        driverLen;
    char           engineName[8]; /* engine name ("YXUHDAT " for HDFS) */
    int32_t        clientCode;    /* first field of the session's client record */
    uint8_t        complete;      /* 1 when the encoding part was filled */
    int32_t        option20;      /* SAPHANA: data-set option 20, else LIBNAME 18, else 1024 */
    int32_t        engineOption48; /* SAPHANA: 1 when engine LIBNAME option 48 begins with Y */
};

/* Key-search record of FindKeyEqualsAttribute. */
struct QOVTSKeySearch {
    const QOVChar* text;          /* the connection text */
    int32_t        textLen;       /* characters; 0 or less: NUL-terminated, computed length stored back */
    const QOVChar* value;         /* out: the value, pointing into text */
    int32_t        valueLen;      /* out: its length without trailing blanks */
};

/*
** Fills info for open table t. Returns 1 when filled (also for a table
** without a member name, after the libref), 0 when not; buffers already
** stored stay in the record's pool.
*/
int32_t GetTheQOVTSConnectInfo(XoTable* t, QOVTSConnectInfo* info);
/*
** The steps after the library is read: engine part, connection values and
** the encoding part, from the library record lib of table t.
*/
int32_t qovtsFillFromLibrary(XoTable* t, const XoLibInfo* lib, QOVTSConnectInfo* info);

/*
** Finds key (NUL-terminated) as a whole key of the text: at the start or
** after a separator (';', ',', '(' or a blank), followed by optional
** blanks and '='. The value starts behind the '=' and its blanks and runs
** to the next ';' or the end of the text (without a final ')'). Returns 0
** when found (value in ks), 1 otherwise.
*/
int32_t FindKeyEqualsAttribute(QOVTSKeySearch* ks, const QOVChar* key);

/* A NUL-terminated copy of the library's connection text of t from pool, or null. */
QOVChar* zmkcstr(XoTable* t, QOVPool* pool);

}  // extern "C"
