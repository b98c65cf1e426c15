/*
** The block table library: tables of fixed-length rows kept in the
** store's block format, every block self-describing (a header that
** repeats the table's description, then its rows, plain, in compressed
** chunks, or enciphered as one piece). Here: table paths and block sizes,
** the header's layout in both forms (direct, 96 fixed bytes; helper, the
** caller words at 44), the one header accessor every reader uses, the
** password, key material, salts and checksums of enciphered tables, and
** the building and decoding of one block. Used by the cube store
** (grid/cube/qovrhadoop*), the input tables of the data-set loader
** (grid/datasets/ostrelhst.cpp) and the host's YXUHDAT tables
** (host/tables/blocktables.cpp).
*/
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qov/kernel.h"

struct QovezlibExt;
struct QoveeamExt;
struct QoveeamCipher;

/* ------------------------------------------------------------ Statuses */

inline constexpr QovStatus HDFS_S_NOMEM = 0x84BFC803u;    /* no memory for the password or the key material */
inline constexpr QovStatus HDFS_S_FAILED = 0x84BFC809u;   /* a bad argument, table name or block size */
inline constexpr QovStatus HDFS_S_BADBLOCK = 0x84BFC890u; /* a block's header, chunks or trailer do not hold together */
inline constexpr QovStatus HDFS_S_NOCHUNK = 0x84BFC9E2u;  /* a compressed block without a chunk */
inline constexpr QovStatus HDFS_S_NOCREATE = 0x84BFC9FDu; /* the table file cannot be created */
inline constexpr QovStatus HDFS_S_NOCIPHEREXT = 0x84BFCA0Eu; /* the cipher extension cannot be loaded */
inline constexpr QovStatus HDFS_S_NOKEY = 0x84BFCA0Fu; /* no cipher, empty or zero key material, derivation failed */
inline constexpr QovStatus HDFS_S_CIPHERLEN = 0x84BFCA10u; /* the cipher gave another length than it took */
inline constexpr QovStatus HDFS_S_CHECKSUM =
    0x84BFCA13u; /* checksum mismatch after deciphering: wrong password or damage */
inline constexpr QovStatus HDFS_S_TRAILERVER = 0x84BFCA14u; /* a trailer version above 1 */
inline constexpr QovStatus HDFS_S_PWDCONVERT = 0x84BFCA16u; /* the password cannot be converted */
inline constexpr QovStatus HDFS_S_PWDEMPTY =
    0x84BFCA17u; /* no password: empty or unreadable file, empty or blank line */
inline constexpr QovStatus HDFS_S_PWDLONG = 0x84BFCA18u;  /* the password is longer than 64 bytes */
inline constexpr QovStatus HDFS_S_PWDTRAIL = 0x84BFCA19u; /* more than white space after the first line */

/* ------------------------------------------------------------ Constants */

inline constexpr char HDFS_SIGNATURE[9] = "YXUHDAT ";
inline constexpr char HDFS_SUFFIX[9] = ".yxuhdat";
inline constexpr int32_t HDFS_FLAG_REPLACE = 0x1;
inline constexpr int32_t HDFS_FLAG_KEYS = 0x4;
inline constexpr int32_t HDFS_FLAG_COMPRESSED = 0x8;
inline constexpr int32_t HDFS_FLAG_ENCRYPTED = 0x200;
inline constexpr int32_t HDFS_DIRECT_FIXED = 96; /* fixed part of a direct-mode header */
inline constexpr int32_t HDFS_HELPER_FIXED = 44; /* helper-written header: the caller words start here */
inline constexpr int32_t HDFS_TRAILER_BYTES = 32;
inline constexpr int64_t HDFS_DEFAULT_BLOCK = 4194304;
inline constexpr int32_t HDFS_KEY_BYTES = 64;
inline constexpr int32_t HDFS_PASSWORD_MAX = 256; /* characters of the password file's first line */

/*
** The kernel handle through which the block code loads the compression
** and cipher extensions. Each user of the library gives its own: the grid
** the extension's exported handle, the host's table layer the kernel its
** table services started on.
*/
QOVHandle* HdfsKernelHandle();

