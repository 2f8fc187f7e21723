// Transport endpoints of the built-in RFC1006 provider: the transport
// interface the transport entity calls (endpoints, binding, connection set-up,
// data, disconnection, events), over non-blocking TCP sockets carrying TPKTs
// and class-0 TPDUs. Every endpoint is non-blocking; no call waits for the
// peer. Single-threaded: `t_errno` is one global.
#pragma once

#include <cstddef>
#include <cstdint>

// Structure types of t_alloc and t_free.
constexpr int T_BIND = 1;
constexpr int T_OPTMGMT = 2;
constexpr int T_CALL = 3;
constexpr int T_DIS = 4;
constexpr int T_UNITDATA = 5;
constexpr int T_UDERROR = 6;
constexpr int T_INFO = 7;

// Fields of t_alloc.
constexpr int T_ADDR = 0x01;
constexpr int T_OPT = 0x02;
constexpr int T_UDATA = 0x04;
constexpr int T_ALL = 0xffff;

// Events of t_look. T_ORDREL, T_GODATA and T_GOEXDATA exist for the entity's
// event table; this provider never reports them. T_EXDATA comes only on a
// connection that selected expedited data.
constexpr int T_LISTEN = 0x0001;
constexpr int T_CONNECT = 0x0002;
constexpr int T_DATA = 0x0004;
constexpr int T_EXDATA = 0x0008;
constexpr int T_DISCONNECT = 0x0010;
constexpr int T_UDERR = 0x0040;
constexpr int T_ORDREL = 0x0080;
constexpr int T_GODATA = 0x0100;
constexpr int T_GOEXDATA = 0x0200;

// One area of t_rcvv.
struct t_iovec {
    void* iov_base;
    size_t iov_len;
};
constexpr unsigned T_IOV_MAX = 16;

// Flags of t_snd and t_rcv.
constexpr int T_MORE = 0x001;
constexpr int T_EXPEDITED = 0x002;

// Flags of t_optmgmt.
constexpr long T_NEGOTIATE = 0x004;
constexpr long T_CHECK = 0x008;
constexpr long T_DEFAULT = 0x010;
constexpr long T_SUCCESS = 0x020;
constexpr long T_FAILURE = 0x040;

// Service types of t_getinfo.
constexpr long T_COTS = 1;
constexpr long T_COTS_ORD = 2;
constexpr long T_CLTS = 3;

// Sizes of t_getinfo: no limit, not supported.
constexpr long T_INFINITE = -1;
constexpr long T_INVALID = -2;

// Endpoint states (t_sync).
constexpr int T_UNBND = 1;
constexpr int T_IDLE = 2;
constexpr int T_OUTCON = 3;
constexpr int T_INCON = 4;
constexpr int T_DATAXFER = 5;

// Errors in t_errno; TSYSERR leaves the cause in errno.
constexpr int TBADADDR = 1;
constexpr int TBADOPT = 2;
constexpr int TACCES = 3;
constexpr int TBADF = 4;
constexpr int TNOADDR = 5;
constexpr int TOUTSTATE = 6;
constexpr int TBADSEQ = 7;
constexpr int TSYSERR = 8;
constexpr int TLOOK = 9;
constexpr int TBADDATA = 10;
constexpr int TBUFOVFLW = 11;
constexpr int TFLOW = 12;
constexpr int TNODATA = 13;
constexpr int TNODIS = 14;
constexpr int TNOUDERR = 15;
constexpr int TBADFLAG = 16;
constexpr int TNOREL = 17;
constexpr int TNOTSUPPORT = 18;
constexpr int TSTATECHNG = 19;
constexpr int TNOSTRUCTYPE = 20;
constexpr int TBADNAME = 21;
constexpr int TBADQLEN = 22;
constexpr int TADDRBUSY = 23;

