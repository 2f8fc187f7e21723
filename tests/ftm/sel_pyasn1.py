#!/usr/bin/env python3
"""Decodes file-open-regime, grouping, file-selection and bulk-data PDUs
(hexadecimal arguments) against the ISO 8571-4 definitions written out
below, over the shared ones of ftm_pyasn1.py; prints the chosen PDU of each
with its components' values, and fails on any octet the definitions do not
account for."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftm_pyasn1 import (NT, OPT, DFL, app, ctx, imp, bits, shared_ase, diagnostic,  # noqa: E402
                        charging, password, action_result, seq, decode_all)
from pyasn1.type import char, namedtype, tag, univ, useful  # noqa: E402


def state_result():
    return imp(univ.Integer(), app(21))


def oid(t):
    return imp(univ.ObjectIdentifier(), t)


def contents_type_attribute():
    return univ.Choice(componentType=namedtype.NamedTypes(
        NT("document-type", univ.Sequence(componentType=namedtype.NamedTypes(
            NT("document-type-name", oid(app(14))),
            OPT("parameter", univ.Any().subtype(explicitTag=ctx(0, True))))).subtype(
                implicitTag=ctx(0, True))),
        NT("constraint-set-and-abstract-syntax", univ.Sequence(componentType=namedtype.NamedTypes(
            NT("constraint-set-name", oid(app(11))),
            NT("abstract-syntax-name", oid(app(0))))).subtype(implicitTag=ctx(1, True)))))


def concurrency_control():
    return univ.Sequence(componentType=namedtype.NamedTypes(*[
        NT(n, imp(univ.Integer(), ctx(i))) for i, n in enumerate(
            ["read", "insert", "replace", "extend", "erase", "read-attribute",
             "change-attribute", "delete-file"])])).subtype(implicitTag=app(10, True))


def access_passwords():
    pw = univ.Choice(componentType=namedtype.NamedTypes(
        NT("graphic", char.GraphicString()), NT("octets", univ.OctetString())))
    return univ.Sequence(componentType=namedtype.NamedTypes(*[
        NT(n, pw.clone().subtype(explicitTag=ctx(i, True))) for i, n in enumerate(
            ["read", "insert", "replace", "extend", "erase", "read-attribute",
             "change-attribute", "delete-file"])])).subtype(implicitTag=app(2, True))


def external():
    from ftm_pyasn1 import External
    return External()


def node_name():
    return external()


def fadu_identity():
    return univ.Choice(componentType=namedtype.NamedTypes(
        NT("first-last", imp(univ.Integer(), ctx(0))),
        NT("relative", imp(univ.Integer(), ctx(1))),
        NT("begin-end", imp(univ.Integer(), ctx(2))),
        NT("single-name", external().subtype(implicitTag=ctx(3, True))),
        NT("name-list", univ.SequenceOf(componentType=node_name()).subtype(
            implicitTag=ctx(4, True))),
        NT("fadu-number", imp(univ.Integer(), ctx(5))))).subtype(explicitTag=app(15, True))


def contexts(n):
    return univ.SetOf(componentType=oid(app(0))).subtype(implicitTag=ctx(n, True))


def novalue_or(actual):
    """An attribute's CHOICE: no-value-available [0] or its actual values."""
    return univ.Choice(componentType=namedtype.NamedTypes(
        NT("no-value-available", imp(univ.Null(), ctx(0))), NT("actual-values", actual)))


def keys():
    return univ.Sequence(componentType=namedtype.NamedTypes(*[
        NT(n, imp(univ.BitString(), ctx(i))) for i, n in enumerate(
            ["read", "insert", "replace", "extend", "erase", "read-attribute",
             "change-attribute", "delete-file"])]))


def ae_title():
    # The forms the codec sends: AP title and AE qualifier, or the bare
    # identifier.
    return univ.Choice(componentType=namedtype.NamedTypes(
        NT("title-and-qualifier", univ.Sequence(componentType=namedtype.NamedTypes(
            NT("ap-title", univ.ObjectIdentifier()), NT("ae-qualifier", univ.Integer())))),
        NT("title", univ.ObjectIdentifier())))


