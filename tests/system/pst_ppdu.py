#!/usr/bin/env python3
"""An outside presentation peer for the presentation entity's system test:
raw TPKT, COTP class 0, session SPDUs and PPDUs over TCP to one stack daemon
with ACSE users on the presentation selectors "ftr" (the association kept
open) and "ftam" (every other case). Usage:
pst_ppdu.py <port> <dir>; the test's user writes <dir>/held when it holds an
indication without answering it. Prints one line per step, the daemon's
answer as "<SPDU> <PPDU> <items>" (see describe()):

  serve <answer>        a well-formed CP/AARQ, answered by the test's user;
                        the association stays open through every case
  <case> <answer>       each hostile CP or out-of-state PPDU on a connection
                        of its own
  release <answer>      the kept association released with an RLRQ

pst_ppdu.py <port> <dir> cn <hex> <then>: one CN whose extended user data is
the octets <hex>, as an X.410-1984 peer sends them; prints the daemon's
answers, each as "<SPDU> [<PPDU> <items>] [ud=<hex>]", joined by " + ":
once the daemon accepts, <then> is "release" (an FN without user data) or
"abort" (an AB whose user data is an X.410 abort) or "data" (one DT, whose
answer is read, then the release).

pst_ppdu.py <port> <dir> answer-cpr [<hex>]: listens on <port> for one call of
the daemon and refuses it in an RF whose CPR is <hex> (without it, a CPR with
no result list).

pst_ppdu.py <port> <dir> aarq <called> <hex>: one CP/AARQ to the presentation
selector <called>, the AARQ's items after its application context name the
octets <hex> (titles, qualifiers); once accepted, the association is
released with an RLRQ; prints the answers joined by " + ".
"""
import os
import socket
import sys
import time

from ses_spdu import cr
from trs_tpkt import accept_one, reply, tpkt

TIMEOUT = 20.0
# Our proposed TPDU size is 2048: longer SPDUs go in several DTs.
SEG = 2000


def dts(unit):
    out = b""
    for i in range(0, len(unit), SEG):
        last = i + SEG >= len(unit)
        out += tpkt(bytes([2, 0xF0, 0x80 if last else 0x00]) + unit[i:i + SEG])
    return out


def ln(n):
    """A BER length."""
    if n < 128:
        return bytes([n])
    if n < 256:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def tlv(tag, value):
    return bytes([tag]) + ln(len(value)) + value


def param(code, value):
    """A session parameter: its length in one octet or 0xFF and two."""
    n = len(value)
    return bytes([code]) + (bytes([n]) if n < 255 else bytes([0xFF, n >> 8, n & 0xFF])) + value


spdu = param

ACSE_AS = bytes([0x52, 0x01, 0x00, 0x01])
FTAM_AS = bytes([0x28, 0xC2, 0x7B, 0x02, 0x01])
BER = bytes([0x51, 0x01])
ACN = bytes([0x28, 0xC2, 0x7B, 0x01, 0x01])
PV1 = tlv(0x80, b"\x07\x80")


def ctxdef(ident, asn, ts=BER):
    iv = ident.to_bytes(2 if ident >= 128 else 1, "big")
    if iv[0] & 0x80:
        iv = b"\x00" + iv
    return tlv(0x30, tlv(0x02, iv) + tlv(0x06, asn) + tlv(0x30, tlv(0x06, ts)))


def fullud(ident, value):
    return tlv(0x61, tlv(0x30, tlv(0x02, bytes([ident])) + tlv(0xA0, value)))


AARQ = tlv(0x60, tlv(0x80, b"\x07\x80") + tlv(0xA1, tlv(0x06, ACN)))
DL = ctxdef(1, ACSE_AS) + ctxdef(3, FTAM_AS)


def cp(calling=b"out", dl=DL, apdu=AARQ, called=b"ftam"):
    normal = PV1 + tlv(0x81, calling) + tlv(0x82, called) + tlv(0xA4, dl) + fullud(1, apdu)
    return tlv(0x31, tlv(0xA0, tlv(0x80, b"\x01")) + tlv(0xA2, normal))


