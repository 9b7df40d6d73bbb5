# -*- coding: utf-8 -*-
"""QGIS's enums by the names each QGIS version has: QGIS moved them from their classes into the
Qgis namespace (QgsMapSettings.Flag.Antialiasing became Qgis.MapSettingsFlag.Antialiasing), and
QGIS 4 keeps only the new names."""

import job_messages as messages
from job_protocol import JobError


def qgis_enum(*paths):
    """The first of the given enum values that this QGIS has ("Qgis.MapSettingsFlag.Antialiasing"
    where QGIS moved its enums to the Qgis namespace; the class's own name before that)."""
    import qgis.core

    for path in paths:
        value = qgis.core
        try:
            for part in path.split("."):
                value = getattr(value, part)
        except AttributeError:
            continue
        return value
    raise JobError(messages.QGIS_NAME_MISSING.format(names=", ".join(paths)))
