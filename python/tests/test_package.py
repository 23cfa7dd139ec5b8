"""The package's documentation and type hints agree with the library."""

import ast
import inspect
from pathlib import Path

import limn


def stub_defaults():
    tree = ast.parse((Path(__file__).resolve().parents[1] / "limn" / "__init__.pyi").read_text())
    fn = next(n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "trace")
    return {a.arg: ast.literal_eval(d) for a, d in zip(fn.args.kwonlyargs, fn.args.kw_defaults)}


def test_the_stub_and_the_signature_carry_the_librarys_defaults():
    signature = inspect.signature(limn.trace)
    runtime = {n: p.default for n, p in signature.parameters.items() if n != "image"}
    assert stub_defaults() == runtime
    for name, value in limn.DEFAULTS.items():
        assert runtime[name] == value


def test_help_names_every_option():
    doc = limn.trace.__doc__
    for name in inspect.signature(limn.trace).parameters:
        assert f"\n    {name}\n" in doc, name
