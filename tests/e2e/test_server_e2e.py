#!/usr/bin/python3
"""End-to-end test of the built brumo-server.

Starts the server in a temporary working directory with a prepared
configuration, drives it with brumo-modem-emulator as the modem, brumo-client
as the user and a small IEC 104 master, and reads its event log.

Usage: test_server_e2e.py --server BIN --emulator BIN --client BIN
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iec104master  # noqa: E402
import support  # noqa: E402
from support import (device_entry, event_log, free_port, object_entry, port_listening, stop_process,  # noqa: E402
                     tag, user_entry, wait_for, write_config)

ARGS = None
IMEI = "356938035643809"
OBJECT = "Подстанция Северная"
LOGIN = "operator1"
PASSWORD = "Пароль-42"


class ServerE2E(unittest.TestCase):
    # Each test runs its own server in its own working directory.
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brumo-e2e-")
        self.work = self.tmp.name
        self.port_modem = free_port()
        self.port_user = free_port()
        self.port_iec = free_port()
        objects = [object_entry(OBJECT, IMEI, self.port_iec,
                                tags=[tag("U", 0, 1, 100, 1), tag("I", 1, 1, 101, 2, fix=1),
                                      tag("Breaker", 2, 0, 200, 0), tag("Cmd", 2, 0, 300, 3, fix=3, spont=False)],
                                devices=[device_entry("Терминал 1", OBJECT, 1, show=False)])]
        users = [user_entry(LOGIN, PASSWORD, "Иванов И. И."), user_entry("operator2", PASSWORD, "Петров П. П.")]
        write_config(self.work, {"portModem": self.port_modem, "portUser": self.port_user}, objects, users)
        self.map_file = os.path.join(self.work, "map.json")
        with open(self.map_file, "w") as f:
            json.dump({"driftMs": 0, "devices": [{"address": 1, "registers": [
                {"register": 0, "value": 2300}, {"register": 1, "value": 125}, {"register": 2, "value": 1}]}]}, f)

        self.env = dict(os.environ)
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["QT_QUICK_BACKEND"] = "software"
        self.env["BRUMO_PASSWORD"] = PASSWORD
        self.server_log = open(os.path.join(self.work, "server.out"), "w")
        self.server = subprocess.Popen([ARGS.server], cwd=self.work, env=self.env, stdout=self.server_log,
                                      stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.emulators = []
        wait_for(lambda: "Start Server - ok" in self.event_log(), 60, "the server start")
        wait_for(lambda: port_listening(self.port_user), 30, "the user port")

    def tearDown(self):
        for emu in self.emulators:
            stop_process(emu)
        stop_process(self.server)
        self.server_log.close()
        self.tmp.cleanup()

    def event_log(self):
        return event_log(self.work)

    def start_emulator(self, imei, *extra):
        emu = subprocess.Popen([ARGS.emulator, "--port", str(self.port_modem), "--imei", imei, "--map", self.map_file,
                                "--drift-ms", "0", "--reconnect-ms", "0", "--delay", "0"] + list(extra),
                               cwd=self.work, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.emulators.append(emu)
        return emu

    def client(self, login, *commands, timeout=60):
        return subprocess.run([ARGS.client, "--host", "127.0.0.1", "--port", str(self.port_user), "--login", login,
                               "--timeout", "5000"] + list(commands),
                              env=self.env, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def test_1_whole_road(self):
        # A modem with an IMEI no object has is disconnected after identification.
        stranger = self.start_emulator("111111111111111")
        wait_for(lambda: "Connect Modem. IMEI = 111111111111111 ()" in self.event_log(), 30, "the stranger modem")
        self.assertFalse(port_listening(self.port_iec))

        # The object's modem comes online and its IEC 104 server serves polled values.
        modem = self.start_emulator(IMEI)
        wait_for(lambda: "Connect Modem. IMEI = %s (%s)" % (IMEI, OBJECT) in self.event_log(), 30, "the modem")
        wait_for(lambda: port_listening(self.port_iec), 30, "the IEC 104 port")

        master = iec104master.Master("127.0.0.1", self.port_iec)
        try:
            self.assertTrue(master.start_dt())
            values = {}

            def polled():
                values.clear()
                for asdu in master.interrogate():
                    for ioa, value, quality in asdu.objects:
                        values[ioa] = (asdu.type_id, value, quality)
                return all(values.get(ioa, (0, 0, 0x80))[2] == 0 for ioa in (100, 101, 200))

            wait_for(polled, 40, "good values in the interrogation")
            self.assertEqual(values[100][:2], (iec104master.M_ME_NB_1, 2300))
            self.assertEqual(values[101][0], iec104master.M_ME_NC_1)
            self.assertAlmostEqual(values[101][1], 12.5, places=3)
            self.assertEqual(values[200][:2], (iec104master.M_SP_NA_1, 1))
            self.assertNotIn(300, values)  # commands are never reported
            confirmation = master.command(iec104master.C_SC_NA_1, 300, 1)
            self.assertEqual(confirmation.cot, iec104master.COT_ACTCON)
            self.assertFalse(confirmation.negative)
        finally:
            master.close()

        # A user logs in, lists the objects, attaches and talks to the device.
        listing = self.client(LOGIN, "list")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(OBJECT, listing.stdout)
        self.assertIn(IMEI, listing.stdout)

        first = subprocess.Popen([ARGS.client, "--host", "127.0.0.1", "--port", str(self.port_user), "--login", LOGIN,
                                  "--timeout", "5000", "--crc"], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first.stdin.write("attach %s\n" % OBJECT)
            first.stdin.flush()
            self.assertEqual(first.stdout.readline().strip(), "ok")
            first.stdin.write("send 010300000001\n")
            first.stdin.flush()
            answer = first.stdout.readline().strip().replace(" ", "").lower()
            # Address 1, function 3, 2 bytes, 0x08FC = 2300, then the CRC.
            self.assertTrue(answer.startswith("01030208fc"), answer)
            wait_for(lambda: "User connected to object. Login = %s; Object = %s" % (LOGIN, OBJECT)
                     in self.event_log(), 10, "the attach line")

            # A second user is refused while the first is attached.
            second = self.client("operator2", "attach", OBJECT)
            self.assertIn("Объект занят или не в сети", second.stdout + second.stderr)
        finally:
            first.stdin.close()
            first.kill()
            first.wait()
        wait_for(lambda: "Disconnect User. Login = %s" % LOGIN in self.event_log(), 20, "the user's disconnect")

        # The object is free again: the second user attaches now.
        third = self.client("operator2", "attach", OBJECT, "send", "010300000001", "--crc")
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertIn("ok", third.stdout)

        # The modem goes away: the IEC 104 port closes.
        stop_process(modem)
        wait_for(lambda: "Disconnect Modem. IMEI = %s (%s)" % (IMEI, OBJECT) in self.event_log(), 30,
                 "the modem's disconnect")
        wait_for(lambda: not port_listening(self.port_iec), 30, "the IEC 104 port to close")
        stop_process(stranger)

        # Every line of the event log of the whole road starts with its time
        # stamp: no event text broke a line (control characters from peers are
        # escaped; the in-process server tests send such texts).
        for line in self.event_log().splitlines():
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d\d\d : ")


def main():
    support.run_unittests(globals(), required=("server", "emulator", "client"))


if __name__ == "__main__":
    main()
