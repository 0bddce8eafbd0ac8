#!/usr/bin/env python3
"""Benchmarks of xwmv against the ffmpeg command on the same files, in one run.

Prints a table of wall-time ratios (median of several runs each, taken in
alternation so that both commands see the same machine load), the batch
mode's throughput against one-after-the-other conversion, and the writer's
peak memory for a long input against a short one.

    bench/run.sh [--runs N] [--only read,write,batch,memory,wma9x]

The environment variable XWMV names another xwmv binary to measure.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
XWMV = os.environ.get("XWMV", os.path.join(ROOT, "build", "bin", "xwmv"))


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def timed(cmd):
    start = time.perf_counter()
    run(cmd)
    return time.perf_counter() - start


def peak_rss_kib(cmd):
    """Peak resident memory of one child process, in KiB."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execvp(cmd[0], cmd)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("failed: " + " ".join(cmd))
    return usage.ru_maxrss


def ffmpeg(*args):
    run(["ffmpeg", "-y", "-v", "error", *args])


def make_source(path, size, seconds):
    """A test pattern with a stereo 44.1 kHz tone, in a quickly decoded container."""
    ffmpeg("-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}:sample_rate=44100",
           "-ac", "2", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le", path)


def make_wmv(path, size, seconds):
    ffmpeg("-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}:sample_rate=44100",
           "-ac", "2", "-c:v", "wmv2", "-b:v", "2M", "-c:a", "wmav2", "-b:a", "128k", path)


def compare(name, ours, theirs, runs, target):
    """Median wall times of two commands, measured in alternation."""
    a, b = [], []
    for _ in range(runs):
        a.append(timed(ours))
        b.append(timed(theirs))
    ma, mb = statistics.median(a), statistics.median(b)
    ratio = ma / mb
    verdict = "ok" if ratio <= target else "over target"
    return [name, f"{ma:.2f}", f"{mb:.2f}", f"{ratio:.2f}", f"<= {target:.2f}", verdict]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="read,write,batch,memory,wma9x")
    args = parser.parse_args()
    only = set(args.only.split(","))
    if not os.access(XWMV, os.X_OK):
        sys.exit(f"bench: {XWMV} is missing; run ./scripts/setup.sh first")

    work = tempfile.mkdtemp(prefix="xwmv-bench-")
    rows = []
    try:
        for size in ("640x480", "1280x720"):
            src = os.path.join(work, f"src-{size}.mkv")
            wmv = os.path.join(work, f"in-{size}.wmv")
            make_source(src, size, 10)
            make_wmv(wmv, size, 10)
            if "read" in only:
                rows.append(compare(f"read {size} wmv->y4m",
                                    [XWMV, "convert", "-y", "--quiet", wmv, os.path.join(work, "a.y4m")],
                                    ["ffmpeg", "-y", "-v", "error", "-i", wmv, os.path.join(work, "b.y4m")],
                                    args.runs, 1.15))
            if "write" in only:
                rows.append(compare(f"write {size} ->wmv",
                                    [XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv2x", "--vbitrate", "2M",
                                     "--acodec", "wma8x", "--abitrate", "128k", src, os.path.join(work, "a.wmv")],
                                    ["ffmpeg", "-y", "-v", "error", "-i", src, "-c:v", "wmv2", "-b:v", "2M",
                                     "-c:a", "wmav2", "-b:a", "128k", os.path.join(work, "b.wmv")],
                                    args.runs, 1.10))

        print(f"{'case':<24} {'xwmv s':>8} {'ffmpeg s':>9} {'ratio':>6} {'target':>8}  verdict")
        for r in rows:
            print(f"{r[0]:<24} {r[1]:>8} {r[2]:>9} {r[3]:>6} {r[4]:>8}  {r[5]}")

        if "batch" in only:
            inputs = []
            for i in range(8):
                p = os.path.join(work, f"batch{i}.wmv")
                make_wmv(p, "640x480", 5)
                inputs.append(p)
            jobs = min(4, os.cpu_count() or 1)
            seq, par = [], []
            for _ in range(max(1, args.runs // 2)):
                out = os.path.join(work, "seq")
                shutil.rmtree(out, ignore_errors=True)
                seq.append(timed([XWMV, "convert", "-y", "--quiet", "--jobs", "1", "--output-dir", out,
                                  "--to", "wmv", *inputs]))
                out = os.path.join(work, "par")
                shutil.rmtree(out, ignore_errors=True)
                par.append(timed([XWMV, "convert", "-y", "--quiet", "--jobs", str(jobs), "--output-dir", out,
                                  "--to", "wmv", *inputs]))
            speedup = statistics.median(seq) / statistics.median(par)
            target = "(target >= 2.5 with 4 cores)" if jobs >= 4 else f"(only {jobs} cores: no target)"
            print(f"batch 8 wmv->wmv files: --jobs 1 {statistics.median(seq):.2f} s, --jobs {jobs} "
                  f"{statistics.median(par):.2f} s, speed-up {speedup:.2f} {target}")

        if "memory" in only:
            short = os.path.join(work, "m10.mkv")
            long = os.path.join(work, "m60.mkv")
            make_source(short, "640x480", 10)
            make_source(long, "640x480", 60)
            out = os.path.join(work, "m.wmv")
            m10 = peak_rss_kib([XWMV, "convert", "-y", "--quiet", short, out])
            m60 = peak_rss_kib([XWMV, "convert", "-y", "--quiet", long, out])
            growth = (m60 - m10) / m10 * 100
            print(f"write peak memory: 10 s {m10 // 1024} MiB, 60 s {m60 // 1024} MiB, growth {growth:+.1f}% "
                  f"(target <= +10%)")

        if "wma9x" in only:
            import wma9x  # needs numpy, which only this case does
            wma9x.run(XWMV, work, args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
