#!/usr/bin/env python3
"""Benchmarks of xwmv against the ffmpeg command on the same files, in one run.

Prints a table of wall-time ratios (median of several runs each, taken in
alternation so that both commands see the same machine load), the batch
mode's throughput against one-after-the-other conversion, and the writer's
peak memory for a long input against a short one.

    bench/run.sh [--runs N] [--only read,write,batch,memory,lossless,wav,wmv3,write1080,transcode,threads,memory1080,wma9x,wmv3write,memorybatch,memoryread,memoryhostile,rate,muxer]

The memory cases measure peak resident memory (the kernel's maximum RSS of the
process, as /usr/bin/time -v reports it): a batch of 32 720p inputs at --jobs 1
and 8, reading 10 s against 300 s of 720p, and a file whose header claims
1602x16384 pictures, against ffmpeg on the same file.

The wmv3write case writes WMV3 with our own encoder beside FFmpeg's wmv2 at
the same target rate: speed, the rate each reaches and PSNR against the source.

The environment variable XWMV names another xwmv binary to measure.

The muxer case writes the same files with this xwmv and with the xwmv that
XWMV_BASELINE names (say, a build of a revision that wrote through FFmpeg's ASF
muxer), and reports the time ratio and the file sizes: it is skipped without it.
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
XWMV = os.environ.get("XWMV", os.path.join(ROOT, "build", "bin", "xwmv"))
WMV3_TESTDATA = os.path.join(ROOT, "..", "shared", "testdata", "wmv3-main-768x576.wmv")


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


def make_wmv3_long(path, repeats):
    """The shared 768x576 WMV3 file (key frames at most 2 s apart) repeated, without re-encoding."""
    listing = path + ".txt"
    with open(listing, "w") as f:
        f.write(f"file '{WMV3_TESTDATA}'\n" * repeats)
    ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", path)


def framemd5s(path, *options):
    """The pictures' checksums in order, a picture repeated to fill a gap counted once."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, *options, "-map", "0:v:0", "-pix_fmt", "yuv420p",
                          "-f", "framemd5", "-"], check=True, capture_output=True, text=True).stdout
    sums = [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    return [s for i, s in enumerate(sums) if i == 0 or s != sums[i - 1]]


def psnr(path, reference):
    out = subprocess.run(["ffmpeg", "-i", path, "-i", reference, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    for word in out.split():
        if word.startswith("average:"):
            return float(word.split(":")[1])
    return float("nan")


def decoded_pcm(path):
    """A file's audio as ffmpeg decodes it: 16-bit interleaved bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"],
                          check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def lossless_case(work, name, clip, runs, loop_seconds=0, time_target=3.0, size_level=5, size_target=1.10):
    """WMA Lossless against FLAC on the same 16-bit audio: size against FLAC
    at size_level, bits per sample and encoding time against FLAC level 5,
    and that all decode to the input. A clip given as a list is ffmpeg's
    input arguments (a generated signal); loop_seconds repeats the clip to
    that length."""
    if isinstance(clip, str) and not os.path.exists(clip):
        print(f"lossless {name}: skipped, {clip} is absent")
        return
    wav = os.path.join(work, f"{name}.wav")
    source = ["-i", clip] if isinstance(clip, str) else clip
    if loop_seconds:
        source = ["-stream_loop", "-1", *source, "-t", str(loop_seconds)]
    ffmpeg(*source, "-map", "0:a", "-c:a", "pcm_s16le", wav)
    pcm = decoded_pcm(wav)
    channels = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=channels", "-of", "csv=p=0", wav],
                                  check=True, stdout=subprocess.PIPE, text=True).stdout.strip())
    samples = len(pcm) // 2  # every channel's
    ours, theirs = os.path.join(work, f"{name}.wma"), os.path.join(work, f"{name}.flac")
    row = compare(f"lossless {name}",
                  [XWMV, "convert", "-y", "--quiet", "--acodec", "wmalsl", wav, ours],
                  ["ffmpeg", "-y", "-v", "error", "-i", wav, "-c:a", "flac", "-compression_level", "5", theirs],
                  runs, time_target)
    exact = decoded_pcm(ours) == pcm and decoded_pcm(theirs) == pcm
    size, flac = os.path.getsize(ours), os.path.getsize(theirs)
    best = flac
    if size_level != 5:
        strongest = os.path.join(work, f"{name}-{size_level}.flac")
        ffmpeg("-i", wav, "-c:a", "flac", "-compression_level", str(size_level), strongest)
        best = os.path.getsize(strongest)
        exact = exact and decoded_pcm(strongest) == pcm
    seconds = samples / channels / 44100
    print(f"lossless {name} ({seconds:.1f} s of 16-bit audio, {channels} ch), {'bit-exact' if exact else 'NOT EXACT'}:")
    print(f"  size: wmalsl {size} B = {size * 8 / samples:.2f} bits/sample, flac -5 {flac} B = "
          f"{flac * 8 / samples:.2f} bits/sample; ratio {size / flac:.3f}")
    if size_level != 5:
        print(f"  against flac -{size_level} ({best} B = {best * 8 / samples:.2f} bits/sample): ratio "
              f"{size / best:.3f} (target <= {size_target:.2f})")
    print(f"  against 16-bit PCM ({len(pcm)} B): {(size / len(pcm) - 1) * 100:+.1f}% (target <= -33.3%)")
    print(f"  encoding time: wmalsl {row[1]} s, flac -5 {row[2]} s, ratio {row[3]} (target <= {time_target:.2f}) {row[5]}")


def make_raw(source, raw, size, rate):
    """The source's pictures as raw 4:2:0 at a fixed rate, the PSNR reference."""
    ffmpeg("-i", source, "-an", "-vf", f"fps={rate}", "-s", size, "-pix_fmt", "yuv420p", "-f", "rawvideo", raw)


def video_kbps(path, frames, rate):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                          "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    total = sum(int(line) for line in out.split() if line.strip())
    return total * 8 / (frames / rate) / 1000


def psnr_in_order(path, raw, size, rate, work):
    """Average PSNR (all planes) of a file's pictures, in decoding order, against the raw source."""
    decoded = os.path.join(work, "decoded.yuv")
    ffmpeg("-i", path, "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", decoded)
    out = subprocess.run(["ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r", str(rate),
                          "-i", decoded, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r", str(rate),
                          "-i", raw, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    m = re.search(r"average:([0-9.inf]+)", out)
    return float(m.group(1)) if m else float("nan")


def wmv3_cases(work):
    """(name, source, size, rate, bit rate): the test pattern at 2 Mbit/s, and real
    content at 1 Mbit/s: the Windows-made WMV3 clip decoded (looped to 6 s), or a
    generated zoom when the test data is absent."""
    cases = []
    # Raw YUV4MPEG2 sources cost next to nothing to read: the times are the encoders'.
    pattern = os.path.join(work, "wmv3-pattern.y4m")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=10", "-pix_fmt", "yuv420p", pattern)
    cases.append(("testsrc 640x480 2M", pattern, "640x480", 25, 2000000))
    moving = os.path.join(work, "wmv3-moving.y4m")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=10", "-pix_fmt", "yuv420p", moving)
    cases.append(("testsrc2 640x480 2M", moving, "640x480", 25, 2000000))
    real = os.path.join(ROOT, "..", "shared", "testdata", "wmv3-main-768x576.wmv")
    clip = os.path.join(work, "wmv3-real.y4m")
    if os.path.exists(real):
        ffmpeg("-stream_loop", "3", "-i", real, "-an", "-vf", "fps=25", "-pix_fmt", "yuv420p", clip)
        cases.append(("real 768x576 1M", clip, "768x576", 25, 1000000))
    else:
        ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=768x576:rate=25", "-t", "6", "-pix_fmt", "yuv420p", clip)
        cases.append(("zoom 768x576 1M", clip, "768x576", 25, 1000000))
    return cases


def wmv3_report(work, runs):
    print(f"\n{'WMV3 against wmv2':<22} {'codec':<12} {'time s':>7} {'kbit/s':>8} {'rate err':>9} {'PSNR dB':>8}")
    for name, source, size, rate, bitrate in wmv3_cases(work):
        raw = os.path.join(work, "source.yuv")
        make_raw(source, raw, size, rate)
        frames = os.path.getsize(raw) // (int(size.split("x")[0]) * int(size.split("x")[1]) * 3 // 2)
        ours = os.path.join(work, "wmv3.wmv")
        theirs = os.path.join(work, "wmv2.wmv")
        # One worker, as wmv2 gets one thread: the encoders' own speed.
        ours_cmd = [XWMV, "convert", "-y", "--quiet", "--no-audio", "--threads", "1", "--vcodec", "wmv3x",
                    "--vbitrate", str(bitrate), source, ours]
        theirs_cmd = ["ffmpeg", "-y", "-v", "error", "-i", source, "-an", "-c:v", "wmv2", "-threads", "1",
                      "-b:v", str(bitrate), theirs]
        a, b = [], []
        for _ in range(runs):
            a.append(timed(ours_cmd))
            b.append(timed(theirs_cmd))
        rows = [("wmv3x (ours)", ours, statistics.median(a)), ("ffmpeg wmv2", theirs, statistics.median(b))]
        # wmv2 misses its target on short clips: once more, aimed so that it
        # spends what ours spent, for PSNR at an equal rate.
        ours_kbps = video_kbps(ours, frames, rate)
        aimed = int(bitrate * ours_kbps / video_kbps(theirs, frames, rate))
        matched = os.path.join(work, "wmv2-matched.wmv")
        matched_cmd = theirs_cmd[:-2] + [str(aimed), matched]
        rows.append(("wmv2 @ ours", matched, timed(matched_cmd)))
        for codec, path, seconds in rows:
            kbps = video_kbps(path, frames, rate)
            error = (kbps * 1000 / bitrate - 1) * 100
            print(f"{name:<22} {codec:<12} {seconds:>7.2f} {kbps:>8.0f} {error:>+8.1f}% {psnr_in_order(path, raw, size, rate, work):>8.2f}")
        ratio = rows[0][2] / rows[1][2]
        # 3, not the 2 of the encoder's first tools: the RD search and the
        # transform choice buy their rate with time.
        print(f"{name:<22} {'time ratio':<12} {ratio:>7.2f}   (target <= 3.00: {'ok' if ratio <= 3.0 else 'over target'})")


def hostile_picture_size(path, work):
    """A small WMV2 file whose headers claim 1602x16384 pictures."""
    small = os.path.join(work, "small320.wmv")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i", "sine=duration=10",
           "-c:v", "wmv2", "-b:v", "250k", "-c:a", "wmav2", "-b:a", "32k", small)
    data = bytearray(open(small, "rb").read())
    old, new = struct.pack("<II", 320, 240), struct.pack("<II", 1602, 16384)
    at = data.find(old)
    while 0 <= at < 20000:  # the stream properties' two copies of the size
        data[at:at + 8] = new
        at = data.find(old, at + 8)
    open(path, "wb").write(data)


def memory_cases(work, only):
    mib = lambda kib: f"{kib / 1024:.0f} MiB"
    if "memorybatch" in only:
        one = os.path.join(work, "mb-720p.wmv")
        make_wmv(one, "1280x720", 10)
        inputs = []
        for i in range(32):
            p = os.path.join(work, f"mb{i:02d}.wmv")
            shutil.copyfile(one, p)
            inputs.append(p)
        for to in ("wmv", "y4m", "mkv"):
            peaks = []
            for jobs in (1, 8):
                out = os.path.join(work, f"mb-out-{to}-{jobs}")
                shutil.rmtree(out, ignore_errors=True)
                peak = peak_rss_kib([XWMV, "convert", "-y", "--quiet", "--jobs", str(jobs), "--output-dir", out,
                                     "--to", to, *inputs])
                written = len([n for n in os.listdir(out) if not n.startswith(".")])
                peaks.append(f"--jobs {jobs} {mib(peak)} ({written} outputs)")
                shutil.rmtree(out, ignore_errors=True)
            print(f"batch of 32 720p 10 s WMV2 -> {to}: " + ", ".join(peaks) + " (target: under 600 MB at --jobs 8)")
    if "memoryread" in only:
        long = os.path.join(work, "mr-300.wmv")
        short = os.path.join(work, "mr-10.wmv")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=300", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=300:sample_rate=44100", "-ac", "2", "-c:v", "wmv2", "-b:v", "2M",
               "-c:a", "wmav2", "-b:a", "128k", long)
        ffmpeg("-i", long, "-t", "10", "-c", "copy", short)
        for label, args in (("y4m (to a pipe)", ["-f", "yuv4mpegpipe", "-"]),
                            ("mkv", [os.path.join(work, "mr.mkv")])):
            # How many pictures are in flight at the peak depends on the
            # machine's load: the median of five runs each.
            m10 = statistics.median(peak_rss_kib([XWMV, "convert", "-y", "--quiet", short, *args]) for _ in range(5))
            m300 = statistics.median(peak_rss_kib([XWMV, "convert", "-y", "--quiet", long, *args]) for _ in range(5))
            print(f"read 720p -> {label}: 10 s {mib(m10)}, 300 s {mib(m300)}, growth {(m300 - m10) / m10 * 100:+.1f}% "
                  f"(target: within 10%)")
    if "memoryhostile" in only:
        hostile = os.path.join(work, "hostile-1602x16384.wmv")
        hostile_picture_size(hostile, work)
        for to in ("mkv", "wmv"):
            out = os.path.join(work, "hostile." + to)
            pid = os.fork()
            if pid == 0:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, 1)
                os.dup2(devnull, 2)
                os.execvp(XWMV, [XWMV, "convert", "-y", "--quiet", hostile, out])
            start = time.perf_counter()
            _, status, usage = os.wait4(pid, 0)
            took = time.perf_counter() - start
            code = os.waitstatus_to_exitcode(status)
            line = (f"1602x16384 header ({os.path.getsize(hostile) // 1024} KB) -> {to}: xwmv {mib(usage.ru_maxrss)}, "
                    f"{took:.1f} s, exit {code}")
            if to == "mkv":
                start = time.perf_counter()
                theirs = peak_rss_kib(["ffmpeg", "-y", "-v", "quiet", "-i", hostile, os.path.join(work, "hostile-ff.mkv")])
                line += f"; ffmpeg {mib(theirs)}, {time.perf_counter() - start:.1f} s"
            print(line + " (target: converts or fails clearly, under 2 GB)")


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


def muxer_report(work, runs):
    """The same writes with this xwmv and with XWMV_BASELINE: time ratio and sizes."""
    baseline = os.environ.get("XWMV_BASELINE")
    if not baseline or not os.access(baseline, os.X_OK):
        print("muxer: XWMV_BASELINE names no xwmv binary: skipped")
        return
    tone = os.path.join(work, "mux-tone.wav")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=120:sample_rate=44100", "-ac", "2", tone)
    video = os.path.join(work, "mux-640x480.mkv")
    make_source(video, "640x480", 20)
    hd = os.path.join(work, "mux-1280x720.mkv")
    make_source(hd, "1280x720", 20)
    cases = [("WMA 2 128k, 120 s", ["--acodec", "wma8x", "--abitrate", "128k"], tone, ".wma"),
             ("WMA Lossless, 120 s", ["--acodec", "wmalsl"], tone, ".wma"),
             ("WMV2 2M + WMA 2, 20 s", ["--vcodec", "wmv2x", "--vbitrate", "2M", "--abitrate", "128k"], video, ".wmv"),
             ("WMV2 720p 4M + WMA 2", ["--vcodec", "wmv2x", "--vbitrate", "4M", "--abitrate", "128k"], hd, ".wmv"),
             ("WMV3 640x480 2M + WMA 2", ["--vcodec", "wmv3x", "--vbitrate", "2M", "--abitrate", "128k"], video, ".wmv")]
    print(f"{'muxer case':<24} {'ours s':>8} {'base s':>8} {'ratio':>6} {'ours MB':>8} {'base MB':>8}  verdict")
    for label, options, source, ext in cases:
        ours, base = os.path.join(work, "mux-a" + ext), os.path.join(work, "mux-b" + ext)
        row = compare(label, [XWMV, "convert", "-y", "--quiet", *options, source, ours],
                      [baseline, "convert", "-y", "--quiet", *options, source, base], runs, 1.05)
        print(f"{label:<24} {row[1]:>8} {row[2]:>8} {row[3]:>6} {os.path.getsize(ours) / 1e6:>8.3f} "
              f"{os.path.getsize(base) / 1e6:>8.3f}  {row[5]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="read,write,batch,memory,lossless,wav,wmv3,write1080,transcode,threads,"
                                           "memory1080,wma9x,wmv3write,memorybatch,memoryread,memoryhostile,rate,muxer")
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

        notes = []
        wmv3 = os.path.join(work, "wmv3-long.wmv")
        have_wmv3 = os.path.exists(WMV3_TESTDATA)
        if have_wmv3:
            make_wmv3_long(wmv3, 20)  # 31.5 s
        else:
            notes.append(f"{WMV3_TESTDATA} is absent: no WMV3 cases")
        if "wav" in only:
            wmv2_800 = os.path.join(work, "wmv2-800x600-20s.wmv")
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=800x600:rate=25:duration=20",
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=20:sample_rate=44100", "-ac", "2",
                   "-c:v", "wmv2", "-b:v", "2M", "-c:a", "wmav2", "-b:a", "128k", wmv2_800)
            sources = [("WMV2 800x600 20 s", wmv2_800)] + ([("WMV3 768x576 31 s", wmv3)] if have_wmv3 else [])
            for label, path in sources:
                rows.append(compare(f"{label} ->wav", [XWMV, "convert", "-y", "--quiet", path,
                                                      os.path.join(work, "a.wav")],
                                    ["ffmpeg", "-y", "-v", "error", "-i", path, "-vn", os.path.join(work, "b.wav")],
                                    args.runs, 1.10))
        if "wmv3" in only and have_wmv3:
            ours, theirs = os.path.join(work, "a3.y4m"), os.path.join(work, "b3.y4m")
            rows.append(compare("WMV3 768x576 ->y4m", [XWMV, "convert", "-y", "--quiet", wmv3, ours],
                                ["ffmpeg", "-y", "-v", "error", "-i", wmv3, "-fps_mode", "passthrough", theirs],
                                args.runs, 0.50))
            exact = framemd5s(ours) == framemd5s(wmv3, "-fps_mode", "passthrough")
            notes.append(f"WMV3 ->y4m pictures bit-exact against ffmpeg (framemd5): {'yes' if exact else 'NO'}")
            for f in (ours, theirs):
                os.remove(f)
        src1080 = os.path.join(work, "src-1080p.mkv")
        if {"write1080", "memory1080", "threads", "transcode"} & only:
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=30",
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=30:sample_rate=44100",
                   "-ac", "2", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le", src1080)
        write1080 = ["convert", "-y", "--quiet", "--vcodec", "wmv2x", "--vbitrate", "2M",
                     "--acodec", "wma8x", "--abitrate", "128k", src1080]
        if "write1080" in only:
            ours, theirs, one = (os.path.join(work, n) for n in ("a1080.wmv", "b1080.wmv", "t1-1080.wmv"))
            rows.append(compare("1080p30 30 s ->wmv", [XWMV, *write1080, ours],
                                ["ffmpeg", "-y", "-v", "error", "-i", src1080, "-c:v", "wmv2", "-b:v", "2M",
                                 "-c:a", "wmav2", "-b:a", "128k", theirs], args.runs, 0.50))
            run([XWMV, *write1080, "--threads", "1", one])
            for label, path in (("xwmv, all threads", ours), ("xwmv --threads 1", one), ("ffmpeg", theirs)):
                notes.append(f"1080p write, {label}: PSNR {psnr(path, src1080):.2f} dB, "
                             f"{os.path.getsize(path) / 1e6:.2f} MB")
        # 30 s of 1080p30 WMV3 (key frames every second) made by our own encoder.
        wmv3_1080 = os.path.join(work, "wmv3-1080p.wmv")
        if {"transcode", "threads"} & only:
            run([XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv3x", "--vbitrate", "8M", src1080, wmv3_1080])
        transcode1080 = ["convert", "-y", "--quiet", "--vcodec", "wmv2x", "--vbitrate", "2M", wmv3_1080]
        if "transcode" in only and have_wmv3:
            rows.append(compare("WMV3 768x576 ->WMV2", [XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv2x",
                                                       "--vbitrate", "2M", wmv3, os.path.join(work, "t.wmv")],
                                ["ffmpeg", "-y", "-v", "error", "-i", wmv3, "-fps_mode", "passthrough", "-c:v", "wmv2",
                                 "-b:v", "2M", "-c:a", "wmav2", os.path.join(work, "u.wmv")], args.runs, 0.40))
        if "transcode" in only:
            rows.append(compare("WMV3 1080p30 ->WMV2", [XWMV, *transcode1080, os.path.join(work, "t1080.wmv")],
                                ["ffmpeg", "-y", "-v", "error", "-i", wmv3_1080, "-fps_mode", "passthrough", "-c:v",
                                 "wmv2", "-b:v", "2M", "-c:a", "wmav2", os.path.join(work, "u1080.wmv")],
                                args.runs, 0.40))

        if rows:
            print(f"{'case':<24} {'xwmv s':>8} {'ffmpeg s':>9} {'ratio':>6} {'target':>8}  verdict")
        for r in rows:
            print(f"{r[0]:<24} {r[1]:>8} {r[2]:>9} {r[3]:>6} {r[4]:>8}  {r[5]}")
        for n in notes:
            print(n)

        if "wmv3write" in only:
            wmv3_report(work, args.runs)

        if "rate" in only:
            import video_rate
            video_rate.run(XWMV, work, args.runs)

        if "threads" in only:
            cases = [("write 1080p", write1080, ".wmv"), ("transcode WMV3 1080p", transcode1080, ".wmv")]
            if have_wmv3:
                cases += [("read WMV3", ["convert", "-y", "--quiet", wmv3], ".y4m"),
                          ("transcode WMV3", ["convert", "-y", "--quiet", "--vcodec", "wmv2x", wmv3], ".wmv")]
            for label, command, ext in cases:
                outs = []
                for t in (1, 2, 4, 8):
                    out = os.path.join(work, f"threads{t}{ext}")
                    run([XWMV, *command, "--threads", str(t), out])
                    outs.append(out)
                same = all(subprocess.run(["cmp", "-s", outs[0], o]).returncode == 0 for o in outs[1:])
                print(f"{label}: outputs for --threads 1, 2, 4, 8 {'identical (cmp)' if same else 'DIFFER'}")
                for o in outs:
                    os.remove(o)
        if "memory1080" in only:
            out = os.path.join(work, "m1080.wmv")
            peaks = [f"{t} threads {peak_rss_kib([XWMV, *write1080, '--threads', str(t), out]) // 1024} MiB"
                     for t in (1, 4, 8)]
            print("1080p write peak memory: " + ", ".join(peaks) + " (target: at most 500 MB with 8)")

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
                seq.append(timed([XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv2x", "--jobs", "1",
                                  "--output-dir", out, "--to", "wmv", *inputs]))
                out = os.path.join(work, "par")
                shutil.rmtree(out, ignore_errors=True)
                par.append(timed([XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv2x", "--jobs", str(jobs),
                                  "--output-dir", out, "--to", "wmv", *inputs]))
            speedup = statistics.median(seq) / statistics.median(par)
            target = "(target >= 2.5 with 4 cores)" if jobs >= 4 else f"(only {jobs} cores: no target)"
            print(f"batch 8 wmv->wmv files: --jobs 1 {statistics.median(seq):.2f} s, --jobs {jobs} "
                  f"{statistics.median(par):.2f} s, speed-up {speedup:.2f} {target}")

        if "lossless" in only:
            testdata = os.path.join(os.path.dirname(ROOT), "shared", "testdata")
            lossless_case(work, "guitar", os.path.join(testdata, "wma2-44k-stereo-guitar.wma"), args.runs)
            lossless_case(work, "wmv3-audio", os.path.join(testdata, "wmv3-main-768x576.wmv"), args.runs)
            # Two minutes of music (the guitar clip repeated) in the time of
            # FLAC level 5 at most 1.5 times; a stereo pair of pure tones and
            # a sweep against FLAC at its strongest.
            lossless_case(work, "music-2min", os.path.join(testdata, "wma2-44k-stereo-guitar.wma"), args.runs,
                          loop_seconds=120, time_target=1.5)
            lossless_case(work, "tones", ["-f", "lavfi", "-i", "sine=f=440:r=44100:d=20", "-f", "lavfi", "-i",
                                          "sine=f=660:r=44100:d=20", "-filter_complex", "amerge"],
                          args.runs, size_level=8)
            lossless_case(work, "sweep", ["-f", "lavfi", "-i", "aevalsrc='0.5*sin(2*PI*(100*t+1300*t*t))':s=44100:d=3",
                                          "-ac", "2"], args.runs, size_level=8)

        if "memory" in only:
            short = os.path.join(work, "m10.mkv")
            long = os.path.join(work, "m60.mkv")
            make_source(short, "640x480", 10)
            make_source(long, "640x480", 60)
            out = os.path.join(work, "m.wmv")
            m10 = peak_rss_kib([XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv2x", short, out])
            m60 = peak_rss_kib([XWMV, "convert", "-y", "--quiet", "--vcodec", "wmv2x", long, out])
            growth = (m60 - m10) / m10 * 100
            print(f"write peak memory: 10 s {m10 // 1024} MiB, 60 s {m60 // 1024} MiB, growth {growth:+.1f}% "
                  f"(target <= +10%)")

        if {"memorybatch", "memoryread", "memoryhostile"} & only:
            memory_cases(work, only)

        if "wma9x" in only:
            import wma9x  # needs numpy, which only this case does
            wma9x.run(XWMV, work, args.runs)
        if "muxer" in only:
            muxer_report(work, args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
