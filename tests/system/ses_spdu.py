#!/usr/bin/env python3
"""An outside session peer for the session entity's system test: raw TPKT,
COTP class 0 and SPDUs over TCP to one stack daemon whose session user
selector is SesB. Usage: ses_spdu.py <port> [data | cross ... | prdrop ...].
Prints one line per step:

  serve AC             a well-formed CN accepted (the test's user answers)
  unknown RF 129       a CN to an unknown selector refused; a DT follows
                       the RF before the close
  lengths N <answers>  CNs with each length octet out of range: how many got
                       each answer (RF, AB, AC, DR, close); "silent" none
  state <SI> <answer>  SPDUs that no state 0 accepts, before any CN
  abort AA             an AB before the AC (the test's user holds the CN)
  serve DN             the first connection released after all of that;
                       one more DT follows the daemon's DN, then the close

With "prab <dt|td>", one connection over a transport with the expedited
flow, duplex and typed data: a DT (or TD) TSDU half sent, a PR announcing an
AB on the expedited flow, the rest of the TSDU and the AB:

  cc <exp>             the CC, as for prdrop
  up AC                the connection made
  end <answer>         the answer to the AB

With "long <called> <size>", a version-2 CN with size octets of extended
user data, three ways (in one write, cut every 1000th octet with pauses, and
so with a longer pause after the ninth piece):

  whole <answer> | split <answer> | slow <answer>

With "data", data-phase SPDUs out of turn, each on a connection of its own
while the first is served on:

  serve AC             as above
  <case> <answers>     the daemon's answers to the SPDU, joined by "+"
  serve DN             as above

With "cross <call|answer> <first|second> <type> <serial> <daemon|client>
[dt|pr]", one connection with resynchronization (duplex, minor
synchronization, serial numbers from 10): the script calls the daemon, or
with "answer" takes the call of the daemon's user on the port given. With
"second" it waits for the RS of the daemon's user and only then sends its
own RS of the type and serial number given (token setting 00: the minor
token to its sender), as if the two had crossed on the wire; with "first"
its RS goes at once, and the daemon's user, told of it, asks for its own
resynchronization before it answers. With "dt" a DT goes ahead of the RS,
as data already on its way; with "pr" a PR announcing the RS goes on the
normal flow instead of it. The script plays the side the last word names as
the winner: when the daemon's RS wins, the script answers it with an RA;
when its own wins, it waits for the daemon's RA. The holder of the minor
token then makes a minor synchronization point at the agreed serial number
(the daemon's user giving the token with it) and the script, holding every
token, releases the connection:

  up AC | up CN        the connection made
  rs <t> <s> <ts>      the daemon's RS: type, serial number, token setting
  then <answer>        what the daemon sent for the script's losing RS
                       ("second" only)
  ra <s> <ts>          the daemon's RA, for the script's winning RS
  mip <s> <tk>         the daemon's minor synchronization point, tokens given
  end <answer>         the answer to the FN (DN), or to the AA of an abort

With "prdrop [held] <stale>...", one connection over a transport with the
expedited flow (its CR proposes it) and the units of "cross": with "held"
first a DT that the daemon's user keeps, then a PR announcing an RS on the
expedited flow, the stale SPDUs named (dt gt pt mip mia td) on the normal
flow as if sent before the script purged it, and the RS (restart at 10).
Once the RA is in, a DT the user should get and the release:

  cc <exp>             the CC: "exp" when it accepts the expedited flow
  up AC                the connection made
  <answer>             what the daemon sends until the RA: "ed PR 3" for
                       its PR on the expedited flow, "ra <s> <ts>"
  end <answer>         the answer to the FN
"""
import socket
import struct
import sys
import time

from trs_tpkt import accept_one, reply, tpkt

TIMEOUT = 3.0


def cr(tsel=b"FTAM", expedited=False):
    var = bytes([0xC1, 2, 0, 1, 0xC2, len(tsel)]) + tsel + bytes([0xC0, 1, 0x0B])
    if expedited:
        # Additional option selection: the transport's expedited flow.
        var += bytes([0xC6, 1, 0x01])
    fixed = bytes([0xE0, 0, 0, 0, 7, 0])
    return tpkt(bytes([len(fixed) + len(var)]) + fixed + var)


def dt(spdu):
    return tpkt(bytes([2, 0xF0, 0x80]) + spdu)


def ed(spdu):
    """The class-0 expedited TPDU: a DT's header with code 0x10."""
    return tpkt(bytes([2, 0x10, 0x80]) + spdu)


