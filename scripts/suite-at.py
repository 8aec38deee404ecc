#!/usr/bin/env python3
"""Runs the built suite of a build folder with the clock of every test process moved to a moment.

    scripts/suite-at.py 'YYYY-MM-DD HH:MM:SS' BUILD_DIR      (the moment in UTC)

Debian's libfaketime moves the clock by a relative offset, so it goes on at real speed. The runner
itself stays on the real clock and outside libfaketime: a libfaketime root shares one semaphore
with every process below it, and a process that a test ends with SIGKILL while holding it would
hang all the others (it is taken on every stat() call). So each test process is a root of its own
and hands no semaphore to its children (FAKETIME_FLSHM). Monotonic clocks are not moved: waits on
them would stall. The tests are read from CTest and run with its commands, working folders and
time-outs; each runs in a process group of its own, ended whole at its time-out. The tests named
in APART run afterwards through CTest on the real clock, for the reason given there.
"""
import concurrent.futures
import datetime
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time

# The tests that cannot run under libfaketime, and why.
APART = {
    # It sets one moment for its host, worker and browser itself, so the machine's date never
    # reaches it.
    "e2e_page": "Chromium does not run under libfaketime",
    "SimBooks.AWriterKilledAtRandomPointsLosesNothingItConfirmed":
        "its writer is forked without exec and killed at random points: a writer killed while it "
        "holds the semaphore libfaketime takes on every stat() leaves the test waiting for good",
}
TOTAL_LIMIT_S = 45 * 60


def faketime_library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
    if not found:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                               "faketime"], check=True, stdout=subprocess.DEVNULL)
        found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
    return found[0]


def prop(test, name, default=None):
    for p in test.get("properties", []):
        if p["name"] == name:
            return p["value"]
    return default


def run_one(test, env, deadline):
    timeout = min(float(prop(test, "TIMEOUT", 1500)), max(1.0, deadline - time.monotonic()))
    started = time.monotonic()
    proc = subprocess.Popen(test["command"], cwd=prop(test, "WORKING_DIRECTORY"), env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        verdict = "passed" if proc.returncode == 0 else f"failed (exit {proc.returncode})"
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        verdict = f"failed (time-out after {timeout:.0f} s)"
    text = out.decode("utf-8", "replace")
    if verdict == "passed" and any(re.search(r, text) for r in prop(test, "SKIP_REGULAR_EXPRESSION", [])):
        verdict = "skipped"
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # whatever the test left running
    except ProcessLookupError:
        pass
    return test["name"], verdict, time.monotonic() - started, text


def remove_stale_semaphores():
    for f in glob.glob("/dev/shm/sem.faketime_sem_*") + glob.glob("/dev/shm/faketime_shm_*"):
        pid = int(f.rsplit("_", 1)[1])
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            os.remove(f)
        except PermissionError:
            pass


def main():
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} 'YYYY-MM-DD HH:MM:SS' BUILD_DIR")
    moment = datetime.datetime.strptime(sys.argv[1], "%Y-%m-%d %H:%M:%S").replace(
        tzinfo=datetime.timezone.utc)
    build = os.path.abspath(sys.argv[2])
    offset = int(moment.timestamp() - time.time())
    listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                        capture_output=True).stdout)
    tests = [t for t in listing["tests"] if t["name"] not in APART and "command" in t]
    env = dict(os.environ)
    env.update({
        "LD_PRELOAD": faketime_library(),
        "FAKETIME": f"{offset:+d}",
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        "FAKETIME_FLSHM": "1",
        # The AddressSanitizer runtime refuses a library loaded before it unless told not to check.
        "ASAN_OPTIONS": ":".join(x for x in [os.environ.get("ASAN_OPTIONS"),
                                               "verify_asan_link_order=0"] if x),
    })
    print(f"== {len(tests)} tests at {sys.argv[1]} UTC (offset {offset:+d} s)", flush=True)
    deadline = time.monotonic() + TOTAL_LIMIT_S
    failed = []
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        futures = [pool.submit(run_one, t, env, deadline) for t in tests]
        for i, f in enumerate(concurrent.futures.as_completed(futures), 1):
            name, verdict, took, text = f.result()
            kind = verdict.split(" ")[0]
            counts[kind] += 1
            if kind == "failed":
                failed.append(name)
                print(f"---- {name}: {verdict}\n{text[-6000:]}", flush=True)
            print(f"{i}/{len(tests)} {name}: {verdict} ({took:.1f} s)", flush=True)
    remove_stale_semaphores()
    for name, why in APART.items():
        print(f"== {name}, on the real clock: {why}", flush=True)
        apart = subprocess.run(["ctest", "--output-on-failure", "-R", "^" + re.escape(name) + "$"],
                               cwd=build, timeout=20 * 60)
        if apart.returncode != 0:
            failed.append(name)
            counts["failed"] += 1
        else:
            counts["passed"] += 1
    for name in failed:
        print(f"FAILED: {name}")
    print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
