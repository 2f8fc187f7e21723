// Transport addresses between the stack's form and the provider's, the bind
// address of a SAP, the extended parameters of long selectors and the
// provider's option octets.
#include "trs/trsent.h"

#include <cstring>

namespace {

constexpr int TSELSHORT = 16;
constexpr int TSELLONG = 32;

const char* hex(const uint8_t* p, int n) {
    static char out[2 * TADDRMAX * 2 + 1];
    if (n > TADDRMAX * 2) n = TADDRMAX * 2;
    static const char d[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = d[p[i] >> 4];
        out[2 * i + 1] = d[p[i] & 15];
    }
    out[2 * (n > 0 ? n : 0)] = 0;
    return out;
}

void traceaddr(const char* title, const uint8_t* a, int n) {
    xli_trace(0, 0, "%s", title);
    xli_trace(0, 0, " (%d) %s", n, hex(a, n));
}

const uint8_t* suffix(int sap) {
    const sapent* s = (saptable && sap >= 0 && sap <= sapnb) ? saptable[sap] : nullptr;
    static const uint8_t none[1] = {0};
    return s && s->sapsuf ? s->sapsuf : none;
}

} // namespace

void sap_to_xli(int sap, struct t_bind* b) {
    xli_trace(0, 0, "Retrieve bind address from sap = %d", sap);
    const sapent* s = (saptable && sap >= 0 && sap <= sapnb) ? saptable[sap] : nullptr;
    const uint8_t* ts = suffix(sap);
    const uint8_t* ns = suffix(s ? s->sapmap : -1);
    xli_trace(0, 0, "TSAP address = (%d) %s", ts[0], hex(ts + 1, ts[0]));
    xli_trace(0, 0, "NSAP address = (%d) %s", ns[0], hex(ns + 1, ns[0]));
    // The RFC1006 SAP binds to its selector alone: the port comes from the
    // provider.
    int nl = (sap == 260) ? 0 : ns[0];
    int len = ts[0] + nl + 2;
    if (!b->addr.buf || unsigned(len) > b->addr.maxlen) {
        b->addr.len = 0;
        return;
    }
    auto* o = reinterpret_cast<uint8_t*>(b->addr.buf);
    o[0] = ts[0];
    std::memcpy(o + 1, ts + 1, ts[0]);
    o[ts[0] + 1] = uint8_t(nl);
    std::memcpy(o + ts[0] + 2, ns + 1, size_t(nl));
    b->addr.len = unsigned(len);
    traceaddr("XTI-TLI ISO Transport format address for bind = ", o, len);
}

int xli_asm_addr(uint8_t* out) {
    const auto* blk = reinterpret_cast<const tconblk*>(GIP->intparm);
    const uint8_t* f = blk->remote;
    int t = f[0];
    int n = f[t + 1];
    if (!xli_ext()) {
        if (t > TSELSHORT) {
            xli_trace(0, 1, "The T-selector length is greater than %d bytes", TSELSHORT);
            return -1;
        }
        std::memcpy(out, f, size_t(t + n + 2));
        traceaddr("Stack Transport format address for connect =", out, t + n + 2);
        return 1;
    }
    bcb*& ud = GIP->intbf1p;
    if (!ud) {
        xli_trace(0, 1, "No extended parameters in the interaction");
        return -1;
    }
    int L = ud->bufulg;
    // The four count octets are counted too: a prefix shorter than its own
    // counts is refused instead of being read past.
    uint8_t pre[4 + 3 * 255 + TSELLONG];
    xli_rewind(ud);
    if (L < 4 || osirdb(ud, pre, 1) != 1) {
        xli_trace(0, 1, "No extended parameters in the interaction");
        return -1;
    }
    int e = pre[0];
    if (t + e > TSELLONG) {
        xli_trace(0, 1, "The total T-selector length is greater than %d bytes", TSELLONG);
        return -1;
    }
    if (e + 4 > L) {
        xli_trace(0, 1, "T-selector length is greater than user data buffer length");
        return -1;
    }
    uint8_t cont[TSELLONG];
    osirdb(ud, cont, e);
    int sum = e;
    for (int k = 0; k < 3; ++k) {
        uint8_t c = 0;
        if (osirdb(ud, &c, 1) != 1 || sum + c + 4 > L) {
            xli_trace(0, 1, "Parameters length is greater than user data buffer length");
            return -1;
        }
        sum += c;
        uint8_t skip[255];
        osirdb(ud, skip, c);
    }
    osiremb(&ud, sum + 4);
    xli_rewind(ud);
    out[0] = uint8_t(t + e);
    std::memcpy(out + 1, f + 1, size_t(t));
    std::memcpy(out + 1 + t, cont, size_t(e));
    out[t + e + 1] = uint8_t(n);
    std::memcpy(out + t + e + 2, f + t + 2, size_t(n));
    traceaddr("Stack Transport format address for connect =", out, t + e + n + 2);
    return 1;
}

