/*
** Library and file-path helpers of the procedure libraries: librefs for
** directories, full paths, member extensions, splitting, joining and
** masking paths, and creating, walking and deleting files and directories
** through the host's library and file-reference services. Callers: the
** environment store, the environment lifecycle and the client procedure.
** Narrow texts are a pointer and a length, -1 meaning NUL-terminated.
*/
#pragma once

#include <cstdint>

#include "qov/sup.h"
#include "qov/tables.h"

extern "C" {

inline constexpr int32_t ZPATH_MAX = 1024;               /* path buffers of these helpers */
inline constexpr QovStatus ZPATH_S_BADTYPE = 0x80001015u; /* member type outside the table */
inline constexpr QovStatus ZPATH_S_BADNAME = 0x80001010u; /* empty name, or a result that does not fit */

/* Messages of the libref helpers. */
inline constexpr int32_t ZPATH_SET_LIB = 598;
inline constexpr int32_t ZPATH_MSG_ASSIGN = 5800;        /* the directory could not be assigned */
inline constexpr int32_t ZPATH_MSG_INFO = 5801;          /* the new library cannot be described */
inline constexpr int32_t ZPATH_SET_NAME = 667;
inline constexpr int32_t ZPATH_MSG_LIST = 702;           /* bad parenthesised name list */

/* A counted text of zchoppath. */
struct ZCountedText {
    int64_t capacity;        /* bytes of buf */
    int64_t length;          /* bytes used */
    char*   buf;             /* the caller's buffer */
};

/* Callback of zfileopSearchTree: nonzero ends the walk with that result. */
typedef int32_t (*ZTreeVisit)(const char* path, int32_t pathLen, int32_t prefixLen, int32_t isDir,
                              void* user);

int32_t zlibnam(const char* dir, int32_t len, char* libref, char* pathBuf, int32_t* pathLen,
                int32_t* newLibref, const char* engine);
int32_t zlibnm2(const char* dir, int32_t len, char* libref, char* pathBuf, int32_t* pathLen,
                int32_t* newLibref, const char* engine);
int32_t zlib2ph(const char* libref, const char** path, int32_t* pathLen);
int32_t zcomstr(const char* a, const char* b, int32_t len);
int32_t zfulpth(const char* name, int32_t len, char* out, int32_t* outLen);
int32_t zfildel(const char* path, int32_t len);
int32_t zfexist(const char* path, int32_t len);
int32_t zisdir(const char* path, int32_t len);
int32_t zlibeng(const char* libref, char* engine);
QovStatus zdfxst(const char* libref, const char* name, int32_t len, const char* type);
QovStatus zxname(char* out, int32_t cap, int32_t* outLen, const char* name, int32_t nameLen,
                 const char* type, const char* dir, int32_t dirLen);
QovStatus zfilext(const char* type, char* ext);
QovStatus zchfext(char* path, int32_t cap, int32_t* len, const char* type);
int32_t zchopst(const char* path, int32_t len, const char** whole, int32_t* dirLen,
                const char** name, int32_t* nameLen, const char** ext, int32_t* extLen);
int32_t zlnknam(char* out, int32_t cap, const char* dir, int32_t dirLen, const char* name,
                int32_t nameLen);
int32_t zfphcom(const char* a, int32_t alen, const char* b, int32_t blen);
int32_t zmkdir(const char* path, int32_t len);
int32_t zmkdirs(const char* path, int32_t len, int32_t noParents);
int32_t zclrdir(char* path, int32_t len);
int32_t zdelfil(const char* dir, int32_t len, int32_t depth);
int32_t zrmdir(char* path, int32_t len);
int32_t zmvfile(const char* from, int32_t flen, const char* to, int32_t tlen);
int32_t zdhpth(const char* path, int32_t len);
int32_t zfileopSearchTree(const char* dir, int32_t len, int32_t depth, ZTreeVisit visit, void* user);
void znammgl(char* out, int32_t n, char first, const char* text, int32_t len, int32_t digitsOnly,
             uint64_t seed);
XoStatus zpthlinfo(XoLibInfo* info);
int32_t zchoppath(const char* path, ZCountedText* dir, ZCountedText* name, int32_t dropExt);
int32_t zmaskpath(char* out, int32_t cap, const char* path, int32_t len, const char* mask);

}  // extern "C"
