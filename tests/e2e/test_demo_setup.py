#!/usr/bin/python3
"""Test of scripts/demo-setup.py, the first-run demo of the run command.

Creates demo working directories in temporary folders and checks that the
files are what the server and the modem emulator read; then starts the built
brumo-server and brumo-modem-emulator on one of them (other ports) and checks
that the modem comes online, the IEC 104 server serves drifting values and the
printed password logs in with brumo-client.

Usage: test_demo_setup.py --setup SCRIPT [--server BIN --emulator BIN --client BIN]
"""
import configparser
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iec104master  # noqa: E402
import support  # noqa: E402
from support import digest_chars, event_log, free_port, port_listening, wait_for  # noqa: E402

ARGS = None
TAG_KEYS = {"tags": str, "addrDevModbusRTU": int, "addrModbusRTU": int, "typeValueModbusRTU": int,
            "fixPointOrBit": int, "addrIec104": int, "typeTagIec104": int, "useSpont": bool, "useTag": bool}
# IEC 104 type index of the tag object -> type identification on the wire.
MONITOR_TYPES = {0: iec104master.M_SP_NA_1, 1: iec104master.M_ME_NB_1, 2: iec104master.M_ME_NC_1}
COMMAND_TYPES = {3, 4}


def run_setup(workdir, *extra, env=None):
    return subprocess.run(["/usr/bin/python3", ARGS.setup, workdir] + list(extra), capture_output=True,
                          text=True, timeout=60, env=env, stdin=subprocess.DEVNULL)


def printed_password(output):
    match = re.search(r"^\s*password:\s*(\S+)\s*$", output, re.MULTILINE)
    if not match:
        raise AssertionError("no password in the output:\n" + output)
    return match.group(1)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def all_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            yield os.path.join(folder, name)


