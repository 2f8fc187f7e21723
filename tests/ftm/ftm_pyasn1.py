#!/usr/bin/env python3
"""Decodes FTAM-regime PDUs (hexadecimal arguments) against the ISO 8571-4
definitions written out below; prints the chosen PDU of each, and fails on
any octet the definitions do not account for."""
import sys

try:
    from pyasn1.type import char, namedtype, tag, univ
    from pyasn1.codec.ber import decoder
except ImportError:
    print("python3-pyasn1 is missing", file=sys.stderr)
    sys.exit(2)

NT, OPT, DFL = namedtype.NamedType, namedtype.OptionalNamedType, namedtype.DefaultedNamedType


def ctx(n, cons=False):
    return tag.Tag(tag.tagClassContext, tag.tagFormatConstructed if cons else tag.tagFormatSimple, n)


def app(n, cons=False):
    return tag.Tag(tag.tagClassApplication, tag.tagFormatConstructed if cons else tag.tagFormatSimple, n)


def imp(t, tg):
    return t.subtype(implicitTag=tg)


class External(univ.Sequence):
    tagSet = tag.initTagSet(tag.Tag(tag.tagClassUniversal, tag.tagFormatConstructed, 8))
    componentType = namedtype.NamedTypes(
        OPT("direct-reference", univ.ObjectIdentifier()),
        OPT("indirect-reference", univ.Integer()),
        OPT("data-value-descriptor", imp(char.GraphicString(), tag.Tag(tag.tagClassUniversal, tag.tagFormatSimple, 7))),
        NT("encoding", univ.Choice(componentType=namedtype.NamedTypes(
            NT("single-ASN1-type", univ.Any().subtype(explicitTag=ctx(0, True))),
            NT("octet-aligned", imp(univ.OctetString(), ctx(1))),
            NT("arbitrary", imp(univ.BitString(), ctx(2)))))))


def shared_ase():
    return External().subtype(implicitTag=app(20, True))


def bits(n):
    return imp(univ.BitString(), ctx(n))


def contents_type_list():
    return univ.SequenceOf(
        componentType=univ.Choice(componentType=namedtype.NamedTypes(
            NT("document-type-name", imp(univ.ObjectIdentifier(), app(14))),
            NT("abstract-syntax-name", imp(univ.ObjectIdentifier(), app(0)))))
    ).subtype(implicitTag=ctx(7, True))


def diagnostic():
    return univ.SequenceOf(componentType=univ.Sequence(componentType=namedtype.NamedTypes(
        NT("diagnostic-type", imp(univ.Integer(), ctx(0))),
        NT("error-identifier", imp(univ.Integer(), ctx(1))),
        NT("error-observer", imp(univ.Integer(), ctx(2))),
        NT("error-source", imp(univ.Integer(), ctx(3))),
        OPT("suggested-delay", imp(univ.Integer(), ctx(4))),
        OPT("further-details", imp(char.GraphicString(), ctx(5)))))
    ).subtype(implicitTag=app(13, True))


def charging():
    return univ.SequenceOf(componentType=univ.Sequence(componentType=namedtype.NamedTypes(
        NT("resource-identifier", imp(char.GraphicString(), ctx(0))),
        NT("charging-unit", imp(char.GraphicString(), ctx(1))),
        NT("charging-value", imp(univ.Integer(), ctx(2)))))
    ).subtype(implicitTag=app(9, True))


def password():
    return univ.Choice(componentType=namedtype.NamedTypes(
        NT("graphic", char.GraphicString()), NT("octets", univ.OctetString()))
    ).subtype(explicitTag=app(17, True))


def action_result():
    return imp(univ.Integer(), app(5))


def common():
    return [
        DFL("protocol-version", bits(0).clone("'1'B")),
        OPT("implementation-information", imp(char.GraphicString(), ctx(1))),
        DFL("presentation-context-management", imp(univ.Boolean(), ctx(2)).clone(False)),
        DFL("service-class", bits(3).clone("'001'B")),
        NT("functional-units", bits(4)),
        DFL("attribute-groups", bits(5).clone("''B")),
        OPT("shared-ASE-information", shared_ase()),
        NT("ftam-quality-of-service", imp(univ.Integer(), ctx(6))),
        OPT("contents-type-list", contents_type_list()),
    ]