def access_control_element():
    return univ.Sequence(componentType=namedtype.NamedTypes(
        NT("action-list", imp(univ.BitString(), ctx(0))),
        OPT("concurrency-access", keys().subtype(implicitTag=ctx(1, True))),
        OPT("identity", imp(char.GraphicString(), ctx(2))),
        OPT("passwords", access_passwords().clone(tagSet=tag.TagSet(
            tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 3),
            tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 3)))),
        OPT("location", ae_title().subtype(explicitTag=ctx(4, True)))))


def ace_set(t):
    return univ.SetOf(componentType=access_control_element()).subtype(implicitTag=t)


def attribute(n, t):
    return OPT(ATTRIBUTE_NAMES[n], t.subtype(explicitTag=ctx(n, True)))


ATTRIBUTE_NAMES = {
    3: "storage-account", 4: "date-and-time-of-creation",
    5: "date-and-time-of-last-modification", 6: "date-and-time-of-last-read-access",
    7: "date-and-time-of-last-attribute-modification", 8: "identity-of-creator",
    9: "identity-of-last-modifier", 10: "identity-of-last-reader",
    11: "identity-of-last-attribute-modifier", 12: "file-availability", 13: "filesize",
    14: "future-filesize", 15: "access-control", 16: "legal-qualification", 17: "private-use"}


def attribute_type(n, change=False):
    if n == 3:
        return novalue_or(imp(char.GraphicString(), app(4)))
    if n in (4, 5, 6, 7):
        return novalue_or(imp(useful.GeneralizedTime(), ctx(1)))
    if n in (8, 9, 10, 11):
        return novalue_or(imp(char.GraphicString(), app(22)))
    if n in (12, 13, 14):
        return novalue_or(imp(univ.Integer(), ctx(1)))
    if n == 15 and change:
        return novalue_or(univ.Sequence(componentType=namedtype.NamedTypes(
            OPT("insert-values", ace_set(ctx(0, True))),
            OPT("delete-values", ace_set(ctx(1, True))))).subtype(implicitTag=ctx(1, True)))
    if n == 15:
        return novalue_or(ace_set(ctx(1, True)))
    if n == 16:
        return novalue_or(imp(char.GraphicString(), ctx(1)))
    return univ.Choice(componentType=namedtype.NamedTypes(
        NT("no-value-available", imp(univ.Null(), ctx(0))),
        NT("abstract-syntax-not-supported", imp(univ.Null(), ctx(1))),
        NT("actual-values", external().subtype(implicitTag=ctx(2, True)))))


def attribute_set(t, numbers, mandatory=(), change=False):
    comps = []
    for n in numbers:
        if n == 0:
            x = univ.SequenceOf(componentType=char.GraphicString()).subtype(
                implicitTag=ctx(0, True))
            comps.append((NT if 0 in mandatory else OPT)("filename", x))
        elif n == 1:
            comps.append((NT if 1 in mandatory else OPT)("permitted-actions", bits(1)))
        elif n == 2:
            comps.append((NT if 2 in mandatory else OPT)(
                "contents-type", contents_type_attribute().subtype(explicitTag=ctx(2, True))))
        else:
            comps.append(attribute(n, attribute_type(n, change)))
    return univ.Sequence(componentType=namedtype.NamedTypes(*comps)).subtype(
        implicitTag=app(t, True))


def attrs(n):
    """Select-, Create-, Read- and Change-Attributes by their tag."""
    if n == 19:
        return attribute_set(19, [0])
    if n == 12:
        return attribute_set(12, [0, 1, 2, 3, 12, 14, 15, 16, 17], mandatory=(0, 1, 2))
    if n == 18:
        return attribute_set(18, range(18))
    return attribute_set(8, [0, 3, 12, 14, 15, 16, 17], change=True)


