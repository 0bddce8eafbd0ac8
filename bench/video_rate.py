"""The video rate-control case of the benchmarks ("bench/run.sh --only rate"):
the rate each stream reaches against the rate asked on content that is hard
for a rate control (a still picture, pure noise, grain, a high frame rate,
30 s of 720p), whether any stream overflows its buffer window (5 s, the
module's), how many key frames noise gets, how far key frames fall below the
pictures before them and the first second below the rest (PSNR-Y), whether
the files are the same for 1, 2 and 8 threads, the single-threaded time of
wmv3x against wmv2x, and the BD-rate of wmv3x against FFmpeg's wmv2 and x264
(-preset medium) over 0.5-4 Mbit/s on real footage. Needs numpy.

Real footage here is the Windows-made clip in ../shared/testdata (768x576,
1.6 s) looped; "grainy" adds temporal grain to it, "720p" scales it up. With
XWMV_FOOTAGE naming a folder of camera recordings, the BD-rate also runs on
each of them: its first 10 s at 25 fps, at its own size, over 0.1-0.8 Mbit/s.
"""
import os
import subprocess
import time

import numpy as np

SHARED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "shared", "testdata")
REAL = os.path.join(SHARED, "wmv3-main-768x576.wmv")
WINDOW_S = 5.0
FULL_RATES = (500000, 1000000, 2000000, 4000000)
FOOTAGE_RATES = (100000, 200000, 400000, 800000)
# wmv3x's variants: with and without B pictures (XWMV_WMV3_B_PICTURES).
B_PICTURES = {"wmv3x B": True, "wmv3x P": False}


def _ffmpeg(*args):
    subprocess.run(["ffmpeg", "-y", "-v", "error", *args], check=True)


def _make(path, *args):
    if not os.path.exists(path):
        _ffmpeg(*args, "-an", "-pix_fmt", "yuv420p", path)
    return path


def sources(work):
    """(name, path, size, fps)."""
    out = []
    loop = ["-stream_loop", "-1", "-i", REAL]
    still = os.path.join(work, "still.png")
    if not os.path.exists(still):
        _ffmpeg("-i", REAL, "-vf", "select=eq(n\\,10),scale=800:600", "-frames:v", "1", still)
    out.append(("still 800x600", _make(os.path.join(work, "still.y4m"), "-loop", "1", "-framerate", "25", "-i", still,
                                       "-t", "10"), "800x600", 25))
    out.append(("noise 1280x720", _make(os.path.join(work, "noise.y4m"), "-f", "lavfi", "-i",
                                        "nullsrc=size=1280x720:rate=25,geq=random(1)*255:128:128", "-t", "10"),
                "1280x720", 25))
    out.append(("grainy 768x576", _make(os.path.join(work, "grainy.y4m"), *loop, "-vf",
                                        "fps=25,noise=alls=14:allf=t", "-t", "10"), "768x576", 25))
    out.append(("240 fps 640x360", _make(os.path.join(work, "hfr.y4m"), "-f", "lavfi", "-i",
                                         "testsrc2=size=640x360:rate=240", "-t", "5"), "640x360", 240))
    out.append(("real 720p 30 s", _make(os.path.join(work, "real720.y4m"), *loop, "-vf", "fps=25,scale=1280:720",
                                        "-t", "30"), "1280x720", 25))
    out.append(("real 768x576", _make(os.path.join(work, "real576.y4m"), *loop, "-vf", "fps=25", "-t", "8"),
                "768x576", 25))
    return {name: (path, size, fps) for name, path, size, fps in out}


def footage(work):
    """(name, path, size, fps) of each clip in the folder XWMV_FOOTAGE names, none without it."""
    folder = os.environ.get("XWMV_FOOTAGE")
    if not folder:
        return []
    out = []
    for clip in sorted(os.listdir(folder)):
        if clip.startswith("."):
            continue
        stem = os.path.splitext(clip)[0]
        path = _make(os.path.join(work, f"footage-{stem}.y4m"), "-i", os.path.join(folder, clip), "-vf", "fps=25",
                     "-t", "10")
        text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height", "-of", "csv=p=0:s=x", path],
                              check=True, capture_output=True, text=True)
        out.append((stem, path, text.stdout.strip(), 25))
    return out