// Disconnect reasons this provider reports besides a DR's own reason octet:
// the peer closed an established connection (the class-0 release), the peer's
// bytes broke the protocol (bad TPKT or TPDU, an ER received), or the socket
// failed (T_RSN_SOCKET + errno: reset, refused, unreachable).
constexpr int T_RSN_RELEASE = 0;
constexpr int T_RSN_PROTOCOL = 0x85;
constexpr int T_RSN_SOCKET = 0x100;

// DR reasons the provider sends: a CR for a transport selector it is not bound
// to, and a refusal by the user (t_snddis on the listening endpoint).
constexpr int T_DR_CONGESTION = 1; // congestion at the TSAP
constexpr int T_DR_ADDRESS_UNKNOWN = 3;
constexpr int T_DR_NORMAL = 0x80;
constexpr int T_DR_NEGOTIATION = 0x82; // no class both sides may use

struct netbuf {
    unsigned int maxlen;
    unsigned int len;
    char* buf;
};

struct t_bind {
    struct netbuf addr;
    unsigned int qlen;
};

struct t_call {
    struct netbuf addr;
    struct netbuf opt;
    struct netbuf udata;
    int sequence;
};

struct t_discon {
    struct netbuf udata;
    int reason;
    int sequence;
};

struct t_optmgmt {
    struct netbuf opt;
    long flags;
};

struct t_info {
    long addr;
    long options;
    long tsdu;
    long etsdu;
    long connect;
    long discon;
    long servtype;
    long flags;
};

extern int t_errno;

// Device path of the RFC1006 provider; "<path>;<classes>" opens it too.
inline constexpr const char* T_RFC1006_DEVICE = "/dev/rfcx";

// Length of the provider's option buffer: octet 4 is the class and options
// octet, octet 5 the quality-of-service octet.
constexpr unsigned T_OPTLEN = 8;

// Bit of octet 4: expedited data. Given to t_connect it is proposed, to
// t_accept it accepts a proposal (options without octet 4 accept it too);
// t_listen and t_rcvconnect report with it what the connection has.
constexpr uint8_t T_OPT_EXPEDITED = 0x01;

// Largest transport address: counted TSEL and counted network address.
constexpr unsigned T_ADDRLEN = 54;

int t_open(const char* path, int oflag, struct t_info* info);
int t_close(int fd);
int t_getinfo(int fd, struct t_info* info);
int t_bind(int fd, const struct t_bind* req, struct t_bind* ret);
int t_unbind(int fd);
int t_optmgmt(int fd, const struct t_optmgmt* req, struct t_optmgmt* ret);
int t_connect(int fd, const struct t_call* sndcall, struct t_call* rcvcall);
int t_rcvconnect(int fd, struct t_call* call);
int t_listen(int fd, struct t_call* call);
int t_accept(int fd, int resfd, const struct t_call* call);
int t_snd(int fd, const char* buf, unsigned nbytes, int flags);
int t_rcv(int fd, char* buf, unsigned nbytes, int* flags);
// t_rcv into the areas in turn: one call fills as many as the data at hand
// and the TSDU's end allow (at most T_IOV_MAX areas).
int t_rcvv(int fd, struct t_iovec* iov, unsigned iovcount, int* flags);
int t_snddis(int fd, const struct t_call* call);
// t_snddis whose DR, for a pending indication, carries reason instead of
// T_DR_NORMAL; elsewhere the same as t_snddis.
int t_snddisr(int fd, const struct t_call* call, int reason);
int t_rcvdis(int fd, struct t_discon* discon);
int t_look(int fd);
int t_sync(int fd);
void* t_alloc(int fd, int struct_type, int fields);
int t_free(void* ptr, int struct_type);

// The texts of the error numbers, index 0 empty, and t_error, which prints
// "<msg>: <text>" (and the system error for TSYSERR) on standard error.
extern const char* const t_errlist[];
extern const int t_nerr;
const char* t_strerror(int errnum);
int t_error(const char* msg);

// Number of endpoints open in this process (tests check that none is left).
int t_endpoints();
// How many times the provider has put another open file under one of its
// endpoints' descriptors: an event set that holds descriptors' files is out
// of date once this changes.
unsigned long t_swaps();
