# -*- coding: utf-8 -*-
"""The job's own failure texts, all in one place: what the user reads after "[FATAL] " (or
"[WARN] ") when a step of the job cannot go on. Each names its cause in Korean first; the
technical detail (a path, the OS's, SQLite's or GDAL's own words) follows it as it came.

Some texts are known to the host and its tests word for word (DXF_OPEN_FAILED, NO_ENTITIES,
SIZE_REFUSED): they keep their wording."""

# ----------------------------------------------------------------------------- the job file
USAGE = "작업 파일이 주어지지 않았습니다(사용법: qgis_job.py <job.json>)."
JOB_FILE_UNREADABLE = "작업 파일을 읽을 수 없습니다: {path}: {error}"
JOB_FILE_NOT_JSON = "작업 파일이 올바른 JSON이 아닙니다: {path}: {error}"
JOB_FILE_NOT_OBJECT = "작업 파일에 JSON 객체가 없습니다: {path}"
JOB_MEMBER_MISSING = "작업 파일에 필수 항목 \"{name}\"이(가) 없습니다: {path}"
JOB_MEMBER_INVALID = "작업 파일의 항목 \"{name}\"의 값을 쓸 수 없습니다: {value}"
JOB_MEMBER_NEGATIVE = "작업 파일의 항목 \"{name}\"은(는) 음수일 수 없습니다: {value}"
JOB_ZOOM_RANGE = "작업 파일의 줌 범위가 잘못되었습니다: {minz}~{maxz} (0 ≤ 최소 ≤ 최대 ≤ 30)"
JOB_QUALITY_RANGE = ("작업 파일의 JPG 품질이나 DPI가 범위를 벗어났습니다: 품질 {quality}, DPI {dpi} "
                     "(품질 1~100, DPI 1 이상)")

# ----------------------------------------------------------------------------- QGIS
PROFILE_FAILED = "작업 폴더에 QGIS 설정 폴더를 만들 수 없습니다: {path}: {error}"
QGIS_NAME_MISSING = "이 QGIS에는 작업에 필요한 항목이 없습니다: {names}"

# ----------------------------------------------------------------------------- the drawing
DXF_UNREADABLE = "DXF를 읽을 수 없습니다: {path}: {error}"
DXF_OPEN_FAILED = "DXF를 열 수 없습니다(OGR)."
DXF_BINARY = ("바이너리 DXF라서 읽지 않았습니다. CAD 프로그램에서 ASCII DXF로 다시 저장한 뒤 "
              "변환하세요: {path}")
DXF_COPY_FAILED = "DXF를 읽는 중 GDAL 오류가 났습니다: {path}: {error}"
DRAWING_COPY_FAILED = "도면 사본을 만들거나 읽을 수 없습니다: {path}: {error}"
DRAWING_LAYER_FAILED = "도면 사본을 QGIS 레이어로 열 수 없습니다: {path}"
LEFT_OUT = ("CAD에서 보이지 않는 요소는 그리지 않습니다: 종이 공간(배치) {paper_space}개, "
            "꺼지거나 동결된 도면층·숨은 속성 {hidden}개, 치수 정의점 {defpoints}개")
NO_ENTITIES = "DXF에 그릴 요소가 없습니다(빈 도면)."
TOO_MANY_ENTITIES = ("도면의 블록을 모두 펼치면 요소가 {:,}개로, 한도 {:,}개를 넘어 읽지 않았습니다 "
                     "(블록 중첩을 확인하세요).")
BAD_EXTENT = "도면의 범위를 경위도로 바꿀 수 없습니다(좌표계 EPSG:{}): {}"
NOT_FINITE_EXTENT = ("도면에 무한대(inf)나 숫자가 아닌 값(nan)인 좌표가 있어 범위를 계산할 수 없습니다 "
                     "(범위: {})")
STYLE_TABLE_FAILED = "도면 요소의 모양을 QGIS 기호로 바꿀 표를 만들 수 없습니다(GDAL): {}"

# ----------------------------------------------------------------------------- the size guard
SIZE_REFUSED = "예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다."
LANDING_REFUSED = "도면 위치(좌표계)가 확인되지 않아 타일 생성을 시작하지 않았습니다."

# ----------------------------------------------------------------------------- the tiles
RENDER_FAILED = "QGIS가 타일을 그리지 못했습니다: {}"
JPG_FAILED = "타일을 JPG로 만들지 못했습니다(GDAL): {}"
WRITE_FAILED = "MBTiles 파일에 쓰지 못했습니다({}): {}"
WRITE_SHORT = "타일 {}개 중 {}개만 저장됨"
TILE_COUNT_MISMATCH = "타일 수가 예상과 다릅니다: 예상 {}, 생성 {}"

# ----------------------------------------------------------------------------- the locator
LOCATOR_SAVE_FAILED = "위치 그림을 저장할 수 없습니다: {}"
LOCATOR_FAILED = "위치 그림을 만들지 못했습니다: {}"

# ----------------------------------------------------------------------------- the unforeseen
# The steps of the job, named in the fatal line of a failure no step foresaw.
STEP_START = "작업 준비"
STEP_QGIS = "QGIS 시작"
STEP_DRAWING = "도면 읽기"
STEP_EXTENT = "도면 범위 계산"
STEP_LOOK = "도면 모양 준비"
STEP_TILES = "타일 생성"
UNFORESEEN = "{step} 중 예기치 않은 오류가 났습니다: {error}"


def error_text(exc):
    """An exception's own words as they follow a Korean cause: the OS's text without the path
    that the Korean text already names ("[Errno 2] No such file or directory"), the type where
    the exception has no text ("MemoryError"), its text otherwise."""
    if isinstance(exc, OSError) and exc.strerror:
        return "[Errno {}] {}".format(exc.errno, exc.strerror) if exc.errno else exc.strerror
    text = str(exc).strip()
    return text if text else type(exc).__name__


def typed_text(exc):
    """An exception named by its type and its text ("RuntimeError: ..."), for failures nobody
    foresaw: the type tells the developer where to look, and the host knows a "MemoryError" in
    a line by that name."""
    text = str(exc).strip()
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if "Traceback (most recent call last):" in text and lines:
        text = lines[-1]  # QGIS hands some errors over with Python's whole traceback in them
    return "{}: {}".format(type(exc).__name__, text) if text else type(exc).__name__


def one_line(text):
    """A text as one protocol line: the host reads line by line, so the line breaks some
    GDAL and QGIS messages carry become blanks."""
    return " ".join(part.strip() for part in str(text).splitlines() if part.strip())


def unforeseen(step, exc):
    return UNFORESEEN.format(step=step, error=typed_text(exc))
