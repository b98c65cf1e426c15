/*
** qoveitem, the host's item stores, loaded by name ("qoveitem"): one file
** holding a tree of named sub-stores and items, each item a byte stream
** written and read sequentially. Stores open from a file or from an image
** of its bytes; a store created in this run reaches its path only on
** close (temporary file and rename). Format in docs/item-store-format.md.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* Open modes. */
inline constexpr int32_t QOVEITEM_READ        = 1;   /* store, sub-store or item: open an existing one */
inline constexpr int32_t QOVEITEM_WRITE       = 6;   /* sub-store or item: open for writing, created when absent */
inline constexpr int32_t QOVEITEM_WRITE_OBJ   = 8;   /* item: as 6 */
inline constexpr int32_t QOVEITEM_WRITE_FIRST = 136; /* item: as 6 */
inline constexpr int32_t QOVEITEM_CREATE      = 14;  /* store: new store for the path; sub-store: as 6 */

/* Member types of a walk. */
inline constexpr int32_t QOVEITEM_MEMBER_STORE = 1;
inline constexpr int32_t QOVEITEM_MEMBER_ITEM  = 2;
inline constexpr int32_t QOVEITEM_NAME_MAX     = 1024;  /* characters of a member name */

/* The extension's own statuses; any other nonzero status is a host status. */
inline constexpr int32_t QOVEITEM_S_NOTFOUND    = -1;  /* "Item store not found" */
inline constexpr int32_t QOVEITEM_S_EXISTS      = -2;  /* "Item store already exists" */
inline constexpr int32_t QOVEITEM_S_NOMEM       = -3;  /* "Item store out of memory" */
inline constexpr int32_t QOVEITEM_S_LOCK        = -4;  /* "Item store lock error" */
inline constexpr int32_t QOVEITEM_S_NULLPARENT  = -5;  /* "Item store null parent illegal" */
inline constexpr int32_t QOVEITEM_S_EOF         = -6;  /* "Item store end of file" */
inline constexpr int32_t QOVEITEM_S_ITEMLOCKED  = -7;  /* "Item store item locked" */
inline constexpr int32_t QOVEITEM_S_OPENFILE    = -8;  /* "Item store cannot open file" */
inline constexpr int32_t QOVEITEM_S_FOREIGN     = -9;  /* "Item store cannot write foreign" */
inline constexpr int32_t QOVEITEM_S_INUSE       = -10; /* "Item store in use" */
inline constexpr int32_t QOVEITEM_S_BADFLAGS    = -11; /* "Item store bad flags" */
inline constexpr int32_t QOVEITEM_S_NAMETOOLONG = -12; /* "Item store name too long" */
inline constexpr int32_t QOVEITEM_S_INVALID     = -13; /* "Item store invalid" */
inline constexpr int32_t QOVEITEM_S_PAGESIZE    = -14; /* "Item store page size already set" */

/* Type map entries: (type << 24) | element count, 0 ends the map; count 0: the rest of the read. */
inline constexpr int32_t QOVEITEM_MAP_INT64  = 0x01000000;
inline constexpr int32_t QOVEITEM_MAP_INT32  = 0x03000000;
inline constexpr int32_t QOVEITEM_MAP_DOUBLE = 0x05000000;
inline constexpr int32_t QOVEITEM_MAP_TEXT   = 0x06000000;

/* The map of one 64-bit size or count (a key length, a byte count) in the store's representation. */
inline constexpr int32_t sizemap[2] = {QOVEITEM_MAP_INT64 | 1, 0};

struct QoveitemStore;
struct QoveitemItem;

/*
** A store or sub-store handle. Released by close (keeps what was written;
** a root store created in this run is written to its path then) or by
** discard (a root store's file is removed; a store created in this run
** never reaches its path). Handles opened inside a store must be closed
** first; a handle left open is orphaned and answers QOVEITEM_S_INVALID.
*/
struct QoveitemStore {
    uint32_t tag;                                                    /* 0: 'istr' */
    uint32_t reserved;
    void*    host;                                                   /* 8 */
    int32_t  (*close)(QoveitemStore* s);                             /* 16: status of writing the file */
    int32_t  (*discard)(QoveitemStore* s);                           /* 24 */
    int32_t  writeMarker;                                            /* 32: -1 while open for writing in this run, else 0 */
    uint8_t  representation;                                         /* 36: representation code of the store's data */
    uint8_t  reserved37[3];
};
static_assert(offsetof(QoveitemStore, writeMarker) == 32);
static_assert(offsetof(QoveitemStore, representation) == 36);

