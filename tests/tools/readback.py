#!/usr/bin/python3
"""Read limn's output formats back with independent readers and print one JSON line.

Usage:
  readback.py pdf SOURCE OUT.pdf      render with ghostscript at the source's size, compare
  readback.py pdf-poppler SOURCE OUT.pdf   the same with pdftoppm (poppler draws strokes at
                                      least one device pixel wide, so thin strokes spread)
  readback.py eps SOURCE OUT.eps      render with ghostscript at the source's size, compare
  readback.py pdf-alpha OUT.pdf X Y   ghostscript's transparent render: alpha (0-255) at X, Y
  readback.py dxf OUT.dxf             read with ezdxf: polylines, closed ones, layers
  readback.py geojson OUT.geojson     read with shapely: features, valid ones, areas, bounds
  readback.py schema SCHEMA OUT.json  validate with jsonschema

Comparisons give psnr (dB over R, G, B) and good_pct (pixels whose largest channel
difference is at most 8), the source composited on white. Exit 1 when a reader fails.
Needs Debian's python3-numpy, python3-pil, poppler-utils, ghostscript, python3-ezdxf,
python3-shapely and python3-jsonschema (each command only its own).
"""
import json
import math
import os
import subprocess
import sys
import tempfile


def load_rgb(path):
    import numpy as np
    from PIL import Image
    im = Image.open(path).convert("RGBA")
    a = np.asarray(im).astype(np.float64)
    alpha = a[..., 3:4] / 255.0
    return a[..., :3] * alpha + 255.0 * (1 - alpha)


def compare(source, render):
    import numpy as np
    a, b = load_rgb(source), load_rgb(render)
    if a.shape != b.shape:
        return {"error": "render is %s, source %s" % (b.shape, a.shape)}
    d = np.abs(np.round(a) - np.round(b))
    mse = float((d ** 2).mean())
    psnr = 100.0 if mse == 0 else min(100.0, 10 * math.log10(255.0 ** 2 / mse))
    good = float((d.max(axis=2) <= 8).mean() * 100)
    return {"psnr": round(psnr, 3), "good_pct": round(good, 3)}


def size_of(source):
    from PIL import Image
    return Image.open(source).size


def render_pdf(pdf, w, h, out):
    base = out[:-4]
    subprocess.run(["pdftoppm", "-png", "-singlefile", "-scale-to-x", str(w), "-scale-to-y",
                    str(h), pdf, base], check=True)


def render_gs(doc, w, h, out, device="png16m", eps=False):
    fit = "-dEPSFitPage" if eps else "-dPDFFitPage"
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                    "-g%dx%d" % (w, h), fit, "-dGraphicsAlphaBits=4", "-o", out, doc],
                   check=True)


def main(argv):
    cmd = argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "render.png")
        if cmd in ("pdf", "pdf-poppler", "eps"):
            source, doc = argv[2], argv[3]
            w, h = size_of(source)
            if cmd == "pdf-poppler":
                render_pdf(doc, w, h, out)
            else:
                render_gs(doc, w, h, out, eps=cmd == "eps")
            result = compare(source, out)
        elif cmd == "pdf-alpha":
            from PIL import Image
            doc, x, y = argv[2], int(argv[3]), int(argv[4])
            info = subprocess.run(["pdfinfo", doc], capture_output=True, text=True, check=True)
            line = [l for l in info.stdout.splitlines() if l.startswith("Page size:")][0]
            pw, ph = float(line.split()[2]), float(line.split()[4])
            render_gs(doc, round(pw), round(ph), out, device="pngalpha")
            im = Image.open(out).convert("RGBA")
            result = {"alpha": im.getpixel((x, y))[3], "rgba": list(im.getpixel((x, y))),
                      "page": [pw, ph]}
        elif cmd == "dxf":
            import ezdxf
            doc = ezdxf.readfile(argv[2])
            lines = list(doc.modelspace().query("POLYLINE"))
            layers = sorted(l.dxf.name for l in doc.layers)
            result = {"polylines": len(lines), "closed": sum(1 for p in lines if p.is_closed),
                      "vertices": sum(len(p) for p in lines), "layers": layers,
                      "version": doc.dxfversion}
        elif cmd == "geojson":
            from shapely.geometry import shape
            data = json.load(open(argv[2]))
            feats = data["features"]
            shapes = [shape(f["geometry"]) for f in feats]
            valid = sum(1 for s in shapes if s.is_valid)
            minx = min(s.bounds[0] for s in shapes)
            miny = min(s.bounds[1] for s in shapes)
            maxx = max(s.bounds[2] for s in shapes)
            maxy = max(s.bounds[3] for s in shapes)
            ccw = sum(1 for s in shapes if s.exterior.is_ccw)
            # The bounds of each colour's largest feature.
            largest = {}
            for f, s in zip(feats, shapes):
                fill = f["properties"]["fill"]
                if fill not in largest or s.area > largest[fill].area:
                    largest[fill] = s
            result = {"features": len(feats), "valid": valid, "ccw": ccw,
                      "largest": {k: [round(v, 3) for v in s.bounds] for k, s in largest.items()},
                      "fills": sorted(set(f["properties"]["fill"] for f in feats)),
                      "area": round(sum(s.area for s in shapes), 3),
                      "bounds": [minx, miny, maxx, maxy]}
        elif cmd == "schema":
            import jsonschema
            schema = json.load(open(argv[2]))
            jsonschema.Draft202012Validator.check_schema(schema)
            errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(argv[3]))))
            result = {"valid": not errors, "errors": [e.message for e in errors[:3]]}
        else:
            print(__doc__)
            return 2
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as e:  # a reader that fails is a failed read-back
        print(json.dumps({"error": str(e)}))
        sys.exit(1)
