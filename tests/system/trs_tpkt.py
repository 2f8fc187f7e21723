#!/usr/bin/env python3
"""An outside RFC1006 peer for the transport entity's system test: raw TPKTs
over TCP. Usage: trs_tpkt.py <port> <case>. Prints one result line (the
emptyeot case takes its cues from standard input)."""
import socket
import struct
import sys
import time


def tpkt(payload):
    return struct.pack(">BBH", 3, 0, len(payload) + 4) + payload


def cr(tsel):
    var = bytes([0xC1, 2, 0, 1]) + bytes([0xC2, len(tsel)]) + tsel + bytes([0xC0, 1, 0x0B])
    fixed = bytes([0xE0, 0, 0, 0, 7, 0])
    return tpkt(bytes([len(fixed) + len(var)]) + fixed + var)


def crof(tsel, cls, extra=b"", size=0x0B):
    var = bytes([0xC1, 2, 0, 1, 0xC2, len(tsel)]) + tsel + bytes([0xC0, 1, size]) + extra
    fixed = bytes([0xE0, 0, 0, 0, 7, cls])
    return tpkt(bytes([len(fixed) + len(var)]) + fixed + var)


def accept_one(port):
    """Listens on port for one connection, says "listening" once it can take
    it, and returns it; the listener is closed."""
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(1)
    ls.settimeout(10)
    print("listening", flush=True)
    sock, _ = ls.accept()
    ls.close()
    return sock