def cn(ppdu):
    """A CN to the presentation's session selector, version 2, duplex; the
    PPDU in the extended user data."""
    accept = param(19, b"\x00") + param(22, b"\x02")
    p = param(5, accept) + param(20, b"\x00\x02") + param(51, b"Out") + param(52, b"Ses")
    p += param(194, ppdu)
    return spdu(13, p)


def items(data):
    """The BER items of data: (tag, value) pairs."""
    out = []
    i = 0
    while i + 2 <= len(data):
        tag, n = data[i], data[i + 1]
        i += 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[i:i + k], "big")
            i += k
        out.append((tag, data[i:i + n]))
        i += n
    return out


def child(data, tag):
    for t, v in items(data):
        if t == tag:
            return v
    return None


def apdu(ud):
    """The ACSE APDU of a fully encoded user data value: its name and the
    AARE's result or the ABRT's source."""
    pdv = child(ud or b"", 0x30)
    a = child(pdv or b"", 0xA0)
    if not a:
        return ""
    tag, v = items(a)[0]
    if tag == 0x61:
        res = child(child(v, 0xA2) or b"", 0x02)
        return " AARE %d" % res[0] if res else " AARE"
    if tag == 0x63:
        return " RLRE"
    if tag == 0x64:
        src = child(v, 0x80)
        return " ABRT %d" % src[0] if src else " ABRT"
    return " APDU%02X" % tag


def describe(si, params):
    """SPDU name, then the PPDU it carries: CPA with the AARE's result, CPR
    with its provider reason (or its AARE), ARP with its abort reason, ARU
    with its ABRT's source, TD with its APDU."""
    names = {14: "AC", 12: "RF", 25: "AB", 26: "AA", 10: "DN", 9: "FN"}
    out = names.get(si, "SI%d" % si)
    ud = params.get(193) or params.get(194)
    if si == 12 and params.get(50):
        ud = params[50][1:]
    if not ud:
        return out
    tag, v = items(ud)[0]
    if tag == 0x31:
        return out + " CPA" + apdu(child(child(v, 0xA2) or b"", 0x61))
    if tag == 0x30 and si == 12:
        pr = child(v, 0x8A)
        return out + " CPR" + (" %d" % pr[0] if pr else "") + apdu(child(v, 0x61))
    if tag == 0x30:
        r = child(v, 0x80)
        return out + " ARP" + (" %d" % r[0] if r else "")
    if tag == 0xA0:
        return out + " ARU" + apdu(child(v, 0x61))
    if tag == 0x61:
        return out + " TD" + apdu(v)
    return out + " PPDU%02X" % tag


class Peer:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.s.sendall(cr())
        body = reply(self.s)
        self.cc = body is not None and len(body) > 1 and body[1] & 0xF0 == 0xD0

    def send(self, unit):
        self.s.sendall(dts(unit))

    def answer(self):
        """The next SPDU, its DTs joined, described; DR, close or silent."""
        unit = b""
        while True:
            try:
                body = reply(self.s)
            except socket.timeout:
                return "silent"
            except OSError:
                return "close"
            if body is None:
                return "close"
            if len(body) > 1 and body[1] & 0xF0 == 0x80:
                return "DR"
            if len(body) < 3 or body[1] != 0xF0:
                return "other"
            unit += body[3:]
            if body[2] & 0x80:
                break
        if unit[:3] == b"\x01\x00\x01" and len(unit) >= 4 and unit[3] < 0xFF:
            # GT then DT: the user information after the DT's parameters.
            return "DT ud=" + unit[4 + unit[3]:].hex()
        si = unit[0]
        i, n = 1, unit[1]
        if n == 0xFF:
            i = 3
        else:
            i = 2
        params = {}
        while i + 1 < len(unit):
            code, n = unit[i], unit[i + 1]
            i += 2
            if n == 0xFF:
                n = int.from_bytes(unit[i:i + 2], "big")
                i += 2
            params[code] = unit[i:i + n]
            i += n
        return self.describe(si, params)

    describe = staticmethod(describe)

    def answers(self):
        """The daemon's answers up to its first AB, RF or AA, a DR, a close
        or silence."""
        seen = []
        while len(seen) < 4:
            a = self.answer()
            seen.append(a)
            if a in ("silent", "close", "DR"):
                break
            if a.startswith(("AB", "RF")) or a == "AA":
                break
        return "+".join(seen)

    def close(self):
        self.s.close()