def result_components():
    return [DFL("action-result", action_result().clone(0)),
            OPT("shared-ASE-information", shared_ase()), OPT("diagnostic", diagnostic())]


def grouping(n):
    return seq(n, [])


FilePDU = univ.Choice(componentType=namedtype.NamedTypes(
    NT("f-select-request", seq(6, [
        NT("attributes", attrs(19)), NT("requested-access", imp(univ.BitString(), app(3))),
        OPT("access-passwords", access_passwords()),
        OPT("concurrency-control", concurrency_control()),
        OPT("shared-ASE-information", shared_ase()),
        OPT("account", imp(char.GraphicString(), app(4)))])),
    NT("f-select-response", seq(7, [
        DFL("state-result", state_result().clone(0)), DFL("action-result", action_result().clone(0)),
        NT("attributes", attrs(19)), OPT("shared-ASE-information", shared_ase()),
        OPT("diagnostic", diagnostic())])),
    NT("f-deselect-request", seq(8, [OPT("shared-ASE-information", shared_ase())])),
    NT("f-deselect-response", seq(9, [
        DFL("action-result", action_result().clone(0)), OPT("charging", charging()),
        OPT("shared-ASE-information", shared_ase()), OPT("diagnostic", diagnostic())])),
    NT("f-create-request", seq(10, [
        DFL("override", imp(univ.Integer(), ctx(0)).clone(0)),
        NT("initial-attributes", attrs(12)), OPT("create-password", password()),
        NT("requested-access", imp(univ.BitString(), app(3))),
        OPT("access-passwords", access_passwords()),
        OPT("concurrency-control", concurrency_control()),
        OPT("shared-ASE-information", shared_ase()),
        OPT("account", imp(char.GraphicString(), app(4)))])),
    NT("f-create-response", seq(11, [
        DFL("state-result", state_result().clone(0)), DFL("action-result", action_result().clone(0)),
        NT("initial-attributes", attrs(12)), OPT("shared-ASE-information", shared_ase()),
        OPT("diagnostic", diagnostic())])),
    NT("f-delete-request", seq(12, [OPT("shared-ASE-information", shared_ase())])),
    NT("f-delete-response", seq(13, [
        DFL("action-result", action_result().clone(0)), OPT("shared-ASE-information", shared_ase()),
        OPT("charging", charging()), OPT("diagnostic", diagnostic())])),
    NT("f-read-attrib-request", seq(14, [NT("attribute-names", bits(0))])),
    NT("f-read-attrib-response", seq(15, [
        DFL("action-result", action_result().clone(0)), OPT("attributes", attrs(18)),
        OPT("diagnostic", diagnostic())])),
    NT("f-Change-attrib-reques", seq(16, [NT("attributes", attrs(8))])),
    NT("f-Change-attrib-respon", seq(17, [
        DFL("action-result", action_result().clone(0)), OPT("attributes", attrs(8)),
        OPT("diagnostic", diagnostic())])),
    NT("f-open-request", seq(18, [
        DFL("processing-mode", bits(0).clone("'100'B")),
        NT("contents-type", univ.Choice(componentType=namedtype.NamedTypes(
            NT("unknown", imp(univ.Null(), ctx(0))),
            NT("proposed", contents_type_attribute().subtype(explicitTag=ctx(1, True))))).subtype(
                explicitTag=ctx(1, True))),
        OPT("concurrency-control", concurrency_control()),
        OPT("shared-ASE-information", shared_ase()),
        DFL("enable-fadu-locking", imp(univ.Boolean(), ctx(2)).clone(False)),
        OPT("activity-identifier", imp(univ.Integer(), app(6))),
        DFL("recovery-mode", imp(univ.Integer(), ctx(3)).clone(0)),
        OPT("remove-contexts", contexts(4)), OPT("define-contexts", contexts(5))])),
    NT("f-open-response", seq(19, [
        DFL("state-result", state_result().clone(0)), DFL("action-result", action_result().clone(0)),
        NT("contents-type", contents_type_attribute().subtype(explicitTag=ctx(1, True))),
        OPT("concurrency-control", concurrency_control()),
        OPT("shared-ASE-information", shared_ase()), OPT("diagnostic", diagnostic()),
        DFL("recovery-mode", imp(univ.Integer(), ctx(3)).clone(0)),
        DFL("presentation-action", imp(univ.Boolean(), ctx(6)).clone(False))])),
    NT("f-close-request", seq(20, [
        DFL("action-result", action_result().clone(0)), OPT("shared-ASE-information", shared_ase()),
        OPT("diagnostic", diagnostic())])),
    NT("f-close-response", seq(21, [
        DFL("action-result", action_result().clone(0)), OPT("shared-ASE-information", shared_ase()),
        OPT("diagnostic", diagnostic())])),
    NT("f-begin-group-request", seq(22, [NT("threshold", imp(univ.Integer(), ctx(0)))])),
    NT("f-begin-group-response", grouping(23)),
    NT("f-end-group-request", grouping(24)),
    NT("f-end-group-response", grouping(25)),
    NT("f-recover-request", seq(26, [
        NT("activity-identifier", imp(univ.Integer(), app(6))),
        NT("bulk-transfer-number", imp(univ.Integer(), ctx(0))),
        NT("requested-access", imp(univ.BitString(), app(3))),
        OPT("access-passwords", access_passwords()),
        DFL("recovery-point", imp(univ.Integer(), ctx(2)).clone(0)),
        OPT("remove-contexts", contexts(3)), OPT("define-contexts", contexts(4))])),
    NT("f-recover-response", seq(27, [
        DFL("state-result", state_result().clone(0)), DFL("action-result", action_result().clone(0)),
        NT("contents-type", contents_type_attribute().subtype(explicitTag=ctx(1, True))),
        DFL("recovery-point", imp(univ.Integer(), ctx(2)).clone(0)),
        OPT("diagnostic", diagnostic()),
        DFL("presentation-action", imp(univ.Boolean(), ctx(6)).clone(False))])),
    NT("f-locate-request", seq(28, [
        NT("file-access-data-unit-identity", fadu_identity()),
        OPT("fadu-lock", imp(univ.Integer(), app(16)))])),
    NT("f-locate-response", seq(29, [
        DFL("action-result", action_result().clone(0)),
        OPT("file-access-data-unit-identity", fadu_identity()), OPT("diagnostic", diagnostic())])),
    NT("f-erase-request", seq(30, [NT("file-access-data-unit-identity", fadu_identity())])),
    NT("f-erase-response", seq(31, [
        DFL("action-result", action_result().clone(0)), OPT("diagnostic", diagnostic())])),
    # The bulk-data PDUs.
    NT("f-read-request", seq(32, [
        NT("file-access-data-unit-identity", fadu_identity()),
        NT("access-context", univ.Sequence(componentType=namedtype.NamedTypes(
            NT("access-context", imp(univ.Integer(), ctx(0))),
            OPT("level-number", imp(univ.Integer(), ctx(1))))).subtype(implicitTag=app(1, True))),
        OPT("fadu-lock", imp(univ.Integer(), app(16)))])),
    NT("f-write-request", seq(33, [
        NT("file-access-data-unit-operation", imp(univ.Integer(), ctx(0))),
        NT("file-access-data-unit-identity", fadu_identity()),
        OPT("fadu-lock", imp(univ.Integer(), app(16)))])),
    NT("f-data-end-request", seq(34, [
        DFL("action-result", action_result().clone(0)), OPT("diagnostic", diagnostic())])),
    NT("f-transfer-end-request", seq(35, [OPT("shared-ASE-information", shared_ase())])),
    NT("f-transfer-end-response", seq(36, result_components())),
    NT("f-cancel-request", seq(37, result_components())),
    NT("f-cancel-response", seq(38, result_components()))))


def main():
    return decode_all(FilePDU, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
