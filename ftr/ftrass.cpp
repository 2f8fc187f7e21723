// The association handlers: F-INITIALIZE with the login of the initiator as
// a local user and the negotiation of what the association offers,
// F-TERMINATE, and the user and provider aborts.
#include "ftr/ftrext.h"
#include "ftr/ftrhdl.h"
#include "ftr/ftrrsp.h"

#include "ftm/ftmactx.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

alignas(8) uint8_t ftrapt[FTRAPTLG];
void* ftrapi = ftrapt;
ftrreply ftrrst;
ftrreply* ftrrsp = &ftrrst;

namespace {

// Local codes of the login.
constexpr int LCUNKNOWN = 40007;
constexpr int LCIDENT = 40008;
constexpr int LCCLASS = 40009;
constexpr int LCPASSWD = 40010;

// Fields of the F-INITIALIZE indication by their place in the slot's layout.
enum { INSAP, INWINDOW, INPSAP, INCLASS, INFU, INATG, INFQOS, INCQOS, INQLF };

const uint8_t* field(int n) {
    return GIP->intparm + ftfieldoff(0, true, n);
}

bool accepted(int type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 13:
    case 14:
        return true;
    default:
        return false;
    }
}

// The octets of a buffer parameter, wiped when they go.
struct secret {
    std::vector<uint8_t> v;
    ~secret() { std::fill(v.begin(), v.end(), 0); }
};

// A text parameter into a field of 128 octets: false when it does not fit.
bool text128(bcb* b, char* out) {
    secret s{ftoctets(b)};
    if (s.v.size() > 127) return false;
    std::memcpy(out, s.v.data(), s.v.size());
    out[s.v.size()] = 0;
    return true;
}

// The stored hash of the user: the password database's, or the shadow
// database's when that one holds it; null when there is none.
const char* storedhash(const passwd* pw) {
    const char* h = pw->pw_passwd ? pw->pw_passwd : "";
    if (h[0] != 'x') return h;
    const spwd* sp = getspnam(pw->pw_name);
    return sp && sp->sp_pwdp ? sp->sp_pwdp : nullptr;
}

// Taking on the user's identity, supplementary groups first, so that no
// right of the starting user remains.
bool becomeuser(const passwd* pw) {
    return initgroups(pw->pw_name, pw->pw_gid) == 0 && setgid(pw->pw_gid) == 0 &&
           setuid(pw->pw_uid) == 0 && chdir(pw->pw_dir) == 0;
}

int refuse(scrd* ctx, int code, int kept) {
    ftr_diag(ctx, code, kept);
    grpent& e = ctx->grp->ent[0];
    xfrefrs(ctx, e.dtype, &e.diag);
    return 1;
}

} // namespace

bool ftr_passwordok(const char* hash, const char* given) {
    if (hash[0] == 0) return given[0] == 0;
    crypt_data cd{};
    const char* got = crypt_r(given, hash, &cd);
    bool ok = got && got[0] != '*' && std::strcmp(got, hash) == 0;
    explicit_bzero(&cd, sizeof cd);
    return ok;
}

uint8_t ftr_sclass(uint8_t offered) {
    for (uint8_t c : {0x08, 0x10, 0x40, 0x20})
        if (offered & c) return c;
    return 0;
}

void ftr_ctlist(scrd* ctx, bcb* list) {
    std::vector<uint8_t> v = ftoctets(list);
    uint8_t n = 0;
    std::memset(ctx->ctl, 0, 40);
    for (size_t p = 0; p + 3 <= v.size() && n + 3 < 40; p += 3) {
        if (v[p] != 0 || !accepted(v[p + 2])) continue;
        ctx->ctl[1 + n] = 0;
        ctx->ctl[2 + n] = 0;
        ctx->ctl[3 + n] = v[p + 2];
        n = uint8_t(n + 3);
        if (v[p + 2] == 13 || v[p + 2] == 14) ctx->nbs9 = 1;
    }
    ctx->ctl[0] = n;
}

