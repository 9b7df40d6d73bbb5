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
    ("missing member", _bytes({k: v for k, v in GOOD.items() if k != "dxf"}),
     '[FATAL] 작업 파일에 필수 항목 "dxf"이(가) 없습니다: {job}'),
    ("byte-order mark", b"\xef\xbb\xbf" + _bytes(GOOD),
     "[FATAL] 작업 파일이 올바른 JSON이 아닙니다: {job}: Unexpected UTF-8 BOM"),
    ("not JSON", b"dxf = a.dxf\n",
     "[FATAL] 작업 파일이 올바른 JSON이 아닙니다: {job}: Expecting value: line 1 column 1 (char 0)"),
    ("cut short", _bytes(GOOD)[:-3], "[FATAL] 작업 파일이 올바른 JSON이 아닙니다: {job}: Expecting"),
    ("not UTF-8", _bytes(dict(GOOD, dxf="\ub3c4\uba74.dxf")).replace("도면".encode("utf-8"),
                                                                     "도면".encode("cp949")),
     "[FATAL] 작업 파일을 읽을 수 없습니다: {job}: 'utf-8' codec can't decode"),
    ("not convertible", _bytes(dict(GOOD, maxz="열둘")),
     '[FATAL] 작업 파일의 항목 "maxz"의 값을 쓸 수 없습니다: "열둘"'),
    ("not an object", b"[1, 2]", "[FATAL] 작업 파일에 JSON 객체가 없습니다: {job}"),
]


@pytest.mark.parametrize("content, fatal", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_job_file_is_fatal(tmp_path, content, fatal):
    job = tmp_path / "작업 폴더" / "job.json"
    job.parent.mkdir()
    job.write_bytes(content)
    run = run_script(job)
    assert run.returncode == 2, run.describe()
    assert len(run.script_lines) == 1, run.describe()
    assert run.script_lines[0].startswith(fatal.format(job=job)), run.describe()
    assert run.lines[-1] == run.script_lines[0]
    assert "Traceback (most recent call last)" in run.stderr


@pytest.mark.parametrize("args, fatal", [
    ([], "[FATAL] 작업 파일이 주어지지 않았습니다(사용법: qgis_job.py <job.json>)."),
    (["{tmp}/absent.json"],
     "[FATAL] 작업 파일을 읽을 수 없습니다: {tmp}/absent.json: [Errno 2] No such file or directory"),
    (["{tmp}"], "[FATAL] 작업 파일을 읽을 수 없습니다: {tmp}: [Errno 21] Is a directory"),
])
def test_missing_job_argument_or_file(tmp_path, args, fatal):
    run = run_script(*[a.format(tmp=tmp_path) for a in args])
    assert run.returncode == 2, run.describe()
    assert run.script_lines == [run.lines[-1]], run.describe()
    assert run.lines[-1] == fatal.format(tmp=tmp_path), run.describe()
    assert "Traceback (most recent call last)" in run.stderr


def test_further_arguments_are_ignored(tmp_path):
    job = tmp_path / "job.json"
    job.write_bytes(_bytes({k: v for k, v in GOOD.items() if k != "epsg"}))
    run = run_script(job, "extra", "--more")
    assert run.returncode == 2, run.describe()
    assert run.lines[-1] == '[FATAL] 작업 파일에 필수 항목 "epsg"이(가) 없습니다: {}'.format(job), \
        run.describe()
