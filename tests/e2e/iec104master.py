"""A small IEC 60870-5-104 controlling station for the end-to-end tests.

Written from the protocol definition: APCI of 6 octets (0x68, length, four
control octets), ASDU with 1-octet type, 1-octet VSQ, 2-octet COT (cause +
originator), 2-octet common address and 3-octet information object addresses.
"""
import socket
import struct
import time

STARTDT_ACT = 0x07
STARTDT_CON = 0x0B
STOPDT_ACT = 0x13
STOPDT_CON = 0x23
TESTFR_ACT = 0x43
TESTFR_CON = 0x83

M_SP_NA_1 = 1
M_ME_NB_1 = 11
M_ME_NC_1 = 13
C_SC_NA_1 = 45
C_SE_NB_1 = 49
C_IC_NA_1 = 100

COT_SPONT = 3
COT_ACT = 6
COT_ACTCON = 7
COT_ACTTERM = 10
COT_INROGEN = 20


class Asdu:
    def __init__(self, type_id, cot, negative, ca, objects):
        self.type_id = type_id
        self.cot = cot
        self.negative = negative
        self.ca = ca
        self.objects = objects  # list of (ioa, value, quality)

    def __repr__(self):
        return "Asdu(type=%d cot=%d neg=%s ca=%d n=%d)" % (
            self.type_id, self.cot, self.negative, self.ca, len(self.objects))


def parse_asdu(data):
    type_id, vsq, cot, _orig, ca = struct.unpack_from("<BBBBH", data, 0)
    count = vsq & 0x7F
    sequence = bool(vsq & 0x80)
    pos = 6
    objects = []
    ioa = None
    for i in range(count):
        if not sequence or i == 0:
            ioa = data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16)
            pos += 3
        else:
            ioa += 1
        if type_id == M_SP_NA_1:
            siq = data[pos]
            objects.append((ioa, siq & 1, siq & 0xF0))
            pos += 1
        elif type_id == M_ME_NB_1:
            value, qds = struct.unpack_from("<hB", data, pos)
            objects.append((ioa, value, qds))
            pos += 3
        elif type_id == M_ME_NC_1:
            value, qds = struct.unpack_from("<fB", data, pos)
            objects.append((ioa, value, qds))
            pos += 5
        elif type_id == C_SC_NA_1:
            objects.append((ioa, data[pos] & 1, data[pos]))
            pos += 1
        elif type_id == C_SE_NB_1:
            value, qos = struct.unpack_from("<hB", data, pos)
            objects.append((ioa, value, qos))
            pos += 3
        elif type_id == C_IC_NA_1:
            objects.append((ioa, data[pos], 0))
            pos += 1
        else:
            break
    return Asdu(type_id, cot & 0x3F, bool(cot & 0x40), ca, objects)


class Master:
    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(timeout)
        self.vs = 0
        self.vr = 0
        self.buf = b""

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _send(self, control, asdu=b""):
        self.sock.sendall(bytes([0x68, 4 + len(asdu)]) + control + asdu)

    def send_u(self, code):
        self._send(bytes([code, 0, 0, 0]))

    def send_s(self):
        self._send(struct.pack("<HH", 1, self.vr << 1))

    def send_i(self, asdu):
        self._send(struct.pack("<HH", self.vs << 1, self.vr << 1), asdu)
        self.vs = (self.vs + 1) % 32768

    def _read_apdu(self, deadline):
        while True:
            if len(self.buf) >= 2 and len(self.buf) >= 2 + self.buf[1]:
                length = self.buf[1]
                apdu = self.buf[:2 + length]
                self.buf = self.buf[2 + length:]
                return apdu
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no APDU")
            self.sock.settimeout(remaining)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed by the station")
            self.buf += chunk

    def receive(self, timeout=10.0):
        """Returns ('U', code), ('S', None) or ('I', Asdu); I-frames are acknowledged at once."""
        deadline = time.monotonic() + timeout
        apdu = self._read_apdu(deadline)
        c1 = apdu[2]
        if c1 & 1 == 0:
            self.vr = (self.vr + 1) % 32768
            self.send_s()
            return ("I", parse_asdu(apdu[6:]))
        if c1 & 3 == 1:
            return ("S", None)
        return ("U", c1)

    def start_dt(self, timeout=10.0):
        self.send_u(STARTDT_ACT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            kind, value = self.receive(deadline - time.monotonic())
            if kind == "U" and value == STARTDT_CON:
                return True
        return False

    def interrogate(self, ca=1, timeout=20.0):
        """Station interrogation; returns the list of ASDUs with cause 20."""
        self.send_i(struct.pack("<BBBBH", C_IC_NA_1, 1, COT_ACT, 0, ca) + b"\x00\x00\x00" + bytes([20]))
        deadline = time.monotonic() + timeout
        replies = []
        while time.monotonic() < deadline:
            kind, value = self.receive(deadline - time.monotonic())
            if kind != "I":
                continue
            if value.type_id == C_IC_NA_1 and value.cot == COT_ACTTERM:
                return replies
            if value.type_id == C_IC_NA_1 and value.negative:
                raise RuntimeError("interrogation refused: %r" % value)
            if value.cot == COT_INROGEN:
                replies.append(value)
        raise TimeoutError("no end of interrogation")

    def command(self, type_id, ioa, value, ca=1, timeout=10.0):
        """Sends a single command or a scaled set point; returns the confirmation ASDU."""
        if type_id == C_SC_NA_1:
            body = bytes([1 if value else 0])
        else:
            body = struct.pack("<hB", value, 0)
        self.send_i(struct.pack("<BBBBH", type_id, 1, COT_ACT, 0, ca) + struct.pack("<I", ioa)[:3] + body)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            kind, asdu = self.receive(deadline - time.monotonic())
            if kind == "I" and asdu.type_id == type_id:
                return asdu
        raise TimeoutError("no confirmation")

    def wait_spontaneous(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            kind, asdu = self.receive(deadline - time.monotonic())
            if kind == "I" and asdu.cot == COT_SPONT:
                return asdu
        raise TimeoutError("no spontaneous ASDU")