/* Which header form a block has: the mode of the store it lies in decides. */
enum HdfsLayout : int32_t { HDFS_LAYOUT_HELPER = 0, HDFS_LAYOUT_DIRECT = 1 };

/* True when the direct mode is on (the prefix variable names a directory); the layout that follows. */
bool HdfsDirectMode(std::string* prefix);
HdfsLayout HdfsCurrentLayout();

/*
** The path of a table in direct mode: prefix, "/" (not when the name
** starts with one), the name, and the suffix unless the path already ends
** with it exactly (a CSV table gets none). HDFS_S_FAILED for an empty
** prefix or name, a NUL inside the name, or a ".." component.
*/
QovStatus HdfsTablePath(const char* prefix, const char* name, int32_t nameLength, bool csv, std::string* out);

/*
** The file a reader opens for a table named name in direct mode: the block
** table's (with the suffix) when it is a regular file, else the text
** table's (the name as it stands) when that one is; else the block
** table's path, which the open then fails on. Statuses as HdfsTablePath.
*/
QovStatus HdfsDirectTableFile(const char* prefix, const char* name, int32_t nameLength, std::string* out);

/*
** The block size of a table: the requested size (0: 4194304, or 4194328
** compressed), at least the row length (+ 24 compressed); in direct mode
** plus the header length rounded up to 4096, in helper mode rounded up to
** 512. -1 for a row length below 1, a negative request or header length.
*/
int64_t HdfsFinalBlockSize(int64_t requested, int32_t rowLength, bool compressed, bool direct, int32_t headerLength);

/*
** The mode of permission digits (750: owner 7, group 5, others 0); -1 when
** a digit is above 7 or the value is negative or above 777.
*/
int32_t HdfsPermissionMode(int32_t digits);

/* The missing directories above a file path. HDFS_S_FAILED when one cannot be made or is no directory. */
QovStatus makeParentDirectories(const char* path);

/*
** A new table file at path, open for reading and writing in *fd: its
** parent directories made, an existing file or link removed first when
** replace is set (never a directory), created exclusively and not through
** a link. Digits 0 give 0666 less the umask; others exactly their mode.
** HDFS_S_FAILED for bad digits or no path, HDFS_S_NOCREATE when it cannot
** be made.
*/
QovStatus HdfsCreateTableFile(const char* path, bool replace, int32_t digits, int* fd);

/* Read n bytes of a plain file: 0 when all arrived, -1 when a read gave 0 or less first. */
int32_t fullRead(int fd, void* buf, int64_t n);

/* One block of a direct-mode table: its bytes (last inclusive) and the Captain it goes to. */
struct HdfsDirectBlock {
    int64_t start;
    int64_t end;
    int32_t captain;
};

/*
** The blocks of the direct-mode table name: the slot size from the first
** header (8 MiB for a file without the signature), block i covering its
** slot up to the file's end and going to Captain i mod captains. An empty
** file has no blocks; the file is the one HdfsDirectTableFile names.
** HDFS_S_FAILED for no direct mode, a refused name, a file that cannot
** be read, a signed file shorter than a header, and a header
** whose block size is below 96 or no multiple of 4096.
*/
QovStatus HdfsDirectBlockList(const char* name, int32_t nameLength, int32_t captains, int64_t* blockSize,
                              std::vector<HdfsDirectBlock>* out);

/* ------------------------------------------------------------ Description */

/* One stored column as the writer describes it (texts in 4-byte characters). */
struct HdfsColumnSpec {
    const QOVChar* name;
    int32_t nameChars;
    const QOVChar* label;
    int32_t labelChars;
    int32_t type;   /* 1 numeric, 2 character */
    int32_t offset; /* in the row */
    int32_t length;
    int32_t flags;
    const QOVChar* format; /* null or 0 characters: none */
    int32_t formatChars;
    int32_t formatWidth;
    int32_t formatDecimals;
    int32_t defaultWidth; /* 0: 12 numeric, the length character */
    int32_t linked;       /* the variable carries a definition link */
};

/* One entry of a key list. */
struct HdfsKeySpec {
    const QOVChar* name;
    int32_t nameChars;
    int32_t kind; /* list B: kind word 2 gives the tag 0x1000 */
};

