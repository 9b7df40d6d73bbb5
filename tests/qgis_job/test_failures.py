# -*- coding: utf-8 -*-
"""The job's own failures: each ends the job with one "[FATAL] " line whose Korean text names
the cause, the technical detail (a path, the OS's or GDAL's words) after it; what nobody
foresaw is named with the step it broke and its type. Earlier output is left alone."""
import re
import sys
import types

import pytest

import dxf_fixtures
import dxf_source
import job_main
import job_messages
import job_protocol
from conftest import driver_job, run_script, write_job

# A DXF that OGR opens (it starts as a DXF does) but cannot translate: a LINE whose
# coordinate is not a number.
CORRUPT_DXF = b"  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n 10\nabc\n"
NOT_A_DRAWING = b"\x00\x01 this is not a drawing\n"


def _says(text, expected):
    """The text is the expected one; an expected text that ends in ": " is the Korean cause,
    and GDAL's own words must follow it. After "cannot open" GDAL's words may follow or not:
    GDAL 3.6 only fails to open the file, 3.10 and later also say why."""
    if expected.endswith(": "):
        return text.startswith(expected) and len(text) > len(expected)
    if expected == job_messages.DXF_OPEN_FAILED:
        return text == expected or (text.startswith(expected + " ") and "\n" not in text)
    return text == expected


# ----------------------------------------------------------------------------- texts

@pytest.mark.parametrize("error, text", [
    (FileNotFoundError(2, "No such file or directory", "/a/b.dxf"),
     "[Errno 2] No such file or directory"),
    (OSError("plain words"), "plain words"),
    (RuntimeError("GDAL said so"), "GDAL said so"),
    (MemoryError(), "MemoryError"),
])
def test_error_text_leaves_the_path_to_the_korean_text(error, text):
    assert job_messages.error_text(error) == text


@pytest.mark.parametrize("error, text", [
    (RuntimeError("bad layer"), "RuntimeError: bad layer"),
    (KeyError("Layer"), "KeyError: 'Layer'"),
    (MemoryError(), "MemoryError"),
    (RuntimeError("Traceback (most recent call last):\n  File x\nValueError: bad\n"),
     "RuntimeError: ValueError: bad"),
])
def test_typed_text(error, text):
    assert job_messages.typed_text(error) == text


@pytest.mark.parametrize("text, line", [
    ("one line", "one line"),
    ("GDAL: first\nsecond\r\n  third  ", "GDAL: first second third"),
    ("\n\n", ""),
])
def test_one_line(text, line):
    assert job_messages.one_line(text) == line


def test_texts_are_korean():
    """Every fixed text of the module says its cause in Korean, not only in what is filled in."""
    texts = {name: value for name, value in vars(job_messages).items()
             if name.isupper() and isinstance(value, str)}
    assert texts
    for name, value in texts.items():
        fixed = re.sub(r"\{[^}]*\}", "", value)
        assert any("\uac00" <= ch <= "\ud7a3" for ch in fixed), name


# ----------------------------------------------------------------------------- the fatal path

def _fake_main(error, step):
    def main(job_path, stage):
        if step is not None:
            stage.name = step
        raise error
    return main


FATAL_CASES = [
    ("job's own", job_protocol.JobError("DXF를 열 수 없습니다(OGR)."), None,
     "[FATAL] DXF를 열 수 없습니다(OGR)."),
    ("job's own, two lines", job_protocol.JobError("DXF를 열 수 없습니다(OGR). GDAL:\nsecond"),
     job_messages.STEP_DRAWING, "[FATAL] DXF를 열 수 없습니다(OGR). GDAL: second"),
    ("unforeseen before QGIS", KeyError("x"), None,
     "[FATAL] 작업 준비 중 예기치 않은 오류가 났습니다: KeyError: 'x'"),
    ("unforeseen in the tiles", RuntimeError("render\nfailed"), job_messages.STEP_TILES,
     "[FATAL] 타일 생성 중 예기치 않은 오류가 났습니다: RuntimeError: render failed"),
    ("no text", MemoryError(), job_messages.STEP_LOOK,
     "[FATAL] 도면 모양 준비 중 예기치 않은 오류가 났습니다: MemoryError"),
]


@pytest.mark.parametrize("error, step, line", [c[1:] for c in FATAL_CASES],
                         ids=[c[0] for c in FATAL_CASES])
def test_every_failure_leaves_through_one_fatal_line(monkeypatch, capsys, error, step, line):
    monkeypatch.setattr(job_main, "main", _fake_main(error, step))
    assert job_main.run(["qgis_job.py", "job.json"]) == 2
    out, err = capsys.readouterr()
    assert out.splitlines() == [line]
    assert "Traceback (most recent call last)" in err and type(error).__name__ in err