def frames(path):
    text = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_packets", "-of", "csv=p=0", path], check=True, capture_output=True, text=True)
    return int(text.stdout.strip())


def packets(path):
    text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "packet=pts_time,size,flags", "-of", "csv=p=0", path],
                          check=True, capture_output=True, text=True).stdout
    if "N/A" in text:
        return shown_pictures(path)
    rows = []
    for line in text.split():
        t, s, f = line.split(",")[:3]
        rows.append((float(t), int(s) * 8, "K" in f))
    return rows


def shown_pictures(path):
    """With B pictures FFmpeg's ASF demuxer gives decode times only: each
    picture's own time, size and key flag from the decoded frames instead
    (the last, out of the decoder's delay at the end, has no time: one frame
    after the one before)."""
    text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "frame=best_effort_timestamp_time,pkt_size,key_frame", "-of", "compact=p=0", path],
                          check=True, capture_output=True, text=True).stdout
    rows = []
    for line in text.split():
        fields = dict(item.split("=", 1) for item in line.split("|"))
        t = fields["best_effort_timestamp_time"]
        if t == "N/A":
            t = rows[-1][0] + (rows[-1][0] - rows[-2][0] if len(rows) > 1 else 0.04)
        rows.append((float(t), int(fields["pkt_size"]) * 8, fields["key_frame"] == "1"))
    return rows


def rate_and_buffer(rows, seconds, asked):
    """Bits per second over the clip, and the buffer's highest fill against its window."""
    bits = sum(b for _, b, _ in rows)
    window = asked * WINDOW_S
    fill, worst = 0.0, 0.0
    for i, (t, b, _) in enumerate(rows):
        nxt = rows[i + 1][0] if i + 1 < len(rows) else seconds
        worst = max(worst, fill + b)
        fill = max(0.0, fill + b - asked * (nxt - t))
    return bits / seconds, worst / window


def psnr_y(path, source, size, fps):
    """Per-picture PSNR-Y of the file shown at the source's rate, against the source."""
    w, h = (int(v) for v in size.split("x"))
    luma, frame = w * h, w * h * 3 // 2
    dec = subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, "-vf", f"fps={fps}", "-pix_fmt", "yuv420p",
                            "-f", "rawvideo", "-"], stdout=subprocess.PIPE)
    src = subprocess.Popen(["ffmpeg", "-v", "error", "-i", source, "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"],
                           stdout=subprocess.PIPE)
    values = []
    while True:
        a, b = dec.stdout.read(frame), src.stdout.read(frame)
        if len(a) < frame or len(b) < frame:
            break
        x = np.frombuffer(a[:luma], np.uint8).astype(np.float64)
        y = np.frombuffer(b[:luma], np.uint8).astype(np.float64)
        mse = max(np.mean((x - y) ** 2), 1e-3)
        values.append(10 * np.log10(255 * 255 / mse))
    dec.kill()
    src.kill()
    return np.array(values)


def convert(xwmv, codec, rate, source, out, threads=8, b_pictures=None):
    """b_pictures: True or False to have wmv3x code B pictures or not, None for its default."""
    env = dict(os.environ)
    if b_pictures is not None:
        env["XWMV_WMV3_B_PICTURES"] = "1" if b_pictures else "0"
    start = time.perf_counter()
    subprocess.run([xwmv, "convert", "-y", "--quiet", "--no-audio", "--threads", str(threads), "--vcodec", codec,
                    "--vbitrate", str(rate), source, out], check=True, env=env)
    return time.perf_counter() - start


