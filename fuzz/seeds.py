#!/usr/bin/python3
"""Writes the seed corpora in fuzz/corpus/<target> from the documented
examples (docs/*.md) and the tests' fixtures. Run again after changing it;
the files are kept in the repository."""
import hashlib
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from support import crc16  # noqa: E402


def put(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def hx(s):
    return bytes.fromhex(s.replace(" ", ""))


# IEC 104 ASDUs (docs/iec104-layer.md and the ASDU tests).
for a in [
    "64 01 06 00 01 00 00 00 00 14",
    "01 03 14 00 01 00 01 00 00 01 02 00 00 00 70 11 01 81",
    "0D 01 03 00 01 00 17 00 00 00 00 C8 42 00",
    "64 01 6D 00 01 00 00 00 00 14",
    "2D 01 06 00 01 00 88 13 00 81",
    "2D 01 0A 00 01 00 88 13 00 01",
    "31 01 4A 00 01 00 70 17 00 05 00 00",
    "65 01 06 00 01 00 00 00 00 05",
    "01 01 03 00 01 00 01 02 03 81",
    "0b 01 03 00 01 00 0a 00 00 fe ff 01",
    "0b 82 14 00 01 00 0a 00 00 fe ff 01 ff 7f 10",
    "67 01 06 00 ff ff 00 00 00 00 00 00 00 00 00 00",
    "66 01 05 00 01 00 05 00 00",
]:
    put("fuzz_cs104_asdu", hx(a))

# Modbus: device, first register (LE), count, raw-request flag, CRC flag, answer body.
def modbus(device, first, count, answer, raw=None, crc=True):
    head = bytes([device]) + struct.pack("<H", first) + bytes([count])
    if raw is None:
        return head + b"\x00" + (b"\x01" if crc else b"\x00") + answer
    return head + b"\x01" + raw + (b"\x01" if crc else b"\x00") + answer

put("fuzz_modbus_answer", modbus(1, 0, 2, hx("01 03 04 08 fc 01 f4")))
put("fuzz_modbus_answer", modbus(1, 0, 2, hx("01 03 04 08 fc 01 f4 38 74"), crc=False))
put("fuzz_modbus_answer", modbus(1, 0, 2, hx("01 83 02")))
put("fuzz_modbus_answer", modbus(0xC8, 0x1234, 33, bytes([0xC8, 3, 66]) + bytes(66)))
put("fuzz_modbus_answer", modbus(1, 0, 10, hx("01 03 06 12 34 00 01 00 02")))
w = hx("01 06 00 01 00 03 98 0B")
put("fuzz_modbus_answer", modbus(1, 0, 0, w[:-2], raw=w))
put("fuzz_modbus_answer", modbus(1, 0, 0, hx("01 86 0B"), raw=w))
# Coils, discrete inputs, input registers; a coil write (answer without CRC,
# the target appends it).
def rtu(text):
    body = hx(text)
    return body + crc16(body)

put("fuzz_modbus_answer", modbus(0, 0, 0, hx("11 01 03 CD 6B 05"), raw=rtu("11 01 00 13 00 13")))
put("fuzz_modbus_answer", modbus(0, 0, 0, hx("11 02 03 AC DB 35"), raw=rtu("11 02 00 C4 00 16")))
put("fuzz_modbus_answer", modbus(0, 0, 0, hx("11 04 04 41 48 00 00"), raw=rtu("11 04 00 08 00 02")))
c5 = rtu("11 05 00 AC FF 00")
put("fuzz_modbus_answer", modbus(0, 0, 0, c5[:-2], raw=c5))

# Modem words (docs/modem-protocol.md worked example).
put("fuzz_modem_words", b"356938035643809")
put("fuzz_modem_words", b"35693803564380\x00")
put("fuzz_modem_words", b"\x10" + hx("3a 7f c4 01 9e 52 e8 16 0b d7 64 a9 f0 2c 85 3b") + b"356938035643809")

# User messages (docs/user-protocol.md).
def msg(obj):
    return json.dumps(obj, indent=4, sort_keys=True, ensure_ascii=False) + "\n"

for m in [
    {"op": "getPassword", "public_a": "8743", "public_b": "10403"},
    {"op": "getPassword", "data": "\u0002'wz\u0001\u0011\u001d\u00d0"},
    {"op": "getLogin_answer", "data": "\u0000o\u0000k"},
    {"op": "transfer", "data": "\"\\"},
    {"op": "getListObj", "data": "brumoListObjs"},
    {"op": "connectToObj", "data": "\u0000O\u0000b\u0000j\u00001"},
    {"op": "disconnectFromObj", "data": ""},
    {"op": "getLogin", "data": "{\"login\": \"admin\", \"password\": \"00\"}"},
]:
    put("fuzz_user_messages", msg(m))
put("fuzz_user_messages", b"\x08\x05\x00" + b"\x41\xc8" + b"\x04getX" + "\u00e9t\u00e9 \U0001F600".encode())

# Configuration files: the first byte picks Objects (0), Users (1), Other (2).
tag = {"tags": "Uab", "addrDevModbusRTU": 1, "addrModbusRTU": 10, "typeValueModbusRTU": 2,
       "fixPointOrBit": 1, "addrIec104": 100, "typeTagIec104": 2, "useSpont": True, "useTag": True}
dev = {"isDevice": True, "name": "Dev1", "dev_show": True, "dev_nameParent": "Obj1", "dev_modbusAddr": "1"}
objects = [
    {"isDevice": False, "name": "Obj1", "obj_modemIMEI": "356938035643809", "obj_portIec104": "2404",
     "obj_tagsIec104": [tag], "devices": [dev, dev]},
    {"isDevice": False, "name": "Obj2", "obj_modemIMEI": "35693803564381\u0000", "obj_portIec104": "x",
     "obj_tagsIec104": [], "devices": []},
    dict(dev, name="Loose", dev_modbusAddr=5),
]
put("fuzz_config_files", b"\x00" + json.dumps(objects, indent=4).encode())
put("fuzz_config_files", b"\x00" + b"{}")
users = [{"login": "admin", "password": "\u00e9\u0001\u00ff", "FIO": "\u0418\u0432\u0430\u043d\u043e\u0432"},
         {"login": "op", "password": "", "FIO": 5}]
put("fuzz_config_files", b"\x01" + json.dumps(users, indent=4).encode())
put("fuzz_config_files", b"\x02" + b"[General]\nportModem=20001\nportUser=20002\nportHealth=8080\n"
    b"addressHealth=127.0.0.1\nlogsKeepDays=30\n")
put("fuzz_config_files", b"\x02" + b"[General]\nportModem= 70000\nportUser=abc\nlogsKeepDays=-1\n")

# Tag files.
put("fuzz_tag_file", json.dumps([tag, dict(tag, tags="b", typeTagIec104=0, useTag=False)], indent=4))
put("fuzz_tag_file", json.dumps(dict(tag, addrIec104="7", typeValueModbusRTU=9.5)))
put("fuzz_tag_file", "[1, \"x\", null, {}]")
put("fuzz_tag_file", json.dumps([dict(tag, functionModbusRTU=4, typeValueModbusRTU=5, lowWordFirst=True,
                                      multiplier=0.001, offset=-273.15),
                                 dict(tag, tags="c", typeTagIec104=3, functionModbusRTU=5),
                                 dict(tag, tags="d", functionModbusRTU="16", multiplier="x", offset=1e308)],
                                indent=4))

# IEC 104 link: steps of fuzz_cs104_link (see its header): a length byte
# below 0xF0 and that many bytes the master sends, or an op from 0xF0. Frames
# from docs/iec104-layer.md.
def chunks(*frames):
    out = b""
    for f in frames:
        assert len(f) < 0xF0
        out += bytes([len(f)]) + f
    return out

T1, T2, T3, START_WAIT = b"\xF0", b"\xF1", b"\xF2", b"\xF3"
def later(quarters):
    return b"\xF4" + bytes([quarters])
def spontaneous(ioa):
    return b"\xF5" + bytes([ioa])
CLOSE, OTHER_MASTER, NEXT_MASTER = b"\xF6", b"\xF8", b"\xF9"
def mode(m):
    return b"\xF7" + bytes([m])

def iframe(ns, nr, asdu):
    return bytes([0x68, 4 + len(asdu), (ns << 1) & 0xFE, ns >> 7, (nr << 1) & 0xFE, nr >> 7]) + asdu
def sframe(nr):
    return bytes([0x68, 4, 1, 0, (nr << 1) & 0xFE, nr >> 7])
def uframe(f):
    return bytes([0x68, 4, f, 0, 0, 0])

startdt = uframe(0x07)
stopdt = uframe(0x13)
testfr_con = uframe(0x83)
gi_asdu = hx("64 01 06 00 01 00 00 00 00 14")
cmd_asdu = hx("2D 01 06 00 01 00 88 13 00 81")
gi = iframe(0, 0, gi_asdu)
cmd = iframe(1, 0, cmd_asdu)
sp = hx("68 10 04 00 00 00 31 01 06 00 01 00 70 17 00 05 00 00")
ci = hx("68 0E 06 00 00 00 65 01 06 00 01 00 00 00 00 05")
put("fuzz_cs104_link", chunks(startdt, gi))
put("fuzz_cs104_link", chunks(startdt + gi + cmd, sp, ci, hx("68 04 01 00 08 00"), hx("68 04 13 00 00 00")))
put("fuzz_cs104_link", chunks(startdt[:3], startdt[3:], gi[:7], gi[7:]))
put("fuzz_cs104_link", chunks(hx("68 04 43 00 00 00"), hx("68 FF"), hx("00") * 4))
# Silent handler: w received I-frames are acknowledged by an S-frame, a
# single one when t2 expires.
put("fuzz_cs104_link", mode(2) + chunks(startdt, b"".join(iframe(n, 0, cmd_asdu) for n in range(9))) + T2
    + chunks(iframe(9, 0, cmd_asdu)) + later(8) + T2)
# Two interrogations fill the k window; an S-frame opens it, t1 closes.
put("fuzz_cs104_link", chunks(startdt, iframe(0, 0, gi_asdu) + iframe(1, 0, gi_asdu)) + later(4)
    + chunks(sframe(12)) + later(4) + T1)
# Stop with I-frames outstanding: STOPDT con after the acknowledgement; start
# again.
put("fuzz_cs104_link", chunks(startdt, gi, stopdt) + later(1) + chunks(sframe(7)) + chunks(startdt)
    + spontaneous(3) + chunks(sframe(8)))
# t3 asks for a test frame, the master answers once, then not: t1 closes.
put("fuzz_cs104_link", chunks(startdt) + T3 + chunks(testfr_con) + T3 + T1)
# A test frame and an I-frame unanswered together: t1 runs for both.
put("fuzz_cs104_link", chunks(startdt) + T3 + later(4) + spontaneous(5) + later(4) + chunks(sframe(1))
    + chunks(testfr_con))
# Never started: the start wait closes.
put("fuzz_cs104_link", later(40) + START_WAIT)
# Spontaneous data buffered before the start, handed over when another
# master takes over, acknowledged there.
put("fuzz_cs104_link", spontaneous(1) + spontaneous(2) + chunks(startdt) + spontaneous(3) + OTHER_MASTER
    + chunks(startdt) + chunks(sframe(3)) + NEXT_MASTER + chunks(sframe(1)) + CLOSE)
# The handlers' other answers: none, not handled, answered twice.
put("fuzz_cs104_link", mode(8) + chunks(startdt, gi) + mode(24) + chunks(iframe(1, 0, gi_asdu)) + mode(3)
    + chunks(iframe(2, 0, cmd_asdu)) + mode(4) + chunks(iframe(3, 0, cmd_asdu), iframe(4, 0, ci[6:])))

# Modem link steps (op, length, bytes), from the worked example in docs/modem-protocol.md.
def step(op, data=b""):
    return bytes([op, len(data)]) + data

ident = hx("10 67 65 74 49 4d 45 49 00 33 35 36 39 33 38 30 33 35 36 34 33 38 30 39")
user = b"user\x00\x00\x00\x00"
check = hx("01 63 68 65 63 6b 43 6f 6e 6e 65 63 74 65 64")
# Timers (op 5) by the first byte: 0 the answer or chunk wait, 1 the link check, 2 the challenge deadline.
answer_wait, link_check, deadline = step(5, b"\x00"), step(5, b"\x01"), step(5, b"\x02")
# Identified and through the challenge (scrambled), settled.
through = step(1) + step(2) + step(1) + step(3) + step(1)
read = user + hx("01 03 00 00 00 02 c4 0b")
# A user read answered in two chunks, then a short answer completed by the answer wait.
put("fuzz_modem_link", through + step(4, bytes([26 - 1 - 8]) + read) + step(1)
    + step(0, hx("10 74 72 61 6e 73 66 65 72")) + step(0, b"\x00" * 17) + step(1)
    + step(4, bytes([26 - 1 - 8]) + read) + step(1) + step(0, hx("10 74 72 61 6e 73 66 65 72")) + step(0, b"\x00" * 9)
    + answer_wait + step(1))
# The identify answer cut in two, then the plain-mode answer and a payload both ways.
put("fuzz_modem_link", step(1) + step(0, ident[:5]) + step(0, ident[5:]) + step(1) + step(3, b"p") + step(1)
    + step(4, b"\x05" + user + b"abc") + step(1) + step(0, b"\x10transfer" + user + b"12345"))
# A link-check echo, and two identify answers glued into one chunk.
put("fuzz_modem_link", step(0, check) + step(0, ident + ident) + step(1))
# Link checks: echoed, then left unanswered three times (the connection goes).
put("fuzz_modem_link", through + link_check + step(1) + step(0, check) + step(1)
    + (link_check + step(1) + answer_wait + step(1)) * 3)
# The challenge deadline: before the challenge answer (closed) and after it (kept).
put("fuzz_modem_link", step(2) + step(1) + deadline + step(1) + step(3))
put("fuzz_modem_link", through + deadline + step(1) + step(4, b"\x83" + user) + step(1))
# Requests nobody answers, more than the queue holds; then a loop pass at a time.
put("fuzz_modem_link", through + step(4, b"\x05" + user + b"a") * 18 + step(1) + answer_wait + step(6) + step(7)
    + step(6) + step(0, b"\x10transfer" + user) + step(7) + step(8))
# Data before the challenge answer (taken as its answer and dropped), then an answer nobody asked for.
put("fuzz_modem_link", step(2) + step(1) + step(0, b"\x10transfer" + user + b"xyz") + step(1)
    + step(0, b"\x10password" + b"\x00" * 11) + step(1))

# User link steps (op, length, bytes).
put("fuzz_user_link", step(2, b"\x41\xc8") + step(3) + step(4, b"\x00brumoListObjs") + step(4, b"\x01\x00O\x00b\x00j")
    + step(4, b"\x03\x01\x03\x00\x00\x00\x02") + step(4, b"\x02"))
put("fuzz_user_link", step(2, b"key") + step(5, b'{"login": "operator", "password": 5}') + step(1, b"{\"op\": \"getLogin\"}"))
put("fuzz_user_link", step(0, b'{"op": "getPassword", "data": "\\u0002\'wz"}') + step(3) + step(0, b"[1,2]"))
# Failed logins until the throttle holds the answers back, time passing (op 6,
# 4 ms units), then the right password.
put("fuzz_user_link", step(2, b"k") + step(5, b"x") * 7 + step(3) + step(6, b"\xfa\x00") + step(6, b"\xf4\x01") + step(3))
# The controller closes the user (op 8); a request meanwhile; the close grace passes.
put("fuzz_user_link", step(2, b"\x41\xc8") + step(3) + step(8) + step(4, b"\x00brumoListObjs") + step(4, b"\x03\x01")
    + step(6, b"\xf4\x01") + step(3))
# A second connection (op 11) with the same account, the controller's messages
# (op 7) by login, a lagging send step (op 9) over the queue cap, the first
# connection's end (op 10) and its id reused.
put("fuzz_user_link", step(2, b"ab") + step(3) + step(11, b"\x01\x02\x03\x04") + step(2, b"cd") + step(3)
    + step(7, b"\x04hello") + step(9) + step(7, b"\x00data") * 9 + step(9) + step(11) + step(10) + step(11, b"\x09")
    + step(2, b"ef") + step(3) + step(7, b"\x01[]") + step(7, b"\x02obj") + step(7, b"\x03"))