def test_usage_without_a_job_file(capsys):
    assert job_main.run(["qgis_job.py"]) == 2
    assert capsys.readouterr().out.splitlines() == [
        "[FATAL] 작업 파일이 주어지지 않았습니다(사용법: qgis_job.py <job.json>)."]


LOCATOR_CASES = [
    ("drawn", None, None, "LOCATOR: {path}"),
    ("not saved", "finish", job_protocol.JobError(job_messages.LOCATOR_SAVE_FAILED.format("{path}")),
     "[WARN] 위치 그림을 저장할 수 없습니다: {path}"),
    ("unforeseen as it starts", "start", TypeError("bad argument\nfor QPainter"),
     "[WARN] 위치 그림을 만들지 못했습니다: TypeError: bad argument for QPainter"),
    ("unforeseen as it ends", "finish", RuntimeError("wrapped C/C++ object has been deleted"),
     "[WARN] 위치 그림을 만들지 못했습니다: RuntimeError: wrapped C/C++ object has been deleted"),
]


@pytest.mark.parametrize("when, error, line", [c[1:] for c in LOCATOR_CASES],
                         ids=[c[0] for c in LOCATOR_CASES])
def test_locator_failure_is_a_warning(monkeypatch, capsys, tmp_path, when, error, line):
    """The picture is for the user's eyes only: whatever stops it, as it starts or as it is
    finished, is told once, and the job goes on."""
    path = str(tmp_path / "locator.png")

    def fail_if(step):
        if when == step:
            raise type(error)(str(error).format(path=path))

    class Picture:
        def __init__(self, box, out_path):
            fail_if("start")
            self.out_path = out_path

        def finish(self):
            fail_if("finish")
            return self.out_path
    monkeypatch.setitem(sys.modules, "locator", types.SimpleNamespace(LocatorPicture=Picture))
    show = job_main.start_locator((126.9, 127.0, 37.5, 37.6), path)
    assert capsys.readouterr().out.splitlines() == ([line.format(path=path)]
                                                    if when == "start" else [])
    show()
    show()  # told once
    assert capsys.readouterr().out.splitlines() == ([] if when == "start"
                                                    else [line.format(path=path)])


# ----------------------------------------------------------------------------- the drawing's copy

@pytest.mark.parametrize("content, fatal", [
    (NOT_A_DRAWING, "DXF를 열 수 없습니다(OGR)."),
    (CORRUPT_DXF, "DXF를 읽는 중 GDAL 오류가 났습니다: {dxf}: "),
])
def test_drawing_that_gdal_cannot_read(tmp_path, content, fatal):
    dxf = tmp_path / "도면.dxf"
    dxf.write_bytes(content)
    with pytest.raises(job_protocol.JobError) as caught:
        dxf_source.DrawingCopy(str(dxf), str(tmp_path))
    assert _says(str(caught.value), fatal.format(dxf=dxf)), str(caught.value)


def test_copy_that_cannot_be_replaced(tmp_path):
    dxf = tmp_path / "a.dxf"
    dxf_fixtures.write_full_drawing(dxf)
    in_the_way = tmp_path / dxf_source.COPY_FILE_NAME
    (in_the_way / "kept").mkdir(parents=True)
    with pytest.raises(job_protocol.JobError) as caught:
        dxf_source.DrawingCopy(str(dxf), str(tmp_path))
    assert str(caught.value) == "도면 사본을 만들거나 읽을 수 없습니다: {}: [Errno 21] " \
        "Is a directory".format(in_the_way)
    assert (in_the_way / "kept").is_dir()


@pytest.mark.parametrize("begun", [True, False], ids=["copy begun beside", "copy made at once"])
def test_web_mercator_copy_that_cannot_be_made(tmp_path, begun):
    """The Web Mercator copy, made in a thread of its own beside the job's next steps or at
    once, fails with the same words when a folder lies in its place; the folder stays."""
    dxf = tmp_path / "a.dxf"
    dxf_fixtures.write_full_drawing(dxf)
    drawing = dxf_source.DrawingCopy(str(dxf), str(tmp_path))
    in_the_way = tmp_path / dxf_source.MERCATOR_FILE_NAME
    (in_the_way / "kept").mkdir(parents=True)
    if begun:
        drawing.start_mercator_copy(5186)
    with pytest.raises(job_protocol.JobError) as caught:
        drawing.mercator_layer(5186)
    assert str(caught.value) == "도면 사본을 만들거나 읽을 수 없습니다: {}: [Errno 21] " \
        "Is a directory".format(in_the_way)
    assert (in_the_way / "kept").is_dir()
    drawing.close()


