// SPDU decoding: recognises the SPDU at the front of a TSDU piece (or the GT
// or PT and the SPDU behind it), checks its parameters against the limits,
// fills the decoded-SPDU record and cuts the user data out of the piece
// without copying it.
#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "ses/sesspdu.h"

#include <cstring>
#include <utility>

namespace {

struct cut {
    int32_t pos = -1, len = 0;
};

// Decoder state, one for the entity.
struct dstate {
    bcb* b;
    int32_t total; // octets of the piece
    int32_t cpos;  // where the buffer's cursor is
    int32_t pos;   // read position
    int32_t fend;  // end of the current parameter field
    int32_t curlen;
    int32_t maxud;
    cut c1, c2; // what becomes buf1 and buf2
};
dstate d;

void seek(int32_t p) {
    if (p < d.cpos) {
        d.b->bufcur = d.b->buffirst;
        d.b->bufclg = d.b->buffirst->bufdoff;
        d.cpos = 0;
    }
    if (p > d.cpos) osigwkb(d.b, p - d.cpos, nullptr, nullptr);
    d.cpos = p;
}

void rd(void* dst, int32_t n) {
    seek(d.pos);
    osirdb(d.b, dst, n);
    d.pos += n;
    d.cpos = d.pos;
}

uint8_t rd1() {
    uint8_t o;
    rd(&o, 1);
    return o;
}

// 0 found (read position at its value, length in curlen), 1 absent, 2 error.
int slkfor(uint8_t code, int32_t min, int32_t max) {
    d.curlen = 0;
    for (;;) {
        int32_t left = d.fend - d.pos;
        if (left <= 0) return min > 0 ? 2 : 1;
        if (left < 2) return 2;
        int32_t start = d.pos;
        uint8_t h[2];
        rd(h, 2);
        if (h[0] > code) {
            d.pos = start;
            return min > 0 ? 2 : 1;
        }
        int32_t len = h[1];
        if (h[1] == 0xff) {
            if (left < 4) return 2;
            uint8_t l[2];
            rd(l, 2);
            len = l[0] << 8 | l[1];
        }
        if (len > d.fend - d.pos) return 2;
        if (h[0] == code) {
            if (len < min || len > max) return 2;
            if (len == 0) return 1;
            d.curlen = len;
            return 0;
        }
        d.pos += len;
    }
}

void skip() {
    d.pos += d.curlen;
}

void take(cut& c) {
    c.pos = d.pos;
    c.len = d.curlen;
    skip();
}

// Decimal digits to a serial number; -2 when one is not a digit.
int32_t sdecsn(const uint8_t* p, int n) {
    int32_t v = 0;
    for (int k = 0; k < n; ++k) {
        if (p[k] < '0' || p[k] > '9') return -2;
        v = v * 10 + (p[k] - '0');
    }
    return v;
}

int32_t rdserial() {
    uint8_t s[6];
    int n = d.curlen;
    rd(s, n);
    return sdecsn(s, n);
}

// An optional one-octet item: -1 absent, -2 error, else its value.
int opt1(uint8_t code) {
    int r = slkfor(code, 0, 1);
    if (r == 2) return -2;
    if (r == 1) return -1;
    return rd1();
}

// An optional item of exactly two octets into dst: false on error.
bool opt2(uint8_t code, uint8_t* dst) {
    int r = slkfor(code, 0, 2);
    if (r == 2) return false;
    if (r == 1) return true;
    if (d.curlen != 2) return false;
    rd(dst, 2);
    return true;
}

// An optional counted item of up to max octets into dst.
bool optstr(uint8_t code, int max, uint8_t* dst) {
    int r = slkfor(code, 0, max);
    if (r == 2) return false;
    if (r == 0) {
        dst[0] = uint8_t(d.curlen);
        rd(dst + 1, d.curlen);
    }
    return true;
}

// Optional user data that, when present, must end the parameter field;
// with tsdu the SPDU must also end the TSDU.
bool optud(uint8_t code, cut& c, bool tsdu) {
    int r = slkfor(code, 0, d.maxud);
    if (r == 2) return false;
    if (r == 0) {
        if (d.pos + d.curlen != d.fend) return false;
        take(c);
    }
    return !tsdu || d.fend == d.total;
}

// Capabilities group (PGI 65), its length already found (0: absent).
void sdcparm(int32_t len) {
    sdrec* r = sdr();
    uint8_t flag = 0;
    int32_t gstart = d.pos;
    int32_t gend = d.pos + len;
    while (gend - d.pos > 2) {
        uint8_t h[2];
        rd(h, 2);
        int32_t l = h[1];
        if (h[1] == 0xff) {
            if (gend - d.pos < 2) break;
            uint8_t x[2];
            rd(x, 2);
            l = x[0] << 8 | x[1];
        }
        if (h[0] > PICAPA || l > gend - d.pos) break;
        if (h[0] == PIENH) {
            if (l > 0) flag = rd1() & 0x01;
            d.pos += l - (l > 0);
            continue;
        }
        if (h[0] == PICAPA) {
            // Select character spacing with parameter 1 (CSI 1 SP K).
            static const uint8_t shs[4] = {0x9b, 0x31, 0x20, 0x4b};
            auto* t = reinterpret_cast<uint8_t*>(temp);
            int32_t n = l < int32_t(sizeof temp) ? l : int32_t(sizeof temp);
            rd(t, n);
            for (int32_t k = 0; k + 4 <= n; ++k)
                if (std::memcmp(t + k, shs, 4) == 0) {
                    flag |= 0x02;
                    break;
                }
            break;
        }
        d.pos += l;
    }
    int32_t keep = len < 15 ? len : 15;
    r->capa[0] = uint8_t(1 + keep);
    r->capa[1] = flag;
    d.pos = gstart;
    if (keep) rd(r->capa + 2, keep);
    d.pos = gend;
}

bool capagroup() {
    int r = slkfor(PGCAPA, 0, 256);
    if (r == 2) return false;
    sdcparm(r == 0 ? d.curlen : 0);
    return true;
}

int sdcnac(int kind) {
    sdrec* r = sdr();
    int k = slkfor(PGCID, 0, 138);
    if (k == 2) return 0;
    if (k == 0) {
        uint8_t v[138];
        int32_t at = d.pos;
        rd(v, d.curlen);
        d.pos = at;
        if (!cidok(v, d.curlen, kind)) return 0;
        take(d.c1);
    }
    uint8_t vbits = 1;
    k = slkfor(PGCAI, 0, 25);
    if (k == 2) return 0;
    if (k == 0) {
        uint8_t v[25];
        int32_t n = d.curlen;
        rd(v, n);
        bool po = false;
        vbits = 0;
        for (int32_t i = 0; i < n;) {
            if (n - i < 2) return 0;
            uint8_t c = v[i], l = v[i + 1];
            if (l > 6 || i + 2 + l > n) return 0;
            const uint8_t* x = v + i + 2;
            i += 2 + l;
            if (l == 0) continue;
            switch (c) {
            case PIPOPT:
                r->prot_opts = x[0] & 0x01;
                po = true;
                break;
            case PITSDU:
                break;
            case PIVERS:
                vbits = x[0];
                break;
            case PIISN:
                r->serial = sdecsn(x, l);
                break;
            case PITKSET:
                r->token_setting = x[0];
                break;
            default:
                return 0;
            }
        }
        if (!po) return 0;
    }
    if (kind == CIDCN) {
        r->version = vbits & 3;
        d.maxud = UDV1;
    } else if (kind == CIDAC) {
        r->version = r->version & vbits & 3;
        if (r->version == 3) r->version = 2;
        d.maxud = (r->version & 2) ? UDV2 : UDV1;
    }
    if (r->version == 0) return 0;
    int v = opt1(PISRV);
    if (v == -2) return 0;
    if (v >= 0) r->srv = uint8_t(v);
    if ((v = opt1(PITOKEN)) == -2) return 0;
    if (v >= 0) r->token_item = uint8_t(v);
    if ((v = opt1(PITDISC)) == -2) return 0;
    if (v >= 0 && !(v & TDREL)) r->aux = 1;
    if (!opt2(PISUR, r->sur)) return 0;
    if (kind == 4) {
        k = slkfor(PIREASON, 0, d.maxud + 1);
        if (k == 2) return 0;
        if (k == 0) {
            r->reason = rd1();
            --d.curlen;
            if (d.curlen > 0) take(d.c2);
        }
    }
    if (kind == CIDCN) {
        if (!optstr(PICLG, 16, r->calling_ssel) || !optstr(PICLD, 16, r->called_ssel)) return 0;
    } else if ((r->sur[1] & (FUHALF | FUDUPLEX)) == 0x03) {
        return 0;
    }
    if (!capagroup()) return 0;
    if (kind == 4) return d.pos == d.fend ? SNRF : 0;
    k = slkfor(PGUD, 0, d.maxud);
    if (k == 2) return 0;
    if (k == 0) {
        take(d.c2);
    } else if (kind == CIDCN && (vbits & 0x02)) {
        k = slkfor(PGXUD, 0, UDV2);
        if (k == 2) return 0;
        if (k == 0) take(d.c2);
    }
    // User data is the last item: octets behind it are no parameter.
    if (k == 0 && d.pos != d.fend) return 0;
    return kind == CIDCN ? SNCN : SNAC;
}

// Version-2 user data of AI, AD, AIA and ADA.
bool sdcusd() {
    sdrec* r = sdr();
    if (!(r->version & 0x02)) return true;
    cut c;
    if (!optud(PGUD, c, true)) return false;
    if (c.pos >= 0) d.c1 = c;
    return true;
}

bool serialitem() {
    if (slkfor(PISERIAL, 1, 6) != 0) return false;
    sdr()->serial = rdserial();
    return true;
}

int sdcasr(int kind) {
    sdrec* r = sdr();
    r->ind_event = SASTID;
    if (kind == SNAR) {
        r->ind_event = SRESID;
        if (slkfor(PGLINK, 3, 220) != 0 || d.fend != d.total) return 0;
        uint8_t v[220];
        int32_t at = d.pos;
        int32_t n = d.curlen;
        rd(v, n);
        if (!cidok(v, n, CIDAR)) return 0;
        int32_t i = 0;
        int32_t sn = -1;
        while (i < n) {
            if (n - i < 3) return 0;
            int32_t l = v[i + 1], hl = 2;
            if (v[i + 1] == 0xff) {
                if (n - i < 4 || v[i + 2] != 0) return 0;
                l = v[i + 3];
                hl = 4;
            }
            if (i + hl + l > n) return 0;
            if (v[i] == PISERIAL) {
                if (i == 0 || l < 1 || l > 6 || i + hl + l != n) return 0;
                sn = i;
                r->serial = sdecsn(v + i + hl, int(l));
            }
            i += hl + l;
        }
        if (sn < 0) return 0;
        d.c1.pos = at;
        d.c1.len = sn;
    }
    uint8_t x[1 + 6] = {};
    if (!optstr(PISRVIW, 6, x)) return 0;
    if (x[0]) r->aux = x[1];
    if (slkfor(PIACTID, 1, 6) != 0) return 0;
    r->act_id[0] = uint8_t(d.curlen);
    rd(r->act_id + 1, d.curlen);
    int v = opt1(PIDOCT);
    if (v == -2) return 0;
    if (v >= 0) r->doc_type = uint8_t(v);
    if (!capagroup()) return 0;
    if (!optud(PGUD, d.c2, true)) return 0;
    return kind;
}

int sdcsync(int kind) {
    sdrec* r = sdr();
    r->token_setting = 255;
    int v = opt1(PITKSET);
    if (v == -2) return 0;
    if (v >= 0) r->token_setting = uint8_t(v);
    if (kind == SNRS) {
        if (slkfor(PIRSTYPE, 1, 1) != 0) return 0;
        uint8_t t = rd1();
        if (t > 2) return 0;
        r->aux = t;
    }
    if (!serialitem()) return 0;
    if (!optud(PGUD, d.c2, true)) return 0;
    if (d.c2.pos < 0 && d.pos != d.fend) return 0;
    return kind;
}

// The header of the SPDU behind a GT or PT: false when it does not fit.
bool second(uint8_t& si) {
    int32_t rest = d.total - d.fend;
    if (rest < 2) return false;
    d.pos = d.fend;
    uint8_t h[2];
    rd(h, 2);
    int32_t li = h[1];
    if (h[1] == 0xff) {
        if (rest < 4) return false;
        uint8_t l[2];
        rd(l, 2);
        li = l[0] << 8 | l[1];
    }
    if (li > d.total - d.pos) return false;
    si = h[0];
    d.fend = d.pos + li;
    return true;
}

// The Token Item of a GT or PT: only available tokens count, and one that
// names none is refused.
bool tokenitem() {
    sdrec* r = sdr();
    int v = opt1(PITOKEN);
    if (v == -2) return false;
    if (v >= 0) {
        r->token_item = uint8_t(v) & r->token_mask;
        if (!r->token_item) return false;
    }
    return true;
}

int sdcogt() {
    sdrec* r = sdr();
    if (!tokenitem()) return 0;
    if (d.pos < d.fend) {
        if (!(r->version & 0x02)) return 0;
        if (slkfor(PGUD, 1, d.maxud) != 0 || d.pos + d.curlen != d.fend) return 0;
        take(d.c1);
        return d.fend == d.total ? SNGT : 0;
    }
    if (d.fend == d.total) return r->token_item ? SNGT : SNEMPTY;
    uint8_t si;
    if (!second(si)) return 0;
    switch (si) {
    case SIGT:
        if (d.fend != d.pos || d.fend == d.total) return 0;
        d.c2 = {d.fend, d.total - d.fend};
        return SNDT;
    case SIMIP:
    case SIMIA:
    case SIMAP: {
        int v = opt1(PISYNC);
        if (v == -2) return 0;
        if (v >= 0 && (v & 0x01)) r->aux = 0x80;
        if (!serialitem()) return 0;
        if (!optud(si == SIMIA ? PIMIAUD : PGUD, d.c2, false)) return 0;
        if (d.fend < d.total) {
            // Extended concatenation: a DT and its user information.
            d.pos = d.fend;
            int32_t rest = d.total - d.fend;
            uint8_t h[2];
            if (rest < 2) return 0;
            rd(h, 2);
            if (h[0] != SIGT || h[1] == 0xff || 2 + h[1] >= rest) return 0;
            int32_t hl = 2 + h[1];
            d.c1 = {d.fend + hl, rest - hl};
        }
        if (si == SIMIA) {
            r->token_item |= 0x80;
            return SNMIA;
        }
        if (si == SIMIP) return SNMIP;
        // The Sync Type Item marks a MAP, as the builders send it; without
        // it the SPDU ends the activity.
        return r->aux == 0x80 ? SNMAP : SNAE;
    }
    case SIAS:
        return sdcasr(SNAS);
    case SIAR:
        return sdcasr(SNAR);
    default:
        break;
    }
    if (r->token_item) return 0;
    switch (si) {
    case SIAB:
    case SIAD: {
        int v = opt1(PIREASON);
        if (v == -2) return 0;
        if (v >= 0) r->reason = uint8_t(v);
        if (d.fend != d.total) return 0;
        bool ai = si == SIAB;
        r->ind_event = ai ? SAINTID : SADISID;
        r->ind_state = ai ? 11 : 12;
        if (!sdcusd()) return 0;
        return ai ? SNAI : SNAD;
    }
    case SIRS:
        return sdcsync(SNRS);
    case SICD:
        if (!opt2(PIMEMCAP, r->mem_cap) || !capagroup()) return 0;
        if (!optud(PGUD, d.c2, true)) return 0;
        return SNCD;
    default:
        return 0;
    }
}

int sdcopt() {
    sdrec* r = sdr();
    if (!tokenitem()) return 0;
    cut ptud;
    if (!optud(PGUD, ptud, false)) return 0;
    if (r->token_item) d.c1 = ptud;
    if (d.fend == d.total) return r->token_item ? SNPT : SNEMPTY;
    uint8_t si;
    if (!second(si)) return 0;
    switch (si) {
    case SIMIA:
    case SIMAA:
        if (!serialitem()) return 0;
        if (!optud(si == SIMIA ? PIMIAUD : PGUD, d.c2, true)) return 0;
        return si == SIMIA ? SNMIA : SNMAA;
    case SIRA:
        return sdcsync(SNRA);
    case SIER:
        r->ind_event = SPERID;
        if (slkfor(PIREFLECT, 1, 32767) != 0) return 0;
        skip();
        return SNER;
    case SIED:
        r->ind_event = SUERID;
        if (slkfor(PIREASON, 1, 1) != 0) return 0;
        r->reason = rd1();
        if (!optud(PGUD, d.c2, true)) return 0;
        return SNED;
    case SIADA:
    case SIAA: {
        bool ada = si == SIADA;
        r->ind_event = ada ? SADISCF : SAINTCF;
        r->ind_state = ada ? 6 : 5;
        if (!sdcusd()) return 0;
        return ada ? SNADA : SNAIA;
    }
    case SICDA: {
        uint8_t x[1 + 6] = {};
        if (!optstr(PIACCEPT, 6, x)) return 0;
        if (x[0]) r->prot_opts = x[1];
        r->mem_cap[0] = 1;
        int k = slkfor(PIMEMCAP, 0, 2);
        if (k == 2 || (k == 0 && d.curlen != 2)) return 0;
        if (k == 0) {
            rd(r->mem_cap, 2);
            r->mem_cap[0] &= 0x0f;
        }
        if (!capagroup()) return 0;
        if (!optud(PGUD, d.c2, true)) return 0;
        return SNCDA;
    }
    default:
        return 0;
    }
}

int body(uint8_t si) {
    sdrec* r = sdr();
    if (si == SIGT) return sdcogt();
    if (si == SIPT) return sdcopt();
    if (si == SITD || si == SIEX) {
        if (d.fend == d.total) return 0;
        d.c2 = {d.fend, d.total - d.fend};
        return si == SITD ? SNTD : SNEX;
    }
    if (d.fend != d.total) return 0;
    int v;
    switch (si) {
    case SIPR: {
        if (slkfor(PIPREP, 1, 1) != 0) return 0;
        static const int prn[5] = {0, SNPRMAA, SNPRRS, SNPRRA, SNPRAB};
        uint8_t p = rd1();
        return p >= 1 && p <= 4 ? prn[p] : 0;
    }
    case SICN:
        return sdcnac(CIDCN);
    case SIAC:
        return sdcnac(CIDAC);
    case SIRF:
        return sdcnac(4);
    case SIFN:
    case SIDN:
    case SINF:
        if ((v = opt1(PITDISC)) == -2) return 0;
        if (v >= 0 && !(v & TDREL)) r->aux = 1;
        if (!optud(PGUD, d.c2, false)) return 0;
        return si == SIFN ? SNFN : si == SIDN ? SNDN : SNNF;
    case SIAB: {
        if (slkfor(PITDISC, 1, 1) != 0) return 0;
        r->reason = rd1();
        if (!(r->reason & TDREL)) r->aux = 1;
        int k = slkfor(PIREFLECT, 0, 9);
        if (k == 2 || (k == 0 && !(r->reason & TDPROTO))) return 0;
        if (k == 0) skip();
        bool v2 = (r->version & 0x02) != 0;
        k = slkfor(PGUD, 0, v2 ? d.maxud : 9);
        if (k == 2 || (k == 0 && !(r->reason & TDUSER))) return 0;
        if (k == 0) {
            if (v2) {
                take(d.c2);
            } else {
                r->ab_udata[0] = uint8_t(d.curlen);
                rd(r->ab_udata + 1, d.curlen);
            }
        }
        return SNAB;
    }
    case SIGTC:
        if (r->version & 0x02) {
            int k = slkfor(PGUD, 0, d.maxud);
            if (k == 0) take(d.c1);
        }
        return SNGTC;
    case SIAA:
    case SIGTA:
        if (d.fend != d.pos) return 0;
        return si == SIAA ? SNAA : SNGTA;
    default:
        return 0;
    }
}

void rewound(bcb* b) {
    if (b && b->buffirst) {
        b->bufcur = b->buffirst;
        b->bufclg = b->buffirst->bufdoff;
    }
}

// Cuts the two ranges out of the piece and releases the rest.
bool cutout(bcb** piece) {
    sdrec* r = sdr();
    cut* order[2] = {&d.c1, &d.c2};
    if (d.c2.pos >= 0 && (d.c1.pos < 0 || d.c2.pos < d.c1.pos)) std::swap(order[0], order[1]);
    bcb* rest = *piece;
    *piece = nullptr;
    int32_t base = 0;
    for (cut* c : order) {
        if (c->pos < 0 || c->len <= 0) continue;
        bcb* head = nullptr;
        bcb* tail = nullptr;
        bcb* part = nullptr;
        if (osifrgb(&head, &tail, &rest, c->pos - base) < 0) {
            *piece = rest;
            return false;
        }
        osirelb(&head);
        rest = tail;
        if (osifrgb(&part, &tail, &rest, c->len) < 0) {
            *piece = rest;
            return false;
        }
        rest = tail;
        rewound(part);
        (c == &d.c1 ? r->buf1 : r->buf2) = part;
        base = c->pos + c->len;
    }
    osirelb(&rest);
    return true;
}

} // namespace

