/*
** What the writer keeps of a table on one node between its calls, shared
** by the writing calls and the end of the table. Only the writer's files
** include it.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid/cube/hdfs/hdfswriter.h"

struct HadoopCommChannel;

struct HdfsWriterState {
    int32_t rank = -1;
    int32_t headRank = 0; /* the General's rank; Captains are 0 .. headRank - 1 */
    bool head = false;
    bool first = true;
    bool finishedSent[2] = {};      /* per serving phase: the first call, the calls after it */
    bool broken = false;            /* a write failed: every later block write fails */
    QovStatus setupStatus = QOV_OK; /* of SetupHDFSData, agreed at the first write */
    QovStatus endStatus = QOV_OK;   /* set once the head heard this node's last "finished" */
    QovGridHandle comm = 0;
    QOVJournal* journal = nullptr;
    std::string path;
    int fd = -1;
    int64_t nextOffset = 0;  /* head: the offset handed out next */
    int64_t blockOffset = 0; /* Captain: the slot of the block being filled */
    HdfsTableLayout layout{};
    std::vector<uint8_t> header; /* the header image up to the data offset */
    int32_t trailerAt = -1;
    int64_t dataOffset = 0;
    bool headerBuilt = false;
    std::vector<uint8_t> block; /* block-size bytes */
    int64_t used = 0;
    int64_t blockRows = 0;
    int64_t chunks = 0;           /* chunks in the current block */
    std::vector<uint8_t> scratch; /* compression room, only grown */
    HdfsCodec codec;
    /* the end of the table: this node's helper channel and the node file its helper built */
    HadoopCommChannel* channel = nullptr;
    std::string nodeFile;
    int32_t nodeFileCount = 0;
    bool direct = true;
    bool noFile = false; /* helper mode: this node's helper has no writer for the table */
    const HdfsTableDescriptor* descriptor = nullptr;
    /* the block holds something a slot can take: a chunk when compressed, else rows */
    bool chunksOrRows() const { return (layout.flags & HDFS_FLAG_COMPRESSED) != 0 ? chunks > 0 : used > dataOffset; }
};

/* The smallest status of every node of the state's communicator, as signed 32-bit values: any failure wins over 0. */
QovStatus HdfsAgree(const HdfsWriterState* w, QovStatus own);
/*
** The helper's reply after a node's last block or text piece: its node
** file's name and count word into the state. HDFS_S_ENDREPLY when the
** helper failed, HDFS_S_FAILED when the reply cannot be read.
*/
QovStatus HdfsReadEndReply(HadoopCommChannel* ch, HdfsWriterState* w);
/* Collective: the head has the nodes' files joined into the table in Captain order (helper mode). */
QovStatus ConcatFiles(HdfsWriterState* w);
/* Collective: the head has the nodes' files deleted (helper mode; nothing in the direct mode). */
QovStatus DeleteBlocks(HdfsWriterState* w);

/* ------------------------------------------------------------ Helper mode */

/*
** The head's request 18 before a compressed table: HDFS_S_SERVICEINFO when
** it fails, HDFS_S_OLDZIP below protocol 4, HDFS_S_OLDCIPHER below 6 for an
** enciphered table.
*/
QovStatus HdfsCheckHelperVersion(const HdfsTableDescriptor* d, HdfsWriterState* w);
/*
** Request 1 on this node's channel (opened when there is none), the table
** as the state's helper-layout header describes it: HDFS_S_NOFILE when
** the helper has no writer for it (the channel closed), HDFS_S_REFUSED or
** HDFS_S_REFUSEDALL when it refuses the table, HDFS_S_FAILED for a failed
** write, the channel's set-up status.
*/
QovStatus HdfsSendTableDefinition(const HdfsTableDescriptor* d, HdfsWriterState* w);
/* The current block as one record of its kind; the buffer then starts empty. HDFS_S_FAILED for a failed send. */
QovStatus HdfsSendBlock(HdfsWriterState* w);
/* The end of this node's part and the helper's end reply (HdfsReadEndReply). */
QovStatus HdfsSendEnd(HdfsWriterState* w);
