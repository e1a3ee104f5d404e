#!/usr/bin/python3
"""Creates a demo working directory for brumo-server.

    demo-setup.py WORKDIR                  create WORKDIR/Config and WORKDIR/demo
    demo-setup.py --emulator-args WORKDIR  print the modem emulator's arguments,
                                           one per line, for that directory

The demo has one object with its modem, two devices (Modbus addresses 1 and 2),
monitor tags of the three monitor types and command tags, an IEC 104 port, one
user account, a tag file with the object's tags and a register map for brumo-modem-emulator whose values drift.

The user's password is generated here, printed once and never stored: the
Users file holds only its Keccak-512 digest. The working directory must not
have a Config folder yet; nothing that exists is overwritten.

Ports come from the options, else from the environment variables
BRUMO_DEMO_PORT_MODEM, BRUMO_DEMO_PORT_USER and BRUMO_DEMO_PORT_IEC104,
else 7701, 7702 and 2404.
"""
import argparse
import configparser
import json
import os
import secrets
import string
import sys

try:
    from Cryptodome.Hash import keccak
except ImportError:  # pragma: no cover - other installs name it Crypto
    from Crypto.Hash import keccak

OBJECT = "Демо-подстанция"
IMEI = "356938035643809"
LOGIN = "demo"
FIO = "Демо-оператор"
DEVICES = [("Терминал ввода", 1), ("Терминал отходящей линии", 2)]
DEMO_DIR = "demo"
MODEM_FILE = "modem.json"
MAP_FILE = "modem-map.json"

# Modbus value types and IEC 104 types, stored as indices.
BOOL, UINT16, INT16 = 0, 1, 2
M_SP_NA_1, M_ME_NB_1, M_ME_NC_1, C_SC_NA_1, C_SE_NB_1 = 0, 1, 2, 3, 4


def tag(name, dev, reg, mtype, fix, ioa, itype, spont):
    return {"tags": name, "addrDevModbusRTU": dev, "addrModbusRTU": reg, "typeValueModbusRTU": mtype,
            "fixPointOrBit": fix, "addrIec104": ioa, "typeTagIec104": itype, "useSpont": spont, "useTag": True}


# Device 1: a feeder's incoming terminal. Register 3 holds the breaker state in
# bit 0 (also switched by the single command) and an alarm in bit 1.
# Device 2: an outgoing line. Register 2 counts 0..3 and back, so its bit 1
# changes every few seconds.
TAGS = [
    tag("Напряжение Uab, кВ", 1, 0, UINT16, 2, 1001, M_ME_NC_1, True),
    tag("Частота, Гц", 1, 1, UINT16, 1, 1002, M_ME_NC_1, True),
    tag("Ток Ia, А", 1, 2, UINT16, 0, 1003, M_ME_NB_1, True),
    tag("Выключатель включён", 1, 3, BOOL, 0, 2001, M_SP_NA_1, True),
    tag("Аварийный сигнал", 1, 3, BOOL, 1, 2002, M_SP_NA_1, True),
    tag("Температура, °C", 2, 0, INT16, 1, 1101, M_ME_NC_1, True),
    tag("Активная мощность, кВт", 2, 1, INT16, 0, 1102, M_ME_NB_1, True),
    tag("Дверь шкафа открыта", 2, 2, BOOL, 1, 2101, M_SP_NA_1, True),
    tag("Включить/отключить выключатель", 1, 3, BOOL, 0, 3001, C_SC_NA_1, False),
    tag("Уставка тока, А", 1, 4, UINT16, 0, 3002, C_SE_NB_1, False),
]

REGISTER_MAP = {
    "driftMs": 1000,
    "devices": [
        {"address": 1, "registers": [
            {"register": 0, "value": 1050, "min": 1020, "max": 1080, "step": 2},
            {"register": 1, "value": 500, "min": 498, "max": 502, "step": 1},
            {"register": 2, "value": 120, "min": 80, "max": 400, "step": 7},
            {"register": 3, "value": 1},
            {"register": 4, "value": 600},
        ]},
        {"address": 2, "registers": [
            {"register": 0, "value": 215, "min": 180, "max": 260, "step": 1},
            {"register": 1, "value": 40, "min": 0, "max": 150, "step": 5},
            {"register": 2, "value": 0, "min": 0, "max": 3, "step": 1},
        ]},
    ],
}


def digest_chars(password):
    """The stored form of a password: Keccak-512 of its UTF-16BE bytes, one character per byte."""
    h = keccak.new(digest_bits=512)
    h.update(password.encode("utf-16-be"))
    return "".join(chr(b) for b in h.digest())