def conn(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    return s


def reply(s):
    hdr = b""
    while len(hdr) < 4:
        b = s.recv(4 - len(hdr))
        if not b:
            return None
        hdr += b
    n = struct.unpack(">H", hdr[2:4])[0] - 4
    body = b""
    while len(body) < n:
        b = s.recv(n - len(body))
        if not b:
            break
        body += b
    return body


def code(body):
    return "none" if not body or len(body) < 2 else "%02X" % (body[1] & 0xF0)


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    if case in ("ftam", "other"):
        s = conn(port)
        s.sendall(cr(b"FTAM" if case == "ftam" else b"NOPE"))
        print(code(reply(s)))
        if case == "ftam":
            # One DT with EOT, then the release.
            s.sendall(tpkt(bytes([2, 0xF0, 0x80]) + b"hello"))
            time.sleep(0.2)
        s.close()
    elif case == "emptyeot":
        # A TSDU whose last DT carries no octets, after more than the entity
        # passes up at once has gone up: 10000 octets without EOT, then, once
        # a line comes on standard input, an empty DT with EOT and a TSDU of
        # its own. The connection closes at the end of standard input.
        s = conn(port)
        s.sendall(cr(b"FTAM"))
        print(code(reply(s)), flush=True)
        s.sendall(b"".join(tpkt(bytes([2, 0xF0, 0]) + b"x" * 2000) for _ in range(5)))
        sys.stdin.readline()
        s.sendall(tpkt(bytes([2, 0xF0, 0x80])) + tpkt(bytes([2, 0xF0, 0x80]) + b"hello"))
        sys.stdin.read()
        s.close()
    elif case == "hostile":
        streams = [
            b"\x03\x00\x00\x02",                 # TPKT length below its header
            b"\x04\x00\x00\x10" + b"x" * 12,     # wrong version
            b"\x03\x00\xff\xff" + b"\xe0" * 20,  # cut TPDU
            b"\x03\x00\x00\x0b\x06\xe0\x00",     # TPKT header and silence
            cr(b"FTAM")[:9],                     # CR cut short
            tpkt(bytes([2, 0xF0, 0x80]) + b"x"), # DT before any CR
        ]
        socks = []
        for data in streams:
            s = conn(port)
            s.sendall(data)
            socks.append(s)
        time.sleep(0.5)
        for s in socks:
            s.close()
        many = []
        for _ in range(200):
            try:
                many.append(conn(port))
            except OSError:
                pass
        for s in many:
            s.close()
        print("done %d" % len(many))
    elif case == "flood":
        # One connection at a time sending as fast as it can for the given
        # seconds: empty DTs with EOT and no CN ("empty"), or, after an SPDU
        # that is none, 1-octet DTs of a TSDU that never ends ("endless").
        # A connection the daemon ends is made again.
        kind, secs = sys.argv[3], float(sys.argv[4])
        if kind == "empty":
            first, unit = b"", tpkt(bytes([2, 0xF0, 0x80]))
        else:
            first, unit = tpkt(bytes([2, 0xF0, 0x80, 0xFF, 0x00])), tpkt(bytes([2, 0xF0, 0, 0x41]))
        burst = unit * 4096
        end = time.monotonic() + secs
        conns = sent = 0
        print("flooding", flush=True)
        while time.monotonic() < end:
            try:
                s = conn(port)
                s.sendall(cr(b"FTAM"))
                if code(reply(s)) != "D0":
                    s.close()
                    time.sleep(0.05)
                    continue
                conns += 1
                s.sendall(first)
                while time.monotonic() < end:
                    s.sendall(burst)
                    sent += 4096
            except OSError:
                pass
            s.close()
        print("flood %s conns %d" % ("ok" if sent > 100000 else "weak", conns), flush=True)
    elif case == "bad":
        # The given number of connections, each with its CC and then a bad
        # TPDU: every other one a DT whose length indicator is wrong (an ER
        # comes back), the others a DT with an SPDU that is none (the
        # session's protocol error: its abort, or the connection ends).
        n, faults = int(sys.argv[3]), 0
        for k in range(n):
            try:
                s = conn(port)
                s.sendall(cr(b"FTAM"))
                if code(reply(s)) == "D0":
                    if k % 2:
                        s.sendall(tpkt(bytes([4, 0xF0, 0x80, 0x41, 0x42])))
                        faults += code(reply(s)) == "70"
                    else:
                        s.sendall(tpkt(bytes([2, 0xF0, 0x80, 0xFF, 0x00])))
                        faults += code(reply(s)) in ("F0", "none")
                s.close()
            except OSError:
                pass
        print("faults %d" % faults, flush=True)
    elif case == "cnwait":
        # A connection that sends its CR and nothing more: how long until
        # the daemon ends it.
        s = conn(port)
        s.settimeout(60)
        s.sendall(cr(b"FTAM"))
        t0 = time.monotonic()
        print(code(reply(s)), flush=True)
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass
        print("closed after %.1f" % (time.monotonic() - t0), flush=True)
        s.close()
    elif case == "rules":
        # What each CR gets for its class (5 to 15 do not exist; 2 to 4 may
        # have class 0 only when it is among their alternatives), then DTs
        # against the TPDU size of 128 agreed: one of 125 octets is right
        # (nothing comes back), one of 200 is not.
        rows = [("0", 0x00, b""), ("1", 0x10, b""), ("2", 0x20, b""),
                ("2 alt 0", 0x20, bytes([0xC7, 1, 0x00])), ("2 alt 1", 0x20, bytes([0xC7, 1, 0x10])),
                ("3", 0x30, b""), ("4", 0x40, b""), ("4 alt 0", 0x40, bytes([0xC7, 2, 0x20, 0x00])),
                ("5", 0x50, b""), ("15", 0xF0, b"")]
        out = []
        for name, cls, extra in rows:
            s = conn(port)
            s.sendall(crof(b"FTAM", cls, extra))
            body = reply(s)
            what = code(body)
            if what == "80" and len(body) >= 7:
                what += " %02X" % body[6]
            out.append("%s:%s" % (name, what))
            s.close()
        for n in (125, 200):
            s = conn(port)
            s.settimeout(1)
            s.sendall(crof(b"FTAM", 0, size=7))
            reply(s)
            s.sendall(tpkt(bytes([2, 0xF0, 0]) + b"x" * n))
            try:
                what = code(reply(s))
            except socket.timeout:
                what = "quiet"
            out.append("dt%d:%s" % (n, what))
            s.close()
        print(" ".join(out))
    elif case == "sink":
        # A responder with a small receive buffer that reads nothing for a
        # while, then takes every DT up to the given count.
        want = int(sys.argv[3])
        ls = socket.socket()
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        ls.bind(("127.0.0.1", port))
        ls.listen(1)
        print("listening", flush=True)
        s, _ = ls.accept()
        s.settimeout(20)
        req = reply(s)
        src = req[4:6] if req and len(req) >= 6 else b"\0\0"
        s.sendall(tpkt(bytes([6, 0xD0]) + src + bytes([0, 1, 0])))
        time.sleep(2)
        got = 0
        while got < want:
            body = reply(s)
            if body is None:
                break
            if len(body) >= 3 and body[1] == 0xF0:
                got += len(body) - 3
        print("got %d" % got, flush=True)
        s.close()
        ls.close()
    else:
        print("unknown case")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