class DemoSetup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brumo-demo-")
        self.work = os.path.join(self.tmp.name, "run")
        self.ports = (free_port(), free_port(), free_port())
        while len(set(self.ports)) != 3:
            self.ports = (free_port(), free_port(), free_port())
        result = run_setup(self.work, "--port-modem", str(self.ports[0]), "--port-user", str(self.ports[1]),
                           "--port-iec104", str(self.ports[2]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.output = result.stdout
        self.password = printed_password(self.output)

    def tearDown(self):
        self.tmp.cleanup()

    def test_other_holds_the_ports_as_the_server_reads_them(self):
        other = configparser.ConfigParser()
        other.optionxform = str
        self.assertEqual(other.read(os.path.join(self.work, "Config", "Other")), [
            os.path.join(self.work, "Config", "Other")])
        self.assertEqual(dict(other["General"]), {"portModem": str(self.ports[0]), "portUser": str(self.ports[1])})

    def test_objects_one_object_two_devices_tags_of_every_kind(self):
        objects = read_json(os.path.join(self.work, "Config", "Objects"))
        self.assertEqual(len(objects), 1)
        obj = objects[0]
        self.assertIs(obj["isDevice"], False)
        self.assertRegex(obj["obj_modemIMEI"], r"^\d{15}$")
        self.assertEqual(obj["obj_portIec104"], str(self.ports[2]))  # a string, as the server reads it
        self.assertEqual(obj["obj_pollPeriod"], "1")  # polled once a second, not continuously
        for key in ("dev_nameParent", "dev_modbusAddr"):
            self.assertEqual(obj[key], "")
        devices = obj["devices"]
        self.assertEqual(sorted(d["dev_modbusAddr"] for d in devices), ["1", "2"])
        for dev in devices:
            self.assertIs(dev["isDevice"], True)
            self.assertEqual(dev["dev_nameParent"], obj["name"])
            self.assertEqual((dev["obj_modemIMEI"], dev["obj_portIec104"], dev["obj_tagsIec104"]), ("", "", []))
            self.assertIsInstance(dev["dev_show"], bool)
            self.assertNotIn("devices", dev)
        self.assertEqual(len({d["name"] for d in devices}), 2)

        tags = obj["obj_tagsIec104"]
        for t in tags:
            self.assertEqual(set(t), set(TAG_KEYS))
            for key, kind in TAG_KEYS.items():
                self.assertIs(type(t[key]), kind, (t, key))
            self.assertIn(t["addrDevModbusRTU"], (1, 2))
            self.assertIn(t["typeValueModbusRTU"], (0, 1, 2))
            self.assertTrue(t["useTag"])
        types = [t["typeTagIec104"] for t in tags]
        for monitor in MONITOR_TYPES:
            self.assertGreaterEqual(types.count(monitor), 2, "monitor type %d" % monitor)
        self.assertTrue(COMMAND_TYPES & set(types))
        self.assertEqual(len({t["tags"] for t in tags}), len(tags))
        self.assertEqual(len({t["addrIec104"] for t in tags}), len(tags))
        # Both devices carry monitor tags.
        self.assertEqual({t["addrDevModbusRTU"] for t in tags if t["typeTagIec104"] in MONITOR_TYPES}, {1, 2})

    def test_tag_file_holds_the_object_tags(self):
        objects = read_json(os.path.join(self.work, "Config", "Objects"))
        files = os.listdir(os.path.join(self.work, "IO"))
        self.assertEqual(len(files), 1)
        self.assertTrue(files[0].endswith(".io"))
        self.assertEqual(read_json(os.path.join(self.work, "IO", files[0])), objects[0]["obj_tagsIec104"])

    def test_register_map_answers_every_tag_and_drifts(self):
        objects = read_json(os.path.join(self.work, "Config", "Objects"))
        args = subprocess.run(["/usr/bin/python3", ARGS.setup, "--emulator-args", self.work], capture_output=True,
                              text=True, timeout=60).stdout.split("\n")
        self.assertEqual(args[args.index("--port") + 1], str(self.ports[0]))
        self.assertEqual(args[args.index("--imei") + 1], objects[0]["obj_modemIMEI"])
        emulator_map = read_json(args[args.index("--map") + 1])
        self.assertGreater(emulator_map["driftMs"], 0)
        registers = {(d["address"], r["register"]): r for d in emulator_map["devices"] for r in d["registers"]}
        for t in objects[0]["obj_tagsIec104"]:
            self.assertIn((t["addrDevModbusRTU"], t["addrModbusRTU"]), registers, t["tags"])
        drifting = [t for t in objects[0]["obj_tagsIec104"] if t["typeTagIec104"] in MONITOR_TYPES
                    and registers[(t["addrDevModbusRTU"], t["addrModbusRTU"])].get("step", 0) > 0]
        self.assertEqual({t["typeTagIec104"] for t in drifting}, set(MONITOR_TYPES))

    def test_users_hold_the_digest_of_the_printed_password_only(self):
        users = read_json(os.path.join(self.work, "Config", "Users"))
        self.assertEqual(len(users), 1)
        self.assertEqual(set(users[0]), {"login", "password", "FIO"})
        self.assertIn("login: %s" % users[0]["login"], self.output)
        self.assertEqual(users[0]["password"], digest_chars(self.password))
        self.assertGreaterEqual(len(self.password), 12)
        for path in all_files(self.tmp.name):
            data = read_bytes(path)
            for encoding in ("utf-8", "utf-16-be", "utf-16-le"):
                self.assertNotIn(self.password.encode(encoding), data, path)

    def test_a_second_run_changes_nothing_and_passwords_differ(self):
        config = os.path.join(self.work, "Config")
        before = {p: read_bytes(p) for p in all_files(self.work)}
        again = run_setup(self.work)
        self.assertNotEqual(again.returncode, 0)
        self.assertNotIn("password", again.stdout)
        self.assertEqual({p: read_bytes(p) for p in all_files(self.work)}, before)
        self.assertTrue(os.path.isdir(config))
        other = run_setup(os.path.join(self.tmp.name, "second"))
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertNotEqual(printed_password(other.stdout), self.password)

    def test_ports_from_the_environment_and_equal_ports_refused(self):
        env = dict(os.environ, BRUMO_DEMO_PORT_MODEM="17701", BRUMO_DEMO_PORT_USER="17702",
                   BRUMO_DEMO_PORT_IEC104="17703")
        work = os.path.join(self.tmp.name, "env")
        self.assertEqual(run_setup(work, env=env).returncode, 0)
        self.assertIn(b"portModem=17701\nportUser=17702", read_bytes(os.path.join(work, "Config", "Other")))
        self.assertEqual(read_json(os.path.join(work, "Config", "Objects"))[0]["obj_portIec104"], "17703")
        same = os.path.join(self.tmp.name, "same")
        refused = run_setup(same, "--port-modem", "17710", "--port-user", "17710")
        self.assertNotEqual(refused.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(same, "Config")))


class DemoRun(unittest.TestCase):
    """The built server and emulator on a demo directory."""

    def setUp(self):
        if not ARGS.server:
            self.skipTest("needs --server, --emulator and --client")
        self.tmp = tempfile.TemporaryDirectory(prefix="brumo-demo-run-")
        self.work = self.tmp.name
        self.port_modem, self.port_user, self.port_iec = free_port(), free_port(), free_port()
        result = run_setup(self.work, "--port-modem", str(self.port_modem), "--port-user", str(self.port_user),
                           "--port-iec104", str(self.port_iec))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.password = printed_password(result.stdout)
        self.objects = read_json(os.path.join(self.work, "Config", "Objects"))
        self.login = read_json(os.path.join(self.work, "Config", "Users"))[0]["login"]
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
        self.procs = []
        self.server_out = open(os.path.join(self.work, "server.out"), "w")
        self.procs.append(subprocess.Popen([ARGS.server], cwd=self.work, env=self.env, stdout=self.server_out,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        args = subprocess.run(["/usr/bin/python3", ARGS.setup, "--emulator-args", self.work], capture_output=True,
                              text=True, timeout=60, check=True).stdout.split()
        self.procs.append(subprocess.Popen([ARGS.emulator] + args, cwd=self.work, env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           stdin=subprocess.DEVNULL))

    def tearDown(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.server_out.close()
        self.tmp.cleanup()

    def event_log(self):
        return event_log(self.work)

    def test_modem_online_values_drift_and_password_logs_in(self):
        obj = self.objects[0]
        line = "Connect Modem. IMEI = %s (%s)" % (obj["obj_modemIMEI"], obj["name"])
        wait_for(lambda: line in self.event_log(), 60, "the demo modem to come online")
        wait_for(lambda: port_listening(self.port_iec), 30, "the IEC 104 port")

        monitor = {t["addrIec104"]: MONITOR_TYPES[t["typeTagIec104"]] for t in obj["obj_tagsIec104"]
                   if t["typeTagIec104"] in MONITOR_TYPES}
        master = iec104master.Master("127.0.0.1", self.port_iec)
        try:
            self.assertTrue(master.start_dt())
            seen = []

            def polled():
                values = {}
                for asdu in master.interrogate():
                    for ioa, value, quality in asdu.objects:
                        values[ioa] = (asdu.type_id, value, quality)
                if set(values) != set(monitor) or any(q != 0 for _, _, q in values.values()):
                    return False
                seen.append(values)
                return True

            wait_for(polled, 60, "good values of every monitor tag")
            self.assertEqual({ioa: v[0] for ioa, v in seen[0].items()}, monitor)
            # The register map drifts: some measured value changes over time.
            measured = [ioa for ioa, t in monitor.items() if t != iec104master.M_SP_NA_1]
            wait_for(lambda: polled() and any(seen[-1][i][1] != seen[0][i][1] for i in measured), 30,
                     "a drifting value")
        finally:
            master.close()

        client_env = dict(self.env, BRUMO_PASSWORD=self.password)
        listing = subprocess.run([ARGS.client, "--host", "127.0.0.1", "--port", str(self.port_user), "--login",
                                  self.login, "--timeout", "5000", "list"], env=client_env, capture_output=True,
                                 text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(obj["name"], listing.stdout)
        wrong = subprocess.run([ARGS.client, "--host", "127.0.0.1", "--port", str(self.port_user), "--login",
                                self.login, "--timeout", "5000", "list"],
                               env=dict(client_env, BRUMO_PASSWORD=self.password + "x"), capture_output=True,
                               text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertNotEqual(wrong.returncode, 0)


def main():
    support.run_unittests(globals(), required=("setup",), optional=("server", "emulator", "client"))


if __name__ == "__main__":
    main()
