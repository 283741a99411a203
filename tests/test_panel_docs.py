"""help() of every generated function comes from one table (morvane_algo._panel_docs): an entry for
every function of the registration tables, with every section, and examples that run as shown."""

import numpy as np
import pytest

from morvane_algo import _algo, _panel_docs, evaluation, panel
from morvane_algo.evaluation import _evaluation

TABLES = {"panel": _algo._functions, "evaluation": _evaluation._functions}
EVERY = sorted((module, name) for module, table in TABLES.items() for name in table)


def _module(name):
    return panel if name in _algo._functions else evaluation


@pytest.mark.parametrize("module, name", EVERY)
def test_every_function_has_an_entry_with_every_section(module, name):
    entry = _panel_docs.DOCS[name]
    assert set(entry) == {key for key, _ in _panel_docs.SECTIONS}
    for key, _ in _panel_docs.SECTIONS:
        if key == "example":
            setup, call, result = entry[key]
            assert setup and call.startswith(module + "." + name + "(") and result.startswith("array(")
        else:
            assert isinstance(entry[key], str) and entry[key].strip()


def test_the_table_names_no_function_the_registration_tables_lack():
    assert set(_panel_docs.DOCS) == set(_algo._functions) | set(_evaluation._functions)


@pytest.mark.parametrize("module, name", EVERY)
def test_help_shows_every_section(module, name):
    doc = getattr(_module(name), name).__doc__
    at = [doc.index("\n\n%s:" % heading if i else "%s:" % heading) for i, (_, heading) in
          enumerate(_panel_docs.SECTIONS)]
    assert at == sorted(at)  # in the table's order
    assert ">>> " + _panel_docs.DOCS[name]["example"][1] in doc


@pytest.mark.parametrize("module, name", EVERY)
def test_the_example_gives_what_it_shows(module, name):
    setup, call, result = _panel_docs.DOCS[name]["example"]
    namespace = {"np": np, "panel": panel, "evaluation": evaluation}
    exec(setup, namespace)
    got = eval(call, namespace)
    want = eval(result, {"array": np.array, "nan": np.nan, "inf": np.inf})
    assert got.shape == want.shape and got.dtype.kind == want.dtype.kind
    np.testing.assert_allclose(got.astype(float), want.astype(float), rtol=5e-8, atol=5e-9)
    assert repr(got) == result  # as NumPy prints it, so the text reads like a session