/* What every block header of a table repeats. */
struct HdfsTableLayout {
    int32_t rowLength;
    int32_t encoding;  /* 0 gives 62; negative refused */
    int32_t flags;     /* HDFS_FLAG_* of the table */
    int64_t blockSize; /* the slot size in direct mode (header field at 40) */
    const int32_t* callerWords;
    int32_t callerWordCount;
    const HdfsColumnSpec* columns;
    int32_t columnCount;
    uint8_t allColumns;       /* clear: the columns end before the first linked one */
    const HdfsKeySpec* keysA; /* with HDFS_FLAG_KEYS; null: an absent list */
    int32_t keysACount;
    const HdfsKeySpec* keysB;
    int32_t keysBCount;
};

/*
** The header bytes of a block of the table in the given form, up to the
** data offset, with a row count and data length of 0 and an empty trailer;
** *trailerAt its offset (-1 when the table is not enciphered).
*/
QovStatus HdfsLayOutHeader(const HdfsTableLayout* t, HdfsLayout layout, std::vector<uint8_t>* out, int32_t* trailerAt);

/* ------------------------------------------------------------ Accessor */

/* A block's header as read: every field checked against the bytes there are. */
struct HdfsHeaderView {
    int32_t dataOffset;
    int32_t rowLength;
    int32_t columnCount;
    int64_t rowCount;
    int32_t flags;
    int32_t encoding;
    int64_t blockSize;  /* direct form only, else 0 */
    int64_t dataLength; /* direct form only, else 0 */
    int32_t callerBytes;
    int32_t callerAt;   /* offset of the caller words */
    int32_t columnsAt;  /* offset of the first column descriptor */
    int32_t columnsEnd; /* offset after the last one */
    int32_t trailerAt;  /* -1 none */
    /* the trailer, when there is one */
    int32_t trailerVersion;
    uint32_t checksum;
    int64_t cipherLength;
    uint8_t salt[16];
};

/* One column descriptor as read; texts point into the header bytes. */
struct HdfsColumnView {
    const uint8_t* name;
    int32_t nameBytes;
    int32_t number;
    const uint8_t* label;
    int32_t labelBytes;
    int32_t type;
    int32_t offset;
    int32_t length;
    int32_t flags;
    const uint8_t* format;
    int32_t formatBytes;
    int32_t formatWidth;
    int32_t formatDecimals;
    int32_t defaultWidth;
};

/*
** Read the header of the block at b (size bytes there) in the given form.
** HDFS_S_BADBLOCK when the signature is missing or a field does not fit:
** a row length below 1, a column count below 0, caller words, columns,
** key lists or trailer past the data offset, a data offset past the
** block or short of the variable part.
*/
QovStatus HdfsReadHeader(const uint8_t* b, int64_t size, HdfsLayout layout, HdfsHeaderView* v);
/* The column descriptor at *at (start at v->columnsAt); *at moves past it. HDFS_S_BADBLOCK when it does not fit. */
QovStatus HdfsNextColumn(const uint8_t* b, const HdfsHeaderView* v, int32_t* at, HdfsColumnView* c);

/* ------------------------------------------------------------ Keys and salts */

/* The sum of the 16 salt bytes and the first n bytes, each unsigned, wrapping at 2^32. */
uint32_t checkSumV1(const uint8_t* bytes, int64_t n, const uint8_t* salt);
/* The salt mode from the environment: 0 (grid salts), 2 (the random sequence) or 1 (random bytes). */
int32_t HdfsSaltMode();
/* The 16 salt bytes of one block in the given mode; seed carries the sequence of mode 2. */
void newSalt(int32_t mode, int32_t* seed, int32_t rank, uint8_t* salt);

