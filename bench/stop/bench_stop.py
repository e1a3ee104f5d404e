#!/usr/bin/python3
"""How long brumo-server takes from SIGTERM to its exit with many modems and
users connected. Prints the median and the spread of several rounds.

Usage: bench_stop.py --server BIN --emulator BIN --client BIN [--modems 500] [--users 50] [--rounds 5]
(a release build: build-release/app/brumo-server and its tools)
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from test_server_e2e import free_port, port_listening, wait_for  # noqa: E402
from test_service_e2e import IMEI_BASE, headless_env, log_texts, write_config  # noqa: E402


def one_round(args):
    with tempfile.TemporaryDirectory(prefix="brumo-bench-stop-") as work:
        port_modem, port_user = free_port(), free_port()
        write_config(work, port_modem, port_user,
                     [("Объект %d" % i, str(IMEI_BASE + i), 0) for i in range(args.modems)],
                     ["user%d" % i for i in range(args.users)])
        env = headless_env()
        procs = []
        server = subprocess.Popen([args.server], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: "Start Server - ok" in log_texts(work), 60, "the start")
            wait_for(lambda: port_listening(port_user), 60, "the user port")
            for first in range(0, args.modems, 25):
                procs.append(subprocess.Popen(
                    [args.emulator, "--port", str(port_modem), "--imei", str(IMEI_BASE + first), "--count",
                     str(min(25, args.modems - first)), "--drift-ms", "0", "--reconnect-ms", "0"],
                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                time.sleep(0.2)
            for i in range(args.users):
                procs.append(subprocess.Popen(
                    [args.client, "--host", "127.0.0.1", "--port", str(port_user), "--login", "user%d" % i,
                     "--timeout", "60000"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL))
            wait_for(lambda: sum(t.startswith("Connect Modem.") for t in log_texts(work)) >= args.modems, 300,
                     "the modems")
            wait_for(lambda: sum(t.startswith("Connect User.") for t in log_texts(work)) >= args.users, 300,
                     "the users")
            started = time.monotonic()
            server.send_signal(signal.SIGTERM)
            server.wait(120)
            return time.monotonic() - started, server.returncode
        finally:
            for proc in procs + [server]:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--modems", type=int, default=500)
    parser.add_argument("--users", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    times = []
    for n in range(args.rounds):
        elapsed, code = one_round(args)
        print("round %d: %.3f s (exit %d)" % (n + 1, elapsed, code), flush=True)
        times.append(elapsed)
    print("stop with %d modems and %d users: median %.3f s, min %.3f s, max %.3f s over %d rounds"
          % (args.modems, args.users, statistics.median(times), min(times), max(times), args.rounds))


if __name__ == "__main__":
    main()
