/*
** Leaves of the exported item stores as the writers use them: opened by a
** wide name under a parent, written field by field with the first failure
** kept and reported once (976/115 with its status), closed once. Called by
** the procedure's version items and by every store writer.
*/
#pragma once

#include <cstdint>
#include <cwchar>

#include "qov/ext/qoveitem.h"

extern "C" {

/* A leaf being written. */
struct ExpLeaf {
    QoveitemItem* item;          /* the open leaf, null once closed */
    int32_t       status;        /* status of the first failed write, 0 none */
    int32_t       failed;        /* a write failed (its message was written) */
    int32_t       message;       /* number of group 976 written at the first failed write, 0: 115 */
};

/*
** Open leaf name (len characters; -1: NUL-terminated) under parent with
** mode 6. 0 and the open leaf; else the store's status (-1 when it gave
** neither an item nor a status) and no leaf.
*/
int32_t expLeafOpen(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t len, ExpLeaf* leaf);

/* As expLeafOpen, writing 976/130 with the status when the leaf cannot be opened: 0, or 1. */
int32_t expLeafOpenLogged(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t len, ExpLeaf* leaf);

/* Append n bytes (any size); false once a write failed (976/115, or leaf->message, written at the first). */
bool expLeafWrite(ExpLeaf* leaf, const void* bytes, int64_t n);
bool expLeafI32(ExpLeaf* leaf, int32_t v);
bool expLeafI64(ExpLeaf* leaf, int64_t v);
bool expLeafF64(ExpLeaf* leaf, double v);
/* name cut or zero-padded to width bytes. */
bool expLeafFixed(ExpLeaf* leaf, const char* name, int64_t len, int32_t width);
/* A counted text: int32 len, then len bytes (none for len 0). */
bool expLeafText(ExpLeaf* leaf, const char* text, int32_t len);

/* Close the leaf when it is open. */
void expLeafClose(ExpLeaf* leaf);

/*
** The session's encoding id from the host language service; when it
** answers that no encoding is set, the integer setting
** QOVNLS.QEL_SESSION_CEI (0 when that is not set either).
*/
int32_t expSessionEncoding(QOVHandle* h);

/* Open a container (mode 6) under parent: the container, or null with *status set (-1 when none was given). */
QoveitemStore* expGroupOpen(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t* status);

}  // extern "C"