def source_cuts(source, size):
    """The pictures of the source that start another scene: their mean absolute
    luma difference from the one before is far above the clip's usual."""
    w, h = (int(v) for v in size.split("x"))
    luma, frame = w * h, w * h * 3 // 2
    src = subprocess.Popen(["ffmpeg", "-v", "error", "-i", source, "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"],
                           stdout=subprocess.PIPE)
    differences, previous = [0.0], None
    while True:
        b = src.stdout.read(frame)
        if len(b) < frame:
            break
        y = np.frombuffer(b[:luma], np.uint8).astype(np.int16)
        if previous is not None:
            differences.append(float(np.mean(np.abs(y - previous))))
        previous = y
    src.kill()
    usual = float(np.median(differences))
    return {i for i, d in enumerate(differences) if d > max(4 * usual, 8.0)}


def key_drops(rows, values, fps, cuts=()):
    """PSNR-Y of each scheduled key frame (one a second; not those where a
    scene starts at the key or between the pictures compared, which show
    another scene then) below the mean of the three pictures before it."""
    drops = []
    for t, _, key in rows:
        i = int(round(t * fps))
        scheduled = key and 3 <= i < len(values) and i % int(round(fps)) == 0
        if scheduled and not any(c in cuts for c in (i - 2, i - 1, i)):
            drops.append(float(np.mean(values[i - 3:i]) - values[i]))
    return drops


def bd_rate(ours, theirs):
    """Bjontegaard delta rate (%) of ours against theirs: lists of (kbit/s, PSNR)."""
    def fit(points):
        r = np.log([p[0] for p in points])
        q = np.array([p[1] for p in points])
        return np.polyfit(q, r, 3), q.min(), q.max()
    pa, lo_a, hi_a = fit(ours)
    pb, lo_b, hi_b = fit(theirs)
    lo, hi = max(lo_a, lo_b), min(hi_a, hi_b)
    if hi <= lo:
        return float("nan")
    ia, ib = np.polyint(pa), np.polyint(pb)
    avg = ((np.polyval(ia, hi) - np.polyval(ia, lo)) - (np.polyval(ib, hi) - np.polyval(ib, lo))) / (hi - lo)
    return (np.exp(avg) - 1) * 100


