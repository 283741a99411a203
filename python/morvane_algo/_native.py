"""The private extension modules that live in _algo's shared library beside it (_evaluation,
_factors): loaded from _algo's own file, so that they share its context, worker pool and kernels."""

from __future__ import annotations

import importlib.machinery
import importlib.util
import sys
from types import ModuleType

from . import _algo


def sibling_module(short_name: str) -> ModuleType:
    """The package's module ``short_name``, made from _algo's file on first use."""
    package = __package__
    name = package + "." + short_name
    module = sys.modules.get(name)
    if module is None:
        loader = importlib.machinery.ExtensionFileLoader(name, _algo.__file__)
        spec = importlib.util.spec_from_loader(name, loader, origin=_algo.__file__)
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        try:
            loader.exec_module(module)
        except BaseException:
            del sys.modules[name]
            raise
        setattr(sys.modules[package], short_name, module)
    return module