int ftr_intid(scrd* ctx) {
    ftr_Resetdiag(ctx);
    ctx->grp->ent[0].code = GIP->intevnt;
    auto* rec = static_cast<ftrinirec*>(ftrapi);
    std::memset(rec, 0, sizeof *rec);
    struct wipe {
        ftrinirec* r;
        ~wipe() { explicit_bzero(r->fpas, sizeof r->fpas); }
    } wiped{rec};
    ftr_dech(field(INQLF), 6);
    bcb* ident = ctx->parm[3];
    bcb* account = ctx->parm[4];
    bcb* fpas = ctx->parm[5];

    if (!ident || ident->bufulg <= 0) return refuse(ctx, LCIDENT, 0);
    if (!text128(ident, rec->ident)) return refuse(ctx, LCIDENT, 0);
    std::memcpy(ctx->ident, rec->ident, sizeof ctx->ident);
    const passwd* pw = getpwnam(rec->ident);
    if (!pw) return refuse(ctx, LCUNKNOWN, 0);
    if (account && !text128(account, rec->account)) return refuse(ctx, LCIDENT, 0);

    char given[128] = {};
    struct wipegiven {
        char* g;
        ~wipegiven() { explicit_bzero(g, 128); }
    } wg{given};
    if (fpas) {
        secret s{ftoctets(fpas)};
        if (s.v.size() > sizeof rec->fpas - 1) return refuse(ctx, LCPASSWD, 0);
        std::memcpy(rec->fpas, s.v.data(), s.v.size());
        if (s.v.size() > 1) std::memcpy(given, s.v.data() + 1, s.v.size() - 1);
    }
    // The password database entry is static storage that the next look-up
    // overwrites: keep what is needed of it.
    std::string user = pw->pw_name, home = pw->pw_dir ? pw->pw_dir : "";
    passwd who = *pw;
    who.pw_name = user.data();
    who.pw_dir = home.data();
    const char* hash = storedhash(pw);
    if (!hash || !ftr_passwordok(hash, given)) return refuse(ctx, LCPASSWD, 0);
    if (!becomeuser(&who)) return refuse(ctx, LCIDENT, 0);

    ftr_ctlist(ctx, ctx->parm[2]);
    const uint8_t* fu = field(INFU);
    ctx->fu1 = fu[0] & 0x3f;
    ctx->fu2 = fu[1] & 0x40;
    bool recovery = ctx->fu2 & 0x40;
    uint8_t fqos = 0;
    if (recovery) {
        dock_init(ctx->dockprm, ctx->docket);
        fqos = *field(INFQOS) <= 3 ? *field(INFQOS) : 0;
        std::memcpy(ctx->dockprm->name1, ctx->ident, sizeof ctx->dockprm->name1);
        std::memcpy(ctx->dockprm->name2, field(INPSAP), 42);
    }
    ctx->ctl[40] = fqos;
    std::memcpy(&ctx->ckwin, field(INWINDOW), sizeof ctx->ckwin);
    Grpflag = ctx->fu1 & 0x01;
    ctx->sclass = ftr_sclass(*field(INCLASS) & 0x78);
    if (!ctx->sclass) return refuse(ctx, LCCLASS, 0);
    ctx->atg = *field(INATG) & 0xc0;

    int no = ftr_connect(rec, ftrrsp);
    explicit_bzero(rec->fpas, sizeof rec->fpas);
    if (no) return refuse(ctx, ftrrsp->ident, 1);
    if (ctx->grp->err) {
        grpent& e = ctx->grp->ent[0];
        xfrefrs(ctx, e.dtype, &e.diag);
        return 1;
    }
    const uint8_t units[2] = {ctx->fu1, ctx->fu2};
    int32_t agreed = recovery ? 100 : 1;
    xfinirs(ctx, 0, ctx->sclass, units, ctx->atg, ctx->ctl, agreed, 0, fqos, nullptr);
    // The sender stops at the window agreed here, so checkpoints are
    // acknowledged within it, whatever the initiator asked for.
    if (ctx->ckwin <= 0 || ctx->ckwin > agreed) ctx->ckwin = agreed;
    return 1;
}

int ftr_trmid(scrd* ctx) {
    ftr_disconnect(1);
    xftrmrs(ctx);
    ctx->asc.chan = nullptr;
    return 1;
}

namespace {

void aborted(scrd* ctx, uint8_t action) {
    ftr_disconnect(2);
    ctx->worst = std::max(ctx->worst, action);
    ftr_clean(ctx);
    ctx->created = 0;
    ctx->worst = 0;
    ctx->asc.chan = nullptr;
}

uint8_t abortaction() {
    return GIP && GIP->intlength > 0 ? GIP->intparm[0] : 0;
}

} // namespace

int ftr_uabid(scrd* ctx) {
    aborted(ctx, abortaction());
    return 1;
}

// The provider's end of the association is no decision of the users: the
// open regime ends as a transient failure, so that its docket stays for the
// initiator's recovery (a regime already failed permanently still drops it).
int ftr_pabid(scrd* ctx) {
    aborted(ctx, 1);
    return 1;
}