int sdecode(bcb** piece) {
    sdrec* r = sdr();
    std::memset(r, 0, offsetof(sdrec, calling_ssel));
    r->calling_ssel[0] = r->called_ssel[0] = r->capa[0] = 0;
    r->serial = -1;
    r->sur[0] = 0x03;
    r->sur[1] = 0x49;
    d = {};
    d.maxud = (r->version & 0x02) ? UDV2 : UDV1;
    bcb* b = *piece;
    r->raw_head[0] = 0;
    if (!b || !b->buffirst) return SNERR;
    d.b = b;
    d.total = b->bufulg;
    d.cpos = 0;
    rewound(b);
    int32_t raw = d.total < 31 ? d.total : 31;
    rd(r->raw_head + 1, raw);
    r->raw_head[0] = uint8_t(raw);
    if (d.total < 2) return SNERR;
    const uint8_t* h = r->raw_head + 1;
    int32_t li = h[1];
    d.pos = 2;
    if (h[1] == 0xff) {
        if (d.total < 4) return SNERR;
        li = h[2] << 8 | h[3];
        d.pos = 4;
    }
    if (li > d.total - d.pos) return SNERR;
    d.fend = d.pos + li;
    int n = body(h[0]);
    if (n == SNERR) return SNERR;
    if (!cutout(piece)) {
        osirelb(&r->buf1);
        osirelb(&r->buf2);
        return SNERR;
    }
    return n;
}
