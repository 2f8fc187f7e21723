#include "pku/pkuconf.h"

#include "gen/osiroot.h"
#include "pku/pkuinit.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

CmipConf gConf;
int gConfLoaded = 0;

// ---------------------------------------------------------------- BString

int BString::Set(const void* octets, int n) {
    if (n < 0 || n > BSTRING_MAX) return -1;
    if (n) memmove(text, octets, size_t(n));
    len = n;
    text[n] = '\0';
    return 0;
}

int BString::SetText(const char* s) {
    size_t n = strlen(s);
    return n > size_t(BSTRING_MAX) ? -1 : Set(s, int(n));
}

bool BString::Same(const BString& o) const {
    return len == o.len && memcmp(text, o.text, size_t(len)) == 0;
}

bool BString::Is(const char* s) const {
    return size_t(len) == strlen(s) && memcmp(text, s, size_t(len)) == 0;
}

// ---------------------------------------------------------------- character classes

// The daemon never sets a locale, so these are the ASCII classes; an octet at
// or above 0x80 is in none of them.
static bool isblankc(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
static bool isdigitc(unsigned char c) {
    return c >= '0' && c <= '9';
}
static bool isalnumc(unsigned char c) {
    return isdigitc(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static int hexval(unsigned char c) {
    if (isdigitc(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int IsPrintableString(const char* text, int len) {
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e) return 0;
    }
    return 1;
}

int IsAlphaNumString(const char* text, int len) {
    for (int i = 0; i < len; i++)
        if (!isalnumc(static_cast<unsigned char>(text[i]))) return 0;
    return 1;
}

int IsHexString(const char* text, int len) {
    for (int i = 0; i < len; i++)
        if (hexval(static_cast<unsigned char>(text[i])) < 0) return 0;
    return 1;
}

int IsNumString(const char* text, int len) {
    for (int i = 0; i < len; i++)
        if (!isdigitc(static_cast<unsigned char>(text[i]))) return 0;
    return 1;
}

// ---------------------------------------------------------------- conversions

static const char hexdigits[] = "0123456789abcdef";

// Both expansions run from the last octet down, so that no octet is
// overwritten before it has been read.
void ConvertToHex(char* text, int& len) {
    for (int i = len - 1; i >= 0; i--) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        text[2 * i] = hexdigits[c >> 4];
        text[2 * i + 1] = hexdigits[c & 15];
    }
    len *= 2;
    text[len] = '\0';
}

void ConvertToExtendedHex(char* text, int& len) {
    for (int i = len - 1; i >= 0; i--) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (isalnumc(c)) {
            text[2 * i] = '/';
            text[2 * i + 1] = char(c);
        } else {
            text[2 * i] = hexdigits[c >> 4];
            text[2 * i + 1] = hexdigits[c & 15];
        }
    }
    len *= 2;
    text[len] = '\0';
}

// A character that is not a hexadecimal digit counts as 0.
void ConvertToAscii(char* text, int& len) {
    int n = len / 2;
    for (int i = 0; i < n; i++) {
        unsigned char a = static_cast<unsigned char>(text[2 * i]);
        unsigned char b = static_cast<unsigned char>(text[2 * i + 1]);
        if (a == '/') {
            text[i] = char(b);
        } else {
            int hi = hexval(a), lo = hexval(b);
            text[i] = char(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
        }
    }
    len = n;
    text[len] = '\0';
}

// ---------------------------------------------------------------- line reader

namespace {

enum LineRead { LINE_EOF, LINE_OK, LINE_ERR };

struct Line {
    char buf[CMIP_LINEMAX + 1];
    int len;
    bool over; // longer than CMIP_LINEMAX: the rest was read and dropped
    bool nul;  // held a NUL octet
};

// Reads one line (the newline is not kept). A line longer than CMIP_LINEMAX
// is consumed whole, so that its tail is never taken for the next line.
LineRead readline(FILE* f, Line& l) {
    l.len = 0;
    l.over = false;
    l.nul = false;
    int c;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (l.len < CMIP_LINEMAX) {
            if (c == 0) l.nul = true;
            l.buf[l.len++] = char(c);
        } else {
            l.over = true;
        }
    }
    l.buf[l.len] = '\0';
    if (c == EOF && ferror(f)) return LINE_ERR;
    return any ? LINE_OK : LINE_EOF;
}

// Trims white space in place; returns the start of the trimmed text.
char* trim(Line& l) {
    char* s = l.buf;
    char* e = l.buf + l.len;
    while (s < e && isblankc(static_cast<unsigned char>(*s)))
        s++;
    while (e > s && isblankc(static_cast<unsigned char>(e[-1])))
        e--;
    *e = '\0';
    return s;
}

void setpath(char (&dst)[1024], const char* fixed) {
    if (osisyspath(fixed, dst, sizeof dst) < 0) dst[0] = '\0';
}

} // namespace

// ---------------------------------------------------------------- CmipConf

CmipConf::CmipConf(nl_catd) {
    mPresSel.Empty();
    mCommonTrsSel.Empty();
    mCommonSesSel.Empty();
    mCommonIniPrsSel.Empty();
    mCommonRspPrsSel.Empty();
    mSubnetCONSSel.Empty();
    mSubnetCLNPSel.Empty();
    mSubnetTCPSel.Empty();
    mLockFd = -1;
    LoadFactoryValues();
    setpath(mConfPath, OSI_PATH_FTAMCONF);
    mBackupPath[0] = '\0';
    size_t n = strlen(mConfPath);
    if (n && n + sizeof ".bak" <= sizeof mBackupPath) {
        memcpy(mBackupPath, mConfPath, n);
        memcpy(mBackupPath + n, ".bak", sizeof ".bak");
    }
    setpath(mOsiPath, OSI_PATH_STKNETCONF);
    setpath(mLockPath, OSI_PATH_PANELLOCK);
    mSubnetCONSSel.SetText(CONS_ALPHA_ALIAS);
    mSubnetCLNPSel.SetText(CLNP_ALPHA_ALIAS);
    mSubnetTCPSel.SetText(TCP_ALPHA_ALIAS);
}

void CmipConf::LoadFactoryValues() {
    mPresSel.SetText(FACT_PRES_SEL);
    mSubnet = FACT_SUBNET;
    mLoopBack = FACT_LOOPBACK;
    mActivityTimer = FACT_INACTIVITY_TIMER;
    mRequestTimer = FACT_REQUEST_TIMER;
    mOutRequestMax = FACT_OUT_REQ_MAX;
    mConfIndMax = FACT_CONF_IND_MAX;
    mConfReqMax = FACT_CONF_REQ_MAX;
    mUserWindowSize = FACT_USER_WIN_SIZE;
    mMemoryPoolSize = FACT_MEM_POOL_SIZE;
    mCommonTrsSel.SetText(FACT_TRS_SEL);
    mCommonSesSel.SetText(FACT_SES_SEL);
    mCommonIniPrsSel.SetText(FACT_INI_PRES_SEL);
    mCommonRspPrsSel.SetText(FACT_RSP_PRES_SEL);
}

CmipConfErrorT CmipConf::LoadFromConfFile() {
    FILE* f = fopen(mConfPath, "r");
    if (!f) return errno == ENOENT ? CMIP_MISSING : CMIP_SYSERR;
    int lineno = 0, errors = 0;
    Line l;
    LineRead r;
    while (++lineno, (r = readline(f, l)) == LINE_OK) {
        char* s = trim(l);
        if (*s == '#') continue;
        if (l.over) {
            fprintf(stderr, "line %d: line too long (max=%d)\n", lineno, CMIP_LINEMAX);
            errors++;
            continue;
        }
        if (*s == '\0' && !l.nul) continue;
        char* kw = s;
        char* p = s;
        while (*p && !isblankc(static_cast<unsigned char>(*p)))
            p++;
        char* sep = p;
        char sepc = *p;
        char* val = p;
        if (*p) {
            *p++ = '\0';
            while (isblankc(static_cast<unsigned char>(*p)))
                p++;
            val = p;
        }
        // A NUL inside the line would hide its rest: the line is refused.
        CmipConfErrorT rc = l.nul ? CMIP_INVALID : ParseKeywordValue(kw, val);
        if (rc != CMIP_OK) {
            *sep = sepc;
            fprintf(stderr, "line %d: %s\n", lineno, s);
            errors++;
        }
    }
    CmipConfErrorT res = errors ? CMIP_INVALID : CMIP_OK;
    if (r == LINE_ERR) {
        fprintf(stderr, "*** line %d: %s\n", lineno, trim(l));
        res = CMIP_SYSERR;
    }
    fclose(f);
    return res;
}

// Selector value: "0x" and hexadecimal digits, or printable ASCII text.
static CmipConfErrorT parsesel(BString& sel, const char* v) {
    int n = int(strlen(v));
    if (n >= 2 && v[0] == '0' && v[1] == 'x') {
        const char* h = v + 2;
        int nh = n - 2;
        if (!IsHexString(h, nh)) return CMIP_INVALID;
        char oct[BSTRING_MAX];
        int no = nh / 2;
        if (no > BSTRING_MAX) return CMIP_INVALID;
        for (int i = 0; i < no; i++)
            oct[i] = char(hexval(h[2 * i]) << 4 | hexval(h[2 * i + 1]));
        sel.Set(oct, no);
        return CMIP_OK;
    }
    if (!IsPrintableString(v, n) || sel.Set(v, n) < 0) return CMIP_INVALID;
    return CMIP_OK;
}

CmipConfErrorT CmipConf::ParseKeywordValue(const char* keyword, const char* value) {
    struct Sel {
        const char* key;
        BString CmipConf::*field;
    };
    static const Sel sels[] = {
        {"PRESENTATION_SEL", &CmipConf::mPresSel},
        {"SESSION_SEL", &CmipConf::mCommonSesSel},
        {"TRANSPORT_SEL", &CmipConf::mCommonTrsSel},
        {"INITIATOR_PRESENTATION_SEL", &CmipConf::mCommonIniPrsSel},
        {"RESPONDER_PRESENTATION_SEL", &CmipConf::mCommonRspPrsSel},
    };
    static const char* const ignored[] = {"SECTION",   "PRODUCT_NAME", "PRODUCT_VERSION",
                                          "FILE_TYPE", "CHANGED_DATE", "CHANGED_BY"};
    if (strcmp(keyword, "MEMORY_POOL_SIZE") == 0) {
        const char* p = value;
        bool neg = false;
        if (*p == '+' || *p == '-') neg = *p++ == '-';
        if (!isdigitc(static_cast<unsigned char>(*p))) return CMIP_INVALID;
        long long v = 0;
        for (; isdigitc(static_cast<unsigned char>(*p)); p++)
            if (v <= INT_MAX) v = v * 10 + (*p - '0');
        if (neg) v = -v;
        if (v < MemoryPoolSizeBound.min) {
            mMemoryPoolSize = MemoryPoolSizeBound.min;
            return CMIP_INVALID;
        }
        if (v > MemoryPoolSizeBound.max) {
            mMemoryPoolSize = MemoryPoolSizeBound.max;
            return CMIP_INVALID;
        }
        mMemoryPoolSize = int32_t(v);
        return CMIP_OK;
    }
    for (const Sel& s : sels)
        if (strcmp(keyword, s.key) == 0) return parsesel(this->*s.field, value);
    for (const char* k : ignored)
        if (strcmp(keyword, k) == 0) return CMIP_OK;
    return CMIP_INVALID;
}

// Matches `sendoper "def suf <sap> <selector>...`; returns the selector word
// (up to white space) through word/wlen.
static bool matchsuf(const char* line, const char* sap, const char*& word, int& wlen) {
    auto blanks = [](const char*& p) {
        const char* s = p;
        while (isblankc(static_cast<unsigned char>(*p)))
            p++;
        return p != s;
    };
    auto lit = [](const char*& p, const char* t) {
        size_t n = strlen(t);
        if (strncmp(p, t, n) != 0) return false;
        p += n;
        return true;
    };
    const char* p = line;
    if (!lit(p, "sendoper") || !blanks(p) || !lit(p, "\"def") || !blanks(p) || !lit(p, "suf") ||
        !blanks(p) || !lit(p, sap) || !blanks(p) || !*p)
        return false;
    word = p;
    while (*p && !isblankc(static_cast<unsigned char>(*p)))
        p++;
    wlen = int(p - word);
    return true;
}

// The network daemon's suffix text: "C#" empty, "C" text, "H" extended hex.
static void subnetsel(BString& sel, char* w, int n) {
    if (n && w[n - 1] == '"') w[--n] = '\0';
    if (n >= 2 && w[1] == '#') {
        sel.Empty();
        return;
    }
    char* t = n ? w + 1 : w;
    int tn = n ? n - 1 : 0;
    if (n && w[0] == 'H') ConvertToAscii(t, tn);
    sel.Set(t, tn);
}

CmipConfErrorT CmipConf::LoadSubnetSelFromOsi(const char* addr, int len) {
    CmipConfErrorT res = CMIP_OK;
    FILE* f = fopen(mOsiPath, "r");
    if (!f) res = errno == ENOENT ? CMIP_MISSING : CMIP_SYSERR;
    if (mSubnetTCPSel.Set(addr, len < 0 ? int(strlen(addr)) : len) < 0) mSubnetTCPSel.Empty();
    if (!f) return res;

    char sel130[CMIP_LINEMAX + 1], sel30[CMIP_LINEMAX + 1];
    int n130 = -1, n30 = -1;
    bool over = false;
    Line l;
    LineRead r;
    while ((r = readline(f, l)) == LINE_OK) {
        if (l.over) {
            // Only a suffix line cut short matters in the other program's file.
            if (strncmp(l.buf, "sendoper", 8) == 0) over = true;
            continue;
        }
        const char* w;
        int wn;
        if (matchsuf(l.buf, "130", w, wn)) {
            memcpy(sel130, w, size_t(wn));
            sel130[n130 = wn] = '\0';
        } else if (matchsuf(l.buf, "30", w, wn)) {
            memcpy(sel30, w, size_t(wn));
            sel30[n30 = wn] = '\0';
        }
        if (n130 >= 0 && n30 >= 0) break;
    }
    if (n130 >= 0 && n30 >= 0) {
        subnetsel(mSubnetCLNPSel, sel130, n130);
        subnetsel(mSubnetCONSSel, sel30, n30);
    }
    if (r == LINE_ERR)
        res = CMIP_SYSERR;
    else if (over)
        res = CMIP_INVALID;
    if (fclose(f) != 0) res = CMIP_SYSERR;
    return res;
}

void CmipConf::SetRfc1006SubnetSel(const char* addr, int len) {
    mSubnetCLNPSel.Empty();
    mSubnetCONSSel.Empty();
    if (mSubnetTCPSel.Set(addr, len) < 0) mSubnetTCPSel.Empty();
}

// The text under which a selector is written: printable text as it is,
// unless reading it back would change it (a "0x" head, blanks at either end,
// a "#" head); anything else in hexadecimal.
static std::string conftext(const BString& s) {
    if (s.len == 0) return {};
    bool text = IsPrintableString(s.text, s.len) &&
                !(s.len >= 2 && s.text[0] == '0' && s.text[1] == 'x') && s.text[0] != ' ' &&
                s.text[s.len - 1] != ' ' && s.text[0] != '#';
    if (text) return std::string(s.text, size_t(s.len));
    std::string h(2 * size_t(s.len) + 1, '\0');
    memcpy(h.data(), s.text, size_t(s.len));
    int n = s.len;
    ConvertToHex(h.data(), n);
    h.resize(size_t(n));
    return "0x" + h;
}

CmipConfErrorT CmipConf::WriteToConfFile() {
    if (rename(mConfPath, mBackupPath) != 0 && errno != ENOENT) return CMIP_SYSERR;
    FILE* f = fopen(mConfPath, "w");
    if (!f) return CMIP_SYSERR;
    static const char* const subnets[] = {"CONS", "CLNP", "TCP-IP"};
    auto range = [&](const char* what, CmipBound b) {
        fprintf(f, "\t# %s [%d..%d]\n", what, int(b.min), int(b.max));
    };
    auto key = [&](const char* k, const std::string& v) {
        fprintf(f, "\t%-24s %s\n", k, v.c_str());
    };
    auto num = [&](const char* k, int32_t v) { key(k, std::to_string(v)); };
    auto selnote = [&](const char* what, CmipBound b) {
        fprintf(f, "\t# %s: at most %d ASCII characters,\n", what, int(b.max));
        fprintf(f, "\t# or 0x followed by at most %d hexadecimal digits\n", int(2 * b.max));
    };

    fputs("## ftam.conf: configuration of the FTAM stack daemon\n"
          "##\n"
          "## This file is rewritten by the configuration tool: comments inserted\n"
          "## into it are lost when it is rewritten.\n"
          "##\n",
          f);
    fputs("#\n# Management parameters\n#\nSECTION MANAGEMENT\n", f);
    range("Maximum number of confirmed requests", ConfReqMaxBound);
    num("MAX_CONFIRMED_REQS", mConfReqMax);
    range("Maximum number of confirmed indications", ConfIndMaxBound);
    num("MAX_CONFIRMED_INDS", mConfIndMax);
    range("Maximum number of outstanding operations", OutRequestMaxBound);
    num("MAX_OUTSTANDING_OPS", mOutRequestMax);
    range("Inactivity timer, in units of 10 seconds", ActivityTimerBound);
    num("INACTIVITY_TIMER", mActivityTimer);
    range("Request timer, in units of 10 seconds", RequestTimerBound);
    num("REQUEST_TIMER", mRequestTimer);
    range("User window size", UserWindowSizeBound);
    num("USER_WND_SIZE", mUserWindowSize);
    range("Shared memory pool size, in units of 1024 octets", MemoryPoolSizeBound);
    num("MEMORY_POOL_SIZE", mMemoryPoolSize);
    fputs("\t# Loopback: ON or OFF\n", f);
    key("LOOPBACK", mLoopBack ? "ON" : "OFF");
    fputs("#\n# Default address\n#\nSECTION DEFAULT_ADDRESS\n", f);
    fputs("\t# Subnetwork: CONS, CLNP or TCP-IP\n", f);
    key("SUBNET", mSubnet >= 0 && mSubnet <= 2 ? subnets[mSubnet] : subnets[FACT_SUBNET]);
    selnote("Presentation selector", PrsSelBound);
    key("PRESENTATION_SEL", conftext(mPresSel));
    fputs("#\n# Common selectors\n#\nSECTION COMMON_SELECTORS\n", f);
    selnote("Session selector", SesSelBound);
    key("SESSION_SEL", conftext(mCommonSesSel));
    selnote("Transport selector", TrsSelBound);
    key("TRANSPORT_SEL", conftext(mCommonTrsSel));

    CmipConfErrorT res = ferror(f) ? CMIP_SYSERR : CMIP_OK;
    if (fclose(f) != 0) res = CMIP_SYSERR;
    return res;
}

void CmipConf::Print() const {
    printf("this (%lx) = {\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    auto s = [](const char* n, const BString& b) { printf("\t%s = %s\n", n, b.text); };
    auto d = [](const char* n, int32_t v) { printf("\t%s = %d\n", n, int(v)); };
    s("mPresSel", mPresSel);
    d("mSubnet", mSubnet);
    s("mSubnetCONSSel", mSubnetCONSSel);
    s("mSubnetCLNPSel", mSubnetCLNPSel);
    s("mSubnetTCPSel", mSubnetTCPSel);
    d("mLoopBack", mLoopBack);
    d("mActivityTimer", mActivityTimer);
    d("mRequestTimer", mRequestTimer);
    d("mOutRequestMax", mOutRequestMax);
    d("mConfIndMax", mConfIndMax);
    d("mConfReqMax", mConfReqMax);
    d("mUserWindowSize", mUserWindowSize);
    d("mMemoryPoolSize", mMemoryPoolSize);
    s("mCommonTrsSel", mCommonTrsSel);
    s("mCommonSesSel", mCommonSesSel);
    s("mCommonIniPrsSel", mCommonIniPrsSel);
    s("mCommonRspPrsSel", mCommonRspPrsSel);
    printf("}\n");
}

void CmipConf::CopyFrom(const CmipConf& o) {
    mPresSel = o.mPresSel;
    mSubnet = o.mSubnet;
    mLoopBack = o.mLoopBack;
    mActivityTimer = o.mActivityTimer;
    mRequestTimer = o.mRequestTimer;
    mOutRequestMax = o.mOutRequestMax;
    mConfIndMax = o.mConfIndMax;
    mConfReqMax = o.mConfReqMax;
    mUserWindowSize = o.mUserWindowSize;
    mMemoryPoolSize = o.mMemoryPoolSize;
    mCommonTrsSel = o.mCommonTrsSel;
    mCommonSesSel = o.mCommonSesSel;
    mCommonIniPrsSel = o.mCommonIniPrsSel;
    mCommonRspPrsSel = o.mCommonRspPrsSel;
    mSubnetCONSSel = o.mSubnetCONSSel;
    mSubnetCLNPSel = o.mSubnetCLNPSel;
    mSubnetTCPSel = o.mSubnetTCPSel;
}

int CmipConf::Equal(const CmipConf& o) const {
    return StkmcsEqual(o) && XmpEqual(o);
}

int CmipConf::StkmcsEqual(const CmipConf& o) const {
    return mLoopBack == o.mLoopBack && mActivityTimer == o.mActivityTimer &&
           mRequestTimer == o.mRequestTimer && mOutRequestMax == o.mOutRequestMax &&
           mConfIndMax == o.mConfIndMax && mConfReqMax == o.mConfReqMax &&
           mUserWindowSize == o.mUserWindowSize && mMemoryPoolSize == o.mMemoryPoolSize &&
           mCommonTrsSel.Same(o.mCommonTrsSel) && mCommonSesSel.Same(o.mCommonSesSel) &&
           mCommonIniPrsSel.Same(o.mCommonIniPrsSel) && mCommonRspPrsSel.Same(o.mCommonRspPrsSel);
}

int CmipConf::XmpEqual(const CmipConf& o) const {
    return mPresSel.Same(o.mPresSel) && mSubnet == o.mSubnet;
}

// The lock file is a fixed name in /tmp: never follow a link planted there.
CmipConfErrorT CmipConf::Lock() {
    if (mLockFd >= 0) return CMIP_OK;
    int fd = open(mLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return CMIP_SYSERR;
    if (lockf(fd, F_TLOCK, 0) == 0) {
        mLockFd = fd;
        return CMIP_OK;
    }
    int err = errno;
    close(fd);
    if (err == EACCES || err == EAGAIN) return CMIP_LOCKED;
    unlink(mLockPath);
    return CMIP_SYSERR;
}

// Without the lock, the file belongs to whoever holds it: left alone.
CmipConfErrorT CmipConf::Unlock() {
    if (mLockFd < 0) return CMIP_SYSERR;
    bool bad = lockf(mLockFd, F_ULOCK, 0) != 0;
    bad |= close(mLockFd) != 0;
    mLockFd = -1;
    bad |= unlink(mLockPath) != 0;
    return bad ? CMIP_SYSERR : CMIP_OK;
}

// ---------------------------------------------------------------- process file system

int ScanProcDir(const char* dir, const char* name) {
    DIR* d = opendir(dir);
    if (!d) return -2;
    errno = 0;
    struct dirent* e;
    while ((e = readdir(d)) != nullptr) {
        const char* n = e->d_name;
        size_t nl = strlen(n);
        if (nl == 0 || nl > 9 || !IsNumString(n, int(nl))) {
            errno = 0;
            continue;
        }
        std::string path = std::string(dir) + "/" + n + "/comm";
        char comm[64];
        ssize_t got = -1;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while ((got = read(fd, comm, sizeof comm - 1)) < 0 && errno == EINTR) {
            }
            close(fd);
        }
        errno = 0;
        // Gone since the directory was read, or not ours to read: not it.
        if (got <= 0) continue;
        if (comm[got - 1] == '\n') got--;
        comm[got] = '\0';
        if (strcmp(comm, name) == 0) {
            int pid = atoi(n);
            closedir(d);
            return pid;
        }
    }
    int err = errno;
    closedir(d);
    return err ? -2 : -1;
}

int ScanProcFs(const char* name) {
    return ScanProcDir("/proc", name);
}

// ---------------------------------------------------------------- host address

int GetHostnameAndIP(nl_catd cat, char (&host)[256], char (&addr)[64], BString& ip) {
    struct utsname u;
    int rc = uname(&u);
    if (rc != 0) {
        snprintf(host, sizeof host, "%s", catgets(cat, 1, 27, "<hostname not found>"));
        return rc;
    }
    snprintf(host, sizeof host, "%s", u.nodename);
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(u.nodename, nullptr, &hints, &res) == 0 && res) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, addr, sizeof addr);
        ip.Set(&sin->sin_addr, 4);
    } else {
        snprintf(addr, sizeof addr, "%s", catgets(cat, 1, 28, "<address not found>"));
    }
    if (res) freeaddrinfo(res);
    return rc;
}

