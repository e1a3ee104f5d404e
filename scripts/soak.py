#!/usr/bin/python3
"""Fault and soak run of a built brumo-server.

Starts the server in a scratch working directory with 200 objects, plays
their modems with brumo-modem-emulator (most well behaved, some with --fault
switches, some dropped and reconnected at random), runs brumo-client sessions
that attach and transfer in a loop, and IEC 104 masters that interrogate and
command. Every few seconds it samples the server's resident memory, threads
and open descriptors.

Fails (exit 1) on: a client answer that does not belong to its own request,
a session or master that hangs, the server ending before the stop or not
ending cleanly on SIGTERM, a sanitizer report, or growth of memory, threads
or descriptors between the first and the last part of the run.

    soak.py --minutes M --server BIN --emulator BIN --client BIN
"""
import argparse
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import iec104master  # noqa: E402
from support import crc16, device_entry, free_ports, object_entry, tag, user_entry, write_config  # noqa: E402

OBJECTS = 200
FIRST_IMEI = 356938035600000
USERS = 8
MASTERS = 4
PASSWORD = "soak-password"
SAMPLE_S = 5
# Modems by group: (first object, count, emulator switches, dropped at random).
GROUPS = [
    (0, 100, [], False),
    (100, 30, ["--fault", "late=300"], False),
    (130, 20, ["--fault", "chunked=3"], False),
    (150, 20, ["--fault", "bad-crc"], False),
    (170, 10, ["--fault", "truncated=2", "--fault", "silent-check"], False),
    (180, 20, [], True),
]
CLIENT_OBJECTS = range(0, 150)  # well-formed answers, some late or chunked
COMMAND_IOA = 3001


def object_name(i):
    return "Объект-%03d" % i


def write_objects(workdir, port_modem, port_user, iec_ports):
    tags = [tag("U", 0, 1, 1001, 2), tag("I", 2, 1, 1002, 1), tag("Breaker", 3, 0, 2001, 0),
            tag("Switch", 3, 0, COMMAND_IOA, 3, spont=False)]
    objects = [object_entry(object_name(i), FIRST_IMEI + i, iec_ports[i], tags,
                            [device_entry("Dev%d" % d, object_name(i), d) for d in (1, 2)])
               for i in range(OBJECTS)]
    users = [user_entry("user%d" % u, PASSWORD, "Soak %d" % u) for u in range(USERS)]
    write_config(workdir, {"portModem": port_modem, "portUser": port_user}, objects, users)


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    rss = int(status["VmRSS"].split()[0])
    threads = int(status["Threads"])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, threads, fds