def seq(n, comps):
    return univ.Sequence(componentType=namedtype.NamedTypes(*comps)).subtype(implicitTag=ctx(n, True))


FTAMRegimePDU = univ.Choice(componentType=namedtype.NamedTypes(
    NT("f-initialize-request", seq(0, common() + [
        OPT("initiator-identity", imp(char.GraphicString(), app(22))),
        OPT("account", imp(char.GraphicString(), app(4))),
        OPT("filestore-password", password()),
        DFL("checkpoint-window", imp(univ.Integer(), ctx(8)).clone(1))])),
    NT("f-initialize-response", seq(1, [
        DFL("state-result", imp(univ.Integer(), app(21)).clone(0)),
        DFL("action-result", action_result().clone(0))] + common() + [
        OPT("diagnostic", diagnostic()),
        DFL("checkpoint-window", imp(univ.Integer(), ctx(8)).clone(1))])),
    NT("f-terminate-request", seq(2, [OPT("shared-ASE-information", shared_ase())])),
    NT("f-terminate-response", seq(3, [OPT("shared-ASE-information", shared_ase()),
                                       OPT("charging", charging())])),
    NT("f-u-abort-request", seq(4, [DFL("action-result", action_result().clone(0)),
                                    OPT("diagnostic", diagnostic())])),
    NT("f-p-abort-request", seq(5, [DFL("action-result", action_result().clone(0)),
                                    OPT("diagnostic", diagnostic())]))))


def shown(x):
    """One component's value as the tests name it: integers in decimal,
    bit strings as their bits, strings as hexadecimal, object identifiers
    as dotted arcs, a SEQUENCE as its fields in braces, lists by their
    number of elements and then their SEQUENCE elements, a CHOICE by the
    name of its alternative and that alternative's value; None for the
    rest."""
    if isinstance(x, univ.Choice):
        inner = shown(x.getComponent())
        return x.getName() + ("" if inner is None else ":" + inner)
    if isinstance(x, univ.BitString):
        return "'%s'B" % "".join(str(b) for b in x)
    if isinstance(x, (univ.Integer, univ.Boolean)):
        return str(int(x))
    if isinstance(x, univ.ObjectIdentifier):
        return str(x)
    if isinstance(x, univ.OctetString):
        return bytes(x.asOctets()).hex()
    if isinstance(x, (univ.SequenceOf, univ.SetOf)):
        inner = "".join(shown(e) for e in x if isinstance(e, univ.Sequence))
        return "[%d]%s" % (len(x), inner)
    if isinstance(x, univ.Sequence):
        return "{%s}" % " ".join(fields(x))
    return None


def fields(pdu):
    """The components of the chosen PDU that hold a value (DEFAULT values
    the PDU leaves out included), each as name=value."""
    out = []
    for nt in pdu.componentType.namedTypes:
        x = pdu.getComponentByName(nt.name)
        if not x.isValue:
            continue
        v = shown(x)
        if v is not None:
            out.append("%s=%s" % (nt.name, v))
    return out


def decode_all(spec, args):
    """Decodes each hexadecimal argument as spec; prints the chosen
    alternative of each and its components' values; 1 when any fails or
    leaves octets over."""
    rc = 0
    for h in args:
        octets = bytes.fromhex(h)
        try:
            value, rest = decoder.decode(octets, asn1Spec=spec)
        except Exception as e:  # the decoder's own errors name the fault
            print("ERROR %s: %s" % (h, e))
            rc = 1
            continue
        if rest:
            print("ERROR %s: %d octets left" % (h, len(rest)))
            rc = 1
            continue
        print(" ".join([value.getName()] + fields(value.getComponent())))
    return rc


def main():
    return decode_all(FTAMRegimePDU, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
