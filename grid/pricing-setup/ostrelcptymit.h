/*
** The counterparty and mitigation data of queries on a Captain: the
** instrument-id lookup of each loaded cube.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct QovrskPrivate;

/* One instrument id of a cube: its text, the next entry of its chain, its position (from 0, cube order), its cube. */
struct InstidEntry {
    const char*  text;
    InstidEntry* next;
    int32_t      position;
    int16_t      cube;
    int16_t      length;        /* bytes of text: without trailing blanks, at most 256 */
};

/*
** The instrument-id lookup of cube: its positions read in cube order with
** the first pricing thread's position reader, each id keyed on its first
** 256 bytes without trailing blanks; a lookup already there is emptied
** first, so a second call keeps one entry per position. Entries and texts
** come in two blocks of the compute object's pool. 0, 0x803FC002 without
** memory, 0x803FC009 without the cube or a pricing thread.
*/
QovStatus CreateInstidLookup(QovrskPrivate* q, int32_t cube);
/* The entry of id in cube's lookup (trailing blanks and bytes past 256 left out), or null. */
const InstidEntry* FindInstid(const QovrskPrivate* q, int32_t cube, const char* id, int32_t length);
/* Free the cube's lookup. */
void ReleaseInstidLookup(QovrskPrivate* q, int32_t cube);
