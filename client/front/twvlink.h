/*
** External links of a cube: the UIEXTLINK statement, the links kept by
** name (replaced when a name comes again in any letter case), the check of
** their sources against the run's key variables and the list the cube
** descriptor's item "UIExtLinks" is written from and read into.
** Implemented in twvlink.cpp; the descriptor item in client/cube.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* UIEXTLINK: add the statement's link, or replace the contents of the link of that name; 1016 without memory. */
void TwvLinkHandleStmt(RGRDStr* state, QovpStmtNode* node);
/* Give link the list's name index (made with the first link); 0, or QOV_S_NOMEM. */
QovStatus TwvLinkSetHash(RGRDStr* state, TwvLink* link);
/*
** Enter link into the list: appended when its name is new, else the link
** of that name takes its name, URL and parameters and link is abandoned.
** The link holds its index already (TwvLinkSetHash). 0, or QOV_S_NOMEM.
*/
QovStatus TwvLinkAdd(RGRDStr* state, TwvLink* link);
/* Drop every parameter whose source is neither a key variable nor _SCENARIO_ (975/2036); 1 when one was dropped. */
int32_t TwvLinkVerifySources(RGRDStr* state);
/*
** The cube descriptor's item "UIExtLinks" (object kind 28): mode 8 writes
** the links (nothing without links; 1 after 975/39 when the item cannot be
** opened), any other mode reads the stored links into the list (absent: 0;
** 0x803FC002 after 975/441 without memory). Implemented with the store.
*/
int32_t TwvLinkReadWrite(RGRDStr* state, int32_t mode);
