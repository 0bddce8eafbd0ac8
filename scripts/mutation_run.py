#!/usr/bin/env python3
"""Mutation run: damaged WMV/WMA files through xwmv, compared with ffmpeg.

Makes small WMV and WMA files with ffmpeg (plus the small files of
../shared/testdata), then for as long as asked changes header fields, payload
times, sizes and random bytes of one of them, converts the result with xwmv
(best a sanitized build) and with ffmpeg, and records:

  - crashes (a signal, a hang past the time limit) and sanitizer reports;
  - the largest output of xwmv against ffmpeg's for the same input, or
    against ffmpeg's for the undamaged file the mutation started from when
    that is larger: damage adds no content, and ffmpeg fails or writes a file
    with no picture or sample in it for some damaged files (it drops every
    picture, "Output file is empty"). A .wmv or .wma output is measured
    against ours for the undamaged file;
  - the largest peak memory of an xwmv process.

Every file that showed a problem is kept in WORK/findings/. The summary is
printed at the end and written to WORK/summary.json.

  scripts/mutation_run.py --build build-sanitize --minutes 30 --work /tmp/mut
"""

import argparse
import json
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer",
                   "ERROR: ThreadSanitizer", "UndefinedBehaviorSanitizer")

# Values a hostile field takes: limits, signs, powers of two, off by one.
SPECIAL32 = (0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
             0xFFFFFFFE, 0xFFFFFFFF, 768000, 768001, 16384, 16385, 65536, 32, 33)


def make_bases(work):
    """Small files to mutate: name -> path."""
    bases = {}
    gen = os.path.join(work, "bases")
    os.makedirs(gen, exist_ok=True)
    recipes = {
        "wmv2_wma2.wmv": ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.6", "-f", "lavfi", "-i",
                          "sine=duration=0.6:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2"],
        "wmv1_wma1.wmv": ["-f", "lavfi", "-i", "testsrc2=size=96x64:rate=15:duration=0.8", "-f", "lavfi", "-i",
                          "sine=duration=0.8:sample_rate=44100", "-ac", "2", "-c:v", "wmv1", "-c:a", "wmav1"],
        "mp43_wma2.wmv": ["-f", "lavfi", "-i", "testsrc=size=80x64:rate=30:duration=0.5", "-f", "lavfi", "-i",
                          "sine=duration=0.5:sample_rate=16000", "-c:v", "msmpeg4", "-c:a", "wmav2"],
        "video_only.wmv": ["-f", "lavfi", "-i", "testsrc=size=48x32:rate=25:duration=0.8", "-c:v", "wmv2"],
        "offset.wmv": ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5", "-f", "lavfi", "-i",
                       "sine=duration=0.5:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2",
                       "-output_ts_offset", "50"],
        "tone_wma2.wma": ["-f", "lavfi", "-i", "sine=duration=0.8:sample_rate=32000", "-ac", "2", "-c:a", "wmav2"],
        "tone_wma1.wma": ["-f", "lavfi", "-i", "sine=duration=0.8:sample_rate=8000", "-c:a", "wmav1"],
    }
    for name, args in recipes.items():
        path = os.path.join(gen, name)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args + [path], check=True)
        bases[name] = path
    testdata = os.path.join(ROOT, "..", "shared", "testdata")
    if os.path.isdir(testdata):
        for name in sorted(os.listdir(testdata)):
            path = os.path.join(testdata, name)
            if name.lower().endswith((".wmv", ".wma", ".asf")) and os.path.getsize(path) <= 400_000:
                bases["testdata_" + name] = path
    return bases


def has_content(path, ext):
    """Whether an output of ffmpeg holds a picture or a sample, not just a header."""
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    if ext == "y4m":
        return b"FRAME" in data
    at = data.find(b"data", 12)
    return at >= 0 and get(data, at + 4, 4) > 0


