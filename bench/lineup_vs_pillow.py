#!/usr/bin/env python3
"""mirune-lineup against the same lineup done with Pillow (lineup_pillow.py),
side by side in one run: the seven noisy 1024 x 1536 members of lineup_bench,
a warm-up each, then RUNS pairs in turn (ours, Pillow, ours, ...), each a whole
process. Prints the medians of wall and processor time (all threads) and the
median of the pair-by-pair ratios; the target is a wall ratio of at most 0.35.

    python3 bench/lineup_vs_pillow.py [BUILD_DIR [RUNS]]

Needs Pillow for the Python that runs it (Debian: python3-pil; a development
yardstick only). On a machine busy with other work the wall ratio drifts
towards the processor-time ratio: quote both.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ["あおい", "ひなた", "委員長", "元気", "テスト", "みどり", "Ren"]


def timed(command):
    """Wall seconds and processor seconds (user + system, all threads)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    return wall, usage.ru_utime + usage.ru_stime


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build"))
    runs = int(argv[2]) if len(argv) > 2 else 7
    try:
        import PIL
    except ImportError:
        sys.exit("Pillow is missing for " + sys.executable + " (Debian: apt-get install python3-pil)")
    folder = subprocess.run([os.path.join(build, "bench", "lineup_bench"), "--members"], check=True,
                            capture_output=True, text=True).stdout.strip().splitlines()[-1]
    members = []
    for i, name in enumerate(NAMES):
        members += [os.path.join(folder, "member%d.png" % i), name]
    out = tempfile.mkdtemp(prefix="mirune-lineup-vs-pillow-")
    ours = [os.path.join(build, "service", "mirune-lineup"), os.path.join(out, "ours_color.png"),
            os.path.join(out, "ours_gray.png")] + members
    pillow = [sys.executable, os.path.join(HERE, "lineup_pillow.py"), os.path.join(out, "pillow_color.png"),
              os.path.join(out, "pillow_gray.png")] + members
    timed(ours), timed(pillow)
    pairs = [(timed(ours), timed(pillow)) for _ in range(runs)]

    def median(pick):
        return statistics.median(pick(a, b) for a, b in pairs)

    print("Pillow %s, %d cores, %d pairs; medians:" % (PIL.__version__, os.cpu_count(), runs))
    print("  mirune-lineup  wall %.3f s  processor %.3f s" % (median(lambda a, b: a[0]), median(lambda a, b: a[1])))
    print("  Pillow         wall %.3f s  processor %.3f s" % (median(lambda a, b: b[0]), median(lambda a, b: b[1])))
    print("  ratio ours/Pillow: wall %.3f (target at most 0.35), processor %.3f"
          % (median(lambda a, b: a[0] / b[0]), median(lambda a, b: a[1] / b[1])))
    sizes = {name: os.path.getsize(os.path.join(out, name)) for name in sorted(os.listdir(out))}
    print("  sheets (bytes): " + ", ".join("%s %d" % item for item in sizes.items()))
    shutil.rmtree(out)


if __name__ == "__main__":
    main(sys.argv)
