/*
** Rebalancing stored cubes: the General chooses for every part number one
** Captain that will hold that part of every cube of the run, preferring
** Captains that hold copies already, and has every cube that needs it
** written anew under its alternate table name, each part copied inside the
** chosen Captain's machine or sent to it by a Captain that holds a copy.
** The REBALANCE run's step calls it on the General and on every Captain,
** after the cubes were opened and selected on all nodes.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid/cube/qovrhadoop.h"

inline constexpr QovStatus TWVS1_REB_RINIT_ERR   = 0x84BFFA4Cu;
inline constexpr QovStatus TWVS1_REB_WINIT_ERR   = 0x84BFFA4Du;
inline constexpr QovStatus TWVS1_REB_DINIT_ERR   = 0x84BFFA4Eu;
inline constexpr QovStatus TWVS1_REB_NODECNT_ERR = 0x84BFFA4Fu;
inline constexpr QovStatus TWVS1_REB_GRID_ERR    = 0x84BFFA50u;
inline constexpr QovStatus TWVS1_REB_PART_ERR    = 0x84BFFA51u;
inline constexpr QovStatus TWVS1_REB_PAIR_ERR    = 0x84BFFA52u;
inline constexpr QovStatus TWVS1_REB_COPY_ERR    = 0x84BFFA53u;
inline constexpr QovStatus TWVS1_REB_COPIES_ERR  = 0x84BFFA54u;
inline constexpr QovStatus TWVS1_REB_LCOPY_ERR   = 0x84BFFA56u;
inline constexpr QovStatus TWVS1_REB_SEND_ERR    = 0x84BFFA57u;
inline constexpr QovStatus TWVS1_REB_RCV_ERR     = 0x84BFFA58u;
inline constexpr QovStatus TWVS1_REB_SIZE_ERR    = 0x84BFFA59u;
inline constexpr QovStatus TWVS1_REB_CLOSE_ERR   = 0x84BFFA5Au;
inline constexpr QovStatus TWVS1_REB_NPART_ERR   = 0x84BFFA5Bu;
inline constexpr QovStatus TWVS1_REB_COPY_INFO   = 0x84BFFA5Du;

/* The General's commands to one Captain. */
inline constexpr int32_t REB_CMD_FINISH  = 0;   /* end and join the current cube's new table */
inline constexpr int32_t REB_CMD_END     = 1;   /* end of the rebalance */
inline constexpr int32_t REB_CMD_OPEN    = 2;   /* cube index, 513-byte base name, row width, block-rounded size, copies */
inline constexpr int32_t REB_CMD_LOCAL   = 3;   /* part: copy it inside this machine */
inline constexpr int32_t REB_CMD_SEND    = 4;   /* part, destination: send it */
inline constexpr int32_t REB_CMD_RECEIVE = 5;   /* part, source: receive it and write it */

/* One entry of the copy plan: part j of one cube. */
struct CopyPlanEntry {
    int32_t part;           /* index into the sorted part table */
    int32_t source;         /* node, -1 none */
    int32_t destination;    /* node, -1 none */
    int32_t state;          /* 0 nothing to copy or done, 1 from another node, 2 inside the destination's machine, 3 in progress */
};

/* The General's plan of one rebalance. */
struct RebalancePlan {
    int32_t cubes = 0;                                      /* Q */
    int32_t parts = 0;                                      /* P */
    int32_t nodes = 0;                                      /* N */
    std::vector<int32_t> usable;                            /* per node: -1 may not receive, 0 may */
    std::vector<std::vector<HdfsPartTableEntry>> sorted;    /* per cube: its part table by part number */
    std::vector<CopyPlanEntry> copies;                      /* Q x P, cube-major */
    std::vector<int32_t> destinations;                      /* per node: the part number it receives, -1 none */
    bool moving = false;
};

/*
** The General's rebalance of the cubes (their entries hold the opened
** infos): N node-list entries (null: every Captain may receive). On success
** newNames and oldNames hold, for every cube that was copied, its
** alternate base name and the base name it replaces (empty for the
** others), and *copied their number. On failure all are cleared and the
** new tables written so far are removed. The lowest status, or the
** combined status of all nodes. The caller has taken the Captains' entry
** vote before (the first one CaptainRebalanceHdfsCube takes); N < 0 (a
** node list that could not be had) fails the rebalance and still ends it
** on every Captain.
*/
QovStatus GeneralRebalanceHdfsCube(GeneralNode* g, const std::vector<HdfsCubeEntry*>& cubes, int32_t N,
                                   const int32_t* nodeList, std::vector<std::string>* newNames,
                                   std::vector<std::string>* oldNames, int32_t* copied);
/*
** Write the new table of cube c from the copy plan: every Captain opens
** its piece, the parts are copied in passes between free nodes, the
** pieces are joined. On success *newName is the cube's alternate base name.
*/
QovStatus GeneralCopyCubeToHdfs(GeneralNode* g, const std::vector<HdfsCubeEntry*>& cubes, int32_t c,
                                const RebalancePlan& plan, std::vector<CopyPlanEntry>* copyPlan, std::string* newName);
/* Remove, for every cube with a name in names, that table (its states table stays). */
void GeneralRebalanceDeleteCubeFiles(GeneralNode* g, const std::vector<HdfsCubeEntry*>& cubes,
                                     const std::vector<std::string>& names);
/* A Captain serves the General's commands until the end; the status combined over all nodes. */
QovStatus CaptainRebalanceHdfsCube(CaptainNode* c, const std::vector<HdfsCubeEntry*>& cubes);
