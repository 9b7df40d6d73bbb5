# -*- coding: utf-8 -*-
"""The job script names Qt's enums in their scoped form (Qt.PenStyle.NoPen, not Qt.NoPen),
which both PyQt5 and PyQt6 accept: QGIS 4 runs the script under PyQt6, where the short forms
are gone. Every Qt attribute chain in the job's modules is resolved against PyQt6 here, and
against PyQt5 (the QGIS 3 that runs the tests)."""
import ast
import importlib

import pytest

from conftest import JOB_DIR

QT_MODULES = ("QtCore", "QtGui")


def _mark_parents(tree):
    for node in ast.walk(tree):
        for child in ast.iter_child_nodes(node):
            child.parent = node


def all_chains():
    found = []
    for path in sorted(JOB_DIR.glob("*.py")):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        _mark_parents(tree)
        imported = set()
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module in ("qgis.PyQt." + m
                                                                    for m in QT_MODULES):
                imported.update(alias.asname or alias.name for alias in node.names)
        for node in ast.walk(tree):
            if isinstance(node, ast.Attribute) and not isinstance(node.parent, ast.Attribute):
                parts = []
                value = node
                while isinstance(value, ast.Attribute):
                    parts.append(value.attr)
                    value = value.value
                if isinstance(value, ast.Name) and value.id in imported:
                    found.append((path.name, node.lineno, ".".join([value.id] + parts[::-1])))
    return found


def resolve(package, chain):
    root, *rest = chain.split(".")
    for module in QT_MODULES:
        value = getattr(importlib.import_module("{}.{}".format(package, module)), root, None)
        if value is not None:
            break
    else:
        raise AttributeError("{} not in {}".format(root, package))
    # a call on an instance (image.save) is no enum: only class-level chains are checked
    for part in rest:
        value = getattr(value, part)
    return value


CHAINS = all_chains()


def test_the_job_names_qt_enums():
    """The check below has something to check: the modules do use Qt's enums."""
    names = {chain for _, _, chain in CHAINS}
    assert "QImage.Format.Format_ARGB32_Premultiplied" in names
    assert "Qt.PenJoinStyle.RoundJoin" in names


@pytest.mark.parametrize("package", ["PyQt6", "PyQt5"])
def test_qt_names_resolve(package):
    pytest.importorskip(package) if package == "PyQt5" else importlib.import_module(package)
    missing = []
    for name, line, chain in CHAINS:
        try:
            resolve(package, chain)
        except AttributeError as exc:
            missing.append("{}:{} {} ({})".format(name, line, chain, exc))
    assert missing == []
