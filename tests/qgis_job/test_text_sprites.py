# -*- coding: utf-8 -*-
"""The job's text painter (qgis_job/texts.py): texts that look the same share one drawn image,
and the tiles are those of one image per text."""
import subprocess
import sys

from conftest import JOB_DIR, child_env

PROBE = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qgis.PyQt.QtGui import QColor, QGuiApplication, QImage, QPainter
app = QGuiApplication([])
import texts

def style(text, angle, colour):
    return 'LABEL(f:"Arial",t:"{}",a:{},p:1,c:{})'.format(text, angle, colour)

rows = []
for i, (text, angle, colour) in enumerate([
        ("측점 No.1", 0, "#ff0000"), ("측점 No.1", 0, "#ff0000"),    # the same look twice ...
        ("측점 No.1", 30, "#ff0000"), ("측점 No.1", 0, "#0000ff"),   # ... turned, another colour
        ("맨홀", 0, "#ff0000"), ("측점 No.1", 0, "#ff0000"), ("맨홀", 0, "#ff0000")]):
    rows.append((i + 1, 40.0 + 60.0 * (i % 4), 40.0 + 70.0 * (i // 4), text, style(text, angle, colour)))
background = QColor("#FFF4B0")
text_set = texts.TextSet(rows, lambda x, y: (x, y), 96, background)

class NoSharing(dict):
    def get(self, key, default=None):
        return default

def draw(share):
    text_painter = texts.TextPainter(text_set)
    if not share:
        text_painter._by_look = NoSharing()
    image = QImage(320, 200, QImage.Format.Format_ARGB32_Premultiplied)
    image.fill(background)
    painter = QPainter(image)
    text_painter.draw(painter, list(range(len(text_set))), (0, 0), 17, lambda x, y, z: (x, y))
    painter.end()
    return image, text_painter.sprites_drawn

def draw_prepared(allowed):  # images drawn ahead while busy() allows so many, then laid
    text_painter = texts.TextPainter(text_set)
    asked = []
    def busy():
        asked.append(True)
        return len(asked) <= allowed
    text_painter.prepare([(17, i) for i in range(len(text_set))], busy)
    ahead = text_painter.sprites_drawn
    image = QImage(320, 200, QImage.Format.Format_ARGB32_Premultiplied)
    image.fill(background)
    painter = QPainter(image)
    text_painter.draw(painter, list(range(len(text_set))), (0, 0), 17, lambda x, y, z: (x, y))
    painter.end()
    return image, ahead, text_painter.sprites_drawn, len(asked)

shared, shared_drawn = draw(True)
alone, alone_drawn = draw(False)
print("drawn", shared_drawn, alone_drawn, len(text_set))
print("same", shared == alone)
for allowed in (2, 10):
    image, ahead, drawn, asked = draw_prepared(allowed)
    print("prepared{}".format(allowed), ahead, drawn, asked, image == shared)
print("colours", len({shared.pixel(x, y) for x in range(320) for y in range(200)}))
"""


def test_texts_that_look_the_same_share_one_image():
    proc = subprocess.run([sys.executable, "-c", PROBE, str(JOB_DIR)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    out = {line.split()[0]: line.split()[1:] for line in proc.stdout.splitlines() if line.strip()}
    # seven texts in four looks: four images drawn; one per text without sharing
    assert out["drawn"] == ["4", "7", "7"], proc.stdout
    assert out["same"] == ["True"], proc.stdout
    # drawn ahead while there is time: two of the four images, then the rest as they are laid;
    # with time for all, the four, busy() asked once per image and once more at most
    assert out["prepared2"] == ["2", "4", "3", "True"], proc.stdout
    assert out["prepared10"] == ["4", "4", "4", "True"], proc.stdout
    assert int(out["colours"][0]) > 20, proc.stdout  # texts were drawn at all


MEMORY = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qgis.PyQt.QtGui import QColor, QGuiApplication
app = QGuiApplication([])
import texts

def rss_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))

count = 1500
# fifteen texts at a hundred angles: 1,500 looks, few outlines
rows = [(i + 1, 0.0, 0.0, "측점 No.{}".format(i % 15),
         'LABEL(f:"Arial",t:"x",a:{},p:1,c:#ff0000)'.format(i // 15)) for i in range(count)]
text_set = texts.TextSet(rows, lambda x, y: (x, y), 96, QColor("#FFF4B0"))
text_painter = texts.TextPainter(text_set)
placed = text_set.level(17)
text_painter._sprite(placed[0])  # the font and the painter's first allocations
before = rss_kib()
for index in range(count):
    text_painter._sprite(placed[index])
print("memory", text_painter.sprites_drawn, rss_kib() - before, text_painter._sprite_bytes // 1024)
"""


def test_kept_text_images_hold_little_beyond_their_pixels():
    """An image Qt has painted on keeps its raster paint engine (about 100 KiB) while it
    lives; 1,500 kept text images must not hold 1,500 of them."""
    proc = subprocess.run([sys.executable, "-c", MEMORY, str(JOB_DIR)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    words = next((line.split() for line in proc.stdout.splitlines()
                  if line.startswith("memory")), None)
    assert words is not None, proc.stdout + proc.stderr
    drawn, grown_kib, pixels_kib = (int(w) for w in words[1:])
    assert drawn == 1500, proc.stdout
    # the pixels, their outlines and the allocator's slack: well under 40 KiB a text
    assert grown_kib < pixels_kib + 40 * drawn, proc.stdout



LEVELS = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qgis.PyQt.QtGui import QColor, QGuiApplication, QImage, QPainter
app = QGuiApplication([])
import texts

background = QColor("#FFF4B0")
# four words at three heights (2.5, 10 and 40 m; a ground metre one Web Mercator metre)
rows = [(i + 1, 0.0, 0.0, "No.{}".format(i % 4),
         'LABEL(f:"Arial",t:"x",p:1,s:{}g,c:#0000ff)'.format((2.5, 10.0, 40.0)[i % 3]))
        for i in range(24)]
text_set = texts.TextSet(rows, lambda x, y: (x, y), 96, background, map_per_ground=1.0)

def picture(text_painter, z):
    image = QImage(1400, 700, QImage.Format.Format_ARGB32_Premultiplied)
    image.fill(background)
    painter = QPainter(image)
    text_painter.draw(painter, list(range(len(text_set))), (-200, -400), z,
                      lambda x, y, z: (x, y))
    painter.end()
    return image

kept = texts.TextPainter(text_set)
hoarder = texts.TextPainter(text_set)
hoarder._let_go = lambda z: None
for z in range(14, 22):
    drawn = sum(item is not None for item in text_set.level(z))
    before = kept.sprites_drawn
    image = picture(kept, z)
    picture(hoarder, z)
    fresh = picture(texts.TextPainter(text_set), z)
    print("level", z, drawn, kept.sprites_drawn - before, kept._sprite_bytes // 1024,
          hoarder._sprite_bytes // 1024, image == fresh)
"""

# Capitals in pixels at each level: 2.5 m 0.26 px at 14, doubling each level; 10 m 1.05 px at
# 14; 40 m 4.2 px at 14. Under a pixel: not drawn; under a quarter of the readable size (9.3
# px): at their size, filled straight onto the tile (no image); up to the readable size: at
# it, one image per word for every level; above it, one image per word and level.
# (texts drawn, images new to the level)
LEVEL_IMAGES = {
    14: (16, 4),   # 10 m at their size, 40 m readable
    15: (16, 0),   # 10 m at their size (2.1 px), 40 m readable as before
    16: (24, 4),   # 2.5 m at their size, 10 m readable, 40 m at their size (17 px)
    17: (24, 4),   # 2.5 m at their size (2.1 px), 10 m readable, 40 m 34 px
    18: (24, 8),   # 2.5 m readable, 10 m and 40 m at their size
    19: (24, 8),
    20: (24, 12),  # all three at their size
    21: (24, 12),
}


def test_texts_sized_by_level_drawn_anew_and_let_go():
    """Texts whose size follows the zoom level: left out under a pixel, drawn straight when a
    few pixels high, one image per word and size otherwise, the readable size's shared by
    every level; the images of a level let go once the next is drawn; the pictures those of a
    painter that has drawn nothing before."""
    proc = subprocess.run([sys.executable, "-c", LEVELS, str(JOB_DIR)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    levels = {int(w[1]): [int(v) for v in w[2:6]] + [w[6] == "True"]
              for w in (line.split() for line in proc.stdout.splitlines())
              if w and w[0] == "level"}
    assert sorted(levels) == sorted(LEVEL_IMAGES), proc.stdout
    for z, (drawn, new_images, _, _, same) in levels.items():
        assert (drawn, new_images) == LEVEL_IMAGES[z], (z, proc.stdout)
        assert same, (z, proc.stdout)
    # from zoom 19 on, the images kept are the level's own, those it shares with a level
    # before (2.5 m at 20 are 10 m at 18) and the readable ones: about four fifths of what
    # keeping every level's would hold, as each level's images are four times the last's
    for z in (19, 20, 21):
        _, _, kept_kib, hoarded_kib, _ = levels[z]
        assert kept_kib <= 0.85 * hoarded_kib, (z, proc.stdout)
