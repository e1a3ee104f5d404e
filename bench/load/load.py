#!/usr/bin/python3
"""Load benchmark of a built brumo-server.

Starts the real server in scratch working directories, plays its modems with
brumo-modem-emulator and its users with brumo-client, and prints one JSON
line per measurement:

  start            "Start Server - ok" after process start, with K objects
  modems           N modems: connect-and-challenge rate, then all online and
                   each object polled once a second: server CPU per poll,
                   CPU share, share of each thread (by name, the GUI thread
                   is "main"), resident memory and threads per online modem;
                   then an IEC 104 master exchanges test frames with one
                   station: the IEC 104 layer's CPU per exchange
  poll_rate        one object polled continuously from an instant device:
                   poll blocks per second and server CPU share
  user_latency     round trips of a user's Modbus request through the server
                   (brumo-client --repeat), against the same requests sent
                   straight to the same emulator over plain TCP

Figures are medians or totals over the measuring window; compare ratios and
per-unit costs of one run, the machine may be shared.

    load.py --server BIN --emulator BIN --client BIN [--modems 200,2000,5000]
            [--start-objects 1000] [--seconds 10]
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from support import crc16, device_entry, free_ports, object_entry, tag, user_entry, write_config  # noqa: E402

FIRST_IMEI = 356938035600000
PASSWORD = "bench-password"
TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def object_name(i):
    return "Obj-%05d" % i


def emit(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def note(text):
    print("# " + text, file=sys.stderr, flush=True)


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else 0


class Server:
    """One brumo-server in a scratch working directory, K objects (one device,
    one tag each), one user "bench"."""

    def __init__(self, args, objects, period, iec_base):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="brumo-bench-")
        self.port_modem, self.port_user, self.port_health = free_ports(3)
        objects = [object_entry(object_name(i), FIRST_IMEI + i, iec_base + i, [tag("U", 0, 1, 1001, 2)],
                                [device_entry("Dev1", object_name(i), 1)], poll_period=period)
                   for i in range(objects)]
        write_config(self.work, {"portModem": self.port_modem, "portUser": self.port_user,
                                 "portHealth": self.port_health},
                     objects, [user_entry("bench", PASSWORD, "Bench")], indent=None)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.spawned = time.time()
        self.proc = subprocess.Popen([args.server, "--headless", "--workdir", self.work], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def log_text(self):
        text = ""
        logs = os.path.join(self.work, "Logs")
        for root, _, files in os.walk(logs):
            for name in files:
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
        return text

    def wait_log(self, line, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            match = re.search(r"(\d\d):(\d\d):(\d\d)\.(\d\d\d)[^\n]*" + re.escape(line), self.log_text())
            if match:
                return match
            time.sleep(0.005)
        raise RuntimeError("no %r in the event log" % line)

    def metrics(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.port_health, timeout=30) as r:
            text = r.read().decode("utf-8")
        totals = {}
        for line in text.splitlines():
            if line.startswith("#") or not line:
                continue
            name = line.split("{", 1)[0].split(" ", 1)[0]
            totals[name] = totals.get(name, 0) + float(line.rsplit(" ", 1)[1])
        return totals

    def wait_online(self, n, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.metrics().get("brumo_objects_online", 0) >= n:
                    return True
            except OSError as error:
                if self.proc.poll() is not None:
                    raise RuntimeError("the server has ended (exit status %s)" % self.proc.returncode) from error
                # Told, and asked again: the page may be busy for a moment.
                note("health port: %s (%d descriptors, %d threads)" % (error, self.descriptors(), self.memory()[1]))
            time.sleep(0.05)
        return False

    def cpu(self):
        """Server CPU seconds, total and by thread name."""
        # Per thread from schedstat (nanoseconds on a CPU): the tick counts of
        # stat round each of thousands of lightly loaded threads down to 0.
        by_name = {}
        for tid in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (self.pid, tid)) as f:
                    comm = f.read().strip()
                with open("/proc/%d/task/%s/schedstat" % (self.pid, tid)) as f:
                    ns = int(f.read().split()[0])
            except OSError:
                continue
            name = "main" if int(tid) == self.pid else comm
            by_name[name] = by_name.get(name, 0) + ns / 1e9
        with open("/proc/%d/stat" % self.pid) as f:
            stat = f.read()
        fields = stat[stat.rindex(")") + 2:].split()
        total = (int(fields[11]) + int(fields[12])) / TICKS
        return total, by_name

    def memory(self):
        with open("/proc/%d/status" % self.pid) as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        return int(status["VmRSS"].split()[0]), int(status["Threads"])

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def memory_parts(self):
        """Resident KiB by kind of mapping: "stacks" (thread stacks, as in
        stacks()), "heap" (the main malloc arena, [heap]), "anon" (the other
        anonymous mappings: the malloc arenas of other threads and large
        blocks), "files" (libraries and other mapped files)."""
        maps, current = [], None
        with open("/proc/%d/smaps" % self.pid) as f:
            for line in f:
                head = line.split()
                if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    lo, hi = (int(x, 16) for x in head[0].split("-"))
                    current = {"lo": lo, "hi": hi, "perms": head[1], "name": head[5] if len(head) > 5 else "",
                               "rss": 0}
                    maps.append(current)
                elif head[0] == "Rss:" and current is not None:
                    current["rss"] = int(head[1])
        parts = {"stacks": 0, "heap": 0, "anon": 0, "files": 0}
        for i, m in enumerate(maps):
            prev = maps[i - 1] if i else None
            if (prev and prev["perms"] == "---p" and prev["hi"] - prev["lo"] == 4096 and prev["hi"] == m["lo"]
                    and not m["name"] and m["perms"] == "rw-p"):
                parts["stacks"] += m["rss"]
            elif m["name"] == "[heap]":
                parts["heap"] += m["rss"]
            elif not m["name"] or m["name"].startswith("["):
                parts["anon"] += m["rss"]
            else:
                parts["files"] += m["rss"]
        return parts

    def stacks(self):
        """Touched memory of the threads' stacks: a thread's stack is an
        anonymous mapping right above its guard page, and a page once touched
        stays resident, so its Rss is the deepest the thread has gone."""
        maps, current = [], None
        with open("/proc/%d/smaps" % self.pid) as f:
            for line in f:
                head = line.split()
                if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    lo, hi = (int(x, 16) for x in head[0].split("-"))
                    current = {"lo": lo, "hi": hi, "perms": head[1], "anon": len(head) == 5, "rss": 0}
                    maps.append(current)
                elif head[0] == "Rss:" and current is not None:
                    current["rss"] = int(head[1])
        stacks = [m for prev, m in zip(maps, maps[1:])
                  if prev["perms"] == "---p" and prev["hi"] - prev["lo"] == 4096 and prev["hi"] == m["lo"]
                  and m["anon"] and m["perms"] == "rw-p"]
        if not stacks:
            return {}
        rss = sorted(m["rss"] for m in stacks)
        return {"stacks": len(rss), "stack_kib_max": rss[-1], "stack_kib_median": rss[len(rss) // 2],
                "stack_kib_reserved_median": sorted(m["hi"] - m["lo"] for m in stacks)[len(stacks) // 2] // 1024}

    def stop(self):
        """Ends the server with SIGTERM, as a service stop does; False when it
        had to be killed after a minute."""
        ended = True
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                ended = False
        shutil.rmtree(self.work, ignore_errors=True)
        return ended


def emulator(args, port, count, delay, extra=(), reconnect_ms=0, first=0):
    # A modem that the server turns away (too many connections not through
    # the challenge yet) tries again after reconnect_ms, as a real one does.
    return subprocess.Popen([args.emulator, "--port", str(port), "--imei", str(FIRST_IMEI + first), "--count",
                             str(count),
                             "--drift-ms", "0", "--reconnect-ms", str(reconnect_ms), "--delay", str(delay)]
                            + list(extra),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_process(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def window(server, seconds):
    """Polls, CPU seconds and wall seconds over a measuring window, with each
    thread's share of a core (by name, busiest first)."""
    m0 = server.metrics()
    c0, t0 = server.cpu()
    w0 = time.time()
    time.sleep(seconds)
    m1 = server.metrics()
    c1, t1 = server.cpu()
    wall = time.time() - w0
    polls = m1["brumo_modbus_polls_total"] - m0["brumo_modbus_polls_total"]
    shares = {name: round((t1.get(name, 0) - t0.get(name, 0)) / wall, 4) for name in t1}
    shares = {k: v for k, v in sorted(shares.items(), key=lambda kv: -kv[1]) if v > 0}
    return polls, c1 - c0, wall, shares


