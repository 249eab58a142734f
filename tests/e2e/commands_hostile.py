#!/usr/bin/python3
"""Hostile lines through the command driver: arguments nested 100, 7,000 and 100,000 deep
(arrays and objects, closed and unclosed) are refused and the next line is answered; lines
that are not JSON or name a key twice are refused saying so; paths
naming a device, a FIFO or a folder are refused at once with the path in the error.
    commands_hostile.py ORVEX_CMD"""
import json
import os
import select
import subprocess
import sys
import tempfile
import time

REPLY_LIMIT_S = 60  # an answer that arrives at all arrives fast; the limit only ends a hang


def main():
    work = tempfile.mkdtemp(prefix="orvex-hostile-")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_DATA_HOME=work + "/data")
    driver = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    failures = []

    def call(line):
        driver.stdin.write(line.encode() + b"\n")
        driver.stdin.flush()
        ready, _, _ = select.select([driver.stdout], [], [], REPLY_LIMIT_S)
        if not ready:
            raise SystemExit(f"FAIL: no answer within {REPLY_LIMIT_S} s to {line[:80]}")
        reply = driver.stdout.readline()
        if not reply:
            raise SystemExit(f"FAIL: the driver ended (exit {driver.wait()}) on {line[:80]}")
        return json.loads(reply)

    def expect(line, ok, value):
        reply = call(line)
        if reply != {"ok": ok, "value": value}:
            failures.append(f"{line[:80]}... answered {str(reply)[:200]}")

    too_deep = "Command arguments nest deeper than 64 levels"
    for depth in (100, 7000, 100000):
        for opener, closer in (("[", "]"), ('{"a":', "}")):
            deep = opener * depth + "1" + closer * depth
            expect('{"cmd":"get_jobs","args":{"x":' + deep + "}}", False, too_deep)
            expect('{"cmd":"get_jobs","args":{"x":' + opener * depth, False, too_deep)
            expect('{"cmd":"get_jobs"}', True, [])

    # Lines that are not JSON, or name a key twice, are refused for what is wrong with them.
    expect('{"cmd":"get_jobs","args":{"x":1e400}}', False,
           "malformed JSON at line 1, column 35: number overflow parsing '1e400'")
    expect('{"cmd":"get_jobs","cmd":"clear_all_jobs"}', False, "duplicate field `cmd`")

    os.mkfifo(work + "/pipe.mp4")
    os.mkfifo(work + "/pipe.swf")
    os.mkdir(work + "/folder.swf")
    for path in ("/dev/zero", work + "/pipe.mp4", work + "/pipe.swf", work + "/folder.swf"):
        refusal = "Not a regular file: " + path
        for command in ("get_swf_info", "analyze_swf"):
            expect(json.dumps({"cmd": command, "args": {"path": path}}), False, "SWF parse error: Failed to read file: " + refusal)
        expect(json.dumps({"cmd": "load_preview", "args": {"path": path}}), False,
               "SWF parse error: Failed to read preview file: " + refusal)
        expect(json.dumps({"cmd": "add_files", "args": {"paths": [path]}}), True, [])
    expect('{"cmd":"get_jobs"}', True, [])

    driver.stdin.close()
    driver.wait(timeout=REPLY_LIMIT_S)
    if failures:
        raise SystemExit("FAIL:\n" + "\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
