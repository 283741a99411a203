"""The benchmark chart draws every result file present and never overwrites the README's picture
with a part of the benchmarks."""

import importlib.util
import json
import sys
from pathlib import Path

import pytest

CHART = Path(__file__).resolve().parents[1] / "bench" / "chart.py"
OLD_PICTURE = b"the committed chart"


@pytest.fixture(scope="module")
def chart():
    spec = importlib.util.spec_from_file_location("bench_chart", CHART)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # dataclasses look their module up while the file runs
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def bench(tmp_path):
    """Two benchmark scripts run through the harness, one that is not, and a committed chart."""
    for name in ("a", "b"):
        (tmp_path / f"bench_{name}.py").write_text(f'sys.exit(harness.main("{name}", cases))\n')
    (tmp_path / "bench_alone.py").write_text("print('writes no results')\n")
    (tmp_path / "results").mkdir()
    (tmp_path / "chart.png").write_bytes(OLD_PICTURE)
    return tmp_path


def write_results(bench, name, cases):
    rows = [{"bench": name, "function": "ma", "case": case, "dtype": "float64", "data": "clean",
             "threads": 1, "ratio_peer": 0.5, "ratio_floor": 2.0} for case in cases]
    (bench / "results" / f"{name}.json").write_text(json.dumps({"rows": rows}))


def drawn(chart, bench, monkeypatch, capsys):
    """What the chart draws and where, and what it says."""
    calls = []
    monkeypatch.setattr(chart, "draw", lambda rows, out: calls.append(([r["case"] for r in rows], out)))
    assert chart.main(["--bench", str(bench)]) == 0
    (cases, out), = calls
    return cases, Path(out), capsys.readouterr().out


def test_a_missing_result_file_makes_the_chart_partial_and_keeps_the_picture(chart, bench, monkeypatch, capsys):
    write_results(bench, "a", ["a1", "a2"])
    cases, out, said = drawn(chart, bench, monkeypatch, capsys)
    assert cases == ["a1", "a2"]
    assert out == bench / "results" / "chart-partial.png"
    assert "bench_b.py" in said and "bench_a.py" not in said and "bench_alone.py" not in said
    assert (bench / "chart.png").read_bytes() == OLD_PICTURE


def test_a_rerun_replaces_its_own_rows_and_keeps_the_others(chart, bench, monkeypatch, capsys):
    write_results(bench, "a", ["a1", "a2"])
    write_results(bench, "b", ["b1"])
    cases, out, _ = drawn(chart, bench, monkeypatch, capsys)
    assert sorted(cases) == ["a1", "a2", "b1"]
    assert out == bench / "chart.png"
    write_results(bench, "b", ["b2", "b3"])  # bench_b.py run again, with other cases
    cases, out, _ = drawn(chart, bench, monkeypatch, capsys)
    assert sorted(cases) == ["a1", "a2", "b2", "b3"]
    assert out == bench / "chart.png"


def test_the_picture_is_redrawn_from_every_result_file(chart, bench):
    pytest.importorskip("matplotlib")
    pytest.importorskip("PIL")
    write_results(bench, "a", ["a1"])
    write_results(bench, "b", ["b1"])
    assert chart.main(["--bench", str(bench)]) == 0
    assert (bench / "chart.png").read_bytes().startswith(b"\x89PNG")
    assert not (bench / "results" / "chart-partial.png").exists()


def test_one_row_per_function_its_worst_case_and_spread_sorted_within_its_family(chart):
    def row(bench, function, case, dtype, data, peer, floor, threads=1):
        return {"bench": bench, "function": function, "case": case, "dtype": dtype, "data": data,
                "threads": threads, "ratio_peer": peer, "ratio_floor": floor}

    rows = [
        row("ma", "ma", "n=20", "float64", "clean", 0.5, 2.0),
        row("ma", "ma", "n=250", "float32", "nan", 1.2, 3.0),
        row("ma", "ma", "n=250", "float32", "nan", 0.3, 9.0, threads=2),
        row("ma", "product", "n=20", "float64", "clean", None, 5.0),
        row("ma", "sum", "n=20", "float64", "clean", 0.9, 1.5),
        row("order", "rank", "n=20", "float64", "clean", 0.7, 30.0),
        row("order", "hhv", "n=20", "float64", "clean", 1.1, 4.0),
        row("stats", "ma", "positions", "float64", "nan", 2.0, 2.5),  # the same function in another benchmark
    ]
    functions = chart.function_rows(rows)
    assert [(f.family, f.function) for f in functions] == [
        ("ma", "ma"), ("ma", "sum"), ("ma", "product"), ("order", "hhv"), ("order", "rank")]
    ma = functions[0].spreads
    assert (ma["ratio_peer", 1].worst, ma["ratio_peer", 1].best) == (2.0, 0.5)
    assert ma["ratio_peer", 1].worst_case == "f64 nan positions"
    assert (ma["ratio_floor", 1].worst, ma["ratio_floor", 1].worst_case) == (3.0, "f32 nan n=250")
    assert ma["ratio_peer", 2].worst == ma["ratio_peer", 2].best == 0.3
    assert ("ratio_peer", 1) not in functions[2].spreads  # no peer: no bar, not a zero