def output_sizes(bases, command):
    """The output size command (a list before the output path) gives for
    each undamaged base and output kind; None marks the input's place."""
    sizes = {}
    scratch = tempfile.mkdtemp(prefix="mut-ref-")
    for name, path in bases.items():
        for ext in outputs_for(name):
            out = os.path.join(scratch, "ref." + ext)
            if os.path.exists(out):
                os.unlink(out)
            subprocess.run([path if part is None else part for part in command] + [out],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sizes[(name, ext)] = os.path.getsize(out) if os.path.exists(out) else 0
    shutil.rmtree(scratch, ignore_errors=True)
    return sizes


def fields_of(asf_fields, path):
    out = subprocess.run([asf_fields, path], capture_output=True, text=True).stdout
    fields = []
    for line in out.splitlines():
        parts = line.split()
        fields.append((parts[0], int(parts[1]), int(parts[2])))
    return fields


def header_size(data):
    return struct.unpack_from("<Q", data, 16)[0] if len(data) >= 24 else 0


def put(data, offset, size, value):
    if offset + size <= len(data):
        data[offset:offset + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def get(data, offset, size):
    return int.from_bytes(data[offset:offset + size], "little") if offset + size <= len(data) else 0


def mutate(rng, original, fields):
    """A damaged copy and a word on what was done."""
    data = bytearray(original)
    done = []
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        kind = rng.random()
        if kind < 0.45 and fields:
            name, offset, size = rng.choice(fields)
            old = get(data, offset, size)
            pick = rng.random()
            if pick < 0.5:
                value = rng.choice(SPECIAL32)
            elif pick < 0.7:
                value = old + rng.choice((-1, 1, -1000, 1000, 1 << 20, -(1 << 20)))
            elif pick < 0.85:
                value = old * rng.choice((2, 10, 1000))
            else:
                value = rng.getrandbits(8 * size)
            if size == 8 and rng.random() < 0.3:
                value = rng.choice((0x7FFFFFFF, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 1 << 40))
            put(data, offset, size, value)
            done.append("%s@%d=%d" % (name, offset, value & ((1 << (8 * size)) - 1)))
        elif kind < 0.65:
            limit = min(len(data), max(30, header_size(data) or 512))
            for _ in range(rng.randint(1, 4)):
                at = rng.randrange(limit)
                data[at] = rng.getrandbits(8)
            done.append("header bytes")
        elif kind < 0.8:
            for _ in range(rng.randint(1, 8)):
                at = rng.randrange(len(data))
                data[at] = rng.getrandbits(8)
            done.append("bytes")
        elif kind < 0.9:
            cut = rng.randrange(1, len(data))
            del data[cut:]
            done.append("cut at %d" % cut)
        else:
            start = rng.randrange(len(data))
            length = rng.randint(1, 4096)
            data[start:start] = data[start:start + length]
            done.append("repeat %d at %d" % (length, start))
        if len(data) < 2:
            break
    return bytes(data), ", ".join(done)


def run_limited(argv, timeout, env=None):
    """(status or None for a hang, signal or 0, stderr text, peak RSS in KB)."""
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=env,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                                      (8 << 30, 8 << 30)))
        deadline = time.monotonic() + timeout
        status, usage = None, None
        while True:
            pid, wstatus, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                status = wstatus
                break
            if time.monotonic() > deadline:
                proc.kill()
                _, wstatus, usage = os.wait4(proc.pid, 0)
                status = None
                break
            time.sleep(0.01)
        proc.returncode = 0  # reaped here
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    rss = usage.ru_maxrss if usage else 0
    if status is None:
        return None, 0, text, rss
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status), os.WTERMSIG(status), text, rss
    return os.WEXITSTATUS(status), 0, text, rss


def outputs_for(name):
    if name.lower().endswith(".wma"):
        return ("wav", "wma")
    return ("y4m", "wav", "wmv")


