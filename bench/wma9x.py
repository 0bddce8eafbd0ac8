"""The WMA 9 Professional case of the benchmarks: our encoder ("xwmv convert
--acodec wma9x") against FFmpeg's wmav2 at the same bit rates on the same
music, in one run.

For each recording and bit rate it reports the SNR after alignment (the
decoded output shifted to where it correlates best with the input), a
noise-to-mask ratio (the coding noise against a simple masking threshold of
the input, per critical band, averaged in dB over the frames: lower is
better, below 0 dB the noise hides under the music), the bit rate the audio
packets really take, and the encode time of both commands (median of several
runs on the recording looped to about a minute, taken in alternation). Needs
numpy.
"""
import os
import statistics
import subprocess
import time

import numpy as np

SHARED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "shared", "testdata")
RECORDINGS = [("guitar (wma2-44k-stereo-guitar.wma)", "wma2-44k-stereo-guitar.wma"),
              ("wmv3 file's audio (wmv3-main-768x576.wmv)", "wmv3-main-768x576.wmv")]
RATES = [64, 128, 192]


def _run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _timed(cmd):
    start = time.perf_counter()
    _run(cmd)
    return time.perf_counter() - start


def _decode(path, rate, channels):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-f", "f32le", "-ar", str(rate),
                          "-ac", str(channels), "-"], check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, channels).astype(np.float64)


def _probe(path, entry):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entry,
                          "-of", "csv=p=0", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line for line in out.split() if line]


def aligned(reference, decoded, max_lag=8192):
    """Both signals cut to where they overlap once the decoded one is shifted
    to its best-correlating lag."""
    a, b = reference.mean(axis=1), decoded.mean(axis=1)
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    corr = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    lags = np.r_[0:max_lag, n - max_lag:n]
    lag = int(lags[np.argmax(corr[lags])])
    if lag > n // 2:
        lag -= n
    if lag >= 0:
        d, r = decoded[lag:], reference
    else:
        d, r = decoded, reference[-lag:]
    m = min(len(d), len(r))
    return r[:m], d[:m]


def snr_db(reference, decoded):
    return 10 * np.log10(np.sum(reference ** 2) / np.sum((reference - decoded) ** 2))


def noise_to_mask_db(reference, decoded, rate, size=2048):
    """Mean over frames of the band-averaged noise-to-mask ratio, in dB."""
    window = np.hanning(size)
    hop = size // 2
    count = (len(reference) - size) // hop
    if count < 1:
        return float("nan")
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    bark = 13 * np.arctan(0.00076 * freqs) + 3.5 * np.arctan((freqs / 7500.0) ** 2)
    band = np.minimum(bark.astype(int), 24)
    bands = band.max() + 1
    # Spreading between critical bands: 27 dB a band downwards, 10 dB upwards,
    # and the threshold 10 dB under the spread energy.
    distance = np.arange(bands)[:, None] - np.arange(bands)[None, :]   # target - masker
    spread = 10 ** (-np.where(distance >= 0, 10.0 * distance, -27.0 * distance) / 10 - 1.0)
    values = []
    for ch in range(reference.shape[1]):
        idx = np.arange(size)[None, :] + hop * np.arange(count)[:, None]
        r = np.fft.rfft(reference[idx, ch] * window, axis=1)
        e = np.fft.rfft((reference[idx, ch] - decoded[idx, ch]) * window, axis=1)
        power = np.zeros((count, bands))
        noise = np.zeros((count, bands))
        for b in range(bands):
            power[:, b] = np.sum(np.abs(r[:, band == b]) ** 2, axis=1)
            noise[:, b] = np.sum(np.abs(e[:, band == b]) ** 2, axis=1)
        mask = np.max(power[:, None, :] * spread[None, :, :], axis=2)
        audible = power.sum(axis=1) > 1e-6 * size
        ratio = noise[audible] / np.maximum(mask[audible], 1e-12)
        values.append(10 * np.log10(np.mean(ratio, axis=1)))
    return float(np.mean(np.concatenate(values))) if values else float("nan")


