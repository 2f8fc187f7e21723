-- tshark's COTP dissector knows only the ED of classes 2 to 4 (with a
-- destination reference and a TPDU number); the RFC1006 class-0 ED, laid
-- out as a DT with code 0x10, is left to it as undissected data after the
-- TPKT. This post-dissector shows such an ED's three header octets and hands
-- its user data to tshark's own session dissector.
local ed = Proto("rfc1006ed", "RFC1006 class 0 expedited data TPDU")
local f_li = ProtoField.uint8("rfc1006ed.li", "Length indicator")
local f_code = ProtoField.uint8("rfc1006ed.code", "TPDU code", base.HEX)
local f_eot = ProtoField.bool("rfc1006ed.eot", "Last data unit", 8, nil, 0x80)
local f_len = ProtoField.uint32("rfc1006ed.len", "User data length")
ed.fields = {f_li, f_code, f_eot, f_len}
local data_f = Field.new("data.data")
local tpkt_len = Field.new("tpkt.length")
local ses = Dissector.get("ses")

-- Data that fills a whole TPKT and starts as an ED does: LI 2, code 0x10.
local function is_ed(r)
    if not r or r:len() < 3 or r(0, 1):uint() ~= 2 or r(1, 1):uint() ~= 0x10 then
        return false
    end
    for _, l in ipairs({tpkt_len()}) do
        if l.value == r:len() + 4 then return true end
    end
    return false
end

function ed.dissector(tvb, pinfo, tree)
    for _, fi in ipairs({data_f()}) do
        local r = fi.range
        if is_ed(r) then
            local t = tree:add(ed, r)
            t:add(f_li, r(0, 1))
            t:add(f_code, r(1, 1))
            t:add(f_eot, r(2, 1))
            t:add(f_len, r(0, 1), r:len() - 3)
            if r:len() > 3 then ses:call(r(3):tvb(), pinfo, tree) end
        end
    end
end

register_postdissector(ed, true)
