/*
** The counterparty and mitigation data of the loaded cubes on a Captain:
** the mitigation rows and their buckets' threads, the counterparty rows
** and their hash, and the instrument-id lookup of each loaded cube.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct QovrskPrivate;
struct CaptainNode;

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

/*
** The counterparty and mitigation data of every loaded cube with positions
** on an active Captain: the cube's mitigation rows (a count other than the
** cube record's is refused: -1 after "The mitigation data is
** inconsistent."), for a cube of an older layout its stored mitigation
** descriptions and identifier places, the instrument-id lookup and the
** bucket-to-thread map; then, with counterparties, the cube's counterparty
** rows, and the counterparty hash when any cube has rows. A failed load is
** journalled and returned; the cubes before it keep what they built.
*/
QovStatus LoadCptyMitData(CaptainNode* c);

/*
** The buckets' threads of cube: one entry per bucket number from 0 to the
** list's largest, -1 for those no thread takes; in list order each bucket
** below mitCount not yet taken goes to the next thread, round the threads.
** 0, 0x803FC002 without memory.
*/
QovStatus MapMitBuckets(QovrskPrivate* q, int32_t cube, const int32_t* buckets, int32_t n, int32_t mitCount, int32_t threads);
