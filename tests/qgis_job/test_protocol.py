# -*- coding: utf-8 -*-
"""The job protocol's table (qgis_job/job_lines.json) against both sides of the protocol.

The job side is read from its sources: every line it prints goes through emit() (or the
progress counter's output), and the start of each such line is worked out from the literal
texts and the table's names it is built from. The engine side is read from its sources too:
the files that act on a line name it as job_lines::NAME, and no recogniser there spells a
line's start out itself. A line form changed, added or dropped on one side only fails here.
"""
import ast
import re
from pathlib import Path

import pytest

import job_protocol

ROOT = Path(__file__).resolve().parents[2]
JOB_DIR = ROOT / "qgis_job"
ENGINE_SRC = ROOT / "engine" / "src"

LINES = job_protocol.TABLE["lines"]
BY_NAME = {entry["name"]: entry for entry in LINES}
JOB_FORMS = [entry for entry in LINES if entry["from"] == "job"]
HOST_FORMS = [entry for entry in LINES if entry["from"] == "host"]
# The engine's file that asks the size question writes the host's answers.
ANSWER_WRITER = "render.cpp"
# What the engine's header holds besides the lines: the list of them all.
GENERATED = {"ALL"}
# Calls that print one protocol line: job_protocol.emit, and the progress counter's output
# (emit unless a test gives another).
EMITTERS = {"emit", "_out"}


class Unresolved(Exception):
    pass


def _parents(tree):
    parents = {}
    for node in ast.walk(tree):
        for child in ast.iter_child_nodes(node):
            parents[child] = node
    return parents


def _enclosing_function(node, parents):
    while node in parents:
        node = parents[node]
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            return node
    return None


class JobSources:
    """The job script's modules, and the starts of the lines they print."""

    def __init__(self):
        self.files = {path.name: path.read_text(encoding="utf-8")
                      for path in sorted(JOB_DIR.glob("*.py"))}
        self.trees = {name: ast.parse(text, name) for name, text in self.files.items()}
        self.functions = {}
        for tree in self.trees.values():
            for node in ast.walk(tree):
                if isinstance(node, ast.FunctionDef):
                    self.functions.setdefault(node.name, node)

    def emit_sites(self):
        """(file, line number, [possible starts of the printed line]) for every print."""
        sites = []
        for name, tree in self.trees.items():
            parents = _parents(tree)
            for node in ast.walk(tree):
                if not isinstance(node, ast.Call) or not node.args:
                    continue
                func = node.func
                called = func.id if isinstance(func, ast.Name) else \
                    func.attr if isinstance(func, ast.Attribute) else None
                if called not in EMITTERS:
                    continue
                scope = _enclosing_function(node, parents)
                try:
                    starts = self.starts(node.args[0], scope)
                except Unresolved as exc:
                    starts = exc
                sites.append((name, node.lineno, starts))
        return sites

    def starts(self, expr, scope, depth=0):
        """The texts a line built by `expr` can start with."""
        if depth > 8:
            raise Unresolved("too deep")
        if isinstance(expr, ast.Constant) and isinstance(expr.value, str):
            return [expr.value.split("{")[0]]
        name = expr.attr if isinstance(expr, ast.Attribute) else \
            expr.id if isinstance(expr, ast.Name) else None
        if name in job_protocol.FORMS:
            return [job_protocol.FORMS[name]]
        if isinstance(expr, ast.Call) and isinstance(expr.func, ast.Attribute) \
                and expr.func.attr == "format" and isinstance(expr.func.value, ast.Constant):
            fmt = expr.func.value.value
            if not fmt.startswith("{}"):
                return [fmt.split("{")[0]]
            after = fmt[2:].split("{")[0]
            return [s + after for s in self.starts(expr.args[0], scope, depth + 1)]
        if isinstance(expr, ast.BinOp) and isinstance(expr.op, ast.Add):
            return self.starts(expr.left, scope, depth + 1)
        if isinstance(expr, ast.IfExp):
            return self.starts(expr.body, scope, depth + 1) + \
                self.starts(expr.orelse, scope, depth + 1)
        if isinstance(expr, ast.Call):
            called = expr.func.attr if isinstance(expr.func, ast.Attribute) else \
                expr.func.id if isinstance(expr.func, ast.Name) else None
            function = self.functions.get(called)
            if function is not None:
                starts = []
                for node in ast.walk(function):
                    if isinstance(node, ast.Return) and node.value is not None:
                        starts += self.starts(node.value, function, depth + 1)
                if starts:
                    return starts
        if isinstance(expr, ast.Name) and scope is not None:
            assigned = [node.value for node in ast.walk(scope) if isinstance(node, ast.Assign)
                        and any(isinstance(t, ast.Name) and t.id == expr.id for t in node.targets)]
            if assigned:
                return self.starts(assigned[0], scope, depth + 1)
        raise Unresolved(ast.dump(expr)[:120])


def _form_of(start):
    """The table's job form a printed line starting with `start` has, or None."""
    for entry in JOB_FORMS:
        if entry.get("whole") and start == entry["text"]:
            return entry["name"]
        if not entry.get("whole") and start.startswith(entry["text"]):
            return entry["name"]
    return None


@pytest.fixture(scope="module")
def job():
    return JobSources()


