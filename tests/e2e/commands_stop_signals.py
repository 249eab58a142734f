#!/usr/bin/python3
"""SIGTERM and SIGINT to the command driver with two runs under way: the driver ends (status
128 + the signal), every FFmpeg it started has ended, and the unfinished outputs are gone.
    commands_stop_signals.py ORVEX_CMD"""
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

LIMIT_S = 60  # only ends a hang; everything here happens in a few seconds


def children_of(pid):
    """The PIDs whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def alive(pid):
    """True while `pid` runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(condition, what):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise SystemExit(f"FAIL: {what} within {LIMIT_S} s")


def run_case(cmd, clip, work, sig):
    home = os.path.join(work, sig.name)
    out = os.path.join(home, "out")
    os.makedirs(out)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data")
    driver = subprocess.Popen([cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def call(name, args=None):
        driver.stdin.write(json.dumps({"cmd": name, "args": args or {}}).encode() + b"\n")
        driver.stdin.flush()
        ready, _, _ = select.select([driver.stdout], [], [], LIMIT_S)
        if not ready:
            raise SystemExit(f"FAIL: no answer to {name}")
        reply = json.loads(driver.stdout.readline())
        if not reply["ok"]:
            raise SystemExit(f"FAIL: {name} answered {reply}")
        return reply["value"]

    call("save_settings", {"settings": {"output_dir": out, "default_format": "webm", "default_quality": 80,
                                        "max_concurrent_jobs": 2, "ffmpeg_path": None, "recent_files": [],
                                        "last_import_dir": None}})
    ids = [info["id"] for info in call("add_files", {"paths": [clip, clip]})]
    settings = {"output_format": "webm", "quality": 80, "alpha_channel": False, "output_dir": out}
    for job in ids:
        call("update_job_settings", {"jobId": job, "settings": settings})
    call("start_all_jobs")

    def both_writing():
        jobs = call("get_jobs")
        if any(j["status"] in ("Completed", "Failed", "Cancelled") for j in jobs):
            raise SystemExit(f"FAIL: a run ended before the signal: {jobs}")
        return all(j["status"] == "Running" and j["current_frame"] > 0 for j in jobs)

    wait_for(both_writing, "two runs writing")
    ffmpegs = children_of(driver.pid)
    if len(ffmpegs) < 2:
        raise SystemExit(f"FAIL: expected the runs' FFmpeg processes, found {ffmpegs}")
    driver.send_signal(sig)
    try:
        status = driver.wait(timeout=LIMIT_S)
    except subprocess.TimeoutExpired:
        driver.kill()
        raise SystemExit(f"FAIL: {sig.name} did not end the driver")
    failures = []
    if status != 128 + sig.value:
        failures.append(f"{sig.name}: exit status {status}")
    left = [pid for pid in ffmpegs if alive(pid)]
    if left:
        failures.append(f"{sig.name}: FFmpeg still running: {left}")
        for pid in left:
            os.kill(pid, signal.SIGKILL)
    if os.listdir(out):
        failures.append(f"{sig.name}: outputs left: {os.listdir(out)}")
    return failures


def main():
    cmd = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="orvex-signals-") as work:
        # Long enough (5,000 frames of VP9) that both runs are still writing when the signal comes.
        clip = os.path.join(work, "long.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "500",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip], check=True)
        failures = []
        for sig in (signal.SIGTERM, signal.SIGINT):
            failures += run_case(cmd, clip, work, sig)
    if failures:
        raise SystemExit("FAIL:\n" + "\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