def worker(task):
    index, seed, deadline, cfg = task
    rng = random.Random(seed)
    bases = cfg["bases"]
    names = sorted(bases)
    scratch = tempfile.mkdtemp(prefix="mut-%d-" % index, dir=cfg["work"])
    stats = {"files": 0, "runs": 0, "crashes": 0, "hangs": 0, "sanitizer": 0, "max_ratio": 0.0,
             "max_ratio_case": "", "max_rss_kb": 0, "max_rss_case": "", "over_10x": 0, "over_1gb": 0,
             "both_succeeded": 0, "ffmpeg_failed_or_empty": 0, "findings": []}
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    # The leak checker's TLS interception crashes with the many TLS-using
    # libraries loaded here ("Tracer caught signal 11"); see README.
    env["LSAN_OPTIONS"] = "intercept_tls_get_addr=0"
    count = 0
    while time.time() < deadline:
        name = rng.choice(names)
        original = cfg["data"][name]
        data, what = mutate(rng, original, cfg["fields"][name])
        if not data:
            continue
        count += 1
        stats["files"] += 1
        ext = ".wma" if name.lower().endswith(".wma") else ".wmv"
        src = os.path.join(scratch, "in%s" % ext)
        with open(src, "wb") as f:
            f.write(data)
        for out_ext in outputs_for(name):
            if time.time() >= deadline:
                break
            ours = os.path.join(scratch, "ours." + out_ext)
            theirs = os.path.join(scratch, "theirs." + out_ext)
            for p in (ours, theirs):
                if os.path.exists(p):
                    os.unlink(p)
            status, sig, err, rss = run_limited([cfg["xwmv"], "convert", "-q", "-y", src, ours], cfg["timeout"], env)
            stats["runs"] += 1
            case = "%s (%s) -> .%s" % (name, what, out_ext)
            problem = None
            if status is None:
                stats["hangs"] += 1
                problem = "hang"
            elif any(mark in err for mark in SANITIZER_MARKS):
                stats["sanitizer"] += 1
                problem = "sanitizer"
            elif sig:
                stats["crashes"] += 1
                problem = "signal %d" % sig
            if rss > stats["max_rss_kb"]:
                stats["max_rss_kb"], stats["max_rss_case"] = rss, case
            if rss > 1024 * 1024:
                stats["over_1gb"] += 1
                problem = problem or "memory %d KB" % rss
            ours_size = os.path.getsize(ours) if status == 0 and os.path.exists(ours) else 0
            if status == 0:
                # What the output is measured against: the larger of ffmpeg's
                # outputs for the same file and for the undamaged one (damage
                # adds no content, and ffmpeg writes nothing for some damaged
                # files); for the Windows Media outputs, which ffmpeg cannot
                # write alike, ours for the undamaged file.
                if out_ext in ("wmv", "wma"):
                    reference = cfg["ours_reference"][(name, out_ext)]
                else:
                    fstatus, _, _, _ = run_limited(["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", src, theirs],
                                                   cfg["timeout"])
                    # ffmpeg may complain and exit with an error after writing
                    # all it could: what it wrote counts.
                    reference = cfg["reference"][(name, out_ext)]
                    if fstatus is not None and os.path.exists(theirs) and has_content(theirs, out_ext):
                        stats["both_succeeded"] += 1
                        reference = max(reference, os.path.getsize(theirs))
                    else:
                        stats["ffmpeg_failed_or_empty"] += 1
                # Outputs of a few kilobytes are mostly header: the ratio is
                # taken against at least 64 KB.
                ratio = ours_size / max(reference, 65536)
                if ratio > stats["max_ratio"]:
                    stats["max_ratio"], stats["max_ratio_case"] = ratio, case
                if ratio > 10:
                    stats["over_10x"] += 1
                    problem = problem or "output %.1fx the reference" % ratio
            if problem:
                keep = os.path.join(cfg["work"], "findings", "%d-%d%s" % (index, count, ext))
                shutil.copy(src, keep)
                stats["findings"].append({"file": keep, "case": case, "problem": problem, "stderr": err[-2000:]})
            for p in (ours, theirs):
                if os.path.exists(p):
                    os.unlink(p)
        if count % 50 == 0:
            with open(os.path.join(cfg["work"], "worker-%d.json" % index), "w") as f:
                json.dump(stats, f)
    shutil.rmtree(scratch, ignore_errors=True)
    return stats


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-sanitize"), help="build folder with bin/xwmv")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--work", default=None, help="folder for bases, findings and the summary")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=60, help="seconds before a conversion counts as a hang")
    args = parser.parse_args()

    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="xwmv-mutation-"))
    os.makedirs(os.path.join(work, "findings"), exist_ok=True)
    xwmv = os.path.join(args.build, "bin", "xwmv")
    asf_fields = os.path.join(args.build, "bin", "asf_fields")
    for tool in (xwmv, asf_fields):
        if not os.access(tool, os.X_OK):
            sys.exit("mutation_run: %s is missing; build the project first" % tool)
    bases = make_bases(work)
    cfg = {"work": work, "xwmv": xwmv, "timeout": args.timeout, "bases": bases,
           "data": {n: open(p, "rb").read() for n, p in bases.items()},
           "fields": {n: fields_of(asf_fields, p) for n, p in bases.items()},
           "reference": output_sizes(bases, ["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", None]),
           "ours_reference": output_sizes(bases, [xwmv, "convert", "-q", "-y", None])}
    start = time.time()
    deadline = start + args.minutes * 60
    tasks = [(i, args.seed * 1000 + i, deadline, cfg) for i in range(args.jobs)]
    with Pool(args.jobs) as pool:
        results = pool.map(worker, tasks)
    total = {"minutes": round((time.time() - start) / 60, 1), "bases": len(bases), "jobs": args.jobs}
    for key in ("files", "runs", "crashes", "hangs", "sanitizer", "over_10x", "over_1gb", "both_succeeded",
                "ffmpeg_failed_or_empty"):
        total[key] = sum(r[key] for r in results)
    best = max(results, key=lambda r: r["max_ratio"])
    total["max_ratio_vs_reference"] = round(best["max_ratio"], 2)
    total["max_ratio_case"] = best["max_ratio_case"]
    biggest = max(results, key=lambda r: r["max_rss_kb"])
    total["max_rss_mb"] = round(biggest["max_rss_kb"] / 1024, 1)
    total["max_rss_case"] = biggest["max_rss_case"]
    total["findings"] = [f for r in results for f in r["findings"]]
    with open(os.path.join(work, "summary.json"), "w") as f:
        json.dump(total, f, indent=2)
    shown = {k: v for k, v in total.items() if k != "findings"}
    print(json.dumps(shown, indent=2))
    for finding in total["findings"][:20]:
        print("finding: %s: %s\n  kept as %s" % (finding["problem"], finding["case"], finding["file"]))
    problems = total["crashes"] + total["hangs"] + total["sanitizer"] + total["over_10x"] + total["over_1gb"]
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
