// The stack daemon's configuration object: factory values, ftam.conf, the
// subnetwork selectors of the OSI network daemon, the transport provider
// found in the process file system, and the selector text conversions.
#pragma once

#include <nl_types.h>

#include <cstddef>
#include <cstdint>

// Fixed paths of this unit (mapped with osisyspath).
inline constexpr const char OSI_PATH_FTAMCONF[] = "/etc/opt/HLVDconn/ftam/ftam.conf";
inline constexpr const char OSI_PATH_PANELLOCK[] = "/tmp/xfrpanel.lck";

// No message catalogue: catgets then gives the default texts.
#define CMIP_NOCAT ((nl_catd)-1)

// Counted octet string of at most 1027 octets; the octet after the value is
// always 0, so a value without NULs reads as a text too.
struct BString {
    char text[1028];
    int32_t len;

    void Empty() {
        len = 0;
        text[0] = '\0';
    }
    // 0; -1 (and unchanged) when the value does not fit.
    int Set(const void* octets, int n);
    int SetText(const char* s);
    bool Same(const BString& o) const;
    bool Is(const char* s) const; // same octets as the text s
};
static_assert(sizeof(BString) == 1032);
static_assert(offsetof(BString, len) == 1028);

inline constexpr int BSTRING_MAX = 1027;

// Factory values.
inline constexpr const char FACT_PRES_SEL[] = "dflt";
inline constexpr int32_t FACT_LOOPBACK = 1;
inline constexpr int32_t FACT_INACTIVITY_TIMER = 12;
inline constexpr int32_t FACT_REQUEST_TIMER = 10;
inline constexpr int32_t FACT_OUT_REQ_MAX = 20;
inline constexpr int32_t FACT_CONF_IND_MAX = 20;
inline constexpr int32_t FACT_CONF_REQ_MAX = 20;
inline constexpr int32_t FACT_USER_WIN_SIZE = 5;
inline constexpr int32_t FACT_MEM_POOL_SIZE = 200;
inline constexpr const char FACT_TRS_SEL[] = "FTAM";
inline constexpr const char FACT_SES_SEL[] = "Prs";
inline constexpr const char FACT_INI_PRES_SEL[] = "ftam";
inline constexpr const char FACT_RSP_PRES_SEL[] = "ftr";
inline constexpr int32_t FACT_SUBNET = 2;
inline constexpr const char CONS_ALPHA_ALIAS[] = "X25";
inline constexpr const char CLNP_ALPHA_ALIAS[] = "CLNS";
inline constexpr const char TCP_ALPHA_ALIAS[] = "RFC1006";

struct CmipBound {
    int32_t min;
    int32_t max;
};
inline constexpr CmipBound TrsSelBound{1, 4};
inline constexpr CmipBound SesSelBound{1, 4};
inline constexpr CmipBound PrsSelBound{1, 9};
inline constexpr CmipBound ActivityTimerBound{0, 255};
inline constexpr CmipBound RequestTimerBound{0, 255};
inline constexpr CmipBound OutRequestMaxBound{10, 1024};
inline constexpr CmipBound ConfIndMaxBound{1, 1024};
inline constexpr CmipBound ConfReqMaxBound{1, 1024};
inline constexpr CmipBound UserWindowSizeBound{1, 20};
inline constexpr CmipBound MemoryPoolSizeBound{100, 10240};

enum CmipConfErrorT {
    CMIP_OK = 0,
    CMIP_MISSING = 1,
    CMIP_SYSERR = 2,
    CMIP_INVALID = 3,
    CMIP_LOCKED = 5,
};

// Transport providers.
enum {
    PKU_PROV_OSI = 0,     // the OSI network daemon runs
    PKU_PROV_RFC1006 = 1, // the RFC1006 daemon (or the built-in provider)
    PKU_PROV_NONE = 2,
};

// Longest configuration line; a longer one is ignored whole.
inline constexpr int CMIP_LINEMAX = 1023;

