#!/usr/bin/python3
# Encodes values of the test module with python3-pyasn1's BER encoder, in
# definite form, in indefinite form and with strings cut into segments, and
# prints them as the table of dec_table_test.cpp (paste it there).
from pyasn1.type import univ, namedtype, tag
from pyasn1.codec.ber import encoder


def imp(t, cls, n):
    return t.subtype(implicitTag=tag.Tag(cls, tag.tagFormatSimple, n))


class Pick(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('small', imp(univ.Integer(), tag.tagClassContext, 0)),
        namedtype.NamedType('text', imp(univ.OctetString(), tag.tagClassContext, 1)),
        namedtype.NamedType('none', univ.Null()))


class Pdu(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(
        tag.Tag(tag.tagClassApplication, tag.tagFormatConstructed, 1))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('number', univ.Integer()),
        namedtype.OptionalNamedType('label', univ.OctetString()),
        namedtype.NamedType('flags', univ.SequenceOf(componentType=univ.Boolean())),
        namedtype.NamedType('pick', Pick()),
        namedtype.NamedType('app', imp(univ.OctetString(), tag.tagClassApplication, 200)),
        namedtype.NamedType('oid', univ.ObjectIdentifier()),
        namedtype.NamedType('ratio', univ.Real()),
        namedtype.OptionalNamedType('wrap', univ.Integer().subtype(
            explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, 2))),
        namedtype.OptionalNamedType('blob', univ.OctetString()))


def pdu(number, label, flags, pick, app, oid, ratio, wrap, blob):
    p = Pdu()
    p['number'] = number
    if label is not None:
        p['label'] = label
    p['flags'].extend([univ.Boolean(f) for f in flags])
    name, val = pick
    if name == 'none':
        p['pick']['none'] = univ.Null('')
    else:
        p['pick'][name] = val
    p['app'] = app
    p['oid'] = oid
    p['ratio'] = ratio
    if wrap is not None:
        p['wrap'] = wrap
    if blob is not None:
        p['blob'] = blob
    return p


# REAL values go as (mantissa, 2, exponent): the encoder's decimal output
# ("5E-1", no decimal mark) is not an NR3 form and is refused.
values = [
    ('5 hi 1,0 small=7 xy 1.2.840 0.5 %s -',
     (5, b'hi', [1, 0], ('small', 7), b'xy', '1.2.840', (1, 2, -1), None, None)),
    ('-129 - - text=hello abcdef 2.5.4.3 -2 %s ABCDEFGHIJ',
     (-129, None, [], ('text', b'hello'), b'abcdef', '2.5.4.3', (-1, 2, 1), 100, b'ABCDEFGHIJ')),
    ('2147483647 lbl 1,1,1 none=null z 1.3.6.1.4.1 1e+06 %s -',
     (2147483647, b'lbl', [1, 1, 1], ('none', None), b'z', '1.3.6.1.4.1', (15625, 2, 6), -1, None)),
]
# In indefinite mode this encoder also writes end-of-contents octets after a
# definite explicit tag, so those forms go without the tag.
for want, a in values:
    for form, kw in (('definite', {}), ('indefinite', {'defMode': False}),
                     ('segmented', {'defMode': False, 'maxChunkSize': 2})):
        args = list(a)
        if form != 'definite':
            args[7] = None
        w = want % ('-' if args[7] is None else args[7])
        print('    {"%s", "%s",\n     "%s"},' % (form, w, encoder.encode(pdu(*args), **kw).hex().upper()))
