#!/usr/bin/python3
"""The Debian package: built with CPack from a build tree, inspected, unpacked
into a scratch root, and the unpacked server run from there; the unit file
checked with systemd-analyze verify against that root.

Usage: test_package.py --build-dir DIR --version X.Y.Z
"""
import datetime
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402
from support import free_port, port_listening, wait_for  # noqa: E402

ARGS = None
UNIT = "usr/lib/systemd/system/brumo-server.service"


def run(*command, **kwargs):
    return subprocess.run(list(command), capture_output=True, text=True, timeout=600, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="brumo-package-")
        out = os.path.join(cls.tmp.name, "out")
        built = run("cpack", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B", out)
        if built.returncode != 0:
            raise AssertionError("cpack failed:\n" + built.stdout + built.stderr)
        cls.debs = glob.glob(os.path.join(out, "*.deb"))
        cls.root = os.path.join(cls.tmp.name, "root")
        cls.control = os.path.join(cls.tmp.name, "control")
        if len(cls.debs) == 1:
            subprocess.run(["dpkg-deb", "-x", cls.debs[0], cls.root], check=True)
            subprocess.run(["dpkg-deb", "-e", cls.debs[0], cls.control], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.debs[0], name).stdout.strip()

    def test_1_file_name_and_fields(self):
        self.assertEqual([os.path.basename(d) for d in self.debs], ["brumo-server_%s_amd64.deb" % ARGS.version])
        self.assertEqual(self.field("Package"), "brumo-server")
        self.assertEqual(self.field("Version"), ARGS.version)
        self.assertEqual(self.field("Architecture"), "amd64")
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        # From dpkg-shlibdeps: the libraries the programs link, plus adduser for postinst.
        for package in ("adduser", "libc6", "libqt5core5a", "libqt5network5", "libqt5websockets5", "libsystemd0"):
            self.assertIn(package, depends)

    def test_2_contents(self):
        for path in ("usr/bin/brumo-server", "usr/bin/brumo-client", "usr/bin/brumo-modem-emulator"):
            self.assertTrue(os.access(os.path.join(self.root, path), os.X_OK), path)
        self.assertTrue(os.path.isfile(os.path.join(self.root, UNIT)))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr/share/doc/brumo-server/README.md")))
        manuals = os.listdir(os.path.join(self.root, "usr/share/brumo-server/documents"))
        self.assertIn("БРУМО-СЕРВЕР. Руководство по эксплуатации.pdf", manuals)
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(self.control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            self.assertEqual(run("sh", "-n", path).returncode, 0, script)

    def test_3_unpacked_server_runs(self):
        server = os.path.join(self.root, "usr/bin/brumo-server")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        version = run(server, "--version", env=env)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout, "brumo-server %s\n" % ARGS.version)

        work = os.path.join(self.tmp.name, "work")
        os.makedirs(os.path.join(work, "Config"))
        port_modem, port_user = free_port(), free_port()
        with open(os.path.join(work, "Config", "Other"), "w") as f:
            f.write("[General]\nportModem=%d\nportUser=%d\n" % (port_modem, port_user))
        proc = subprocess.Popen([server, "--headless", "--workdir", work], env=env, cwd=self.tmp.name,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            day = datetime.date.today().strftime("%Y_%m_%d")
            log = os.path.join(work, "Logs", day, "MainLogs", "log_%s_main.txt" % day)

            def text():
                if not os.path.exists(log):
                    return ""
                with open(log, encoding="utf-8", newline="") as f:
                    return f.read()

            wait_for(lambda: "Start Server - ok" in text() or proc.poll() is not None, 120, "the start")
            self.assertIsNone(proc.poll())
            wait_for(lambda: port_listening(port_modem) and port_listening(port_user), 60, "the listeners")
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0)
            self.assertTrue(text().endswith("Stop Server - ok\r\n"))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()

    def verify(self, unit_name):
        checked = run("systemd-analyze", "--root=" + self.root, "verify", unit_name)
        return checked.returncode, (checked.stdout + checked.stderr).strip()

    def test_4_unit_passes_systemd_analyze_verify(self):
        # systemd-analyze verify needs the units the service refers to
        # (multi-user.target, sysinit.target ...) and finds ExecStart's
        # program in the root it is given: this container runs no systemd, so
        # the root is the unpacked package plus the host's systemd units.
        units = os.path.join(self.root, "usr/lib/systemd/system")
        for path in glob.glob("/lib/systemd/system/*"):
            target = os.path.join(units, os.path.basename(path))
            if not os.path.lexists(target):
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.copytree(path, target, symlinks=True)
                else:
                    shutil.copy(path, target, follow_symlinks=False)
        self.assertEqual(self.verify("brumo-server.service"), (0, ""))

        # The check is not blind: a typo and a missing program are reported.
        with open(os.path.join(self.root, UNIT)) as f:
            unit = f.read()
        self.assertIn("Type=notify\n", unit)
        for name, broken in (("typo", unit.replace("ProtectSystem=", "ProtectSystm=")),
                             ("type", unit.replace("Type=notify", "Type=notiffy")),
                             ("program", unit.replace("/brumo-server --headless", "/brumo-serverX --headless"))):
            with open(os.path.join(units, "broken-%s.service" % name), "w") as f:
                f.write(broken)
            self.assertNotEqual(self.verify("broken-%s.service" % name)[1], "", name)

    def test_5_unit_settings(self):
        with open(os.path.join(self.root, UNIT)) as f:
            settings = [line.strip() for line in f if "=" in line and not line.startswith("#")]
        for expected in ("Type=notify", "ExecStart=/usr/bin/brumo-server --headless", "User=brumo-server",
                         "WorkingDirectory=/var/lib/brumo-server", "StateDirectory=brumo-server",
                         "Restart=on-failure", "WatchdogSec=60", "NoNewPrivileges=yes", "ProtectSystem=strict",
                         "PrivateTmp=yes", "WantedBy=multi-user.target"):
            self.assertIn(expected, settings)


def main():
    support.run_unittests(globals(), required=("build-dir", "version"))


if __name__ == "__main__":
    main()