TESTFR_ACT = bytes([0x68, 0x04, 0x43, 0x00, 0x00, 0x00])
TESTFR_CON = bytes([0x68, 0x04, 0x83, 0x00, 0x00, 0x00])


def master_test_frames(server, port, seconds):
    """An IEC 104 master on the first object's station exchanges test frames
    with it, one at a time, for a few seconds, while every other station
    listens: the IEC 104 layer's CPU per exchange, the cost of waking a
    layer thread that serves thousands of sockets."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        _, t0 = server.cpu()
        w0 = time.time()
        count = 0
        while time.time() - w0 < seconds:
            s.sendall(TESTFR_ACT)
            got = b""
            while len(got) < len(TESTFR_CON):
                chunk = s.recv(len(TESTFR_CON) - len(got))
                if not chunk:
                    raise OSError("the station closed the connection")
                got += chunk
            if got != TESTFR_CON:
                raise OSError("not a test frame confirmation: %s" % got.hex())
            count += 1
        wall = time.time() - w0
        _, t1 = server.cpu()
    layer = t1.get("cs104Layer", 0) - t0.get("cs104Layer", 0)
    return {"iec_test_frames_per_s": round(count / wall, 1),
            "iec_layer_cpu_us_per_test_frame": round(layer / count * 1e6, 1) if count else None}


def measure_start(args):
    server = Server(args, args.start_objects, 0, args.iec_base)
    try:
        match = server.wait_log("Start Server - ok")
        h, m, s, ms = (int(x) for x in match.groups())
        logged = time.localtime(server.spawned)
        day = time.mktime((logged.tm_year, logged.tm_mon, logged.tm_mday, h, m, s, 0, 0, -1)) + ms / 1000
        # Process start as the kernel has it (in clock ticks since boot),
        # turned into wall time through the uptime read just now.
        with open("/proc/%d/stat" % server.pid) as f:
            stat = f.read()
        with open("/proc/uptime") as f:
            uptime = float(f.read().split()[0])
        started = time.time() - (uptime - int(stat[stat.rindex(")") + 2:].split()[19]) / TICKS)
        emit({"measure": "start", "objects": args.start_objects,
              "start_ms_after_process_start": round((day - started) * 1000),
              "start_ms_after_spawn": round((day - server.spawned) * 1000), "target_ms": 300})
    finally:
        server.stop()


def measure_modems(args, n):
    server = Server(args, n, 1, args.iec_base)
    emus = []
    try:
        server.wait_log("Start Server - ok")
        time.sleep(1)
        rss0, threads0 = server.memory()
        parts0, fds0 = server.memory_parts(), server.descriptors()
        began = time.time()
        # In waves of --wave modems, each started once the previous one is
        # online: a real fleet does not dial in within one millisecond.
        online = True
        for first in range(0, n, args.wave):
            count = min(args.wave, n - first)
            emus.append(emulator(args, server.port_modem, count, 0, reconnect_ms=500, first=first))
            if not server.wait_online(first + count, 120):
                online = False
                break
        connect_s = time.time() - began
        if not online:
            try:
                online_now = server.metrics().get("brumo_objects_online", 0)
            except OSError as error:
                online_now = "health port: %s" % error
            emit({"measure": "modems", "modems": n, "error": "not all online within 120 s",
                  "online": online_now, "descriptors": server.descriptors(), "threads": server.memory()[1],
                  "server_running": server.proc.poll() is None})
            return
        time.sleep(3)  # a few passes, start-up work done
        polls, cpu, wall, shares = window(server, args.seconds)
        rss1, threads1 = server.memory()
        parts1, fds1 = server.memory_parts(), server.descriptors()
        stacks = server.stacks()
        master = master_test_frames(server, args.iec_base, min(args.seconds, 3))
        # A service stop with every modem still online.
        stopping = time.time()
        stop_s = round(time.time() - stopping, 2) if server.stop() else "killed after 60 s"
        emit({"measure": "modems", "modems": n, "connect_s": round(connect_s, 2), "stop_s": stop_s,
              "connects_per_s": round(n / connect_s, 1), "polls_per_s": round(polls / wall, 1),
              "cpu_us_per_poll": round(cpu / polls * 1e6, 1) if polls else None,
              "cpu_share": round(cpu / wall, 4), "gui_thread_share": shares.get("main", 0),
              "rss_kib_per_modem": round((rss1 - rss0) / n, 1), "threads_per_modem": round((threads1 - threads0) / n, 2),
              "rss_kib_per_modem_by_part": {k: round((parts1[k] - parts0[k]) / n, 1) for k in parts1},
              "descriptors_per_modem": round((fds1 - fds0) / n, 2),
              "rss_kib": rss1, "threads": threads1, "thread_shares": shares, **stacks, **master})
    finally:
        for emu in emus:
            stop_process(emu)
        server.stop()


def measure_poll_rate(args):
    server = Server(args, 1, 0, args.iec_base)
    emu = None
    try:
        server.wait_log("Start Server - ok")
        emu = emulator(args, server.port_modem, 1, 0)
        if not server.wait_online(1, 30):
            emit({"measure": "poll_rate", "error": "modem not online"})
            return
        time.sleep(2)
        polls, cpu, wall, shares = window(server, args.seconds)
        emit({"measure": "poll_rate", "objects": 1, "polls_per_s": round(polls / wall, 1),
              "us_per_poll_round_trip": round(wall / polls * 1e6, 1) if polls else None,
              "cpu_share": round(cpu / wall, 4),
              "cpu_us_per_poll": round(cpu / polls * 1e6, 1) if polls else None,
              "thread_shares": shares, "target_polls_per_s": 3000})
    finally:
        if emu:
            stop_process(emu)
        server.stop()


def direct_round_trips(args, count):
    """Modbus requests straight to one emulated modem over plain TCP: the
    emulator connects here, identifies, and is asked in plain mode."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    emu = emulator(args, listener.getsockname()[1], 1, 0, ["--plain"])
    try:
        listener.settimeout(30)
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(30)

        def exchange(frame, size):
            conn.sendall(frame)
            got = b""
            while len(got) < size:
                chunk = conn.recv(4096)
                if not chunk:
                    raise RuntimeError("emulator closed the connection")
                got += chunk
            return got

        exchange(b"\x10getIMEI\x00", 1 + 8 + 15)
        exchange(b"\x10password" + bytes(16), 1 + 8 + 11)
        request = bytes.fromhex("010300000001")
        request += crc16(request)
        frame = b"\x10transfer" + b"user\x00\x00\x00\x00" + request
        size = 1 + 8 + 8 + 5 + 2
        samples = []
        for _ in range(count):
            t = time.perf_counter()
            exchange(frame, size)
            samples.append((time.perf_counter() - t) * 1000)
        conn.close()
        samples.sort()
        return samples[len(samples) // 2], samples[min(len(samples) - 1, int(0.99 * len(samples)))]
    finally:
        stop_process(emu)
        listener.close()


def measure_user_latency(args):
    server = Server(args, 1, 1, args.iec_base)
    emu = None
    try:
        server.wait_log("Start Server - ok")
        emu = emulator(args, server.port_modem, 1, 0)
        if not server.wait_online(1, 30):
            emit({"measure": "user_latency", "error": "modem not online"})
            return
        env = dict(os.environ, BRUMO_PASSWORD=PASSWORD, QT_QPA_PLATFORM="offscreen")
        result = subprocess.run([args.client, "--host", "127.0.0.1", "--port", str(server.port_user), "--login",
                                 "bench", "--crc", "--repeat", str(args.round_trips), "attach", object_name(0),
                                 "send", "010300000001"], env=env, capture_output=True, text=True, timeout=300)
        match = re.search(r"median ([\d.]+), p99 ([\d.]+)", result.stdout)
        if not match:
            emit({"measure": "user_latency", "error": (result.stdout + result.stderr)[-300:]})
            return
        direct_median, direct_p99 = direct_round_trips(args, args.round_trips)
        server_median, server_p99 = float(match.group(1)), float(match.group(2))
        emit({"measure": "user_latency", "round_trips": args.round_trips, "median_ms": server_median,
              "p99_ms": server_p99, "direct_median_ms": round(direct_median, 3), "direct_p99_ms": round(direct_p99, 3),
              "added_median_ms": round(server_median - direct_median, 3)})
    finally:
        if emu:
            stop_process(emu)
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--modems", default="200,2000,5000", help="modem counts, comma-separated")
    parser.add_argument("--start-objects", type=int, default=1000)
    parser.add_argument("--wave", type=int, default=200, help="modems started together")
    parser.add_argument("--seconds", type=float, default=10, help="measuring window")
    parser.add_argument("--round-trips", type=int, default=500)
    parser.add_argument("--iec-base", type=int, default=21000, help="first IEC 104 port of the objects")
    parser.add_argument("--only", default="start,modems,poll_rate,user_latency")
    args = parser.parse_args()
    only = set(args.only.split(","))
    if "start" in only:
        measure_start(args)
    if "poll_rate" in only:
        measure_poll_rate(args)
    if "user_latency" in only:
        measure_user_latency(args)
    if "modems" in only:
        for n in (int(x) for x in args.modems.split(",")):
            measure_modems(args, n)


if __name__ == "__main__":
    main()