// ---------------------------------------------------------------- plain entry points

int LoadCmipConf(void) {
    if (gConfLoaded) return 0;
    switch (gConf.LoadFromConfFile()) {
    case CMIP_OK:
        gConfLoaded = 1;
        return 0;
    case CMIP_MISSING:
        return 3;
    case CMIP_INVALID:
        return 2;
    default:
        return 1;
    }
}

int XMC_GetMemPoolSize(int32_t* size) {
    int rc = LoadCmipConf();
    if (rc == 0) *size = gConf.mMemoryPoolSize;
    return rc;
}

int XMC_GetMaxOutRequest(int32_t* count) {
    int rc = LoadCmipConf();
    if (rc == 0) *count = gConf.mOutRequestMax;
    return rc;
}

int XMC_GetXmpDefaultAddr(unsigned char* pres, unsigned char* ses, unsigned char* trs,
                          unsigned char* net) {
    int rc = LoadCmipConf();
    if (rc != 0) return rc;
    static const char* const aliases[] = {CONS_ALPHA_ALIAS, CLNP_ALPHA_ALIAS, TCP_ALPHA_ALIAS};
    const char* alias =
        aliases[gConf.mSubnet >= 0 && gConf.mSubnet <= 2 ? gConf.mSubnet : FACT_SUBNET];
    if (gConf.mPresSel.len > 255 || gConf.mCommonSesSel.len > 255 || gConf.mCommonTrsSel.len > 255)
        return 2;
    auto counted = [](unsigned char* out, const void* v, size_t n) {
        out[0] = static_cast<unsigned char>(n);
        memcpy(out + 1, v, n);
    };
    counted(pres, gConf.mPresSel.text, size_t(gConf.mPresSel.len));
    counted(ses, gConf.mCommonSesSel.text, size_t(gConf.mCommonSesSel.len));
    counted(trs, gConf.mCommonTrsSel.text, size_t(gConf.mCommonTrsSel.len));
    counted(net, alias, strlen(alias));
    return 0;
}

