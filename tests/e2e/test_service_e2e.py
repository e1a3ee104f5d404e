#!/usr/bin/python3
"""Black-box tests of brumo-server as an unattended service.

Each test starts the built server in a temporary working directory without a
display and checks what an administrator relies on: the command line, the
headless mode, the stop on SIGTERM/SIGINT/SIGHUP (also with many modems and
users connected), the messages to systemd, configuration errors in the event
log, the removal of old log days and the health and metrics page.

Usage: test_service_e2e.py --server BIN --emulator BIN --client BIN
"""
import datetime
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402
from support import free_port, port_listening, wait_for  # noqa: E402

ARGS = None
PASSWORD = "Пароль-7"
IMEI_BASE = 356938035600000


def headless_env(**extra):
    """The environment of a machine without a display."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["BRUMO_PASSWORD"] = PASSWORD
    env.pop("NOTIFY_SOCKET", None)
    env.pop("WATCHDOG_USEC", None)
    env.pop("WATCHDOG_PID", None)
    env.update(extra)
    return env


def today_log(work):
    return support.event_log(work, newline="")


def log_texts(work):
    """The event texts of today's log, oldest first."""
    return [line[15:] for line in today_log(work).split("\r\n") if line]


def listening_sockets(pid):
    """(local address in hex as the kernel shows it, port) of the process's listening TCP sockets."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    sockets = set()
    for table in ("/proc/%d/net/tcp" % pid, "/proc/%d/net/tcp6" % pid):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                    address, port = fields[1].rsplit(":", 1)
                    sockets.add((address, int(port, 16)))
    return sockets


def listening_tcp_ports(pid):
    """The TCP ports on which the process has a listening socket."""
    return {port for _, port in listening_sockets(pid)}


def write_config(work, port_modem=None, port_user=None, objects=(), logins=(), other=None):
    """Config/ with the ports, objects (name, IMEI, IEC 104 port) and users given."""
    keys = {}
    if port_modem is not None:
        keys["portModem"] = port_modem
    if port_user is not None:
        keys["portUser"] = port_user
    keys.update(other or {})
    entries = [support.object_entry(name, imei, iec_port,
                                    tags=[support.tag("U", 0, 1, 100, 1)] if iec_port else [],
                                    devices=[support.device_entry("Терминал 1", name, 1, show=False)])
               for name, imei, iec_port in objects]
    users = [support.user_entry(login, PASSWORD, "ФИО " + login) for login in logins]
    support.write_config(work, keys, entries, users)


class Service(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brumo-service-")
        self.work = self.tmp.name
        self.procs = []

    def tearDown(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.tmp.cleanup()

    def start_server(self, *args, env=None, cwd=None):
        proc = subprocess.Popen([ARGS.server] + list(args), cwd=cwd or self.work, env=env or headless_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        return proc

    def wait_started(self, proc, work=None):
        wait_for(lambda: "Start Server - ok" in log_texts(work or self.work) or proc.poll() is not None, 120,
                 "the server start")
        self.assertIsNone(proc.poll(), "the server ended: %s" % (proc.communicate()[1] if proc.poll() else ""))

    def start_emulator(self, port, count=1, imei=IMEI_BASE, reconnect_ms=0):
        proc = subprocess.Popen([ARGS.emulator, "--port", str(port), "--imei", str(imei), "--count", str(count),
                                 "--drift-ms", "0", "--reconnect-ms", str(reconnect_ms), "--delay", "0"],
                                env=headless_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def start_client(self, port, login):
        """A logged-in user who waits for commands on standard input."""
        proc = subprocess.Popen([ARGS.client, "--host", "127.0.0.1", "--port", str(port), "--login", login,
                                 "--timeout", "60000"], env=headless_env(), stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def stop(self, proc, sig=signal.SIGTERM, timeout=60):
        proc.send_signal(sig)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            self.fail("the server did not end within %d s after %s" % (timeout, sig.name))
        return proc.returncode, err

    # ---------------------------------------------------------------- command line

    def test_help_version_and_bad_option(self):
        run = subprocess.run([ARGS.server, "--help"], env=headless_env(), capture_output=True, text=True,
                             timeout=60, cwd=self.work)
        self.assertEqual(run.returncode, 0)
        for option in ("--help", "--version", "--workdir <dir>", "--headless"):
            self.assertIn(option, run.stdout)
        run = subprocess.run([ARGS.server, "--version"], env=headless_env(), capture_output=True, text=True,
                             timeout=60, cwd=self.work)
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, r"^brumo-server \d+\.\d+\.\d+\n$")
        run = subprocess.run([ARGS.server, "--port", "1"], env=headless_env(), capture_output=True, text=True,
                             timeout=60, cwd=self.work)
        self.assertEqual(run.returncode, 2)
        self.assertIn("Unknown option 'port'", run.stderr)
        # Neither started a server nor touched the directory.
        self.assertEqual(os.listdir(self.work), [])

    def test_without_display_runs_headless_without_any_window_library_loaded(self):
        proc = self.start_server()
        self.wait_started(proc)
        with open("/proc/%d/maps" % proc.pid) as f:
            maps = f.read()
        # No platform plugin (no GUI application) and no QML module (no engine).
        self.assertNotIn("/platforms/", maps)
        self.assertNotIn("/qml/", maps)
        code, err = self.stop(proc)
        self.assertEqual(code, 0)
        self.assertIn("no display, running headless", err)

    def test_headless_option_needs_no_display_even_when_one_is_named(self):
        # A display that does not exist: a window would fail to start.
        proc = self.start_server("--headless", env=headless_env(DISPLAY=":97"))
        self.wait_started(proc)
        code, err = self.stop(proc)
        self.assertEqual(code, 0)
        self.assertNotIn("no display", err)

    def test_workdir(self):
        elsewhere = os.path.join(self.work, "srv")
        os.mkdir(elsewhere)
        proc = self.start_server("--workdir", elsewhere)
        self.wait_started(proc, work=elsewhere)
        self.assertTrue(os.path.isdir(os.path.join(elsewhere, "Config")))
        self.assertEqual(sorted(os.listdir(self.work)), ["srv"])
        self.assertEqual(self.stop(proc)[0], 0)

        run = subprocess.run([ARGS.server, "--workdir", os.path.join(self.work, "missing")], env=headless_env(),
                             capture_output=True, text=True, timeout=60, cwd=self.work)
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot use the working directory", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "missing")))

    # ---------------------------------------------------------------- signals

    def test_signals_stop_like_the_stop_button(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                work = tempfile.mkdtemp(dir=self.work)
                port_modem, port_user, port_iec = free_port(), free_port(), free_port()
                write_config(work, port_modem, port_user, [("Объект", str(IMEI_BASE), port_iec)], ["anna"])
                proc = self.start_server(cwd=work)
                self.wait_started(proc, work)
                wait_for(lambda: port_listening(port_user), 60, "the user port")
                modem = self.start_emulator(port_modem)
                client = self.start_client(port_user, "anna")
                wait_for(lambda: "Connect Modem. IMEI = %d (Объект)" % IMEI_BASE in log_texts(work), 60, "the modem")
                wait_for(lambda: "Connect User. Login = anna" in log_texts(work), 60, "the user")
                wait_for(lambda: port_listening(port_iec), 60, "the IEC 104 port")

                code, err = self.stop(proc, sig)
                self.assertEqual(code, 0)
                self.assertIn("%s, stopping" % sig.name, err)
                texts = log_texts(work)
                self.assertEqual(texts[-1], "Stop Server - ok")
                self.assertEqual(texts.count("Stop Server"), 1)
                self.assertLess(texts.index("Stop Server"), texts.index("Stop Server - ok"))
                for port in (port_modem, port_user, port_iec):
                    self.assertFalse(port_listening(port))
                # The user's client sees its connection end.
                client.stdin.close()
                client.wait(60)
                modem.kill()

    def test_second_signal_ends_at_once(self):
        port_modem, port_user = free_port(), free_port()
        write_config(self.work, port_modem, port_user)
        proc = self.start_server()
        self.wait_started(proc)
        # Two different signals: two of the same kind sent at once may merge
        # into one delivery. Whichever comes second ends the process.
        os.kill(proc.pid, signal.SIGTERM)
        os.kill(proc.pid, signal.SIGINT)
        proc.communicate(timeout=60)
        self.assertIn(proc.returncode, (128 + signal.SIGTERM, 128 + signal.SIGINT))
        self.assertNotIn("Stop Server - ok", log_texts(self.work))

    def test_stop_with_500_modems_and_50_users(self):
        modems, users = 500, 50
        port_modem, port_user = free_port(), free_port()
        write_config(self.work, port_modem, port_user,
                     [("Объект %d" % i, str(IMEI_BASE + i), 0) for i in range(modems)],
                     ["user%d" % i for i in range(users)])
        proc = self.start_server()
        self.wait_started(proc)
        wait_for(lambda: port_listening(port_user), 60, "the user port")
        # In groups of 25: the modem listener's accept backlog (Qt's 50) loses
        # connections that all arrive in the same instant. Like field modems,
        # they dial again when the server closes them (it turns away
        # connections beyond its limit of ones not yet through the challenge).
        for first in range(0, modems, 25):
            self.start_emulator(port_modem, count=25, imei=IMEI_BASE + first, reconnect_ms=1000)
            time.sleep(0.2)
        for i in range(users):
            self.start_client(port_user, "user%d" % i)

        def modems_online():
            return len({t.split("IMEI = ")[1].split(" ")[0]
                        for t in log_texts(self.work) if t.startswith("Connect Modem. IMEI = ")})

        wait_for(lambda: modems_online() >= modems, 240, "%d modems online" % modems)
        wait_for(lambda: sum(t.startswith("Connect User.") for t in log_texts(self.work)) >= users, 240,
                 "%d users logged in" % users)

        started = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        # The stop is over with its last event; the leak check that the
        # sanitizer build runs as the process exits is no part of it.
        wait_for(lambda: log_texts(self.work)[-1:] == ["Stop Server - ok"], 120, "the stop")
        elapsed = time.monotonic() - started
        try:
            proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the server did not end within 120 s after its stop")
        print("stop with %d modems and %d users: %.2f s" % (modems, users, elapsed), file=sys.stderr)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(log_texts(self.work)[-1], "Stop Server - ok")
        # The promise is 5 s; it takes well under a second even here, under
        # the sanitizers (bench/stop measures the release build).
        self.assertLess(elapsed, 5.0)

    # ---------------------------------------------------------------- systemd

    def test_systemd_notifications(self):
        sock_path = os.path.join(self.work, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(sock_path)
        sock.settimeout(0.2)
        messages = []

        def receive():
            try:
                while True:
                    messages.append((sock.recv(4096).decode(), "Start Server - ok" in log_texts(self.work)))
            except socket.timeout:
                pass

        try:
            proc = self.start_server(env=headless_env(NOTIFY_SOCKET=sock_path, WATCHDOG_USEC="400000"))
            self.wait_started(proc)
            wait_for(lambda: receive() or sum("WATCHDOG=1" in m for m, _ in messages) >= 3, 60, "watchdog pings")
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=60)
            receive()
        finally:
            sock.close()
        self.assertEqual(proc.returncode, 0)
        kinds = [m.split("\n")[0] for m, _ in messages]
        self.assertEqual(kinds.count("READY=1"), 1)
        self.assertEqual(kinds.count("STOPPING=1"), 1)
        ready = kinds.index("READY=1")
        self.assertTrue(messages[ready][1], "READY=1 before the start was logged")
        self.assertLess(ready, kinds.index("STOPPING=1"))
        self.assertLess(ready, kinds.index("WATCHDOG=1"))
        self.assertTrue(all(k in ("READY=1", "STOPPING=1", "WATCHDOG=1") for k in kinds), kinds)

    def test_no_watchdog_pings_unless_asked(self):
        sock_path = os.path.join(self.work, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(sock_path)
        sock.settimeout(2)
        try:
            proc = self.start_server(env=headless_env(NOTIFY_SOCKET=sock_path))
            self.wait_started(proc)
            self.assertTrue(sock.recv(4096).decode().startswith("READY=1"))
            with self.assertRaises(socket.timeout):
                sock.recv(4096)
            self.assertEqual(self.stop(proc)[0], 0)
            self.assertTrue(sock.recv(4096).decode().startswith("STOPPING=1"))
        finally:
            sock.close()

    # ---------------------------------------------------------------- configuration

    def test_port_settings_that_are_no_ports_leave_listeners_closed(self):
        for modem_text, user_text in (("", "abc"), ("0", "70000"), ("-1", "5o5")):
            with self.subTest(modem=modem_text, user=user_text):
                work = tempfile.mkdtemp(dir=self.work)
                write_config(work, modem_text, user_text)
                proc = self.start_server(cwd=work)
                self.wait_started(proc, work)
                texts = log_texts(work)
                for listener, text in (("modems", modem_text), ("users", user_text)):
                    expected = ("Error start Server for %s. Port is not set" % listener if text == "" else
                                'Error start Server for %s. Port = "%s" is not a port 1-65535' % (listener, text))
                    self.assertIn(expected, texts)
                # Not on port 0 (some free port) nor on a number cut to 16 bits.
                self.assertEqual(listening_tcp_ports(proc.pid), set())
                self.assertEqual(self.stop(proc)[0], 0)

    def test_iec104_port_that_is_no_port_is_not_listened(self):
        port_modem, port_user = free_port(), free_port()
        write_config(self.work, port_modem, port_user, [("Объект", str(IMEI_BASE), "70000")])
        proc = self.start_server()
        self.wait_started(proc)
        self.assertIn('Error config Config/Objects: object "Объект": IEC 104 port "70000" is not a port 1-65535',
                      log_texts(self.work))
        wait_for(lambda: port_listening(port_user), 60, "the user port")
        self.start_emulator(port_modem)
        wait_for(lambda: "Error start IEC 104 Server. Object = Объект; Port = 70000" in log_texts(self.work), 60,
                 "the IEC 104 server's failed start")
        self.assertEqual(listening_tcp_ports(proc.pid), {port_modem, port_user})  # not 70000 cut to 4464
        self.assertEqual(self.stop(proc)[0], 0)

    def test_configuration_errors_are_logged_at_start(self):
        port_modem, port_user, port_iec = free_port(), free_port(), free_port()
        write_config(self.work, port_modem, port_user,
                     [("A", "111", port_iec), ("A", "111", port_iec), ("B", "222", port_modem)], ["anna", "anna"])
        proc = self.start_server()
        self.wait_started(proc)
        errors = [t for t in log_texts(self.work) if t.startswith("Error config ")]
        self.assertEqual(errors, [
            'Error config Config/Objects: object "B": IEC 104 port %d is the modem port' % port_modem,
            'Error config Config/Objects: object name "A" is used by entry 1, entry 2',
            'Error config Config/Objects: modem IMEI "111" is used by entry 1 ("A"), entry 2 ("A")',
            'Error config Config/Objects: IEC 104 port %d is used by entry 1 ("A"), entry 2 ("A")' % port_iec,
            'Error config Config/Users: login "anna" is used by entry 1, entry 2',
        ])
        texts = log_texts(self.work)
        self.assertLess(texts.index("Start Server"), texts.index(errors[0]))
        self.assertEqual(self.stop(proc)[0], 0)

    def test_unreadable_objects_file_is_logged_and_kept(self):
        port_modem, port_user = free_port(), free_port()
        write_config(self.work, port_modem, port_user)
        objects = os.path.join(self.work, "Config", "Objects")
        with open(objects, "wb") as f:
            f.write(b'[{"name": "\xcf\xd1 1"}]')  # cp1251
        proc = self.start_server()
        self.wait_started(proc)
        self.assertIn("Error config Config/Objects: the file is not in UTF-8", log_texts(self.work))
        self.assertEqual(self.stop(proc)[0], 0)
        with open(objects, "rb") as f:
            self.assertEqual(f.read(), b'[{"name": "\xcf\xd1 1"}]')

    # ---------------------------------------------------------------- logs

    def test_old_log_days_are_removed_at_start(self):
        write_config(self.work, free_port(), free_port(), other={"logsKeepDays": 7})
        today = datetime.date.today()
        days = {n: (today - datetime.timedelta(days=n)).strftime("%Y_%m_%d") for n in (1, 6, 7, 30, 400)}
        for day in days.values():
            folder = os.path.join(self.work, "Logs", day, "MainLogs")
            os.makedirs(folder)
            with open(os.path.join(folder, "log_%s_main.txt" % day), "w") as f:
                f.write("00:00:00.000 : Start Server\r\n")
        os.makedirs(os.path.join(self.work, "Logs", "archive"))
        proc = self.start_server()
        self.wait_started(proc)
        left = sorted(os.listdir(os.path.join(self.work, "Logs")))
        self.assertEqual(left, sorted([days[1], days[6], today.strftime("%Y_%m_%d"), "archive"]))
        self.assertEqual(self.stop(proc)[0], 0)

    def test_without_the_setting_every_log_day_stays(self):
        write_config(self.work, free_port(), free_port())
        old = os.path.join(self.work, "Logs", "2001_01_01", "MainLogs")
        os.makedirs(old)
        proc = self.start_server()
        self.wait_started(proc)
        self.assertTrue(os.path.isdir(old))
        self.assertEqual(self.stop(proc)[0], 0)

    # ---------------------------------------------------------------- health

    def test_health_and_metrics(self):
        port_modem, port_user, port_iec, port_health = free_port(), free_port(), free_port(), free_port()
        write_config(self.work, port_modem, port_user,
                     [("Объект \"1\"", str(IMEI_BASE), port_iec), ("Объект 2", str(IMEI_BASE + 1), 0)], ["anna"],
                     other={"portHealth": port_health})
        proc = self.start_server()
        self.wait_started(proc)
        wait_for(lambda: port_listening(port_health), 60, "the health port")
        # On 127.0.0.1 only (0100007F as the kernel shows it), unless addressHealth says otherwise.
        self.assertEqual([a for a, p in listening_sockets(proc.pid) if p == port_health], ["0100007F"])

        def get(path):
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port_health, path), timeout=30) as r:
                    return r.status, r.headers.get("Content-Type"), r.read().decode()
            except urllib.error.HTTPError as e:
                return e.code, e.headers.get("Content-Type"), e.read().decode()

        self.assertEqual(get("/health"), (200, "text/plain; charset=utf-8", "running\n"))
        self.assertEqual(get("/nothing")[0], 404)

        self.start_emulator(port_modem)
        client = self.start_client(port_user, "anna")
        wait_for(lambda: "Connect User. Login = anna" in log_texts(self.work), 60, "the user")

        def metric(text, name):
            match = re.search(r"^%s (\d+)$" % re.escape(name), text, re.M)
            return int(match.group(1)) if match else None

        def polled():
            status, content_type, text = get("/metrics")
            self.assertEqual((status, content_type), (200, "text/plain; version=0.0.4; charset=utf-8"))
            return (metric(text, 'brumo_modbus_polls_total{object="Объект \\"1\\""}') or 0) > 0 and text

        text = None
        wait_for(lambda: bool(polled()), 90, "polls in the metrics")
        text = polled()
        self.assertEqual(metric(text, "brumo_server_running"), 1)
        self.assertEqual(metric(text, "brumo_objects_configured"), 2)
        self.assertEqual(metric(text, "brumo_objects_online"), 1)
        self.assertEqual(metric(text, "brumo_users_connected"), 1)
        self.assertEqual(metric(text, "brumo_users_attached"), 0)
        for name in ("brumo_modem_received_bytes_total", "brumo_modem_sent_bytes_total",
                     "brumo_user_received_bytes_total", "brumo_user_sent_bytes_total"):
            self.assertGreater(metric(text, name), 0, name)
        self.assertEqual(metric(text, 'brumo_object_online{object="Объект 2"}'), 0)
        self.assertEqual(metric(text, 'brumo_modbus_polls_total{object="Объект 2"}'), 0)
        self.assertEqual(metric(text, 'brumo_iec104_connections{object="Объект \\"1\\""}'), 0)
        self.assertIsNotNone(metric(text, 'brumo_iec104_queued_asdus{object="Объект \\"1\\""}'))
        self.assertIsNotNone(metric(text, "brumo_uptime_seconds"))
        client.stdin.close()
        self.assertEqual(self.stop(proc)[0], 0)

    def test_health_is_off_by_default(self):
        port_modem, port_user = free_port(), free_port()
        write_config(self.work, port_modem, port_user)
        proc = self.start_server()
        self.wait_started(proc)
        wait_for(lambda: port_listening(port_user), 60, "the user port")
        self.assertEqual(listening_tcp_ports(proc.pid), {port_modem, port_user})
        self.assertEqual(self.stop(proc)[0], 0)


def main():
    support.run_unittests(globals(), required=("server", "emulator", "client"))


if __name__ == "__main__":
    main()