int ulmar_to_xli(const uint8_t* addr, struct t_call* c) {
    int len = addrlen(addr);
    if (!c->addr.buf || unsigned(len) > c->addr.maxlen) return -1;
    std::memcpy(c->addr.buf, addr, size_t(len));
    c->addr.len = unsigned(len);
    traceaddr("XTI-TLI ISO Transport format address for connect =", addr, len);
    return 1;
}

void xli_to_ulmar(const struct t_call* c, uint8_t* area) {
    std::memset(area, 0, TADDRMAX + 1);
    const auto* a = reinterpret_cast<const uint8_t*>(c->addr.buf);
    int len = c->addr.len;
    bool ok = a && len >= 2 && a[0] + 2 <= len && addrlen(a) == len && len <= TADDRMAX;
    if (ok)
        std::memcpy(area, a, size_t(len));
    else
        xli_trace(0, 1, "Invalid address length");
    traceaddr("Stack ISO Transport format address for connect =", area, addrlen(area));
}

int xli_frg_addr(uint8_t* addr, uint8_t* prefix, int* plen) {
    int t = addr[0];
    if (t > TSELLONG) {
        xli_trace(0, 1, "The total T-selector length is greater than %d bytes", TSELLONG);
        return -1;
    }
    if (t <= TSELSHORT) {
        std::memset(prefix, 0, 4);
        *plen = 4;
        return 1;
    }
    int n = addr[t + 1];
    prefix[0] = uint8_t(t - TSELSHORT);
    std::memcpy(prefix + 1, addr + 1 + TSELSHORT, size_t(t - TSELSHORT));
    std::memset(prefix + 1 + t - TSELSHORT, 0, 3);
    uint8_t nsap[TADDRMAX];
    std::memcpy(nsap, addr + t + 2, size_t(n));
    addr[0] = TSELSHORT;
    addr[TSELSHORT + 1] = uint8_t(n);
    std::memcpy(addr + TSELSHORT + 2, nsap, size_t(n));
    *plen = prefix[0] + 4;
    return 1;
}

void opt_ulmar_to_xli(int rsp, uint8_t clo, uint8_t qos, int fd, struct netbuf* opt) {
    xli_trace(0, 0, " %2x", clo);
    opt->len = 0;
    auto* req = static_cast<struct t_optmgmt*>(t_alloc(fd, T_OPTMGMT, T_ALL));
    auto* ret = static_cast<struct t_optmgmt*>(t_alloc(fd, T_OPTMGMT, T_ALL));
    if (!req || !ret) {
        xli_trace(t_errno, 1, "opt_ulmar_to_xli: t_alloc failed");
    } else {
        req->flags = T_DEFAULT;
        req->opt.len = 0;
        if (t_optmgmt(fd, req, ret) < 0 || ret->opt.len < 6) {
            xli_trace(t_errno, 1, "opt_ulmar_to_xli: t_optmgmt failed");
        } else {
            ret->opt.buf[4] = char(clo);
            if (!rsp) ret->opt.buf[5] = char(qos);
            std::memcpy(req->opt.buf, ret->opt.buf, 6);
            req->opt.len = 6;
            req->flags = T_CHECK;
            if (t_optmgmt(fd, req, ret) < 0) {
                xli_trace(t_errno, 1, "opt_ulmar_to_xli: t_optmgmt failed");
            } else if (ret->flags == T_SUCCESS && opt->buf && ret->opt.len <= opt->maxlen) {
                std::memcpy(opt->buf, ret->opt.buf, ret->opt.len);
                opt->len = ret->opt.len;
            }
        }
    }
    if (req) t_free(req, T_OPTMGMT);
    if (ret) t_free(ret, T_OPTMGMT);
    traceaddr("XTI-TLI ISO transport format options =",
              reinterpret_cast<const uint8_t*>(opt->buf ? opt->buf : ""), int(opt->len));
}

void opt_xli_to_ulmar(const struct netbuf* opt, uint8_t* clo, uint8_t* qos) {
    const auto* o = reinterpret_cast<const uint8_t*>(opt->buf);
    int n = o ? int(opt->len) : 0;
    traceaddr("XTI-TLI ISO transport format options =", o, n);
    // Octets the provider did not deliver count as 0.
    *clo = n >= 6 ? o[4] : 0;
    *qos = n >= 6 ? o[5] : 0;
    xli_trace(0, 0, "Stack ISO Transport format options =");
    xli_trace(0, 0, " clo = %2x, qos = %2x ", *clo, *qos);
}

int opt_ulmar_tst(uint8_t, const int*) {
    return 1;
}
