"""Helpers shared by the end-to-end tests, the soak run, the load benchmark
and the fuzz seed writer: free ports, waiting, the stored password form,
CRC-16/MODBUS and the server's working directory (Config/Other, Objects,
Users).

Standard library only, apart from Keccak for digest_chars (python3-pycryptodome),
imported when first needed. Import it from a script elsewhere in the tree with

    sys.path.insert(0, os.path.join(<repository root>, "tests", "e2e"))
    import support
"""
import argparse
import datetime
import json
import os
import socket
import subprocess
import sys
import time
import unittest


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_ports(n):
    """n distinct free ports of 127.0.0.1 (all held open until all are chosen)."""
    sockets, ports = [], []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


def port_listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def digest_chars(password):
    """The stored form of a password: Keccak-512 of its UTF-16BE bytes, one character per byte."""
    try:
        from Cryptodome.Hash import keccak
    except ImportError:  # pragma: no cover - other installs name it Crypto
        from Crypto.Hash import keccak
    h = keccak.new(digest_bits=512)
    h.update(password.encode("utf-16-be"))
    return "".join(chr(b) for b in h.digest())


def crc16(data):
    """CRC-16/MODBUS of data as the two bytes a frame ends with (low byte first)."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


# ---------------------------------------------------------------- working directory

def tag(name, reg, mtype, ioa, itype, dev=1, fix=0, spont=True):
    """One entry of an object's "obj_tagsIec104"."""
    return {"tags": name, "addrDevModbusRTU": dev, "addrModbusRTU": reg, "typeValueModbusRTU": mtype,
            "fixPointOrBit": fix, "addrIec104": ioa, "typeTagIec104": itype, "useSpont": spont, "useTag": True}


def device_entry(name, parent, modbus_addr, show=True):
    return {"isDevice": True, "name": name, "obj_modemIMEI": "", "obj_portIec104": "", "obj_tagsIec104": [],
            "dev_show": show, "dev_nameParent": parent, "dev_modbusAddr": str(modbus_addr)}


def object_entry(name, imei, iec_port, tags=(), devices=(), poll_period=None):
    """One object of the Objects file with its device entries."""
    entry = {"isDevice": False, "name": name, "obj_modemIMEI": str(imei), "obj_portIec104": str(iec_port),
             "obj_tagsIec104": list(tags), "dev_show": False, "dev_nameParent": "", "dev_modbusAddr": "",
             "devices": list(devices)}
    if poll_period:
        entry["obj_pollPeriod"] = str(poll_period)
    return entry


def user_entry(login, password, fio):
    return {"login": login, "password": digest_chars(password), "FIO": fio}


def write_config(workdir, other, objects=None, users=None, indent=4):
    """Writes workdir/Config: Other with the [General] keys of `other` (a dict,
    in its order), and Objects and Users as JSON where given."""
    config = os.path.join(workdir, "Config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Other"), "w") as f:
        f.write("[General]\n" + "".join("%s=%s\n" % (k, v) for k, v in other.items()))
    for name, content in (("Objects", objects), ("Users", users)):
        if content is not None:
            with open(os.path.join(config, name), "w", encoding="utf-8") as f:
                json.dump(content, f, ensure_ascii=False, indent=indent)
    return config


def event_log(work, newline=None):
    """Today's main event log of the server in work, "" while there is none."""
    day = datetime.date.today().strftime("%Y_%m_%d")
    path = os.path.join(work, "Logs", day, "MainLogs", "log_%s_main.txt" % day)
    try:
        with open(path, encoding="utf-8", newline=newline) as f:
            return f.read()
    except OSError:
        return ""


def stop_process(proc, timeout=15):
    """SIGTERM, then SIGKILL when it has not ended within timeout seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_unittests(module_globals, required=(), optional=()):
    """The main of a test script: parses its options (--server BIN and the
    like) into the script's ARGS and runs its test cases with the rest of
    the command line."""
    parser = argparse.ArgumentParser()
    for name in required:
        parser.add_argument("--" + name, required=True)
    for name in optional:
        parser.add_argument("--" + name)
    module_globals["ARGS"], rest = parser.parse_known_args()
    unittest.main(module=module_globals["__name__"], argv=[sys.argv[0]] + rest, verbosity=2)