def held(path, timeout=30.0):
    """Waits until the test's user holds an indication."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            os.unlink(path)
            return True
        time.sleep(0.02)
    return False


def case(port, name, unit):
    p = Peer(port)
    p.send(unit)
    print(name, p.answers(), flush=True)
    p.close()


def safe(si, params):
    """describe(), and the SPDU's user data in hexadecimal."""
    ud = params.get(193) or params.get(194)
    if si == 12 and params.get(50):
        ud = params[50][1:]
    try:
        # The X.410 form of a CPR is a SET.
        out = "RF CPR" if si == 12 and ud and ud[0] == 0x31 else describe(si, params)
    except (IndexError, TypeError):
        out = {14: "AC", 12: "RF", 25: "AB", 26: "AA", 10: "DN"}.get(si, "SI%d" % si)
    return out + (" ud=" + ud.hex() if ud else "")


RTAB = tlv(0x31, tlv(0x80, b"\x00"))
# A presentation data value, octet-aligned "hi" in context 3.
DATA = tlv(0x61, tlv(0x30, tlv(0x02, b"\x03") + tlv(0x81, b"hi")))


def x410(port, ud, then):
    p = Peer(port)
    p.s.settimeout(5.0)
    p.describe = safe
    p.send(cn(ud))
    seen = [p.answer()]
    if seen[0].startswith("AC"):
        if then == "data":
            # User data as the user takes it; the user sends it back.
            p.send(bytes([1, 0, 1, 0]) + DATA)
            seen.append(p.answer())
            then = "release"
        if then == "abort":
            # An X.410 abort: an RTAB-apdu, abortReason 0 (local system problem).
            p.send(spdu(25, param(17, b"\x03") + param(193, RTAB)))
        else:
            p.send(spdu(9, param(17, b"\x01")))
        seen.append(p.answer())
    print(" + ".join(seen), flush=True)
    p.close()


def aarq(port, called, items):
    p = Peer(port)
    p.s.settimeout(5.0)
    apdu = tlv(0x60, tlv(0x80, b"\x07\x80") + tlv(0xA1, tlv(0x06, ACN)) + items)
    p.send(cn(cp(apdu=apdu, called=called)))
    seen = [p.answer()]
    if seen[0].startswith("AC"):
        rlrq = fullud(1, tlv(0x62, tlv(0x80, b"\x00")))
        p.send(spdu(9, param(17, b"\x01") + param(193, rlrq)))
        seen.append(p.answer())
    print(" + ".join(seen), flush=True)
    p.close()


def answer_cpr(port, cpr=bytes.fromhex("3007800207808a0102")):
    """Takes one call of the daemon and refuses its CN with an RF carrying
    the CPR (by default one without a result list: version 1, provider
    reason 2); prints "listening", then what the call was."""
    s = accept_one(port)
    s.settimeout(TIMEOUT)
    req = reply(s)
    src = req[4:6] if req and len(req) >= 6 else b"\0\0"
    s.sendall(tpkt(bytes([6, 0xD0]) + src + bytes([0, 1, 0])))
    unit = b""
    while True:
        body = reply(s)
        if body is None or len(body) < 3:
            print("call close", flush=True)
            return
        unit += body[3:]
        if body[2] & 0x80:
            break
    print("call SI%d" % unit[0], flush=True)
    s.sendall(dts(spdu(12, param(17, b"\x01") + param(50, b"\x02" + cpr))))
    # The daemon lets the connection go.
    s.settimeout(3.0)
    try:
        print("then", "close" if reply(s) is None else "other", flush=True)
    except OSError:
        print("then silent", flush=True)
    s.close()


