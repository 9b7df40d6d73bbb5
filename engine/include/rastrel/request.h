#pragma once
// A conversion's request and the one check of its input that yields it, shared by the window's
// run button and `rastrel convert`.

#include "rastrel/settings.h"

#include <QString>

#include <optional>
#include <variant>

namespace rastrel {

// The values of one conversion, as check_request() accepted them.
struct ConversionRequest {
    QString qgis_python;
    QString dxf_path;
    QString out_xyz;
    QString crs_label;
    int epsg = DEFAULT_EPSG;
    int minz = DEFAULT_MINZ;
    int maxz = DEFAULT_MAXZ;
};

// What the user gave, as typed: paths are trimmed by the check only when nothing stands at the
// path as typed; the other texts are trimmed.
struct RequestForm {
    QString qgis_python;
    QString dxf_path;
    QString out_xyz;
    QString epsg = QString::number(DEFAULT_EPSG);
    QString minz = QString::number(DEFAULT_MINZ);
    QString maxz = QString::number(DEFAULT_MAXZ);
    // The user's word that a file at the output path that is not an MBTiles package may be
    // replaced (rastrel's --replace-other, the window's question answered yes).
    bool replace_other = false;
};

// Why the input was refused, with the message shown to the user.
struct InputError {
    enum class Kind {
        Epsg,           // not one of CRS_CHOICES
        Launcher,       // blank, missing or not a regular file
        Dxf,            // blank, missing or not a regular file
        DxfContent,     // a file no QGIS reads as a DXF: empty, a DWG, a binary DXF (dxf_content_problem)
        Output,         // no output path
        OutputPath,     // an output path that cannot take a package (check_output_path)
        ZoomNotNumber,  // a zoom text that does not read as a number (min is looked at first)
        ZoomOrder,      // min zoom above max zoom after clamping
        OutputNotPackage,  // a file stands at the output path that is not an MBTiles package
                           // (foreign_output_file), and replace_other was not given
    };
    Kind kind;
    QString message;
};

// Why the drawing at `dxf_path` (a regular file) is refused before QGIS starts, told by its
// first bytes: an empty file, a DWG ("AC10xx"), a binary DXF ("AutoCAD Binary DXF", in the job's
// own words for it); nothing when it may be a DXF QGIS reads. Korean, naming the path.
std::optional<QString> dxf_content_problem(const QString& dxf_path);

// A path as the check takes it: as typed when something exists there, else trimmed.
QString resolve_typed_path(const QString& path);

// The checks, in this order: EPSG, launcher, DXF (its first bytes included: dxf_content_problem),
// output, zoom texts, zoom order, and last what stands at the output path (a file that is not a
// package is replaced only with replace_other); the first fault is returned. Accepted, the
// request holds the launcher as an absolute native path (the file that was checked is the one
// started: a bare name is never looked up on PATH), the DXF and
// output paths as resolve_typed_path gives them, the chosen entry's label and code, and the zooms clamped to
// 0..MAX_ALLOWED_ZOOM.
std::variant<ConversionRequest, InputError> check_request(const RequestForm& form);

}  // namespace rastrel
