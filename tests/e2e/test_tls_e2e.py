#!/usr/bin/python3
"""End-to-end test of the user port's TLS in the built brumo-server.

With certificateUser and privateKeyUser in Config/Other (a certificate made
here with the openssl command), the user port speaks wss://: brumo-client with
--tls and --ca logs in and lists the objects, a plain client does not get in.
With a key file that holds no key the user port stays closed, the event log
says why, and never shows the key.

Usage: test_tls_e2e.py --server BIN --client BIN
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402
from support import (event_log, free_port, object_entry, port_listening, stop_process, user_entry,  # noqa: E402
                     wait_for, write_config)

ARGS = None
LOGIN = "operator1"
PASSWORD = "Пароль-42"
OBJECT = "Подстанция Южная"


class Server:
    """brumo-server in a working directory of its own."""

    def __init__(self, other_extra):
        self.tmp = tempfile.TemporaryDirectory(prefix="brumo-tls-")
        self.work = self.tmp.name
        self.port_user = free_port()
        config = os.path.join(self.work, "Config")
        os.makedirs(config)
        subprocess.run(["openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-newkey", "ec",
                        "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-keyout", os.path.join(config, "user.key"), "-out", os.path.join(config, "user.crt")],
                       check=True, capture_output=True)
        objects = [object_entry(OBJECT, "356938035643809", "")]
        other = {"portModem": free_port(), "portUser": self.port_user}
        other.update(line.split("=", 1) for line in other_extra.splitlines())
        write_config(self.work, other, objects, [user_entry(LOGIN, PASSWORD, "Иванов И. И.")])
        self.env = dict(os.environ)
        self.env.update({"QT_QPA_PLATFORM": "offscreen", "QT_QUICK_BACKEND": "software", "BRUMO_PASSWORD": PASSWORD})
        self.out = open(os.path.join(self.work, "server.out"), "w")
        self.proc = subprocess.Popen([ARGS.server, "--headless"], cwd=self.work, env=self.env, stdout=self.out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_for(lambda: "Start Server - ok" in self.event_log(), 60, "the server start")

    def path(self, name):
        return os.path.join(self.work, name)

    def event_log(self):
        return event_log(self.work)

    def client(self, *arguments):
        return subprocess.run([ARGS.client, "--host", "127.0.0.1", "--port", str(self.port_user), "--login", LOGIN,
                               "--timeout", "5000"] + list(arguments),
                              env=self.env, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)

    def stop(self):
        stop_process(self.proc)
        self.out.close()
        self.tmp.cleanup()


class TlsE2E(unittest.TestCase):
    def test_wss_with_certificate(self):
        server = Server("certificateUser=Config/user.crt\nprivateKeyUser=Config/user.key\n")
        try:
            wait_for(lambda: port_listening(server.port_user), 30, "the user port")
            listing = server.client("--tls", "--ca", server.path("Config/user.crt"), "list")
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertIn(OBJECT, listing.stdout)
            self.assertIn("Connect User. Login = " + LOGIN, server.event_log())
            plain = server.client("list")
            self.assertEqual(plain.returncode, 1)
            untrusting = server.client("--tls", "list")
            self.assertEqual(untrusting.returncode, 1)
            self.assertEqual(server.event_log().count("Connect User. Login = " + LOGIN), 1)
        finally:
            server.stop()

    def test_unusable_key_keeps_the_port_closed(self):
        # The certificate named as the key: no key in it.
        server = Server("certificateUser=Config/user.crt\nprivateKeyUser=Config/user.crt\n")
        try:
            with open(server.path("Config/user.key")) as f:
                key_lines = [line.strip() for line in f if line.strip() and not line.startswith("-----")]
            wait_for(lambda: "Error start Server for users. TLS: " in server.event_log(), 30, "the TLS error")
            log = server.event_log()
            self.assertIn("no private key without passphrase in the file Config/user.crt", log)
            self.assertFalse(port_listening(server.port_user))
            for line in key_lines:
                self.assertNotIn(line, log)
        finally:
            server.stop()


def main():
    support.run_unittests(globals(), required=("server", "client"))


if __name__ == "__main__":
    main()