def param(code, value):
    return bytes([code, len(value)]) + value


def spdu(si, params):
    return bytes([si, len(params)]) + params


def cn(called=b"SesB", ud=b"hi", calling=b"Out", sur=b"\x00\x02", more=b""):
    """more: items of the connect/accept item after the version."""
    accept = param(19, b"\x00") + param(22, b"\x02") + more
    p = param(5, accept) + param(20, sur) + param(51, calling) + param(52, called)
    p += param(193, ud)
    return spdu(13, p)


def length_octets(unit):
    """Offsets of every length octet of a CN built by cn(): the SPDU's, then
    each parameter's, inside groups too."""
    offs = [1]
    i = 2
    while i < len(unit):
        offs.append(i + 1)
        code, n = unit[i], unit[i + 1]
        if code == 5:
            j = i + 2
            while j < i + 2 + n:
                offs.append(j + 1)
                j += 2 + unit[j + 1]
        i += 2 + n
    return offs


class Peer:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)

    def tpdu(self):
        return reply(self.s)

    def connect(self):
        self.s.sendall(cr())
        body = self.tpdu()
        return body is not None and len(body) > 1 and body[1] & 0xF0 == 0xD0

    def answer(self, detail=False):
        """What the daemon sends next: an SPDU name, DR, or close; with
        detail an AB's transport-disconnect octet after its name."""
        try:
            body = self.tpdu()
        except socket.timeout:
            return "silent"
        except OSError:
            return "close"
        if body is None:
            return "close"
        if len(body) > 1 and body[1] & 0xF0 == 0x80:
            return "DR"
        if len(body) < 5 or body[1] != 0xF0:
            return "other"
        names = {14: "AC", 12: "RF", 25: "AB", 26: "AA", 10: "DN", 9: "FN"}
        si = body[3]
        name = names.get(si, "SI%d" % si)
        if si == 25 and detail:
            rest = body[5:]
            i = 0
            while i + 2 < len(rest):
                if rest[i] == 17 and rest[i + 1] == 1:
                    return "AB %d" % rest[i + 2]
                i += 2 + rest[i + 1]
        if si == 12:
            # The reason is the last parameter of a refusal without user data.
            rest = body[5:]
            i = 0
            while i + 1 < len(rest):
                if rest[i] == 50 and rest[i + 1] >= 1:
                    return "RF %d" % rest[i + 2]
                i += 2 + rest[i + 1]
        return name

    def close(self):
        self.s.close()


def answers(p):
    """Everything the daemon sends until it closes or goes quiet; an AB
    that keeps the transport connection is answered with an AA."""
    seen = []
    while len(seen) < 4:
        a = p.answer(detail=True)
        seen.append(a)
        if a in ("silent", "close"):
            break
        if a.startswith("AB ") and int(a[3:]) & 0x01:
            p.s.sendall(dt(spdu(26, b"")))
    return "+".join(seen)


# Minor synchronization from serial number 1, the minor token with the
# acceptor: it sent no MIP, so a MIA can confirm nothing.
MINOR = dict(sur=b"\x00\x0a", more=param(23, b"1") + param(26, b"\x04"))
DATA_CASES = (
    ("mia", MINOR, True, spdu(2, b"") + spdu(50, param(42, b"5"))),
    ("rs-without-unit", {}, True,
     spdu(1, b"") + spdu(53, param(26, b"\x00") + param(27, b"\x00") + param(42, b"1"))),
    ("rs-before-ac", dict(ud=b"wait"), False,
     spdu(1, b"") + spdu(53, param(26, b"\x00") + param(27, b"\x00") + param(42, b"1"))),
    ("td-before-ac", dict(ud=b"wait"), False, spdu(33, b"") + b"xy"),
)


def data(port, first):
    for name, kw, accepted, unit in DATA_CASES:
        p = Peer(port)
        p.connect()
        p.s.sendall(dt(cn(**kw)))
        if accepted:
            a = p.answer()
            if a != "AC":
                print(name, "no AC:", a, flush=True)
                p.close()
                continue
        else:
            # The user holds the CN.
            time.sleep(0.5)
        p.s.sendall(dt(unit))
        print(name, answers(p), flush=True)
        p.close()
    first.s.sendall(dt(spdu(9, param(17, b"\x01"))))
    print("serve", first.answer(), flush=True)
    first.close()


