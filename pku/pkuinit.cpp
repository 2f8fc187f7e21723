/*
 * Builds the daemon's init script as one string, so the text is complete before any of it reaches
 * the file. pkumkinit settles the path first, then the transport provider, and passes both on.
 * Alias addresses go through the same selector helper as plain selectors, which picks a readable
 * or a hexadecimal form.
 */
#include "pku/pkuinit.h"

#include "gen/osibuf.h"
#include "gen/osiroot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string PoolStatement(int desize) {
    // The rounded size, a multiple of 8, only serves to count the elements; the statement carries
    // desize itself. With PKU_DEPOOL at 262144, 4096 octets give 64 elements, while 8 octets give
    // 32768, which the clamp cuts to 4096.
    int size = (desize + 7) & ~7;
    int qtm = std::clamp(PKU_DEPOOL / size, 4, 4096);
    return "def pool " + std::to_string(GCBM.alce) + " " + std::to_string(desize) + " " +
           std::to_string(qtm) + "\n";
}

void AppendSelectorText(std::string& line, const char* octets, int len) {
    if (len <= 0) {
        line += "C#";
    } else if (IsAlphaNumString(octets, len)) {
        line += 'C';
        line.append(octets, size_t(len));
    } else {
        std::string x(octets, size_t(len));
        // The string grows before the conversion in place: two characters an octet and one spare.
        x.resize(2 * size_t(len) + 1);
        int n = len;
        ConvertToExtendedHex(x.data(), n);
        line += 'H';
        line.append(x.data(), size_t(n));
    }
}

std::string BuildAliasAddress(const BString& ses, const BString& trs, const char* net) {
    std::string a;
    // Each length is a single octet, so no part may exceed 255. Selectors "A" and empty with
    // network "60" give the octets 1, 'A', 0, 2, '6', '0'.
    a += char(ses.len);
    a.append(ses.text, size_t(ses.len));
    a += char(trs.len);
    a.append(trs.text, size_t(trs.len));
    size_t nn = strlen(net);
    a += char(nn);
    a.append(net, nn);
    return a;
}

int WriteOsiDaemonInit(FILE* f, const CmipConf& c, int provider, int desize) {
    std::string out;
    auto suf = [&](int sap, const BString& sel) {
        out += "def suf " + std::to_string(sap) + " ";
        AppendSelectorText(out, sel.text, sel.len);
        out += '\n';
    };
    auto alias = [&](int sap, const char* net, int n) {
        std::string a = BuildAliasAddress(c.mCommonSesSel, c.mCommonTrsSel, net);
        out += "def alias " + std::to_string(sap) + " ";
        AppendSelectorText(out, a.data(), int(a.size()));
        out += " " + std::to_string(n) + "\n";
    };

    out += "macro define \"version\" \"V530092-11\"\n";
    suf(268, c.mSubnetTCPSel);
    if (provider == PKU_PROV_OSI) {
        suf(68, c.mSubnetCONSSel);
        suf(168, c.mSubnetCLNPSel);
    } else {
        out += "vary sap 60 off\n";
        out += "vary sap 160 off\n";
        if (provider != PKU_PROV_RFC1006) out += "vary sap 260 off\n";
    }
    // Written for every provider as number 1 of sap 261, so the further aliases of 261 below go on
    // from 2, while those of 161 and 61 start at 1.
    alias(261, "", 1);
    if (!c.mCommonTrsSel.Is(FACT_TRS_SEL) || !c.mCommonSesSel.Is(FACT_SES_SEL)) {
        suf(260, c.mCommonTrsSel);
        suf(261, c.mCommonSesSel);
        alias(261, TCP_ALPHA_ALIAS, 2);
        alias(261, "260", 3);
        suf(160, c.mCommonTrsSel);
        suf(161, c.mCommonSesSel);
        alias(161, CLNP_ALPHA_ALIAS, 1);
        alias(161, "160", 2);
        suf(60, c.mCommonTrsSel);
        suf(61, c.mCommonSesSel);
        alias(61, CONS_ALPHA_ALIAS, 1);
        alias(61, "60", 2);
    }
    if (!c.mCommonIniPrsSel.Is(FACT_INI_PRES_SEL)) {
        suf(263, c.mCommonIniPrsSel);
        suf(63, c.mCommonIniPrsSel);
        suf(163, c.mCommonIniPrsSel);
    }
    if (!c.mCommonRspPrsSel.Is(FACT_RSP_PRES_SEL)) {
        suf(264, c.mCommonRspPrsSel);
        suf(64, c.mCommonRspPrsSel);
        suf(164, c.mCommonRspPrsSel);
    }
    out += PoolStatement(desize);
    out += "start\n";
    if (fwrite(out.data(), 1, out.size(), f) != out.size() || ferror(f)) return -1;
    return 0;
}

int pkumkinit(char (&path)[PKU_FNAMEMAX + 1], int& provider) {
    osiputenv();
    const char* root = getenv("OSIROOT");
    if (!root) {
        fputs("*** Error : OSIROOT must be defined !\n", stderr);
        return 1;
    }
    // A path too long is refused rather than cut, which would name another
    // file.
    int n = snprintf(path, sizeof path, "%s/conf/%s", root, PKU_INITNAME);
    // snprintf returns the length it wanted to write, so 1024 or more means the text was cut.
    if (n < 0 || n > PKU_FNAMEMAX) {
        path[0] = '\0';
        fprintf(stderr, "*** Error : path of %s longer than %d characters !\n", PKU_INITNAME,
                PKU_FNAMEMAX);
        return 1;
    }
    if (XMC_FindProvider(&provider) != 0) return 1;
    return XMC_BuildOsiDaemonInit(path, provider) != 0 ? 1 : 0;
}
