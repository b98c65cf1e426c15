/*
** The row reader's state, hung from a Captain's table handle, and what
** its pieces share: the block walk, the split-row pieces and collector,
** and the WHERE clause. Only the hdfsreader*.cpp and hdfswhere.cpp files
** include it.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid/cube/hdfs/hdfsreader.h"
#include "grid/cube/qovrhadoop.h"

#include "qov/ext/qovewh.h"

/* The collector's side on Captain 0: what its thread fills, read by the reader only after its end event. */
struct HdfsCollector {
    int32_t rowLength = 0; /* 0: a text table */
    int32_t captains = 0;
    std::vector<uint8_t> assembled; /* the joined rows or lines */
    int64_t position = 0;           /* the reader's read position in them */
    int32_t dropped = 0;            /* incomplete rows left out */
    int32_t received = 0;           /* pieces received */
    QovStatus status = 0;
    QOVThread* thread = nullptr;
    QOVEvent* event = nullptr;
    /* this Captain's own pieces, handed over in memory (one rank's two threads share no message channel) */
    std::vector<HdfsPiece> ownPieces;
    std::vector<std::vector<uint8_t>> ownBytes;
    QOVEvent* ownReady = nullptr;
    bool active = false; /* this node collects: a thread, or with one Captain the reader itself */
};

/* A clause and its evaluator. */
struct HdfsWhere {
    bool wanted = false; /* a stored table's clause waits for its first row */
    bool ready = false;
    HdfsWhereSpec spec{}; /* the copy */
    std::string text;     /* the clause's copy */
    std::vector<HdfsOutputColumn> resolved;
    std::vector<uint8_t> buffer; /* a text line's WHERE buffer */
    std::vector<uint8_t> header; /* the header the resolver reads (a copy of the current block's) */
    HdfsHeaderView view{};       /* and its fields, checked when the block was read */
    HdfsLayout layout = HDFS_LAYOUT_HELPER;
    QovewhExt* ext = nullptr;
    QovewhEval* eval = nullptr;
    QOVJournal* journal = nullptr; /* "wherejnl" */
    QovewhInMemory inMemory{};
};

struct HdfsReadState {
    std::vector<HdfsColumnRequest> requests;
    std::vector<HdfsOutputColumn> layout;
    int32_t outputRow = 0;
    int32_t notCollector = 1;
    bool raw = false;
    bool csv = false;
    bool skipFirstLine = false;
    char delimiter = ',';
    int32_t csvColumns = 0;
    double sizeLimit = 0;
    int32_t trailerOffset = 0;
    int32_t encrypted = 0;
    HdfsCodec codec;
    HdfsLayout layoutForm = HDFS_LAYOUT_HELPER;
    QovStatus status = 0;
    /* the walk: the records to read, in file order */
    std::vector<int32_t> order;
    size_t next = 0;
    bool walked = false; /* every block read; the joined rows follow on the collector */
    bool finished = false;
    /* the current block */
    int32_t record = -1;
    bool haveBlock = false;
    HdfsBlockRows rows;
    const uint8_t* data = nullptr; /* the rows or text of the block */
    int64_t end = 0;
    int64_t position = 0;
    bool fileStart = false; /* text: the block that starts the file */
    /* the pieces not yet sent, newest first */
    std::vector<std::vector<uint8_t>> pieceBytes;
    std::vector<HdfsPiece> pieces;
    bool sent = false;
    HdfsCollector collector;
    bool collecting = false; /* the collector runs for this handle */
    HdfsWhere where;
};

namespace hdfsread {

/* Keep a piece with keys (start, end) of the bytes at p. */
QovStatus savePartialRow(HdfsReadState* s, int64_t start, int64_t end, const uint8_t* p);
/* Send the pieces to the collector, once per handle. */
void sendPartialRows(HdfsReadState* s);
/* Start the collector thread (Captain 0) for rows of rowLength (0: text lines). */
QovStatus startCollector(HdfsReadState* s, int32_t rowLength);
/* Wait for the collector and release its thread and event. */
void waitCollector(HdfsReadState* s);

/* The WHERE clause (hdfswhere.cpp). */
QovStatus setupWhereHadoop(HdfsTableHandle* h, HdfsReadState* s, const HdfsWhereSpec* spec);
void releaseWhere(HdfsReadState* s);
/* Nonzero when the row (a stored row, or the WHERE buffer filled from the text line at line) passes. */
int32_t testStoredRow(HdfsReadState* s, const uint8_t* row);
/*
** The WHERE buffer from the text line at data[line, end): per resolved
** column in field order its field, split as the reader splits fields (a
** number, missing when there is none; text cut or blank-padded). 0.
*/
int32_t FillWhereBuffer(HdfsReadState* s, const uint8_t* data, int64_t line, int64_t end);
/* The line passes the text table's clause: its WHERE buffer filled, then tested. */
int32_t testTextLine(HdfsReadState* s, const uint8_t* data, int64_t line, int64_t end);

}  // namespace hdfsread