def units(body):
    """The SPDUs of one TPDU's DT: (SI, parameters) each; the octets of a
    DT behind its GT are its data."""
    out = []
    i = 3
    while i + 1 < len(body):
        si, n = body[i], body[i + 1]
        i += 2
        if n == 0xFF and i + 1 < len(body):
            n = body[i] << 8 | body[i + 1]
            i += 2
        out.append((si, body[i:i + n]))
        i += n
        if len(out) == 2 and out[0] == (1, b"") and si == 1:
            break
    return out


def items(params):
    """A parameter field as {code: value}."""
    got = {}
    i = 0
    while i + 1 < len(params):
        code, n = params[i], params[i + 1]
        got[code] = params[i + 2:i + 2 + n]
        i += 2 + n
    return got


class Side(Peer):
    """The script's end of a crossing: either end of the transport."""

    def __init__(self, sock):
        self.s = sock

    def unit(self, timeout=TIMEOUT):
        """The next SPDU that is not a bare GT or PT, named with what
        matters of it; "silent" when nothing comes within timeout."""
        self.s.settimeout(timeout)
        try:
            body = self.tpdu()
        except socket.timeout:
            return "silent", {}
        except OSError:
            return "close", {}
        finally:
            self.s.settimeout(TIMEOUT)
        if body is None:
            return "close", {}
        if len(body) >= 5 and body[1] == 0x10:
            # An SPDU on the expedited flow.
            name, it = self.named(units(body))
            return "ed " + name, it
        if len(body) < 5 or body[1] != 0xF0:
            return "TPDU%02X" % (body[1] & 0xF0 if len(body) > 1 else 0), {}
        return self.named(units(body))

    @staticmethod
    def named(spdus):
        """The last of the SPDUs of one TPDU, named with what matters of it."""
        if not spdus:
            return "empty", {}
        si, params = spdus[-1]
        if len(spdus) > 1 and spdus[0][0] == 1 and si == 1:
            return "DT", {}
        it = items(params)
        serial = it.get(42, b"").decode("ascii", "replace")
        ts = it.get(26, b"\xff")[0]
        if si == 53:
            return "rs %d %s %d" % (it.get(27, b"\x00")[0], serial, ts), it
        if si == 34:
            return "ra %s %d" % (serial, ts), it
        if si == 49:
            # The tokens given on the GT in front.
            given = items(spdus[0][1]).get(16, b"\x00")[0] if len(spdus) > 1 else 0
            return "mip %s %d" % (serial, given), it
        if si == 25 and 17 in it:
            return "AB %d" % it[17][0], it
        if si == 7:
            return "PR %d" % it.get(24, b"\x00")[0], it
        names = {14: "AC", 13: "CN", 12: "RF", 26: "AA", 10: "DN", 9: "FN"}
        return names.get(si, "SI%d" % si), it


# Duplex, minor synchronization and resynchronization; the minor token with
# the initiator, serial numbers from 10.
CROSS_SUR = b"\x00\x2a"
CROSS_MORE = param(23, b"10") + param(26, b"\x00")
BEFORE = {
    "dt": spdu(1, b"") + spdu(1, b"") + b"late",
    "pr": spdu(7, param(24, b"\x02")),
}


def rs(t, serial, ts=0):
    return spdu(1, b"") + spdu(53, param(26, bytes([ts])) + param(27, bytes([t])) +
                                param(42, str(serial).encode()))


def cross(port, role, order, t, serial, winner, before):
    if role == "call":
        p = Side(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT))
        p.connect()
        p.s.sendall(dt(cn(sur=CROSS_SUR, more=CROSS_MORE)))
        up, _ = p.unit()
    else:
        p = Side(accept_one(port))
        p.s.settimeout(TIMEOUT)
        req = p.tpdu()
        src = req[4:6] if req and len(req) >= 6 else b"\0\0"
        p.s.sendall(tpkt(bytes([6, 0xD0]) + src + bytes([0, 1, 0])))
        up, _ = p.unit()
        if up == "CN":
            accept = param(19, b"\x00") + param(22, b"\x02") + CROSS_MORE
            p.s.sendall(dt(spdu(14, param(5, accept) + param(20, CROSS_SUR))))
    print("up", up, flush=True)

    def ours():
        if before:
            p.s.sendall(dt(BEFORE[before]))
        if before != "pr":
            p.s.sendall(dt(rs(t, serial)))

    if order == "first":
        ours()
        a, theirs = p.unit()
        print(a, flush=True)
    else:
        a, theirs = p.unit()
        print(a, flush=True)
        if not a.startswith("rs "):
            return
        ours()
        if winner == "daemon" or before == "pr":
            # The daemon keeps its RS: nothing comes for ours.
            a, _ = p.unit(timeout=0.5)
            print("then", a, flush=True)
            if a == "silent":
                a = "rs"
        else:
            a, theirs = p.unit()
            print(a, flush=True)
    if a.startswith("rs"):
        # The loser answers the winning RS with its serial number and token
        # setting.
        p.s.sendall(dt(spdu(2, b"") + spdu(34, param(26, theirs[26]) + param(42, theirs[42]))))
        a, _ = p.unit()
        print(a, flush=True)
    elif a.startswith("ra "):
        # Ours won with token setting 00: the minor token is ours.
        p.s.sendall(dt(spdu(1, b"") + spdu(49, param(42, theirs[42]))))
        time.sleep(0.1)
    if a.startswith("AB "):
        if int(a[3:]) & 0x01:
            p.s.sendall(dt(spdu(26, b"")))
    else:
        p.s.sendall(dt(spdu(9, param(17, b"\x01"))))
    print("end", p.unit()[0], flush=True)
    p.close()


