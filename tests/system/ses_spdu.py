#!/usr/bin/env python3
"""An outside session peer for the session entity's system test: raw TPKT,
COTP class 0 and SPDUs over TCP to one stack daemon whose session user
selector is SesB. Usage: ses_spdu.py <port>. Prints one line per step:

  serve AC             a well-formed CN accepted (the test's user answers)
  unknown RF 129       a CN to an unknown selector refused
  lengths N <answers>  CNs with each length octet out of range: how many got
                       each answer (RF, AB, AC, DR, close); "silent" none
  state <SI> <answer>  SPDUs that no state 0 accepts, before any CN
  abort AA             an AB before the AC (the test's user holds the CN)
  serve DN             the first connection released after all of that
"""
import socket
import struct
import sys
import time

from trs_tpkt import reply, tpkt

TIMEOUT = 3.0


def cr(tsel=b"FTAM"):
    var = bytes([0xC1, 2, 0, 1, 0xC2, len(tsel)]) + tsel + bytes([0xC0, 1, 0x0B])
    fixed = bytes([0xE0, 0, 0, 0, 7, 0])
    return tpkt(bytes([len(fixed) + len(var)]) + fixed + var)


def dt(spdu):
    return tpkt(bytes([2, 0xF0, 0x80]) + spdu)


def param(code, value):
    return bytes([code, len(value)]) + value


def spdu(si, params):
    return bytes([si, len(params)]) + params


def cn(called=b"SesB", ud=b"hi", calling=b"Out"):
    accept = param(19, b"\x00") + param(22, b"\x02")
    p = param(5, accept) + param(20, b"\x00\x02") + param(51, calling) + param(52, called)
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

    def answer(self):
        """What the daemon sends next: an SPDU name, DR, or close."""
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


def main():
    port = int(sys.argv[1])
    first = Peer(port)
    first.connect()
    first.s.sendall(dt(cn()))
    print("serve", first.answer(), flush=True)

    p = Peer(port)
    p.connect()
    p.s.sendall(dt(cn(called=b"NOPE")))
    print("unknown", p.answer(), flush=True)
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
    first.close()


if __name__ == "__main__":
    main()
