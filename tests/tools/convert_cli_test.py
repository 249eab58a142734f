#!/usr/bin/python3
"""The command-line converter as a user types it: each wrong argument is named (status 2,
nothing converted), --help lists the inputs and every output format, and Ctrl-C during a
run says "Cancelled" with status 130 and leaves no output.
    convert_cli_test.py ORVEX_CONVERT"""
import os
import signal
import subprocess
import sys
import tempfile
import time

LIMIT_S = 120  # only ends a hang

FORMATS = ("mp4 avi avi_alpha mov flv wmv mkv webm gif png_seq bmp_seq jpg_seq tiff_seq "
           "mpeg 3gp mp3 wav").split()

# (arguments, the line that names the mistake)
ARGUMENT_ERRORS = [
    ([], "orvex-convert: missing INPUT and OUTPUT_FORMAT"),
    (["{clip}"], "orvex-convert: missing OUTPUT_FORMAT after {clip}"),
    (["{clip}", "mp4", "--out"], "orvex-convert: --out needs a value"),
    (["{clip}", "mp4", "--out="], "orvex-convert: --out needs a value"),
    (["{clip}", "mp4", "--out", "--settings", "{{}}"], "orvex-convert: --out needs a value"),
    (["{clip}", "mp4", "--settings"], "orvex-convert: --settings needs a value"),
    (["{clip}", "mp4", "--bogus", "x"], "orvex-convert: unknown option: --bogus"),
    (["{clip}", "mp4", "-o", "x"], "orvex-convert: unknown option: -o"),
    (["{clip}", "mp5"], "orvex-convert: unknown output format: mp5"),
    (["{clip}", "mp4", "extra"], "orvex-convert: unexpected argument: extra"),
]


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def run(converter, args, env):
    return subprocess.run([converter, *args], capture_output=True, text=True, env=env, timeout=LIMIT_S)


def check_argument_errors(converter, work, env, clip):
    for args, expected in ARGUMENT_ERRORS:
        args = [a.format(clip=clip) for a in args]
        expected = expected.format(clip=clip)
        done = run(converter, args, env)
        lines = done.stderr.splitlines()
        if done.returncode != 2 or not lines or not lines[0].startswith(expected) or not lines[-1].startswith("usage:"):
            fail(f"{args}: status {done.returncode}, expected {expected!r} then the usage, got {done.stderr!r}")
    written = [os.path.join(d, f) for d, _, files in os.walk(work) for f in files if os.path.join(d, f) != clip]
    if written:
        fail(f"a refused command line wrote {written}")


def check_help(converter, env):
    done = run(converter, ["--help"], env)
    if done.returncode != 0 or not done.stdout.startswith("usage:"):
        fail(f"--help: status {done.returncode}, {done.stdout!r} {done.stderr!r}")
    listed = [line.split()[0] for line in done.stdout.splitlines() if line.startswith("    ")]
    if listed != FORMATS:
        fail(f"--help lists the formats {listed}, expected {FORMATS}")
    for ext in (".swf", ".exe", ".mp4", ".webm", ".wmv"):
        if ext not in done.stdout:
            fail(f"--help does not name the input {ext}")


def check_interrupt(converter, work, env):
    # A clip long enough to be converting when Ctrl-C comes; small, so it starts at once.
    clip = os.path.join(work, "long.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                    "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", clip], check=True, timeout=LIMIT_S)
    out = os.path.join(work, "cancelled")
    # Its own process group, as a shell gives a command: Ctrl-C reaches the group.
    child = subprocess.Popen([converter, clip, "webm", "--out", out], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
    deadline = time.monotonic() + LIMIT_S
    first = ""
    while time.monotonic() < deadline:  # the first progress line: the run is under way
        first = child.stderr.readline()
        if first.startswith("frame ") or not first:
            break
    if not first.startswith("frame "):
        child.kill()
        fail(f"no progress line before the interrupt: {first!r}")
    os.killpg(child.pid, signal.SIGINT)
    try:
        _, rest = child.communicate(timeout=LIMIT_S)
    except subprocess.TimeoutExpired:
        child.kill()
        fail("the converter did not end after Ctrl-C")
    err_lines = rest.splitlines()
    if child.returncode != 130:
        fail(f"Ctrl-C: status {child.returncode}, stderr {err_lines[-5:]}")
    if not err_lines or err_lines[-1] != "Cancelled" or any("error" in line.lower() for line in err_lines):
        fail(f"Ctrl-C: expected the last line 'Cancelled' and no error, got {err_lines[-5:]}")
    left = os.listdir(out) if os.path.isdir(out) else []
    if left:
        fail(f"Ctrl-C left {left}")


def main():
    converter = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, HOME=os.path.join(work, "home"))
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_DATA_HOME", None)
        clip = os.path.join(work, "clip.mp4")
        open(clip, "wb").close()
        check_argument_errors(converter, work, env, clip)
        check_help(converter, env)
        check_interrupt(converter, work, env)
    print("ok")


if __name__ == "__main__":
    main()