def test_the_table_is_well_formed():
    names = [entry["name"] for entry in LINES]
    assert len(names) == len(set(names))
    texts = [entry["text"] for entry in JOB_FORMS]
    assert len(texts) == len(set(texts))
    for entry in LINES:
        assert re.fullmatch(r"[A-Z][A-Z0-9_]*", entry["name"]), entry
        assert entry["from"] in ("job", "host") and entry["text"] and entry["meaning"], entry
        for reader in entry["read_by"]:
            assert (JOB_DIR / reader).is_file() or (ENGINE_SRC / reader).is_file(), entry
    # No job form hides another: a line is read as one form only.
    for a in JOB_FORMS:
        for b in JOB_FORMS:
            if a is not b and not a.get("whole"):
                assert not b["text"].startswith(a["text"]), (a["name"], b["name"])


def test_the_job_prints_only_forms_the_host_knows(job):
    sites = job.emit_sites()
    assert len(sites) > 10
    unknown = []
    for name, line, starts in sites:
        if isinstance(starts, Unresolved):
            unknown.append("{}:{}: cannot tell how the line starts ({})".format(name, line, starts))
            continue
        unknown += ["{}:{}: {!r}".format(name, line, s) for s in starts if _form_of(s) is None]
    assert unknown == []


def test_the_job_prints_every_form_of_its_own(job):
    printed = {_form_of(s) for _, _, starts in job.emit_sites()
               if not isinstance(starts, Unresolved) for s in starts}
    assert sorted(e["name"] for e in JOB_FORMS if e["name"] not in printed) == []


# Writers to standard output besides emit(): the protocol's own, and the block count's answer
# when dxf_scan.py runs as the job's helper process (its standard output is a pipe the job
# reads, never the host's).
STDOUT_WRITERS = {"job_protocol.py": 1, "dxf_scan.py": 1}


def test_the_job_prints_through_emit_only(job):
    """Output written past emit() would escape the checks above."""
    for name, tree in job.trees.items():
        for node in ast.walk(tree):
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Name):
                assert node.func.id != "print", "{}:{}".format(name, node.lineno)
        writes = re.findall(r"sys\.stdout\.write\(", job.files[name])
        assert len(writes) == STDOUT_WRITERS.get(name, 0), name
    # the helper writes only under its script's entry, never when imported by the job
    scan = job.files["dxf_scan.py"]
    assert scan.index("sys.stdout.write(") > scan.index("def _main(")
    assert scan.rstrip().endswith('if __name__ == "__main__":\n    sys.exit(_main(sys.argv))')


def _names_used(text, pattern):
    return set(re.findall(pattern, text))


def test_each_side_reads_the_forms_the_table_says(job):
    """Each file in a line's read_by names it; no other engine file does."""
    engine = {path.name: path.read_text(encoding="utf-8") for path in sorted(ENGINE_SRC.glob("*.cpp"))}
    used_by_engine = {name: _names_used(text, r"\bjob_lines::([A-Z][A-Z0-9_]*)\b")
                      for name, text in engine.items()}
    wrong = []
    for entry in LINES:
        name = entry["name"]
        expected = {r for r in entry["read_by"] if r.endswith(".cpp")}
        if entry["from"] == "host":
            expected.add(ANSWER_WRITER)
        actual = {f for f, used in used_by_engine.items() if name in used}
        if actual != expected:
            wrong.append("{}: engine files {} (table: {})".format(name, sorted(actual), sorted(expected)))
        for reader in (r for r in entry["read_by"] if r.endswith(".py")):
            # job_protocol.py defines every name: its definition does not count as a use.
            text = job.files[reader].replace("{0} = FORMS[\"{0}\"]".format(name), "")
            if not re.search(r"\b{}\b".format(name), text):
                wrong.append("{}: not read in {}".format(name, reader))
    for f, used in used_by_engine.items():
        wrong += ["{}: job_lines::{} is not in the table".format(f, n) for n in used - set(BY_NAME) - GENERATED]
    assert wrong == []


# A C++ string literal, and the recognisers that spell a line's start out: a regular
# expression anchored at the start, a startsWith() or a comparison with a literal.
CXX_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
RECOGNISER = re.compile(r'(startsWith|==)\s*\(?\s*(?:QLatin1String|QStringLiteral|QStringView|u)?\(?\s*"((?:[^"\\\n]|\\.)*)"')
# What a line of the protocol looks like: "WORD: ", "WORD ", "[WORD] ", "=== ".
LINE_SHAPE = re.compile(r"(\[[A-Z][A-Z-]*\]|[A-Z][A-Z0-9_]*( ?:| )|=+ )")


def _recogniser_literals(text):
    literals = [m.group(1)[1:] for m in CXX_LITERAL.finditer(text) if m.group(1).startswith("^")]
    literals += [m.group(2) for m in RECOGNISER.finditer(text)]
    return [literal.replace("\\\\", "\\").replace("\\", "") for literal in literals]


def test_the_engine_spells_no_line_form_out():
    """A line's start spelled out in the engine drifts from the table unseen: the files that
    read the job's lines recognise none by a literal text of a line's shape, and no engine file
    recognises a form of the table by its text."""
    readers = {r for entry in LINES for r in entry["read_by"] if r.endswith(".cpp")}
    found = []
    for path in sorted(ENGINE_SRC.glob("*.cpp")):
        for plain in _recogniser_literals(path.read_text(encoding="utf-8")):
            if path.name in readers and LINE_SHAPE.match(plain):
                found.append("{}: {!r}".format(path.name, plain))
                continue
            for entry in JOB_FORMS:
                form = entry["text"].strip()
                if len(plain) >= 4 and (plain.startswith(form) or form.startswith(plain)):
                    found.append("{}: {!r} ({})".format(path.name, plain, entry["name"]))
    assert found == []
