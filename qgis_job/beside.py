# -*- coding: utf-8 -*-
"""Work done in a Python process of its own beside the job: a pure-Python reading of the DXF
takes Python's lock for as long as it runs, which QGIS's start (holding it too) cannot share
with a thread."""
import os
import subprocess
import sys


def run_beside(script, arguments, answer, here, python=None):
    """Begins `python -S script arguments...` (a module of this folder run as a script, which
    writes its result on standard output). Returns the function that gives answer(its output's
    bytes); should that process not start, fail or answer anything that answer() refuses
    (ValueError, KeyError, TypeError), the work is done here instead by here(), the same. The
    function's `helper` is the process, or None."""
    python = sys.executable if python is None else python
    helper = None
    if python:
        try:
            helper = subprocess.Popen(
                [python, "-S", os.path.abspath(script)] + [str(a) for a in arguments],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                creationflags=getattr(subprocess, "CREATE_NO_WINDOW", 0))
        except (OSError, ValueError):  # no such program, or a path it cannot take
            helper = None

    def result():
        if helper is not None:
            out, _ = helper.communicate()
            if helper.returncode == 0:
                try:
                    return answer(out)
                except (ValueError, KeyError, TypeError):  # UnicodeDecodeError included
                    pass
        return here()
    result.helper = helper
    return result
