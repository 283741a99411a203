"""Draws every benchmark result into one chart: each function's time relative to its best peer and
to the memory floor, with one thread and with all threads.

    pip install .[bench,chart]
    python bench/bench_ma.py             # each benchmark script writes its own bench/results/<name>.json
    python bench/chart.py                # reads them all, writes bench/chart.png

The result files are committed, so the chart always draws every benchmark: the files of the
scripts run since, the committed ones for the rest. While some benchmark script has no result
file, the chart goes to bench/results/chart-partial.png instead and the missing scripts are
named: the README's picture never shrinks to the benchmarks of one run.

One row per function, grouped by benchmark (its family) and sorted within it from the worst ratio
down: the bar is the function's worst case across element types, data and windows (named beside
the function, for one thread), the whisker reaches down to its best case. On the left morvane's
time divided by the fastest peer's (below 1: morvane is faster; functions without a peer are
left empty), on the right divided by the floor (one read of the inputs and one write of the
output: no one-pass kernel can go below 1). Both axes are logarithmic.
"""

from __future__ import annotations

import argparse
import dataclasses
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


def case_label(row: dict) -> str:
    """What distinguishes a row within its function: width, data and window."""
    width = {"float64": "f64", "float32": "f32"}.get(row["dtype"], row["dtype"])
    return " ".join(part for part in (width, row["data"], row["case"]) if part)


@dataclasses.dataclass
class Spread:
    """A function's ratios over its cases at one thread count: the worst, the best, and which is worst."""
    worst: float
    best: float
    worst_case: str


@dataclasses.dataclass
class FunctionRow:
    family: str                                   # the benchmark the function first appears in
    function: str
    spreads: dict                                 # (field, threads) -> Spread


def function_rows(rows: list) -> list:
    """One row per function, its worst case across widths, data and windows with the spread, grouped
    by family (benchmark) and, within a family, sorted from the worst ratio to its peer down; functions
    with no peer come last in their family, sorted by the floor."""
    families, order, by_function = {}, [], {}
    for row in rows:
        function = row["function"]
        if function not in by_function:
            families[function] = row["bench"]
            order.append(function)
            by_function[function] = {}
        for field in FIELDS:
            value = row.get(field)
            if not value:
                continue
            key = (field, row["threads"])
            spread = by_function[function].get(key)
            if spread is None:
                by_function[function][key] = Spread(value, value, case_label(row))
            else:
                if value > spread.worst:
                    spread.worst, spread.worst_case = value, case_label(row)
                spread.best = min(spread.best, value)
    result = [FunctionRow(families[f], f, by_function[f]) for f in order]
    family_rank = {}
    for row in result:
        family_rank.setdefault(row.family, len(family_rank))

    def worst_of(row, field):
        values = [spread.worst for (name, _), spread in row.spreads.items() if name == field]
        return max(values) if values else None

    def sort_key(row):
        peer, floor = worst_of(row, "ratio_peer"), worst_of(row, "ratio_floor")
        return (family_rank[row.family], peer is None, -(peer or 0.0), -(floor or 0.0), row.function)

    return sorted(result, key=sort_key)


FIELDS = ("ratio_peer", "ratio_floor")


def draw(rows: list, out: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    functions = function_rows(rows)
    threads = sorted({row["threads"] for row in rows})
    height = 1.2 + 0.22 * len(functions)
    fig, axes = plt.subplots(1, 2, figsize=(11, height), sharey=True)
    bar = 0.8 / len(threads)
    colours = ["#4c72b0", "#dd8452", "#55a868", "#c44e52"]
    for ax, field, title, marks in (
        (axes[0], "ratio_peer", "time ÷ best peer (bar: worst case; whisker: best to worst)", (1.0,)),
        (axes[1], "ratio_floor", "time ÷ memory floor", (1.0, 2.0)),
    ):
        for k, count in enumerate(threads):
            ys, worst, low, high = [], [], [], []
            for y, row in enumerate(functions):
                spread = row.spreads.get((field, count))
                if spread is not None:
                    ys.append(y - 0.4 + bar * (k + 0.5))
                    worst.append(spread.worst)
                    low.append(spread.worst - spread.best)
                    high.append(0.0)
            name = "%d thread%s" % (count, "" if count == 1 else "s")
            ax.barh(ys, worst, height=bar, color=colours[k % len(colours)], label=name,
                    xerr=[low, high], error_kw={"elinewidth": 0.7, "capsize": 1.5, "ecolor": "#333333"})
        for mark in marks:
            ax.axvline(mark, color="black", linewidth=0.8, linestyle="-" if mark == 1.0 else ":")
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_title(title, fontsize=9)
        ax.tick_params(labelsize=7, labeltop=True)
        ax.grid(axis="x", which="both", linewidth=0.3, alpha=0.5)
    # A line between families, and the family's name at its first function.
    for y in range(1, len(functions)):
        if functions[y].family != functions[y - 1].family:
            for ax in axes:
                ax.axhline(y - 0.5, color="#888888", linewidth=0.6)
    labels = []
    for y, row in enumerate(functions):
        first = y == 0 or functions[y - 1].family != row.family
        one_thread = row.spreads.get(("ratio_peer", threads[0])) or row.spreads.get(("ratio_floor", threads[0]))
        worst = " (%s)" % one_thread.worst_case if one_thread else ""
        labels.append(("[%s] " % row.family if first else "") + row.function + worst)
    axes[0].set_yticks(range(len(functions)))
    axes[0].set_yticklabels(labels)
    axes[0].set_ylim(len(functions) - 0.5, -0.5)  # first row on top, no margin
    axes[1].legend(fontsize=7, loc="lower right")
    fig.tight_layout()
    # A few flat colours: a palette image keeps the file small enough to live in the repository.
    import io

    from PIL import Image

    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=70, format="png")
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
    print("wrote %s (%d functions, %d cases)" % (out, len(function_rows(rows)), len({row_key(row) for row in rows})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
