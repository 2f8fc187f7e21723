// Recovery dockets: the files that record a transfer with recovery and its
// checkpoints, the transfer-number counter shared by initiator and
// responder, the checkpoint ring of the sender and of the receiver,
// listing, searching, display and deletion.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int DOCKRING = 101;
inline constexpr int DOCKRECLG = 3224; // the record in its file
inline constexpr int DOCKIDMAX = 500;  // numbers run 1 .. 500, 0, 1 ..
inline constexpr int DOCKLISTN = 100;
inline constexpr int DOCKLISTW = 14;
inline constexpr int DOCKNONE = 1000; // dock_list: no docket

// The part of an association record that describes its transfer.
struct dockparm {
    char role;     // 'i' or 'r'
    uint32_t inum; // the initiator's transfer number
    uint32_t onum; // the docket's own transfer number
    char name1[128];
    char name2[63];
    char path[1025];
};
static_assert(sizeof(dockparm) == 1228);
static_assert(offsetof(dockparm, inum) == 4 && offsetof(dockparm, name1) == 12);
static_assert(offsetof(dockparm, name2) == 140 && offsetof(dockparm, path) == 203);

// The docket record, in memory with the offsets of its file form; in the
// file its integers are big-endian.
struct dockrec {
    uint16_t bmark;
    uint8_t r2[2];
    char role;
    uint8_t r5[3];
    uint32_t inum;
    uint32_t onum;
    char name1[128];
    char name2[63];
    char path[1025];
    int32_t doctype;
    uint8_t perm[2];
    uint8_t r1238[2];
    uint64_t w1240;
    uint8_t dtparm[24];
    char host[9];
    uint8_t fpass[128]; // always empty: no password is recorded
    char account[128];
    uint8_t r1537[3];
    uint8_t r1540[4];
    int64_t ckno[DOCKRING];
    int64_t ckpos[DOCKRING];
    int32_t ackix;
    int32_t lastix;
    int32_t unack;
    uint8_t state; // 1 opened, 2 data phase, 3 all data, 4 complete
    uint8_t dir;   // 1 the initiator receives, 2 it sends
    uint8_t r3174[2];
    uint32_t phases;
    uint8_t recmode;
    uint8_t faduid;
    uint8_t r3182[2];
    uint32_t fadunum;
    uint8_t actx;
    uint8_t access;
    uint8_t openmode;
    uint8_t bulkop;
    uint8_t r3192[24];
    uint16_t emark;
    uint8_t r3218[6];
};
static_assert(sizeof(dockrec) == DOCKRECLG);
static_assert(offsetof(dockrec, role) == 4 && offsetof(dockrec, inum) == 8);
static_assert(offsetof(dockrec, name1) == 16 && offsetof(dockrec, name2) == 144);
static_assert(offsetof(dockrec, path) == 207 && offsetof(dockrec, doctype) == 1232);
static_assert(offsetof(dockrec, perm) == 1236 && offsetof(dockrec, w1240) == 1240);
static_assert(offsetof(dockrec, dtparm) == 1248 && offsetof(dockrec, host) == 1272);
static_assert(offsetof(dockrec, fpass) == 1281 && offsetof(dockrec, account) == 1409);
static_assert(offsetof(dockrec, ckno) == 1544 && offsetof(dockrec, ckpos) == 2352);
static_assert(offsetof(dockrec, ackix) == 3160 && offsetof(dockrec, lastix) == 3164);
static_assert(offsetof(dockrec, unack) == 3168 && offsetof(dockrec, state) == 3172);
static_assert(offsetof(dockrec, dir) == 3173 && offsetof(dockrec, phases) == 3176);
static_assert(offsetof(dockrec, recmode) == 3180 && offsetof(dockrec, faduid) == 3181);
static_assert(offsetof(dockrec, fadunum) == 3184 && offsetof(dockrec, actx) == 3188);
static_assert(offsetof(dockrec, access) == 3189 && offsetof(dockrec, bulkop) == 3191);
static_assert(offsetof(dockrec, emark) == 3216);

// What a display of a docket shows.
struct dockshow {
    char role;
    uint32_t onum;
    char name1[128];
    char path[1025];
    char host[10];
    int64_t lastno;
    int64_t ackno;
    uint8_t state;
    int32_t doctype;
};

extern char DOCKDIR[1024];
extern char DOCKIDDIR[1024];
extern int dockfd; // the open docket stream, -1 none
extern char glob_list[DOCKLISTN][DOCKLISTW];

// The record in its file form and back.
void dockput(const dockrec& r, uint8_t out[DOCKRECLG]);
void dockget(const uint8_t in[DOCKRECLG], dockrec* r);

int get_id();
int build_dock(dockparm* p, char* name);
int new_docket(dockparm* p, dockrec* r, char* name);
int dock_create(const char* name, dockrec* r);
int dock_open(const char* name);
int dock_close();
int dock_read(const char* name, dockrec* r);
int dock_write(int fd, dockrec* r);
int dock_get(const char* name, dockrec* r);
int dock_del(const char* name);
int dock_trfdel(const dockparm* p);
void dock_init(dockparm* p, dockrec* r);
void dock_check_init(dockrec* r);
int dock_list();
int dock_search(const dockparm* p, char* found, dockrec* r);
int dock_rec_read(const char* name, dockrec* r, int64_t* ackno, int64_t* lastno);
// 0; -13 not readable by this user, -2 there but corrupted, -1 none.
int dock_trfshow(const dockparm* p, dockshow* d);

int dock_s_pt_snd(int fd, dockrec* r, int64_t pos, int64_t* newno);
int dock_s_apt_snd(int fd, dockrec* r, int64_t ackno);
int dock_g_pt_snd(int fd, dockrec* r, int64_t* no);
int dock_g_apt(const char* name, dockrec* r, int64_t* no);
int dock_rec_a_snd(int fd, dockrec* r, int64_t agreed, int64_t* pos);
int dock_s_pt_rcv(int fd, dockrec* r, int64_t pos, int window, int64_t no);
int dock_s_apt_rcv(int fd, dockrec* r, int64_t* no);
int dock_rec_a_rcv(int fd, dockrec* r, int64_t* no, int64_t* pos);
