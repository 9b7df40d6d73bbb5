# -*- coding: utf-8 -*-
"""The tile loop's probe of QGIS's render job: whether the job paints the background over the
whole image itself (then the loop leaves its images unfilled)."""
import subprocess
import sys

import pytest

from conftest import JOB_DIR, child_env

PROBE = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qgis.core import QgsApplication, QgsProject, QgsVectorLayer
app = QgsApplication([], False)
app.initQgis()
import tile_loop
layer = QgsVectorLayer("Point?crs=EPSG:5186", "nothing", "memory")
job = {"bg_color": sys.argv[2], "dpi": 96, "antialias": True, "quality": 90}
loop = tile_loop.TileLoop([layer], None, None, job, 1, 4, QgsProject.instance().transformContext())
print(loop.render_paints_background())
"""


@pytest.mark.parametrize("background", ["#FFF4B0", "#000000", "#FFFFFF", "#808080"])
def test_qgis_render_job_paints_the_background(background):
    proc = subprocess.run([sys.executable, "-c", PROBE, str(JOB_DIR), background],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[-1] == "True", proc.stdout + proc.stderr
