# -*- coding: utf-8 -*-
"""A job file that cannot be used ends the script through its fatal path, before QGIS starts:
one "[FATAL] " line on standard output, a traceback on standard error, exit status 2."""
import json

import pytest

from conftest import run_script

GOOD = {"dxf": "/nowhere/a.dxf", "out_final": "/nowhere/a.mbtiles",
        "out_temp": "/nowhere/render_temp.mbtiles", "epsg": 5186, "minz": 10, "maxz": 12}


def _bytes(members):
    return json.dumps(members, ensure_ascii=False, indent=2).encode("utf-8")


CASES = [
    ("missing member", _bytes({k: v for k, v in GOOD.items() if k != "dxf"}), "[FATAL] 'dxf'"),
    ("byte-order mark", b"\xef\xbb\xbf" + _bytes(GOOD), "[FATAL] Unexpected UTF-8 BOM"),
    ("not JSON", b"dxf = a.dxf\n", "[FATAL] Expecting value"),
    ("cut short", _bytes(GOOD)[:-3], "[FATAL] Expecting"),
    ("not UTF-8", _bytes(dict(GOOD, dxf="\ub3c4\uba74.dxf")).replace("도면".encode("utf-8"),
                                                                     "도면".encode("cp949")),
     "[FATAL] 'utf-8' codec can't decode"),
    ("not convertible", _bytes(dict(GOOD, maxz="열둘")), "[FATAL] invalid literal for int()"),
    ("not an object", b"[1, 2]", "[FATAL] job file does not hold a JSON object"),
]


@pytest.mark.parametrize("content, fatal", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_job_file_is_fatal(tmp_path, content, fatal):
    job = tmp_path / "job.json"
    job.write_bytes(content)
    run = run_script(job)
    assert run.returncode == 2, run.describe()
    assert len(run.script_lines) == 1 and run.script_lines[0].startswith(fatal), run.describe()
    assert run.lines[-1] == run.script_lines[0]
    assert "Traceback (most recent call last)" in run.stderr


@pytest.mark.parametrize("args, fatal", [
    ([], "[FATAL] usage: qgis_job.py <job.json>"),
    (["{tmp}/absent.json"], "[FATAL] [Errno 2] No such file or directory"),
])
def test_missing_job_argument_or_file(tmp_path, args, fatal):
    run = run_script(*[a.format(tmp=tmp_path) for a in args])
    assert run.returncode == 2, run.describe()
    assert run.script_lines == [run.lines[-1]] and run.lines[-1].startswith(fatal), run.describe()
    assert "Traceback (most recent call last)" in run.stderr


def test_further_arguments_are_ignored(tmp_path):
    job = tmp_path / "job.json"
    job.write_bytes(_bytes({k: v for k, v in GOOD.items() if k != "epsg"}))
    run = run_script(job, "extra", "--more")
    assert run.returncode == 2 and run.lines[-1] == "[FATAL] 'epsg'", run.describe()