int XMC_FindProvider(int* provider) {
    return pkufindprov("/proc", provider);
}

int pkufindprov(const char* procdir, int* provider) {
    int pid = ScanProcDir(procdir, "stknetd");
    if (pid == -2) return 1;
    if (pid >= 0) {
        *provider = PKU_PROV_OSI;
        return 0;
    }
    // The RFC1006 transport is built into the daemon's XTI layer.
    const char* b = getenv("OSI_BUILTIN_RFC1006");
    if (!b || strcmp(b, "0") != 0) {
        *provider = PKU_PROV_RFC1006;
        return 0;
    }
    pid = ScanProcDir(procdir, "rfcxd");
    if (pid == -2) return 1;
    *provider = pid >= 0 ? PKU_PROV_RFC1006 : PKU_PROV_NONE;
    return 0;
}

int XMC_BuildOsiDaemonInit(const char* path, int provider) {
    switch (LoadCmipConf()) {
    case 0:
        break;
    case 1:
        fputs("*** Unexpected error when reading ftam.conf !\n", stderr);
        fputs("*** Using default settings !\n", stderr);
        break;
    case 2:
        fputs("*** Invalid data found in ftam.conf\n", stderr);
        fputs("*** Using default settings !\n", stderr);
        break;
    default:
        fputs("*** Error : can't find ftam.conf !\n", stderr);
        fputs("*** Using default settings !\n", stderr);
        break;
    }
    char host[256], addr[64];
    BString ip;
    ip.Empty();
    GetHostnameAndIP(CMIP_NOCAT, host, addr, ip);
    if (provider == PKU_PROV_OSI) {
        switch (gConf.LoadSubnetSelFromOsi(ip.text, ip.len)) {
        case CMIP_MISSING:
            fputs("*** Error : can't find stknetd.conf !\n", stderr);
            break;
        case CMIP_SYSERR:
            fputs("*** Unexpected error when reading stknetd.conf !\n", stderr);
            break;
        case CMIP_INVALID:
            fputs("*** Invalid data found in stknetd.conf\n", stderr);
            break;
        default:
            break;
        }
    } else {
        gConf.SetRfc1006SubnetSel(ip.text, ip.len);
    }
    FILE* f = fopen(path, "w");
    if (!f) {
        fputs("*** Error : can't create kaltra.init file !\n", stderr);
        return 1;
    }
    // A write that failed would leave the daemon without its suffixes while
    // it believes the script complete: reported as a failed close.
    bool bad = WriteOsiDaemonInit(f, gConf, provider) != 0;
    bad |= fclose(f) != 0;
    if (bad) {
        fputs("*** Error : can't close kaltra.init file !\n", stderr);
        return 1;
    }
    return 0;
}