# SPDUs that the peer's purge of its normal flow overtook: each would have
# a meaning (or be a protocol error, as the MIA of a serial number never
# sent and the TD without its unit) if the RS were not announced.
STALE = {
    "dt": spdu(1, b"") + spdu(1, b"") + b"stale",
    "gt": spdu(1, param(16, b"\x04")),
    "pt": spdu(2, param(16, b"\x04")),
    "mip": spdu(1, b"") + spdu(49, param(42, b"10")),
    "mia": spdu(2, b"") + spdu(50, param(42, b"5")),
    "td": spdu(33, b"") + b"typed",
}


def prdrop(port, held, stale):
    p = Side(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT))
    p.s.sendall(cr(expedited=True))
    cc = p.tpdu() or b""
    print("cc", "exp" if bytes([0xC6, 1, 0x01]) in cc[7:] else "none", flush=True)
    p.s.sendall(dt(cn(sur=CROSS_SUR, more=CROSS_MORE)))
    print("up", p.unit()[0], flush=True)
    if held:
        p.s.sendall(dt(spdu(1, b"") + spdu(1, b"") + b"early"))
        time.sleep(0.3)
    p.s.sendall(ed(spdu(7, param(24, b"\x02"))))
    for k in stale:
        p.s.sendall(dt(STALE[k]))
    p.s.sendall(dt(rs(0, 10)))
    while True:
        a, _ = p.unit()
        print(a, flush=True)
        if not a.startswith("ed "):
            break
    if a.startswith("ra "):
        p.s.sendall(dt(spdu(1, b"") + spdu(1, b"") + b"after"))
        p.s.sendall(dt(spdu(9, param(17, b"\x01"))))
    print("end", p.unit()[0], flush=True)
    p.close()


def prab(port, kind):
    """A PR announcing an AB on the expedited flow while a DT or TD TSDU is
    half received: the rest of the TSDU, then the AB."""
    p = Side(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT))
    p.s.sendall(cr(expedited=True))
    cc = p.tpdu() or b""
    print("cc", "exp" if bytes([0xC6, 1, 0x01]) in cc[7:] else "none", flush=True)
    # Duplex and typed data.
    p.s.sendall(dt(cn(sur=b"\x04\x02")))
    print("up", p.unit()[0], flush=True)
    head = spdu(33, b"") if kind == "td" else spdu(1, b"") + spdu(1, b"")
    # More than the daemon's transport holds before it hands a piece up.
    first = head + bytes(9000)
    for at in range(0, len(first), 2045):
        p.s.sendall(tpkt(bytes([2, 0xF0, 0x00]) + first[at:at + 2045]))
    time.sleep(0.3)
    p.s.sendall(ed(spdu(7, param(24, b"\x04"))))
    time.sleep(0.3)
    p.s.sendall(tpkt(bytes([2, 0xF0, 0x80]) + b"rest"))
    p.s.sendall(dt(spdu(25, param(17, b"\x03") + param(193, b"bye"))))
    print("end", p.unit()[0], flush=True)
    p.close()


def longparam(code, value):
    """A parameter in the three-octet length form."""
    return bytes([code, 0xFF]) + struct.pack(">H", len(value)) + value