/*
** The password of the file the password variable names: its first line
** (at most 256 characters, up to its line feed) in *password (wiped and
** freed by the caller with HdfsWipe). No variable: 0 and no password.
** A file that cannot be read, that is empty or whose first line is empty:
** HDFS_S_PWDEMPTY; a later line with more than white space: HDFS_S_PWDTRAIL.
*/
QovStatus getCryptPwdFromServerConfig(std::string* password);
/*
** The 64 bytes of key material of a password: the password padded with
** zeros to 64 bytes, enciphered under itself without a salt.
** HDFS_S_PWDLONG above 64 bytes, HDFS_S_PWDEMPTY when it is only white
** space, HDFS_S_PWDCONVERT when it is not UTF-8, HDFS_S_NOKEY when the
** cipher fails. The password's bytes are wiped.
*/
QovStatus convertPwdToBinary(std::string* password, std::vector<uint8_t>* key);
/* What the key derivation takes and gives. */
struct HdfsKeyRequest {
    uint8_t* password; /* overwritten with zeros by the derivation */
    int32_t passwordLength;
    int32_t encoding; /* 20: UTF-8, the only one taken */
    uint8_t* out;     /* 64 bytes */
    int32_t* outLength;
    QOVJournal* journal; /* null: the kernel's default journal */
};
/*
** The key material of a password: its bytes padded with zeros to 64,
** enciphered under themselves without a salt ("AESNOPAD"); the password's
** bytes are wiped. 0, or 1 when the encoding is not 20, the password is
** longer than 64 bytes, or the cipher cannot be loaded (journaled),
** created (journaled) or used.
*/
int32_t yyhekey(HdfsKeyRequest* rq);
/* Overwrite and empty a secret. */
void HdfsWipe(std::string* s);
void HdfsWipe(std::vector<uint8_t>* v);

/* ------------------------------------------------------------ Blocks */

/*
** What building and decoding a block need: the compression extension
** (compressed tables), the cipher extension and key material (enciphered
** tables), the salt mode and sequence and the node's rank.
*/
struct HdfsCodec {
    QovezlibExt* zlib = nullptr;
    QoveeamExt* cipher = nullptr;
    QoveeamCipher* cipherObject = nullptr;
    std::vector<uint8_t> key; /* 64 bytes of key material */
    int32_t saltMode = 1;
    int32_t saltSeed = 0;
    int32_t rank = 0;
    int32_t checkSums = 1;        /* 0: the environment turned the check off */
    std::vector<uint8_t> scratch; /* reused across blocks */
};

/* Load what the table's flags need into the codec; key material must be set for an enciphered table. */
QovStatus HdfsCodecOpen(HdfsCodec* c, int32_t flags);
/* Release the extensions and wipe the key material. */
void HdfsCodecClose(HdfsCodec* c);

/*
** One block of the table holding rows whole rows: the header of the
** given form, then the row area plain, as compressed chunks of at most
** chunkRows rows (0: one chunk) ended by an int64 0, and enciphered as
** one piece with its trailer when the table is.
*/
QovStatus HdfsBuildBlock(const HdfsTableLayout* t, HdfsLayout layout, const uint8_t* rows, int64_t rowCount,
                         int64_t chunkRows, HdfsCodec* codec, std::vector<uint8_t>* out);

/*
** Encipher the n bytes at area in place (n a multiple of 16 above 0):
** a new salt of the codec's mode in salt (16 bytes), the checksum of the
** plain bytes and the salt in *sum.
*/
QovStatus HdfsEncipherArea(HdfsCodec* codec, uint8_t* area, int64_t n, uint8_t* salt, uint32_t* sum);

/* A block's rows as a reader takes them. */
struct HdfsBlockRows {
    HdfsHeaderView header;            /* a copy: stays valid when the block is unmapped */
    std::vector<uint8_t> headerBytes; /* the header's bytes up to its data offset */
    const uint8_t* rows = nullptr;    /* into the block (plain) or into owned */
    int64_t rowCount = 0;
    std::vector<uint8_t> owned; /* inflated or deciphered rows */
};

/*
** The rows of the block at b (size bytes): plain rows where they lie,
** compressed and enciphered ones restored into out->owned. Every length
** is checked against the block: HDFS_S_BADBLOCK for a header, chunk or
** cipher length that does not fit (a row area past the block, a chunk
** that is not whole rows or does not inflate to its length, rows that do
** not add up to the header's count, a cipher length that is not a
** multiple of 16), HDFS_S_TRAILERVER, HDFS_S_CHECKSUM.
*/
QovStatus HdfsDecodeBlock(const uint8_t* b, int64_t size, HdfsLayout layout, HdfsCodec* codec, HdfsBlockRows* out);
