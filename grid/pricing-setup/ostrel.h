/*
** The Captain's side of a set-up step's closing: its sync point and the
** shipping of its journals to the General.
*/
#pragma once

#include "grid/node/ostrel.h"

/* Modes of journalToGeneral. */
inline constexpr int32_t JNL_NODE     = 0;   /* task, error and thread journals */
inline constexpr int32_t JNL_COMPILER = 1;   /* the compiler journal only */
inline constexpr int32_t JNL_BOTH     = 2;   /* compiler journal first, then the node journals */

/*
** Send this Captain's word for st (0 8806, 0x803FC002 8810, 0x803FC064
** 8912, else 8807) to the General and take the broadcast verdict back:
** 8806 0, 8810 0x803FC002, 8912 0x803FC064, any other word 0x803FC009.
*/
QovStatus capSyncPoint(QovStatus st);

/*
** Ship the Captain's journals to the General: wait for the go byte, send
** 8802, the journals of the mode (any other mode ships none), int32 0, and
** wait for the acknowledgement byte.
*/
void journalToGeneral(CaptainNode* c, int32_t mode);
