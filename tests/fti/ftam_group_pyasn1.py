#!/usr/bin/env python3
"""Reads tshark's PDML of the frames that carry a group of FTAM PDUs on
standard input. The octet-aligned presentation data value of such a frame
holds the group's PDUs one after the other, each the contents of an OCTET
STRING. Every PDU is decoded against the ISO 8571-4 definitions of
tests/ftm/sel_pyasn1.py; prints one line a frame with the names of its
PDUs, and fails on any octet the definitions do not account for."""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ftm"))
from sel_pyasn1 import FilePDU  # noqa: E402  (exits 2 when pyasn1 is missing)
from pyasn1.codec.ber import decoder  # noqa: E402
from pyasn1.type import univ  # noqa: E402


def group(octets):
    """The names of the PDUs in one presentation data value."""
    names = []
    while octets:
        wrapped, octets = decoder.decode(octets, asn1Spec=univ.OctetString())
        pdu, rest = decoder.decode(bytes(wrapped.asOctets()), asn1Spec=FilePDU)
        if rest:
            raise ValueError("%d octets after %s" % (len(rest), pdu.getName()))
        names.append(pdu.getName())
    return names


def main():
    rc = 0
    frames = 0
    for packet in ET.parse(sys.stdin).getroot().iter("packet"):
        frames += 1
        values = [f.get("value") for f in packet.iter("field")
                  if f.get("name") == "pres.octet_aligned"]
        if not values:
            print("ERROR frame %d: no octet-aligned value" % frames)
            rc = 1
        for v in values:
            try:
                print(" ".join(group(bytes.fromhex(v))))
            except Exception as e:  # the decoder's own errors name the fault
                print("ERROR %s: %s" % (v, e))
                rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