class Soak:
    def __init__(self, args):
        self.args = args
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.failures = []
        self.counts = {"transfers": 0, "sessions": 0, "session_errors": 0, "interrogations": 0, "commands": 0,
                       "iec_errors": 0, "drops": 0}

    def fail(self, text):
        with self.lock:
            self.failures.append(text)
        print("FAIL: " + text, flush=True)

    def count(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    def emulator(self, first, count, switches):
        cmd = [self.args.emulator, "--port", str(self.port_modem), "--imei", str(FIRST_IMEI + first),
               "--count", str(count), "--reconnect-ms", "1000", "--delay", "0"] + switches
        return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.emu_log, env=self.env)

    def dropper(self, first, count):
        """Modems that drop and come back: their emulator is killed and restarted at random."""
        rng = random.Random(first)
        while not self.stop.is_set():
            proc = self.emulator(first, count, [])
            self.stop.wait(rng.uniform(5, 20))
            proc.kill()
            proc.wait()
            self.count("drops")
            self.stop.wait(rng.uniform(0.5, 3))

    def client_worker(self, user):
        rng = random.Random(user)
        objects = [o for o in CLIENT_OBJECTS if o % USERS == user]
        env = dict(self.env, BRUMO_PASSWORD=PASSWORD)
        while not self.stop.is_set():
            obj = rng.choice(objects)
            # Each session reads its own register count, so that an answer
            # meant for another request shows in its byte count.
            requests = []
            for _ in range(rng.randint(1, 6)):
                # The emulator's built-in map: registers 0-4 of device 1, 0-2 of device 2.
                device = rng.choice([1, 2])
                registers = 5 if device == 1 else 3
                first = rng.randint(0, registers - 1)
                count = rng.randint(1, registers - first)
                body = bytes([device, 3, 0, first, 0, count])
                requests.append((body + crc16(body), device, count))
            cmd = [self.args.client, "--host", "127.0.0.1", "--port", str(self.port_user), "--login",
                   "user%d" % user, "--timeout", "20000", "attach", object_name(obj)]
            for frame, _, _ in requests:
                cmd += ["send", frame.hex()]
            cmd += ["detach"]
            try:
                done = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)
            except subprocess.TimeoutExpired:
                self.fail("client session of user%d on %s hung" % (user, object_name(obj)))
                continue
            self.count("sessions")
            lines = done.stdout.splitlines()
            if done.returncode != 0 or not lines or lines[0].strip() != "ok":
                # An object whose modem is reconnecting refuses the attach; a
                # late answer can time out on a loaded machine. Counted, not fatal.
                self.count("session_errors")
                if "AddressSanitizer" in done.stderr or "runtime error" in done.stderr:
                    self.fail("client sanitizer report: " + done.stderr[-2000:])
                continue
            answers = lines[1:1 + len(requests)]
            if len(answers) != len(requests):
                self.count("session_errors")  # a request that timed out ends the session
            for (frame, device, count), line in zip(requests, answers):
                answer = bytes.fromhex(line.replace(" ", ""))
                good = (len(answer) == 5 + 2 * count and answer[0] == device and answer[1] == 3
                        and answer[2] == 2 * count and crc16(answer[:-2]) == answer[-2:])
                if not good:
                    self.fail("user%d on %s: answer %s to request %s" % (user, object_name(obj), line, frame.hex()))
                self.count("transfers")

    def master_worker(self, index):
        rng = random.Random(100 + index)
        while not self.stop.is_set():
            obj = rng.randrange(0, 180)
            try:
                m = iec104master.Master("127.0.0.1", self.iec_ports[obj], timeout=10.0)
            except OSError:
                self.count("iec_errors")  # not online at the moment
                self.stop.wait(0.2)
                continue
            try:
                if m.start_dt():
                    m.interrogate(timeout=30.0)
                    self.count("interrogations")
                    m.command(45, COMMAND_IOA, rng.randint(0, 1), timeout=30.0)
                    self.count("commands")
            except (TimeoutError, RuntimeError, ConnectionError, OSError) as e:
                self.count("iec_errors")
                # A well-behaved online object must answer; others may go away.
                if obj < 100 and isinstance(e, TimeoutError):
                    self.fail("IEC 104 master on %s: %s" % (object_name(obj), e))
            finally:
                m.close()

    def run(self):
        args = self.args
        workdir = tempfile.mkdtemp(prefix="brumo-soak-")
        ports = free_ports(2 + OBJECTS)
        self.port_modem, self.port_user = ports[0], ports[1]
        self.iec_ports = ports[2:]
        write_objects(workdir, self.port_modem, self.port_user, self.iec_ports)
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        # A small quarantine, so that the memory figures show what the server
        # keeps rather than AddressSanitizer's store of freed blocks; leaks
        # are reported when the server ends (checked below).
        self.env["ASAN_OPTIONS"] = "detect_leaks=1:quarantine_size_mb=16"
        self.env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lsan.supp")
        server_log = open(os.path.join(workdir, "server.stderr"), "w")
        self.emu_log = open(os.path.join(workdir, "emulator.stderr"), "w")
        server = subprocess.Popen([args.server, "--headless", "--workdir", workdir], stdout=subprocess.DEVNULL,
                                  stderr=server_log, env=self.env)
        print("soak: %d minute(s), working directory %s, server pid %d" % (args.minutes, workdir, server.pid),
              flush=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port_user), timeout=1).close()
                break
            except OSError:
                time.sleep(0.2)
        emulators = [self.emulator(first, count, switches) for first, count, switches, drop in GROUPS if not drop]
        threads = []
        for first, count, _, drop in GROUPS:
            if drop:
                for k in range(4):
                    threads.append(threading.Thread(target=self.dropper, args=(first + 5 * k, 5)))
        threads += [threading.Thread(target=self.client_worker, args=(u,)) for u in range(USERS)]
        threads += [threading.Thread(target=self.master_worker, args=(i,)) for i in range(MASTERS)]
        for t in threads:
            t.start()

        samples = []
        start = time.monotonic()
        end = start + args.minutes * 60
        while time.monotonic() < end:
            if server.poll() is not None:
                self.fail("server ended during the run (exit %s)" % server.returncode)
                break
            rss, nthreads, fds = sample(server.pid)
            samples.append((time.monotonic() - start, rss, nthreads, fds))
            with self.lock:
                counts = dict(self.counts)
            print("%6.0f s  RSS %7d KiB  threads %4d  fds %4d  %s" % (samples[-1][0], rss, nthreads, fds,
                  " ".join("%s=%d" % kv for kv in sorted(counts.items()))), flush=True)
            time.sleep(SAMPLE_S)

        self.stop.set()
        for t in threads:
            t.join(timeout=180)
            if t.is_alive():
                self.fail("a load thread did not finish (a hang)")
        for e in emulators:
            e.terminate()
        for e in emulators:
            try:
                e.wait(timeout=30)
            except subprocess.TimeoutExpired:
                e.kill()

        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                code = server.wait(timeout=120)
                if code != 0:
                    self.fail("server exit code %d after SIGTERM" % code)
            except subprocess.TimeoutExpired:
                self.fail("server did not stop within 120 s of SIGTERM")
                server.kill()
        server_log.close()
        with open(os.path.join(workdir, "server.stderr"), errors="replace") as f:
            stderr = f.read()
        for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"):
            if marker in stderr:
                self.fail("server sanitizer report (%s), see %s/server.stderr" % (marker, workdir))

        self.check_growth(samples)
        with self.lock:
            counts = dict(self.counts)
        print("soak: %s" % " ".join("%s=%d" % kv for kv in sorted(counts.items())))
        if counts["transfers"] == 0 or counts["interrogations"] == 0:
            self.fail("no traffic got through")
        if self.failures:
            print("soak: FAILED (%d), working directory kept: %s" % (len(self.failures), workdir))
            return 1
        print("soak: ok")
        return 0

    def check_growth(self, samples):
        """The last quarter of the run against the quarter after the first
        (the first one warms up: every modem connects, caches fill)."""
        if len(samples) < 8:
            return
        q = len(samples) // 4
        early, late = samples[q:2 * q], samples[-q:]
        for index, name, slack in ((1, "RSS KiB", None), (2, "threads", 12), (3, "descriptors", 60)):
            before = statistics.median(s[index] for s in early)
            after = statistics.median(s[index] for s in late)
            # Memory: a quarter more plus 32 MiB; threads and descriptors
            # follow the modems that are connected at the moment.
            limit = before * 1.25 + 32 * 1024 if slack is None else before + slack
            print("soak: %s median %d early, %d late (limit %d)" % (name, before, after, limit))
            if after > limit:
                self.fail("%s grew from %d to %d" % (name, before, after))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, default=2)
    p.add_argument("--server", required=True)
    p.add_argument("--emulator", required=True)
    p.add_argument("--client", required=True)
    return Soak(p.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