def new_password():
    alphabet = string.ascii_letters + string.digits
    # Letters and digits only, 14 of them (about 83 bits), easy to type.
    while True:
        password = "".join(secrets.choice(alphabet) for _ in range(14))
        if any(c.isdigit() for c in password) and any(c.isupper() for c in password) \
                and any(c.islower() for c in password):
            return password


def env_port(name, default):
    value = os.environ.get(name, "")
    return int(value) if value else default


def port_arg(text):
    port = int(text)
    if not 1 <= port <= 65535:
        raise argparse.ArgumentTypeError("port out of range: %s" % text)
    return port


def write_json(path, value):
    with open(path, "x", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=4)
        f.write("\n")


def create(workdir, port_modem, port_user, port_iec104):
    config = os.path.join(workdir, "Config")
    if os.path.exists(config):
        print("%s exists already: nothing done." % config, file=sys.stderr)
        return 1
    if len({port_modem, port_user, port_iec104}) != 3:
        print("The three ports must differ.", file=sys.stderr)
        return 2
    demo = os.path.join(workdir, DEMO_DIR)
    os.makedirs(demo, exist_ok=True)
    os.makedirs(config)

    with open(os.path.join(config, "Other"), "x") as f:
        f.write("[General]\nportModem=%d\nportUser=%d\n" % (port_modem, port_user))

    devices = [{"isDevice": True, "name": name, "obj_modemIMEI": "", "obj_portIec104": "", "obj_tagsIec104": [],
                "dev_show": True, "dev_nameParent": OBJECT, "dev_modbusAddr": str(address)}
               for name, address in DEVICES]
    write_json(os.path.join(config, "Objects"), [{
        "isDevice": False, "name": OBJECT, "obj_modemIMEI": IMEI, "obj_portIec104": str(port_iec104),
        "obj_tagsIec104": TAGS, "dev_show": False, "dev_nameParent": "", "dev_modbusAddr": "",
        # Polled once a second: a demo that does not load the machine.
        "obj_pollPeriod": "1", "devices": devices}])

    # The same tags as a tag file, to try the IEC 104 tag editor on.
    io = os.path.join(workdir, "IO")
    os.makedirs(io, exist_ok=True)
    write_json(os.path.join(io, OBJECT + ".io"), TAGS)

    password = new_password()
    write_json(os.path.join(config, "Users"), [{"login": LOGIN, "password": digest_chars(password), "FIO": FIO}])

    write_json(os.path.join(demo, MAP_FILE), REGISTER_MAP)
    write_json(os.path.join(demo, MODEM_FILE), {"imei": IMEI, "object": OBJECT, "map": MAP_FILE})

    print("Demo working directory created in %s" % os.path.abspath(workdir))
    print("  object \"%s\", modem IMEI %s, devices at Modbus addresses %s"
          % (OBJECT, IMEI, ", ".join(str(a) for _, a in DEVICES)))
    print("  modem port %d, user port %d, IEC 104 port %d (common address 1)" % (port_modem, port_user, port_iec104))
    print("  user login: %s" % LOGIN)
    print("  password:   %s" % password)
    print("The password is shown only now and stored nowhere (Config/Users holds its digest): note it.")
    return 0


def emulator_args(workdir):
    """Arguments for brumo-modem-emulator: the current modem port, the demo IMEI and map."""
    with open(os.path.join(workdir, DEMO_DIR, MODEM_FILE), encoding="utf-8") as f:
        modem = json.load(f)
    other = configparser.ConfigParser()
    other.read(os.path.join(workdir, "Config", "Other"), encoding="utf-8")
    port = other.get("General", "portModem", fallback="")
    if not port.isdigit():
        print("No modem port in %s/Config/Other." % workdir, file=sys.stderr)
        return 1
    for arg in ("--host", "127.0.0.1", "--port", port, "--imei", modem["imei"],
                "--map", os.path.join(os.path.abspath(workdir), DEMO_DIR, modem["map"])):
        print(arg)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workdir")
    parser.add_argument("--emulator-args", action="store_true",
                        help="print the modem emulator's arguments for WORKDIR, one per line")
    parser.add_argument("--port-modem", type=port_arg, default=env_port("BRUMO_DEMO_PORT_MODEM", 7701))
    parser.add_argument("--port-user", type=port_arg, default=env_port("BRUMO_DEMO_PORT_USER", 7702))
    parser.add_argument("--port-iec104", type=port_arg, default=env_port("BRUMO_DEMO_PORT_IEC104", 2404))
    args = parser.parse_args()
    if args.emulator_args:
        return emulator_args(args.workdir)
    return create(args.workdir, args.port_modem, args.port_user, args.port_iec104)


if __name__ == "__main__":
    sys.exit(main())