# ----------------------------------------------------------------------------- whole runs

def _blocked_workspace(tmp):
    blocker = tmp / "blocker"
    blocker.write_bytes(b"a file where the workspace's parent folder should be")
    return tmp / "drawing.dxf", blocker / "ws" / "render_temp.mbtiles"


def _missing_dxf(tmp):
    return tmp / "없는 도면.dxf", tmp / "ws" / "render_temp.mbtiles"


def _folder_dxf(tmp):
    (tmp / "folder.dxf").mkdir()
    return tmp / "folder.dxf", tmp / "ws" / "render_temp.mbtiles"


def _corrupt_dxf(tmp):
    (tmp / "corrupt.dxf").write_bytes(CORRUPT_DXF)
    return tmp / "corrupt.dxf", tmp / "ws" / "render_temp.mbtiles"


def _infinite_coordinate(tmp):
    (tmp / "inf.dxf").write_bytes(
        b"0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n198000.0\n20\n551000.0\n30\n0.0\n"
        b"11\ninf\n21\n551100.0\n31\n0.0\n0\nENDSEC\n0\nEOF\n")
    return tmp / "inf.dxf", tmp / "ws" / "render_temp.mbtiles"


def _infinite_coordinate_beside_a_wide_polyline(tmp):
    """The copy's extent is worked out again once a polyline with a width is filled: the
    infinity must still be told."""
    (tmp / "inf.dxf").write_bytes(
        b"0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n198000.0\n20\n551000.0\n30\n0.0\n"
        b"11\ninf\n21\n551100.0\n31\n0.0\n0\nLWPOLYLINE\n5\nAB\n8\n0\n90\n2\n70\n0\n"
        b"43\n2.0\n10\n198000\n20\n551000\n10\n198010\n20\n551000\n0\nENDSEC\n0\nEOF\n")
    return tmp / "inf.dxf", tmp / "ws" / "render_temp.mbtiles"


RUN_CASES = [
    ("workspace not writable", _blocked_workspace,
     "[FATAL] 작업 폴더에 QGIS 설정 폴더를 만들 수 없습니다: {temp.parent}/qgis_profile: "
     "[Errno 20] Not a directory"),
    ("DXF missing", _missing_dxf,
     "[FATAL] DXF를 읽을 수 없습니다: {dxf}: [Errno 2] No such file or directory"),
    ("DXF a folder", _folder_dxf, "[FATAL] DXF를 읽을 수 없습니다: {dxf}: [Errno 21] Is a directory"),
    ("DXF corrupt", _corrupt_dxf, "[FATAL] DXF를 읽는 중 GDAL 오류가 났습니다: {dxf}: "),
    ("a coordinate that is infinite", _infinite_coordinate,
     "[FATAL] 도면에 무한대(inf)나 숫자가 아닌 값(nan)인 좌표가 있어 범위를 계산할 수 없습니다 "
     "(범위: 198000.0, 551000.0, inf, 551100.0)"),
    ("an infinite coordinate beside a wide polyline",
     _infinite_coordinate_beside_a_wide_polyline,
     "[FATAL] 도면에 무한대(inf)나 숫자가 아닌 값(nan)인 좌표가 있어 범위를 계산할 수 없습니다 "
     "(범위: 198000.0, 550999.0, inf, 551100.0)"),
]


@pytest.mark.parametrize("setup, fatal", [c[1:] for c in RUN_CASES], ids=[c[0] for c in RUN_CASES])
def test_run_fails_with_its_cause(tmp_path, setup, fatal):
    dxf, temp = setup(tmp_path)
    final = tmp_path / "출력" / "drawing.mbtiles"
    final.parent.mkdir()
    final.write_bytes(b"previous package")
    job = write_job(tmp_path / "job.json", **driver_job(dxf, final, temp, 5186, 10, 11))
    run = run_script(job)
    assert run.returncode == 2, run.describe()
    fatal = fatal.format(dxf=dxf, temp=temp)
    fatal_lines = [line for line in run.lines if line.startswith("[FATAL]")]
    assert fatal_lines == [run.lines[-1]], run.describe()
    assert _says(run.lines[-1], fatal), run.describe()
    assert "Traceback (most recent call last)" in run.stderr
    assert "DONE" not in run.lines and not temp.exists()
    assert final.read_bytes() == b"previous package"
    assert sorted(p.name for p in final.parent.iterdir()) == ["drawing.mbtiles"]
