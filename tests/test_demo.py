"""The demo's factor study runs end to end on a small panel and leaves the default context."""

import numpy as np

import morvane_algo as ma_lib
from morvane_algo import demo


def test_factor_study(capsys):
    panel = demo.make_panel(60, 90)
    table = demo.factor_study(panel, 60, 90)
    assert table["control: label"] > 0.9
    assert all(np.isfinite(v) and abs(v) < 0.5 for k, v in table.items() if k != "control: label")
    assert "mean IC" in capsys.readouterr().out
    r = np.empty(4)
    ma_lib.ma(r, np.arange(4.0), 2)  # one block: the study put the default context back
    np.testing.assert_array_equal(r, [0, 0.5, 1.5, 2.5])