/*
** An item handle. write appends native bytes; read copies the next count
** bytes, converted by the map (null: raw), and gives the bytes read; a
** read past the end copies nothing and gives QOVEITEM_S_EOF. close ends
** the handle. Operation slots 13, 14 and 15 are fixed.
*/
struct QoveitemItem {
    uint32_t tag;                                                    /* 0: 'iitm' */
    uint32_t reserved;
    void*    host;                                                   /* 8 */
    int32_t  mode;                                                   /* 16: mode it was opened with */
    int32_t  reserved20;
    int64_t  size;                                                   /* 24: bytes the item holds */
    int64_t  position;                                               /* 32: bytes read so far */
    void*    reserved40[8];                                          /* 40 */
    int32_t  (*write)(QoveitemItem* it, const void* src, int32_t count, int32_t* status); /* 104: slot 13 */
    int32_t  (*read)(QoveitemItem* it, void* dst, int32_t count, const int32_t* map,
                     int32_t* status);                               /* 112: slot 14 */
    int32_t  (*close)(QoveitemItem* it);                             /* 120: slot 15 */
};
static_assert(offsetof(QoveitemItem, write) == 13 * 8);
static_assert(offsetof(QoveitemItem, read) == 14 * 8);
static_assert(offsetof(QoveitemItem, close) == 15 * 8);

/* The record. Every operation that can fail writes status (may be null). */
struct QoveitemExt {
    ExtensionRec base;                                               /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** Without a parent: name is the file's path; mode 1 opens it
    ** (QOVEITEM_S_NOTFOUND when absent), mode 14 makes a new store for it.
    ** With a parent: a sub-store of that name; mode 1 opens it, 6 and 14
    ** open or create it in a store open for writing.
    */
    QoveitemStore* (*openStore)(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name,
                                int32_t nameLen, int32_t mode, int32_t* status);      /* 80 */
    /* A store read from length bytes of an image (copied); topName labels it; mode 1. */
    QoveitemStore* (*openImage)(QoveitemExt* x, const void* image, int64_t length,
                                const QOVChar* topName, int32_t topLen, int32_t mode,
                                int32_t* status);                    /* 88 */
    /* Mode 1 reads an existing item; 6, 8 and 136 write (created when absent, else appended to). */
    QoveitemItem* (*openItem)(QoveitemExt* x, QoveitemStore* store, const QOVChar* name,
                              int32_t nameLen, int32_t mode, int32_t* status);        /* 96 */
    /*
    ** The member after the one named prev (null or prevLen 0: the first),
    ** in creation order: its name into buf (1024 characters, no
    ** terminator), its length and type. 0 while a member is delivered,
    ** QOVEITEM_S_EOF after the last, QOVEITEM_S_NOTFOUND for an unknown prev.
    */
    int32_t (*nextMember)(QoveitemExt* x, QoveitemStore* store, const QOVChar* prev,
                          int32_t prevLen, QOVChar* buf, int32_t* outLen, int32_t* outType); /* 104 */
    uint8_t (*representation)(QoveitemExt* x, QoveitemStore* store); /* 112: the store's code, 0 for a bad handle */
    int32_t (*closeStore)(QoveitemExt* x, QoveitemStore* store);     /* 120: the store's close */
    int32_t (*discardStore)(QoveitemExt* x, QoveitemStore* store);   /* 128: the store's discard */
    QovStatus (*unload)(QoveitemExt* x);                             /* 136: releases the record */
};
static_assert(offsetof(QoveitemExt, openStore) == 80);
static_assert(offsetof(QoveitemExt, unload) == 136);

}  // extern "C"