def packet_kbps(path, seconds):
    sizes = _probe(path, "packet=size")
    return sum(int(s) for s in sizes) * 8 / seconds / 1000


def run(xwmv, work, runs):
    """Prints the table; answers whether the 128 kbit/s targets hold."""
    print("WMA 9 Professional (xwmv --acodec wma9x) against FFmpeg's wmav2, same music, same bit rates")
    print(f"{'recording':<42} {'kbit/s':>6} {'SNR wma9x':>10} {'SNR wmav2':>10} {'NMR wma9x':>10} {'NMR wmav2':>10} "
          f"{'rate wma9x':>11} {'rate wmav2':>11} {'time wma9x':>11} {'time wmav2':>11} {'ratio':>6}")
    ok = True
    for label, name in RECORDINGS:
        source = os.path.join(SHARED, name)
        if not os.path.exists(source):
            print(f"{label:<42} (missing: {source})")
            continue
        wav = os.path.join(work, "music.wav")
        _run(["ffmpeg", "-y", "-v", "error", "-i", source, "-vn", "-c:a", "pcm_s16le", wav])
        rate = int(_probe(wav, "stream=sample_rate")[0])
        channels = int(_probe(wav, "stream=channels")[0])
        reference = _decode(wav, rate, channels)
        seconds = len(reference) / rate
        # Timing on the recording looped to about a minute, for steadier numbers.
        loops = max(0, int(60 / seconds) - 1)
        long_wav = os.path.join(work, "long.wav")
        _run(["ffmpeg", "-y", "-v", "error", "-stream_loop", str(loops), "-i", wav, "-c", "copy", long_wav])
        for kbps in RATES:
            ours = os.path.join(work, "ours.wma")
            theirs = os.path.join(work, "theirs.wma")
            ours_cmd = [xwmv, "convert", "-y", "--quiet", "--acodec", "wma9x", "--abitrate", f"{kbps}k"]
            theirs_cmd = ["ffmpeg", "-y", "-v", "error", "-i"]
            _run(ours_cmd + [wav, ours])
            _run(theirs_cmd + [wav, "-c:a", "wmav2", "-b:a", f"{kbps}k", theirs])
            r_ours, d_ours = aligned(reference, _decode(ours, rate, channels))
            r_theirs, d_theirs = aligned(reference, _decode(theirs, rate, channels))
            snr_ours, snr_theirs = snr_db(r_ours, d_ours), snr_db(r_theirs, d_theirs)
            nmr_ours = noise_to_mask_db(r_ours, d_ours, rate)
            nmr_theirs = noise_to_mask_db(r_theirs, d_theirs, rate)
            rate_ours = packet_kbps(ours, seconds)
            rate_theirs = packet_kbps(theirs, seconds)
            a, b = [], []
            for _ in range(runs):
                a.append(_timed(ours_cmd + [long_wav, ours]))
                b.append(_timed(theirs_cmd + [long_wav, "-c:a", "wmav2", "-b:a", f"{kbps}k", theirs]))
            ta, tb = statistics.median(a), statistics.median(b)
            print(f"{label:<42} {kbps:>6} {snr_ours:>8.2f}dB {snr_theirs:>8.2f}dB {nmr_ours:>8.2f}dB "
                  f"{nmr_theirs:>8.2f}dB {rate_ours:>11.1f} "
                  f"{rate_theirs:>11.1f} {ta:>10.2f}s {tb:>10.2f}s {ta / tb:>6.2f}")
            if kbps == 128 and (snr_ours < snr_theirs - 1 or ta > 3 * tb):
                ok = False
            if abs(rate_ours - kbps) > 0.05 * kbps and seconds > 10:
                ok = False
    print("targets at 128 kbit/s: SNR >= wmav2's - 1 dB, time <= 3x wmav2's; bit rate within 5% "
          "(recordings over 10 s): " + ("met" if ok else "NOT met"))
    return ok
