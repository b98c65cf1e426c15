/*
** Input tables for the grid: a table a statement names, or a stored cube
** recorded, resolved to its library, engine and path; the decision whether
** the client streams its rows or the nodes read it themselves; the generic
** column and row blocks; the data reference descriptor. Implemented in
** twvinputds.cpp; called by the statement handlers, the cube descriptor
** store and the send sequences.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvinputdsrec.h"

struct RGRDStr;

/* The engines of the direct-read decision, compared case-insensitively over 8 bytes. */
inline constexpr char TWV_ENGINE_HDFS[]   = "YXUHDAT ";
inline constexpr char TWV_ENGINE_HADOOP[] = "HADOOP  ";
inline constexpr char TWV_ENGINE_MEMORY[] = "YXUIOLA ";

/* Shown for a physical path while the host option GENERIC is in force. */
inline constexpr char TWV_GENERIC_PATH[] = "<System-specific pathname>";

/*
** Clear direct and hdfs, then with allowDirect: an HDFS engine sets both,
** the in-memory engine sets direct on a grid only.
*/
void TwvDecideDirectRead(RGRDStr* state, InputTableRef* ref);

/*
** Resolve the table of a statement (record: an InputTableRef; the table
** open, or libref and member filled in, or only the statement's reference
** set, allowDirect set by the caller): library, engine and member, the
** direct-read decision, the reader when the client streams the rows, the
** library's path or option text; present 1, index 0. 0; the library
** information's code in a run that only prints cube information or reads a
** manifest and finds the library unassigned; the HDFS option's status; 1
** when the table cannot be opened (975/2027). Other failures end the run:
** 1012 (an HDFS table where direct reading is not allowed, a reader set up
** twice or a column unreadable), 1016 (no memory), 3000 (library
** information unavailable, a table without columns).
*/
int32_t TwvProcessInputDataset(RGRDStr* state, void* record);

/*
** Open a reference read back from a stored cube (allowDirect set by the
** caller) for loading: the library assigned again from what was recorded
** unless it is assigned already, the direct-read decision, the table opened
** and its reader built. 0 when opened or when there is nothing to do; 1
** with a message when it fails (then the reference is not present). A
** reader that cannot be built ends the run.
*/
int32_t TwvOpenInputDsForLoad(RGRDStr* state, InputTableRef* ref);

/*
** Mark a table the grid nodes read through the host's server component
** (direct, not in HDFS, open) for the host bridge: an entry of input list
** list (0 schemas, 1 benchmarks, 2 economic data, 3 parameter matrices)
** and the inputs-pending switch; number points to the table's number in
** its group (its instance), read when the table is handed over. Nothing
** for any other table.
*/
void TwvMarkBridgeInput(RGRDStr* state, int32_t list, const InputTableRef* ref, const int32_t* number);

/* The access code of a reference in the input requests: 5 read from HDFS, 1 by the grid itself, 2 streamed. */
int32_t TwvInputAccessCode(const InputTableRef* ref);

/* Close the reference's table when one is open; its table and reader are cleared. */
void TwvCloseInputDataset(InputTableRef* ref);

/* Build the reader over the reference's open table; 0, 1012, 1016 or 3000 (mode: 0). */
int32_t twvds_setupXV(RGRDStr* state, InputTableRef* ref, int32_t mode);

/* The column-description block of reader (or of none: int32 0); note 975/traceNo in debug. */
void twvds_sendDataDescs(RGRDStr* state, InputTableReader* reader, int32_t traceNo);

/*
** The row block of reader: column count, type map, the row count when
** sendRowCount is set, the rows, int32 0. 0 when every row went (or there
** is no reader); 1 when a write or a read failed (975/errorNo, 975/759 for
** 0). With a reader the table is closed at the end either way. Progress
** notes 975/progressNo every tenth of the rows when progressNo is not 0.
*/
int32_t twvds_sendData(RGRDStr* state, InputTableReader* reader, int32_t sendRowCount, int32_t traceNo,
                       int32_t progressNo, int32_t errorNo);

/*
** The data reference descriptor of ref: present; index; the HDFS path or
** the member name; when the client loads the table, its column and row
** blocks. 0, or twvds_sendData's result.
*/
int32_t TwvSendDataRefDesc(RGRDStr* state, InputTableRef* ref);