class CmipConf {
  public:
    BString mPresSel;
    int32_t mSubnet; // 0 CONS, 1 CLNP, 2 TCP-IP
    int32_t mLoopBack;
    int32_t mActivityTimer; // units of 10 seconds
    int32_t mRequestTimer;  // units of 10 seconds
    int32_t mOutRequestMax;
    int32_t mConfIndMax;
    int32_t mConfReqMax;
    int32_t mUserWindowSize;
    int32_t mMemoryPoolSize; // units of 1024 octets
    BString mCommonTrsSel;
    BString mCommonSesSel;
    BString mCommonIniPrsSel;
    BString mCommonRspPrsSel;
    BString mSubnetCONSSel;
    BString mSubnetCLNPSel;
    BString mSubnetTCPSel;
    char mConfPath[1024];
    char mBackupPath[1024];
    char mOsiPath[1024];
    char mLockPath[1024];
    int32_t mLockFd;

    explicit CmipConf(nl_catd cat = CMIP_NOCAT);

    void LoadFactoryValues();
    CmipConfErrorT LoadFromConfFile();
    CmipConfErrorT ParseKeywordValue(const char* keyword, const char* value);
    // len -1: addr is a NUL-terminated text. 0, 1 file missing, 2 read or
    // close failure, 3 the file held over-long lines (they were skipped).
    CmipConfErrorT LoadSubnetSelFromOsi(const char* addr, int len);
    void SetRfc1006SubnetSel(const char* addr, int len);
    CmipConfErrorT WriteToConfFile();
    void Print() const;
    void CopyFrom(const CmipConf& o);
    int Equal(const CmipConf& o) const;
    int StkmcsEqual(const CmipConf& o) const;
    int XmpEqual(const CmipConf& o) const;
    CmipConfErrorT Lock();
    CmipConfErrorT Unlock();
};

// Text conversions, in place; len is updated. ConvertToHex and
// ConvertToExtendedHex need room for 2 * len + 1 octets.
void ConvertToHex(char* text, int& len);
void ConvertToExtendedHex(char* text, int& len);
void ConvertToAscii(char* text, int& len);

int IsPrintableString(const char* text, int len);
int IsAlphaNumString(const char* text, int len);
int IsHexString(const char* text, int len);
int IsNumString(const char* text, int len);

// Process id of the first process whose command name is name; -1 none; -2
// the process file system cannot be read. Processes that end during the
// scan, or whose name cannot be read, are passed over.
int ScanProcFs(const char* name);
// The same scan over a directory laid out like /proc.
int ScanProcDir(const char* dir, const char* name);
// XMC_FindProvider over such a directory.
int pkufindprov(const char* procdir, int* provider);

// Node name into host, dotted IPv4 address into addr and its four octets
// into ip (left as it was when the name has no address). The result of uname.
int GetHostnameAndIP(nl_catd cat, char (&host)[256], char (&addr)[64], BString& ip);

extern CmipConf gConf;
extern int gConfLoaded;

extern "C" {
// 0 loaded; 3 ftam.conf missing; 1 unexpected read error; 2 invalid data.
int LoadCmipConf(void);
int XMC_GetMemPoolSize(int32_t* size);
int XMC_GetMaxOutRequest(int32_t* count);
// Each buffer receives a counted string and holds 256 octets; a selector of
// more than 255 octets does not fit one and gives 2.
int XMC_GetXmpDefaultAddr(unsigned char* pres, unsigned char* ses, unsigned char* trs,
                          unsigned char* net);
// 0 with the provider; 1 when the process scan fails. The built-in RFC1006
// provider counts as a running RFC1006 daemon unless OSI_BUILTIN_RFC1006=0.
int XMC_FindProvider(int* provider);
// Writes the init script at path; 0, or 1 when it cannot be created or
// written.
int XMC_BuildOsiDaemonInit(const char* path, int provider);
}
