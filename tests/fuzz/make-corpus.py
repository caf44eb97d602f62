#!/usr/bin/env python3
"""Writes the state fuzzer's seed corpus: small saved states in the processor's binary envelope
(magic "VC2!", little-endian text length, one-line UTF-8 XML, a zero byte), each one a different
shape the restore has to cope with. Run from this folder; the files are committed."""

import pathlib
import struct

DEFAULT_ENVELOPES = {
    "MIX": [(0, 1.0), (1014, 1.0), (2072, 0.0), (3087, 0.0)],
    "SENSITIVITY": [(30, 0.5), (88, 0.5), (220, 0.5), (529, 0.5), (1014, 0.5), (2072, 0.5), (4851, 0.5)],
    "NOISE": [(99, 1.0), (543, 0.54), (4760, 0.96)],
    "TONAL": [(18, 1.0), (733, 0.62), (5985, 1.0)],
}


def value(tag, v):
    return f'<{tag} value="{v}"/>'


def envelope(name, points, length='value="44100"', segment="SEGMENT"):
    segs = "".join(f'<{segment} x="{x}" y="{y}" slope="{s}"/>' for x, y, s in points)
    return f"<{name}-ENVELOPE><LENGTH {length}/><SEGMENTS>{segs}</SEGMENTS></{name}-ENVELOPE>"


def state(path="", start=0, end=0, switches=(1, 1), flags=(1, 1, 0, 0), autoplay=1, envelopes=None, kick_onset=None,
          **kw):
    envelopes = envelopes or {k: [(x, y, 0.0) for x, y in v] for k, v in DEFAULT_ENVELOPES.items()}
    body = value("INPUTFILEPATH", path) + value("LASTSAMPLERATE", "44100.0") + value("KICKEXTRACTED", 0)
    body += value("SLIDERSTARTSAMPLE", start) + value("SLIDERENDSAMPLE", end)
    body += value("SMOOTHRELEASEENABLED", switches[0]) + value("STEREOOUTPUTENABLED", switches[1])
    for (name, points), flag in zip(envelopes.items(), flags):
        body += envelope(name, points, **kw) + value(f"{name}-ENVELOPE-ENABLED", flag)
    # Absent from states saved before the onset rule became a setting.
    if kick_onset is not None:
        body += value("KICKONSETENABLED", kick_onset)
    body += value("PLAYOUTPUTONCHANGE", autoplay)
    return f'<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>{body}</PARAMETERS>'


def wrap(xml):
    text = xml.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(text)) + text + b"\0"


seeds = {
    "default": state(),
    "edited": state(path="/nonexistent/loop.wav", start=13230, end=39690, switches=(0, 0), flags=(1, 0, 1, 1),
                    autoplay=0, envelopes={"MIX": [(0, 1.0, 0.0), (900, 0.75, 0.3), (2900, 0.0, 0.0)],
                                           "SENSITIVITY": [(30, 0.4, 0.0), (2500, 0.45, 1.0)],
                                           "NOISE": [(99, 0.8, 0.0)],
                                           "TONAL": [(18, 0.9, 0.25), (2800, 0.95, 0.0)]}),
    "out-of-range": state(envelopes={"MIX": [(50000, 1.05, 0.0), (-4, -0.5, 2.0)],
                                     "SENSITIVITY": [(10, 1.05, 0.0)],
                                     "NOISE": [(3000, 0.5, 0.0), (20, 0.1, 0.0)],
                                     "TONAL": []}),
    "no-length-value": state(length='size="44100"'),
    "kick-onset": state(path="/nonexistent/loop.wav", end=6615, kick_onset=1),
    "other-names": state(segment="POINT").replace("PARAMETERS", "parameters"),
    "sparse": '<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>' + value("SLIDERENDSAMPLE", 6615)
              + "<MIX-ENVELOPE><SEGMENTS/></MIX-ENVELOPE></PARAMETERS>",
}

out = pathlib.Path(__file__).parent / "corpus"
out.mkdir(exist_ok=True)
for name, xml in seeds.items():
    (out / f"{name}.state").write_bytes(wrap(xml))
