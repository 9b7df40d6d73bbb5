# -*- coding: utf-8 -*-
"""Runs parts of the job script inside a real QGIS and reports what they did, as JSON.

    python3 qgis_probe.py SCRIPT REQUEST.json RESULT.json

REQUEST is a list of {"op": ..., ...}; RESULT gets one entry per request, in order. QGIS is
started once, the way the job script starts it, so several checks share one start-up.
"""
import contextlib
import importlib.util
import io
import json
import sys


def load_script(path):
    spec = importlib.util.spec_from_file_location("qgis_job_under_probe", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def label_info(layer):
    from qgis.core import QgsPalLayerSettings

    labeling = layer.labeling()
    if labeling is None:
        return None
    s = labeling.settings()
    fmt = s.format()
    buf = fmt.buffer()
    properties = s.dataDefinedProperties()
    show = properties.property(QgsPalLayerSettings.Show)
    return {
        "enabled": s.drawLabels,
        "field": s.fieldName,
        "font": fmt.font().family(),
        "size": fmt.size(),
        "buffer": [buf.enabled(), buf.size(), buf.color().name()],
        "show_active": show.isActive(),
        "show_expression": show.expressionString(),
    }


def shown_by_rule(layer, feature):
    """Evaluates the layer's data-defined "Show" label property for one feature."""
    from qgis.core import QgsPalLayerSettings

    labeling = layer.labeling()
    if labeling is None:
        return None
    settings = labeling.settings()  # keep every object of the chain alive
    properties = settings.dataDefinedProperties()
    prop = properties.property(QgsPalLayerSettings.Show)
    if not prop.isActive():
        return True
    ctx = layer.createExpressionContext()
    ctx.setFeature(feature)
    value, ok = prop.valueAsBool(ctx, True)
    return bool(value) if ok else None


def _text(value):
    """Attribute value as text, None for NULL (QGIS hands NULL over as a QVariant)."""
    return value if isinstance(value, str) else None


def op_load(qj, req):
    from osgeo import gdal
    from qgis.core import QgsProject

    gdal.SetConfigOption("DXF_ENCODING", None)
    project = QgsProject.instance()
    project.clear()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        encoding = qj._configure_dxf_encoding(req["dxf"])
        layers = qj._load_dxf_sublayers(req["dxf"], req["epsg"], project, req["force_text"])
    result = {"encoding": encoding, "lines": out.getvalue().splitlines(), "layers": []}
    for layer in layers:
        features = []
        field = "Text" if layer.fields().indexOf("Text") >= 0 else None
        has_subclasses = layer.fields().indexOf("SubClasses") >= 0
        for feature in layer.getFeatures():
            features.append({
                "subclasses": _text(feature["SubClasses"]) if has_subclasses else None,
                "geometry": feature.geometry().type(),
                "text": _text(feature[field]) if field else None,
                "label_shown": shown_by_rule(layer, feature),
            })
        result["layers"].append({
            "name": layer.name(),
            "in_project": project.mapLayer(layer.id()) is not None,
            "crs": layer.crs().authid(),
            "labels_enabled": layer.labelsEnabled(),
            "label": label_info(layer),
            "features": features,
        })
    gdal.SetConfigOption("DXF_ENCODING", None)
    return result


class _FakeFields:
    def __init__(self, names):
        self._names = names

    def __iter__(self):
        return iter(_FakeField(n) for n in self._names)


class _FakeField:
    def __init__(self, name):
        self._name = name

    def name(self):
        return self._name


class _FakeProvider:
    def __init__(self, descriptions):
        self._descriptions = descriptions

    def subLayers(self):
        if self._descriptions == "raise":
            raise RuntimeError("no sublayers today")
        return self._descriptions


class _FakeLayer:
    """Stands in for QgsVectorLayer: valid sources and their fields come from the request."""
    created = []

    def __init__(self, source, name, provider, content):
        self.source, self._name, self.provider_key = source, name, provider
        self._content = content
        self.crs = None
        self.labels_enabled = False
        self.labeling = None
        _FakeLayer.created.append(self)

    def isValid(self):
        return self._content is not None

    def dataProvider(self):
        return _FakeProvider(self._content.get("descriptions", []))

    def setCrs(self, crs):
        self.crs = crs.authid()

    def name(self):
        return self._name

    def fields(self):
        return _FakeFields(self._content.get("fields", []))

    def setLabelsEnabled(self, on):
        self.labels_enabled = on

    def setLabeling(self, labeling):
        self.labeling = labeling.settings().fieldName

    def triggerRepaint(self):
        pass


class _FakeProject:
    def __init__(self):
        self.added = []

    def addMapLayer(self, layer):
        self.added.append(layer)
        return layer


def op_fake_load(qj, req):
    import qgis.core

    sources = req["sources"]
    real = qgis.core.QgsVectorLayer
    _FakeLayer.created = []
    qgis.core.QgsVectorLayer = lambda source, name, provider: _FakeLayer(
        source, name, provider, sources.get(source))
    project = _FakeProject()
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            layers = qj._load_dxf_sublayers(req["dxf"], req["epsg"], project, req["force_text"])
    except Exception as exc:
        return {"error": str(exc), "lines": out.getvalue().splitlines(),
                "added": [layer.source for layer in project.added]}
    finally:
        qgis.core.QgsVectorLayer = real
    return {
        "lines": out.getvalue().splitlines(),
        "opened": [[layer.source, layer.name(), layer.provider_key] for layer in _FakeLayer.created],
        "layers": [[layer.source, layer.name(), layer.crs, layer.labels_enabled, layer.labeling]
                   for layer in layers],
        "added": [layer.source for layer in project.added],
    }


def op_label(qj, req):
    from qgis.core import QgsVectorLayer

    layer = QgsVectorLayer(req["source"], "probe", "ogr")
    ok, msg = qj._force_labels_visible(layer)
    return {"valid": layer.isValid(), "ok": ok, "msg": msg,
            "labels_enabled": layer.labelsEnabled(), "label": label_info(layer)}


def op_algorithm(qj, req):
    from processing.core.ProcessingConfig import ProcessingConfig
    from qgis.core import QgsApplication, QgsSettings

    alg_id = qj._find_tiles_alg_id()
    alg = QgsApplication.processingRegistry().algorithmById(alg_id)
    declared = [d.name() for d in alg.parameterDefinitions()]
    settings_key = "Processing/Configuration/" + ProcessingConfig.MAX_THREADS
    saved_before = QgsSettings().value(settings_key)
    params = {}
    threads = qj._prepare_tile_threads(alg_id, declared, params)
    patched = qj._apply_tile_background(alg_id, req["bg_color"])
    from processing.algs.qgis import TilesXYZ
    return {
        "alg_id": alg_id,
        "declared": declared,
        "threads": threads,
        "serialized": getattr(TilesXYZ.MBTilesWriter.write_tile, "rastrel_serialized", False),
        "overlapping": getattr(TilesXYZ.MBTilesWriter.close, "rastrel_overlapping", False),
        "params": params,
        "max_threads": ProcessingConfig.getSetting(ProcessingConfig.MAX_THREADS),
        "saved_unchanged": QgsSettings().value(settings_key) == saved_before,
        "background_patched": patched,
        "map_background": TilesXYZ.QgsMapSettings().backgroundColor().name(),
    }


def op_renderer(qj, req):
    """Builds the drawing's renderer from the request's keys and reports, for each probe key,
    the symbol a feature with that key is drawn with: type, colour, opacity, fill style."""
    from qgis.core import QgsFeature, QgsField, QgsFields, QgsRenderContext
    from qgis.PyQt.QtCore import QVariant

    renderer = qj._drawing_renderer(set(req["keys"]))
    fields = QgsFields()
    fields.append(QgsField(qj.KEY_FIELD, QVariant.String))
    context = QgsRenderContext()
    renderer.startRender(context, fields)
    out = {}
    try:
        for key in req["probe"]:
            feature = QgsFeature(fields)
            feature.setAttributes([key])
            symbol = renderer.symbolForFeature(feature, context)
            if symbol is None:
                out[str(key)] = None
                continue
            layer = symbol.symbolLayer(0)
            props = layer.properties()
            out[str(key)] = {"type": int(symbol.type()), "class": layer.layerType(),
                             "color": symbol.color().name(), "opacity": symbol.opacity(),
                             "outline_style": props.get("outline_style"),
                             "width": props.get("line_width"),
                             "width_unit": props.get("line_width_unit")}
    finally:
        renderer.stopRender(context)
    return {"field": renderer.classAttribute(), "order_by": renderer.orderBy().dump(),
            "order_enabled": renderer.orderByEnabled(), "symbols": out,
            "categories": len(renderer.categories())}


def op_label_expressions(qj, req):
    """Evaluates the label placement expressions on features whose style field holds each of
    the request's styles: angle, alignment, colour (against the request's background)."""
    from qgis.core import (QgsExpression, QgsExpressionContext, QgsExpressionContextUtils,
                           QgsFeature, QgsField, QgsVectorLayer)
    from qgis.PyQt.QtCore import QVariant

    layer = QgsVectorLayer("Point?crs=EPSG:5186", "labels", "memory")
    layer.dataProvider().addAttributes([QgsField(qj.STYLE_FIELD, QVariant.String)])
    layer.updateFields()
    colors = {qj._label_params(style)[2] for style in req["styles"]}
    hali, vali = qj._alignment_expressions()
    expressions = {"angle": qj.LABEL_ANGLE_EXPRESSION, "hali": hali, "vali": vali,
                   "color": qj._label_color_expression(colors, req["background"])}
    out = {"errors": {}, "values": []}
    context = QgsExpressionContext(QgsExpressionContextUtils.globalProjectLayerScopes(layer))
    compiled = {}
    for name, text in expressions.items():
        compiled[name] = QgsExpression(text)
        compiled[name].prepare(context)
        out["errors"][name] = compiled[name].parserErrorString()
    for style in req["styles"]:
        feature = QgsFeature(layer.fields())
        feature.setAttributes([style])
        context.setFeature(feature)
        values = {name: e.evaluate(context) for name, e in compiled.items()}
        out["values"].append({k: (v if isinstance(v, (str, float, int)) else None)
                              for k, v in values.items()})
    return out


OPS = {"load": op_load, "fake_load": op_fake_load, "label": op_label, "algorithm": op_algorithm,
       "renderer": op_renderer, "label_expressions": op_label_expressions}


def main(script, request_path, result_path):
    qj = load_script(script)
    with open(request_path, encoding="utf-8") as fh:
        requests = json.load(fh)
    qj._default_qpa_platform()
    app = qj._start_qgis()
    qj._init_processing()
    results = []
    for req in requests:
        try:
            results.append({"ok": True, "result": OPS[req["op"]](qj, req)})
        except Exception as exc:  # reported to the test, which shows it
            import traceback
            results.append({"ok": False, "error": "{}: {}".format(type(exc).__name__, exc),
                            "traceback": traceback.format_exc()})
    with open(result_path, "w", encoding="utf-8") as fh:
        json.dump(results, fh, ensure_ascii=False, indent=2)
    sys.stdout.flush()
    app.exitQgis()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