def run(xwmv, work, runs=1):
    if not os.path.exists(REAL):
        print(f"\nrate: skipped, no {REAL}")
        return
    src = sources(work)
    out = os.path.join(work, "rate.wmv")
    print(f"\n{'rate control':<28} {'codec':<7} {'asked':>6} {'kbit/s':>7} {'ratio':>6} {'buffer':>7} "
          f"{'keys':>5} {'key drop mean/max dB':>20} {'1st s dB':>8}")
    # "wmv3x B": wmv3x with B pictures, "wmv3x P": without, whatever the default.
    cases = [("still 800x600", "wmv3x", 300000), ("noise 1280x720", "wmv3x", 500000),
             ("noise 1280x720", "wmv2x", 500000), ("noise 1280x720", "wmv1x", 500000),
             ("grainy 768x576", "wmv3x", 1000000), ("grainy 768x576", "wmv2x", 1000000),
             ("240 fps 640x360", "wmv3x", 1000000), ("240 fps 640x360", "wmv2x", 1000000),
             ("240 fps 640x360", "wmv1x", 1000000), ("real 720p 30 s", "wmv3x", 4000000),
             ("real 720p 30 s", "wmv2x", 4000000), ("real 720p 30 s", "wmv1x", 4000000)]
    cases += [(name, variant, asked) for name, codec, asked in cases if codec == "wmv3x"
              for variant in ("wmv3x B", "wmv3x P")]
    for name, codec, asked in cases:
        path, size, fps = src[name]
        convert(xwmv, codec.split()[0], asked, path, out, b_pictures=B_PICTURES.get(codec))
        rows = packets(out)
        seconds = frames(path) / fps
        rate, fill = rate_and_buffer(rows, seconds, asked)
        values = psnr_y(out, path, size, fps)
        drops = key_drops(rows, values, fps, source_cuts(path, size))
        first = float(np.mean(values[:fps]) - np.mean(values[fps:])) if len(values) > 2 * fps else float("nan")
        drop = f"{np.mean(drops):+.2f}/{max(drops):+.2f}" if drops else "-"
        print(f"{name:<28} {codec:<7} {asked // 1000:>5}k {rate / 1000:>7.0f} {rate / asked:>6.2f} {fill:>7.2f} "
              f"{sum(1 for r in rows if r[2]):>5} {drop:>20} {first:>+8.2f}")

    # The same bytes for any number of threads.
    path, size, fps = src["real 768x576"]
    for codec in ("wmv3x", "wmv3x B", "wmv2x"):
        files = []
        for threads in (1, 2, 8):
            f = os.path.join(work, f"threads-{codec.replace(' ', '-')}-{threads}.wmv")
            convert(xwmv, codec.split()[0], 1000000, path, f, threads, B_PICTURES.get(codec))
            with open(f, "rb") as h:
                files.append(h.read())
        print(f"threads 1/2/8 {codec}: {'identical' if files[0] == files[1] == files[2] else 'DIFFER'}")

    # Single-threaded speed, 30 s of 720p at 4M.
    path, size, fps = src["real 720p 30 s"]
    times = {c: min(convert(xwmv, c.split()[0], 4000000, path, out, 1, B_PICTURES.get(c)) for _ in range(max(runs, 1)))
             for c in ("wmv3x", "wmv3x B", "wmv3x P", "wmv2x")}
    print(f"one thread, 720p 30 s at 4M: wmv3x {times['wmv3x']:.2f} s, wmv2x {times['wmv2x']:.2f} s, "
          f"ratio {times['wmv3x'] / times['wmv2x']:.2f} (target <= 3); with B pictures "
          f"{times['wmv3x B'] / times['wmv2x']:.2f}, without {times['wmv3x P'] / times['wmv2x']:.2f}")

    # BD-rate on real footage over 0.5-4 Mbit/s.
    # The camera recordings are mostly still: at 0.5-4 Mbit/s every encoder
    # reaches its finest quantizer, so they take rates an eighth of those.
    clips = [(name, *src[name], FULL_RATES) for name in ("real 768x576", "real 720p 30 s")]
    clips += [(*clip, FOOTAGE_RATES) for clip in footage(work)]
    for name, path, size, fps, rates in clips:
        seconds = frames(path) / fps
        curves = {"wmv3x": [], "wmv3x B": [], "wmv3x P": [], "ffmpeg wmv2": [], "x264 medium": []}
        for asked in rates:
            for variant in ("wmv3x", "wmv3x B", "wmv3x P"):
                convert(xwmv, "wmv3x", asked, path, out, b_pictures=B_PICTURES.get(variant))
                curves[variant].append(point(out, path, size, fps, seconds))
            theirs = os.path.join(work, "theirs.wmv")
            _ffmpeg("-i", path, "-c:v", "wmv2", "-b:v", str(asked), "-threads", "1", theirs)
            curves["ffmpeg wmv2"].append(point(theirs, path, size, fps, seconds))
            x264 = os.path.join(work, "theirs.mkv")
            _ffmpeg("-i", path, "-c:v", "libx264", "-preset", "medium", "-b:v", str(asked), x264)
            curves["x264 medium"].append(point(x264, path, size, fps, seconds))
        for codec, pts in curves.items():
            print(f"{name:<16} {codec:<12} " + "  ".join(f"{r:.0f}k {q:.2f}dB" for r, q in pts))
        for variant in ("wmv3x", "wmv3x B", "wmv3x P"):
            print(f"{name:<16} BD-rate {variant + ' vs wmv2:':<16} "
                  f"{bd_rate(curves[variant], curves['ffmpeg wmv2']):+.1f}%  "
                  f"vs x264 medium: {bd_rate(curves[variant], curves['x264 medium']):+.1f}%")


def point(path, source, size, fps, seconds):
    bits = sum(b for _, b, _ in packets(path))
    return bits / seconds / 1000, float(np.mean(psnr_y(path, source, size, fps)))