def longcn(called, size):
    """A version-2 CN with size octets of extended user data."""
    accept = param(19, b"\x00") + param(22, b"\x02")
    p = param(5, accept) + param(20, b"\x00\x02") + param(51, b"Out") + param(52, called)
    p += longparam(194, bytes(i % 251 for i in range(size)))
    return bytes([13, 0xFF]) + struct.pack(">H", len(p)) + p


def dts(unit, room=2045):
    """The TSDU in DTs of at most room octets, only the last with EOT."""
    out = b""
    for at in range(0, len(unit), room):
        last = at + room >= len(unit)
        out += tpkt(bytes([2, 0xF0, 0x80 if last else 0x00]) + unit[at:at + room])
    return out


def long(port, called, size):
    """The same long CN three ways: in one write, then cut every 1000th
    octet with pauses, then so with a longer pause after the tenth piece,
    so that the daemon hands up what it holds before the rest comes."""
    # DTs of 1000 octets: the daemon's transport holds more than 8192
    # octets of the TSDU before its last DT is in.
    stream = dts(longcn(called.encode(), size), 1000)
    for way, cut, pause in (("whole", 0, 0), ("split", 1000, 0.02), ("slow", 1000, 0.3)):
        p = Peer(port)
        p.connect()
        if not cut:
            p.s.sendall(stream)
        else:
            for at in range(0, len(stream), cut):
                p.s.sendall(stream[at:at + cut])
                time.sleep(pause if at == 9 * cut else 0.02)
        print(way, p.answer(), flush=True)
        p.close()


def main():
    port = int(sys.argv[1])
    if sys.argv[2:3] == ["prab"]:
        prab(port, sys.argv[3])
        return
    if sys.argv[2:3] == ["long"]:
        long(port, sys.argv[3], int(sys.argv[4]))
        return
    if sys.argv[2:3] == ["prdrop"]:
        rest = sys.argv[3:]
        held = rest[:1] == ["held"]
        prdrop(port, held, rest[1:] if held else rest)
        return
    if sys.argv[2:3] == ["cross"]:
        t, serial = int(sys.argv[5]), int(sys.argv[6])
        cross(port, sys.argv[3], sys.argv[4], t, serial, sys.argv[7],
              sys.argv[8] if len(sys.argv) > 8 else "")
        return
    first = Peer(port)
    first.connect()
    first.s.sendall(dt(cn()))
    print("serve", first.answer(), flush=True)
    if sys.argv[2:] == ["data"]:
        data(port, first)
        return

    p = Peer(port)
    p.connect()
    p.s.sendall(dt(cn(called=b"NOPE")))
    print("unknown", p.answer(), flush=True)
    # Late data after the RF, then the close.
    p.s.sendall(dt(spdu(1, b"") + spdu(1, b"") + b"late"))
    p.close()

    good = cn(ud=b"bad")
    counts = {}
    seen = []
    for off in length_octets(good):
        right = good[off]
        for v in sorted({0, right - 1, right + 1, 0xFE, 0xFF} - {right}):
            if v < 0:
                continue
            unit = bytearray(good)
            unit[off] = v
            p = Peer(port)
            if not p.connect():
                counts["noCC"] = counts.get("noCC", 0) + 1
                p.close()
                continue
            p.s.sendall(dt(bytes(unit)))
            a = p.answer()
            counts[a] = counts.get(a, 0) + 1
            if a not in ("close", "DR"):
                seen.append("%s@%d=%d" % (a, off, v))
            p.close()
    print("lengths %d %s %s" % (sum(counts.values()),
                                " ".join("%s=%d" % kv for kv in sorted(counts.items())),
                                " ".join(seen)), flush=True)

    for si, body in ((14, b""), (9, param(17, b"\x00")), (10, b""), (1, b""), (26, b"")):
        p = Peer(port)
        p.connect()
        p.s.sendall(dt(spdu(si, body)))
        print("state", si, p.answer(), flush=True)
        p.close()

    p = Peer(port)
    p.connect()
    p.s.sendall(dt(cn(ud=b"wait")))
    # The user holds the CN; the AB overtakes its answer.
    time.sleep(0.5)
    p.s.sendall(dt(spdu(25, param(17, b"\x03"))))
    print("abort", p.answer(), flush=True)
    p.close()

    first.s.sendall(dt(spdu(9, param(17, b"\x01"))))
    print("serve", first.answer(), flush=True)
    # Late data after the DN: the daemon reads and drops it, and sees the close.
    first.s.sendall(dt(spdu(1, b"") + spdu(1, b"") + b"late"))
    first.close()


if __name__ == "__main__":
    main()
