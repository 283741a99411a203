"""Draws every benchmark result into one chart: each function's time relative to its best peer and
to the memory floor, with one thread and with all threads.

    pip install .[bench,chart]
    python bench/bench_ma.py             # each benchmark script writes its own bench/results/<name>.json
    python bench/chart.py                # reads them all, writes bench/chart.png

The result files are committed, so the chart always draws every benchmark: the files of the
scripts run since, the committed ones for the rest. While some benchmark script has no result
file, the chart goes to bench/results/chart-partial.png instead and the missing scripts are
named: the README's picture never shrinks to the benchmarks of one run.

One row per case (function, case, element type, data); on the left morvane's time divided by
the fastest peer's (below 1: morvane is faster; rows without a peer are left empty), on the right
divided by the floor (one read of the inputs and one write of the output: no one-pass kernel
can go below 1). Both axes are logarithmic.
"""

from __future__ import annotations

import argparse
import glob
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PARTIAL = "chart-partial.png"


def result_file(script: str, results_dir: str) -> str:
    """The result file a benchmark script writes through the harness: bench_ma.py writes ma.json."""
    stem = os.path.splitext(os.path.basename(script))[0]
    return os.path.join(results_dir, stem.removeprefix("bench_") + ".json")


def benchmark_scripts(bench_dir: str) -> list:
    """The scripts that write results: those run through the harness."""
    scripts = []
    for path in sorted(glob.glob(os.path.join(bench_dir, "bench_*.py"))):
        with open(path) as f:
            if "harness.main(" in f.read():
                scripts.append(path)
    return scripts


def missing_results(bench_dir: str, results_dir: str) -> list:
    """The benchmark scripts with no result file, by file name."""
    return [os.path.basename(script) for script in benchmark_scripts(bench_dir)
            if not os.path.exists(result_file(script, results_dir))]


def load_rows(results_dir: str) -> list:
    """The rows of every result file present, the moving average's first."""
    rows = []
    paths = sorted(glob.glob(os.path.join(results_dir, "*.json")))
    paths.sort(key=lambda path: os.path.basename(path) != "ma.json")
    for path in paths:
        with open(path) as f:
            rows.extend(json.load(f)["rows"])
    return rows


def row_key(row: dict) -> tuple:
    return (row["bench"], row["function"], row["case"], row["dtype"], row["data"])


def label(key: tuple) -> str:
    _, function, case, dtype, data = key
    width = "f64" if dtype == "float64" else "f32" if dtype == "float32" else dtype
    return " ".join(part for part in (function, case, width, data) if part)


def draw(rows: list, out: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    keys = []
    for row in rows:
        if row_key(row) not in keys:
            keys.append(row_key(row))
    threads = sorted({row["threads"] for row in rows})
    by = {(row_key(row), row["threads"]): row for row in rows}

    height = 0.9 + 0.15 * len(keys)
    fig, axes = plt.subplots(1, 2, figsize=(10, height), sharey=True)
    bar = 0.8 / len(threads)
    colours = ["#4c72b0", "#dd8452", "#55a868", "#c44e52"]
    for ax, field, title, marks in (
        (axes[0], "ratio_peer", "time ÷ best peer", (1.0,)),
        (axes[1], "ratio_floor", "time ÷ memory floor", (1.0, 2.0)),
    ):
        for k, count in enumerate(threads):
            ys, values = [], []
            for y, key in enumerate(keys):
                row = by.get((key, count))
                if row and row.get(field):
                    ys.append(y - 0.4 + bar * (k + 0.5))
                    values.append(row[field])
            name = "%d thread%s" % (count, "" if count == 1 else "s")
            ax.barh(ys, values, height=bar, color=colours[k % len(colours)], label=name)
        for mark in marks:
            ax.axvline(mark, color="black", linewidth=0.8, linestyle="-" if mark == 1.0 else ":")
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_title(title, fontsize=10)
        ax.tick_params(labelsize=6, labeltop=True)
        ax.grid(axis="x", which="both", linewidth=0.3, alpha=0.5)
    axes[0].set_yticks(range(len(keys)))
    axes[0].set_yticklabels([label(key) for key in keys])
    axes[0].set_ylim(len(keys) - 0.5, -0.5)  # first row on top, no margin
    axes[1].legend(fontsize=7, loc="lower right")
    fig.tight_layout()
    # A few flat colours: a palette image keeps the file small enough to live in the repository.
    import io

    from PIL import Image

    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=60, format="png")
    plt.close(fig)
    buffer.seek(0)
    Image.open(buffer).convert("RGB").quantize(colors=16).save(out, optimize=True)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bench", default=HERE, help="directory of the benchmark scripts")
    ap.add_argument("--results", default=None, help="directory of the result JSON files (default: BENCH/results)")
    ap.add_argument("--out", default=None,
                    help="the PNG to write (default: BENCH/chart.png, or RESULTS/%s while results are missing)" % PARTIAL)
    args = ap.parse_args(argv)
    results = args.results or os.path.join(args.bench, "results")
    rows = load_rows(results)
    if not rows:
        print("no results in %s: run a benchmark first (python bench/bench_ma.py)" % results)
        return 1
    missing = missing_results(args.bench, results)
    out = args.out
    if out is None:
        out = os.path.join(results, PARTIAL) if missing else os.path.join(args.bench, "chart.png")
    if missing:
        print("no results of %s: the chart is partial" % ", ".join(missing))
    draw(rows, out)
    print("wrote %s (%d rows)" % (out, len({row_key(row) for row in rows})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