def main():
    if len(sys.argv) > 3 and sys.argv[3] == "answer-cpr":
        if len(sys.argv) > 4:
            answer_cpr(int(sys.argv[1]), bytes.fromhex(sys.argv[4]))
        else:
            answer_cpr(int(sys.argv[1]))
        return
    if len(sys.argv) > 5 and sys.argv[3] == "cn":
        x410(int(sys.argv[1]), bytes.fromhex(sys.argv[4]), sys.argv[5])
        return
    if len(sys.argv) > 5 and sys.argv[3] == "aarq":
        aarq(int(sys.argv[1]), sys.argv[4].encode(), bytes.fromhex(sys.argv[5]))
        return
    port, sync = int(sys.argv[1]), os.path.join(sys.argv[2], "held")
    first = Peer(port)
    # The kept association goes to a user of its own on "ftr".
    first.send(cn(cp(called=b"ftr")))
    print("serve", first.answer(), flush=True)
    # Its user takes one association only: the next call finds no room.
    case(port, "ftr-full", cn(cp(called=b"ftr")))

    # The AARQ malformed: cut short, under another tag, a length past the end.
    case(port, "aarq-short", cn(cp(apdu=bytes([0x60, 0x05, 0x80, 0x02, 0x07]))))
    case(port, "aarq-tag", cn(cp(apdu=bytes([0x65]) + AARQ[1:])))
    case(port, "aarq-length", cn(cp(apdu=bytes([0x60, 0x7F]) + AARQ[2:])))

    # 200 contexts: ACSE, FTAM and 198 more. The test's user aborts it.
    many = DL + b"".join(ctxdef(i, FTAM_AS) for i in range(5, 401, 2))
    case(port, "contexts-200", cn(cp(calling=b"abrt", dl=many)))
    # The same answered by a user that echoes the list it was given.
    p = Peer(port)
    p.send(cn(cp(calling=b"echo", dl=many)))
    print("contexts-200-echo", p.answer(), flush=True)
    p.close()

    # Refusals by the presentation: no ACSE context, an unknown selector.
    case(port, "no-acse", cn(cp(dl=ctxdef(3, FTAM_AS), apdu=AARQ).replace(
        fullud(1, AARQ), fullud(3, AARQ))))
    case(port, "unknown-psel", cn(cp(called=b"nope")))

    # PPDUs no idle connection takes: a CPA and a TD in the CN.
    cpa = tlv(0x31, tlv(0xA0, tlv(0x80, b"\x01")) +
              tlv(0xA2, PV1 + tlv(0x83, b"ftam") + fullud(1, tlv(0x61, b""))))
    case(port, "cpa-first", cn(cpa))
    case(port, "td-first", cn(fullud(1, AARQ)))

    # Two contexts under one identifier: the list means nothing.
    case(port, "duplicate-ids", cn(cp(dl=DL + ctxdef(3, FTAM_AS))))

    # Data in a context outside the defined context set, once the user has
    # accepted: never proposed, or proposed with a transfer syntax the daemon
    # does not know (rejected by the daemon, the user's echoed list).
    for name, calling, dl in (("data-unproposed", b"out", DL),
                              ("data-rejected", b"echo", DL + ctxdef(5, FTAM_AS, b"\x51\x09"))):
        p = Peer(port)
        p.send(cn(cp(calling=calling, dl=dl)))
        got = p.answer()
        if got.startswith("AC"):
            p.send(bytes([1, 0, 1, 0]) + tlv(0x61, tlv(0x30, tlv(0x02, b"\x05") +
                                                    tlv(0x81, b"hi"))))
            got += "+" + p.answers()
        print(name, got, flush=True)
        p.close()

    # Three contexts proposed, the user's response naming two of them.
    case(port, "few-results", cn(cp(dl=DL + ctxdef(5, FTAM_AS))))

    # An ARU before the CPA: the test's user holds the indication.
    p = Peer(port)
    p.send(cn(cp(calling=b"wait")))
    if held(sync):
        # In the connect phase the ARU names the contexts of its user data.
        ids = tlv(0xA0, tlv(0x30, tlv(0x02, b"\x01") + tlv(0x06, BER)))
        aru = tlv(0xA0, ids + fullud(1, tlv(0x64, tlv(0x80, b"\x00"))))
        p.send(spdu(25, param(17, b"\x03") + param(193, aru)))
        print("aru-before-cpa", p.answers(), flush=True)
    else:
        print("aru-before-cpa not held", flush=True)
    p.close()

    rlrq = fullud(1, tlv(0x62, tlv(0x80, b"\x00")))
    first.send(spdu(9, param(17, b"\x01") + param(193, rlrq)))
    print("release", first.answer(), flush=True)
    first.close()


if __name__ == "__main__":
    main()
