"""The explorer as a planner's workbench, in headless chromium (Selenium):
a link carries the view, the epoch and the target (the URL fragment) and
opens the same picture; the edited scenario downloads as TOML that the tool
reads to the server's values; the fixed colour scale keeps its levels over
the window; play and step move the slider; a refusal sits beside its field;
the legend stays in sight; the panel folds at phone width; the map's labels
do not run together; satellites out of view get an arrow at the edge, and
the names keep clear of each other and of the legend. Each state is saved as a screenshot for review
(GDOP_SCREENSHOT_DIR, default build/screenshots)."""
import csv
import json
import math
import os
import re
import subprocess
import time
import urllib.request

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from serve_helpers import ROOT, Serving, gdop_binary
from test_page import TIMEOUT_S, browser, state, wait_for  # noqa: F401

SHOTS = os.environ.get("GDOP_SCREENSHOT_DIR", os.path.join(ROOT, "build", "screenshots"))
AREA_CENTRE = (47.5, 10.0)  # the middle of the examples' [map], lat, lon


def shot(page, name):
    os.makedirs(SHOTS, exist_ok=True)
    page.save_screenshot(os.path.join(SHOTS, name + ".png"))


def open_page(page, url, settle="true"):
    """A fresh load of url (a fragment alone would not reload the page)."""
    page.get("about:blank")
    page.get(url)
    wait_for(page, "window.gdopState.mapsDrawn >= 1 && !window.gdopState.busy && "
                   f"window.gdopState.ellipseDone === window.gdopState.ellipseClicks && ({settle})",
             "the page did not settle after loading " + url)


def fragment(page):
    return page.execute_script("return location.hash;")


def view(page):
    return page.execute_script(
        "const c = map.getCenter(); return {zoom: map.getZoom(), lat: c.lat, lon: c.lng};")


def set_field(page, path, text):
    field = page.find_element(By.CSS_SELECTOR, f'#form input[data-path="{path}"]')
    field.clear()
    field.send_keys(text)
    return field


def get_json(url):
    return json.load(urllib.request.urlopen(url))


# ------------------------------------------------------- a moving scenario

@pytest.fixture(scope="module")
def moving(browser):  # noqa: F811
    with Serving("examples/inclined_pair.toml") as s:
        browser.set_window_size(1400, 900)
        open_page(browser, s.url)
        yield browser, s.url


FRAGMENT_CASES = [
    # name, fragment, zoom, (lat, lon) or None for the area's, slider label, target
    ("view, epoch and target", "#map=6/47.5/5.25&t=2026-12-24T13:10:00Z&target=48.86/2.35",
     6, (47.5, 5.25), "2026-12-24T13:10:00Z", (48.86, 2.35)),
    ("epoch between two of the window", "#map=5/50/10&t=2026-12-24T13:14:00Z",
     5, (50, 10), "2026-12-24T13:10:00Z", None),
    ("no fragment: the area and the scenario's epoch", "", None, None, "2026-12-24T06:00:00Z", None),
    ("malformed: ignored", "#map=six/x/y&t=yesterday&target=1", None, None,
     "2026-12-24T06:00:00Z", None),
]


@pytest.mark.parametrize("name,frag,zoom,centre,label,target", FRAGMENT_CASES,
                         ids=[c[0] for c in FRAGMENT_CASES])
def test_fragment_round_trip(moving, name, frag, zoom, centre, label, target):
    page, url = moving
    open_page(page, url + frag, "window.gdopState.timelinesDrawn >= 1")
    v = view(page)
    if zoom is None:  # fitted to the scenario's area
        assert abs(v["lat"] - AREA_CENTRE[0]) < 3 and abs(v["lon"] - AREA_CENTRE[1]) < 0.5
    else:
        assert v["zoom"] == zoom
        assert abs(v["lat"] - centre[0]) < 1e-3 and abs(v["lon"] - centre[1]) < 1e-3
    assert page.find_element(By.ID, "time-label").text == label
    assert label.replace(":", "%3A") in state(page, "window.gdopState.mapQuery")
    if target:
        p = state(page, "window.gdopState.ellipse.properties")
        assert (p["lat_deg"], p["lon_deg"]) == target
        wait_for(page, f"window.gdopState.timeline && window.gdopState.timeline.target.lon_deg === {target[1]}",
                 "the timeline did not move to the link's target")
    else:
        assert state(page, "window.gdopState.ellipse") is None
    # The page writes what it shows.
    written = fragment(page)
    assert written.startswith(f"#map={+round(v['zoom'], 2):g}/")
    assert f"&t={label}" in written
    assert ("&target=" in written) == bool(target)

    # Pan: the fragment follows.
    page.execute_script("map.panBy([240, -120]);")
    wait_for(page, f"location.hash !== {json.dumps(written)} && !window.gdopState.busy",
             "the fragment did not follow a pan")
    panned, after = fragment(page), view(page)
    z, lat, lon = map(float, re.match(r"#map=([^/]+)/([^/]+)/([^&]+)", panned).groups())
    assert z == after["zoom"] and abs(lat - after["lat"]) < 1e-3 and abs(lon - after["lon"]) < 1e-3

    # The link opens the same view, epoch and target, its timeline drawn
    # again (for the link's target) before the picture is kept.
    drawn = "window.gdopState.timelinesDrawn >= 1"
    if target:
        drawn += (" && window.gdopState.timeline && "
                  f"window.gdopState.timeline.target.lon_deg === {target[1]}")
    open_page(page, url + panned, drawn)
    again = view(page)
    assert again["zoom"] == after["zoom"]
    assert abs(again["lat"] - after["lat"]) < 1e-3 and abs(again["lon"] - after["lon"]) < 1e-3
    assert page.find_element(By.ID, "time-label").text == label
    assert fragment(page) == panned
    if name.startswith("view, epoch"):
        shot(page, "moving-link-target")


def levels_at(page, k):
    drawn = state(page, "window.gdopState.mapsDrawn")
    if page.execute_script(f"return setSlider({k});"):
        wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy",
                 "no map after the slider moved")
    return state(page, "window.gdopState.scale.levels")


def test_fixed_scale_keeps_its_levels_over_the_window(moving):
    page, url = moving
    open_page(page, url, "window.gdopState.fixedDone > 0")
    assert page.find_element(By.ID, "fixed-scale").is_selected()
    at_05, at_19 = levels_at(page, 30), levels_at(page, 114)
    assert at_05 == at_19
    assert "fixed over the window" in page.find_element(By.ID, "colorbar").text
    shot(page, "moving-fixed-scale-1900")
    # Without it, each map chooses its own: the same two epochs differ.
    page.find_element(By.ID, "fixed-scale").click()
    own_05, own_19 = levels_at(page, 30), levels_at(page, 114)
    assert own_05 != own_19
    page.find_element(By.ID, "fixed-scale").click()
    assert state(page, "window.gdopState.scale.levels") == at_05


def test_play_pause_and_step(moving):
    page, url = moving
    open_page(page, url)
    slider = page.find_element(By.ID, "time-slider")
    k0 = int(slider.get_attribute("value"))
    page.find_element(By.ID, "step-forward").click()
    assert int(slider.get_attribute("value")) == k0 + 1
    assert page.find_element(By.ID, "time-label").text == "2026-12-24T06:10:00Z"
    page.find_element(By.ID, "step-back").click()
    page.find_element(By.ID, "step-back").click()
    assert int(slider.get_attribute("value")) == k0 - 1
    drawn = state(page, "window.gdopState.mapsDrawn")
    page.find_element(By.ID, "play").click()
    wait_for(page, f"+document.getElementById('time-slider').value >= {k0 + 2} && "
                   f"window.gdopState.mapsDrawn >= {drawn + 3}", "play did not move the slider on")
    page.find_element(By.ID, "play").click()
    assert not state(page, "window.gdopState.playing")
    held = int(slider.get_attribute("value"))
    time.sleep(0.6)
    assert int(slider.get_attribute("value")) == held
    assert f"&t={page.find_element(By.ID, 'time-label').text}" in fragment(page)


def test_timeline_has_utc_hour_ticks(moving):
    page, url = moving
    open_page(page, url, "window.gdopState.timelinesDrawn >= 1")
    assert state(page, "window.gdopState.timelineTicks") == ["00:00", "06:00", "12:00", "18:00",
                                                              "12-25"]
    shot(page, "moving-timeline")


def map_csv(path):
    with open(path, newline="") as f:
        return [(float(r["lat_deg"]), float(r["lon_deg"]), float(r["gdop_m"]))
                for r in csv.DictReader(f)]


def test_downloaded_scenario_is_read_by_the_tool(moving, tmp_path):
    page, url = moving
    open_page(page, url)
    page.execute_cdp_cmd("Browser.setDownloadBehavior",
                         {"behavior": "allow", "downloadPath": str(tmp_path)})
    set_field(page, "station.lat_deg", "52.5")
    set_field(page, "errors.sigma_time_s", "3e-6")
    wait_for(page, "!window.gdopState.busy && !window.gdopState.dirty && "
                   "window.gdopState.scenario.errors.sigma_time_s === 3e-6",
             "the edits were not sent")
    page.find_element(By.ID, "toml-download").click()
    target = tmp_path / "gdop-scenario.toml"
    WebDriverWait(page, TIMEOUT_S).until(lambda d: target.exists() and target.stat().st_size > 0,
                                         message="no scenario was downloaded")
    # The tool's map of the downloaded file is the server's map of the
    # edited scenario, value for value (both print the shortest exact form).
    subprocess.run([gdop_binary(), "map", str(target), "-o", str(tmp_path / "m.csv"), "-q"],
                   check=True)
    tool = map_csv(tmp_path / "m.csv")
    api = get_json(url + "api/map")
    served = [(lat, lon, g) for i, lat in enumerate(api["lat_deg"])
              for j, lon in enumerate(api["lon_deg"])
              for g in [api["gdop_m"][i * api["n_lon"] + j]] if g is not None]
    assert [(a, b, c) for a, b, c in tool if not math.isnan(c)] == served
    original = map_csv_of_file(tmp_path, os.path.join(ROOT, "examples", "inclined_pair.toml"))
    assert original != tool


def map_csv_of_file(tmp_path, scenario):
    out = tmp_path / "original.csv"
    subprocess.run([gdop_binary(), "map", scenario, "-o", str(out), "-q"], check=True)
    return map_csv(out)


# ----------------------------------------------------- a fixed scenario

@pytest.fixture(scope="module")
def fixed(browser):  # noqa: F811
    with Serving("examples/dtfo.toml") as s:
        browser.set_window_size(1400, 900)
        open_page(browser, s.url)
        shot(browser, "fixed-initial")
        yield browser, s.url
        browser.set_window_size(1400, 900)


def in_sight(page, element_id, within="document.documentElement"):
    """Whether the element is displayed and wholly inside `within`'s box."""
    return page.execute_script(f"""
        const r = document.getElementById('{element_id}').getBoundingClientRect();
        const w = ({within}).getBoundingClientRect();
        const box = {within} === document.documentElement
          ? {{top: 0, left: 0, bottom: innerHeight, right: innerWidth}} : w;
        return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 &&
               r.left >= box.left - 1 && r.right <= box.right + 1;""")


REFUSAL_CASES = [
    ("carriers.freq_uplink_hz", "0", "carriers.freq_uplink_hz", "uplink-zero"),
    ("errors.sigma_sat_pos_m", "-5", "errors.sigma_sat_pos_m", "negative-sigma"),
]


@pytest.mark.parametrize("path,text,key,label", REFUSAL_CASES, ids=[c[3] for c in REFUSAL_CASES])
def test_refusal_is_shown_beside_its_field(fixed, path, text, key, label):
    page, url = fixed
    original = page.find_element(By.CSS_SELECTOR, f'#form input[data-path="{path}"]').get_attribute("value")
    field = set_field(page, path, text)
    wait_for(page, "document.querySelector('#form .field-error') !== null",
             "no message beside the refused field")
    note = page.find_element(By.CSS_SELECTOR, "#form .field-error")
    assert key in note.text
    # Right below the field's own line, the field marked.
    assert page.execute_script("return arguments[0].previousElementSibling === arguments[1].closest('label');",
                               note, field)
    assert "refused" in field.get_attribute("class").split()
    assert field.get_attribute("aria-invalid") == "true"
    # In sight where the typing left the panel (the was at -428 px).
    assert page.execute_script("""
        const r = arguments[0].getBoundingClientRect();
        const p = document.getElementById('panel').getBoundingClientRect();
        return r.height > 0 && r.top >= p.top && r.bottom <= p.bottom;""", note)
    assert get_json(url + "api/scenario")[path.split(".")[0]][path.split(".")[1]] == float(original)
    shot(page, "fixed-refusal-" + label)
    set_field(page, path, original)
    wait_for(page, "document.querySelector('#form .field-error') === null && !window.gdopState.busy",
             "the message stayed after a good value")
    assert "refused" not in field.get_attribute("class").split()


def test_legend_stays_in_sight_while_the_panel_scrolls(fixed):
    page, _ = fixed
    page.execute_script("const p = document.getElementById('panel'); p.scrollTop = p.scrollHeight;")
    assert in_sight(page, "colorbar")
    assert in_sight(page, "colorbar", "document.getElementById('map')")
    page.execute_script("document.getElementById('panel').scrollTop = 0;")


def test_status_line_is_plain(fixed):
    page, _ = fixed
    text = page.find_element(By.ID, "status").text
    d = state(page, "{n: window.gdopState.map.nLat, m: window.gdopState.map.nLon, "
                    "step: window.gdopState.map.lat[1] - window.gdopState.map.lat[0]}")
    m = re.fullmatch(r"([\d.]+)° (?:\(([\d.]+) × ([\d.]+) km\) )?grid, (\d+) x (\d+) points", text)
    assert m, text
    assert abs(float(m.group(1)) - d["step"]) < 0.005 * d["step"]
    assert (int(m.group(4)), int(m.group(5))) == (d["n"], d["m"])
    if d["step"] < 0.1:  # the spacing in km too, north-south first
        assert abs(float(m.group(2)) - d["step"] * 111.2) < 0.05 * d["step"] * 111.2
        assert float(m.group(3)) < float(m.group(2))


VIEWS = [("area", None), ("world", "[20, 0], 1.5"), ("regional", "[48.5, 4], 7")]


def labels_apart(labels):
    """Pairs of contour labels whose boxes overlap."""
    return [(a["text"], b["text"]) for i, a in enumerate(labels) for b in labels[i + 1:]
            if abs(a["x"] - b["x"]) < (a["w"] + b["w"]) / 2 and abs(a["y"] - b["y"]) < 12]


@pytest.mark.parametrize("name,set_view", VIEWS, ids=[v[0] for v in VIEWS])
def test_map_reading_at_every_zoom(fixed, name, set_view):
    page, url = fixed
    if set_view:
        drawn = state(page, "window.gdopState.mapsDrawn")
        page.execute_script(f"map.setView({set_view});")
        wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy",
                 "no map after the view changed")
    else:
        open_page(page, url)
    labels = state(page, "window.gdopState.contourLabels")
    assert labels, "no contour label"
    assert labels_apart(labels) == []
    size = page.execute_script("const s = map.getSize(); return [s.x, s.y];")
    # Along the lines, not only at the map's edge.
    inner = [l for l in labels if 60 < l["x"] < size[0] - 60 and 60 < l["y"] < size[1] - 60]
    assert inner, labels
    g = state(page, "window.gdopState.graticule")
    assert len(g["labels"]) >= 4 and any(t.endswith("N") for t in g["labels"])
    assert page.find_element(By.CSS_SELECTOR, ".leaflet-control-scale-line").text.endswith("km")
    # The satellites' sub-points (on the equator): a marker where it is in
    # view, an arrow at the edge where not.
    sats = state(page, "window.gdopState.points.satellites.map((s) => s.key)")
    inside = page.execute_script("""
        const s = map.getSize();
        return window.gdopState.points.satellites.filter((p) => {
          const q = map.latLngToContainerPoint([p.lat_deg, p.lon_deg]);
          return q.x >= 0 && q.y >= 0 && q.x <= s.x && q.y <= s.y; }).map((p) => p.key);""")
    arrows = [a["key"] for a in state(page, "window.gdopState.offscreen")]
    assert sorted(inside + arrows) == sorted(sats)
    if name == "area":
        assert arrows == sats  # the equator is south of the view
    # A click's ellipse, at least a few pixels across, with its marker.
    clicks = state(page, "window.gdopState.ellipseClicks")
    page.execute_script("fetchEllipse(2.35, 48.86, true);")
    wait_for(page, f"window.gdopState.ellipseDone > {clicks}", "no ellipse")
    across = page.execute_script("""
        const paths = document.querySelectorAll('.leaflet-ellipse-pane path');
        return Array.from(paths).map((p) => { const b = p.getBoundingClientRect();
                                              return Math.max(b.width, b.height); });""")
    # (A rotated ellipse's box is at least 0.7 of its major axis.)
    assert len(across) in (2, 3) and max(across) >= 0.7 * 16
    assert (len(across) == 3) == (state(page, "window.gdopState.ellipseScreenPx") < 16)
    shot(page, "fixed-reading-" + name)


# Views where some or all of the satellites' sub-points (10E and 13E on the
# equator) are off the map: name, window size, how the view is set (None:
# the scenario's area as loaded), keys whose sub-points are in view.
SAT_VIEWS = [
    ("area", None, None, []),
    ("regional, south-east", None, "map.setView([48.5, 4], 7);", []),
    ("east of the view", None, "map.setView([0, -60], 5);", []),
    ("world, markers close", None, "map.setView([20, 0], 1.5);", ["sat1", "sat2"]),
    # Sat 13E's sub-point right under the legend.
    ("under the legend", None, """map.setView([0, 13], 6, {animate: false});
        const r = document.getElementById('colorbar').getBoundingClientRect();
        const b = map.getContainer().getBoundingClientRect(), s = map.getSize();
        map.panBy([s.x / 2 - (r.left + r.right) / 2 + b.left, s.y / 2 - (r.top + r.bottom) / 2 + b.top],
                  {animate: false});""",
     ["sat1", "sat2"]),
    ("phone width", (420, 860), None, []),
]


def sat_marks(page):
    """What the page drew for the satellites, in the window's px: each one's
    name box, its arrow (tail and tip) where there is one, its sub-point."""
    return page.execute_script("""
        const box = (el) => { const r = el.getBoundingClientRect();
                              return {l: r.left, t: r.top, r: r.right, b: r.bottom}; };
        const b = map.getContainer().getBoundingClientRect(), out = {};
        for (const s of window.gdopState.points.satellites) {
          const q = map.latLngToContainerPoint([s.lat_deg, s.lon_deg]);
          const name = document.querySelector(`.gdop-sat-name[data-key="${s.key}"]`);
          const arrow = document.querySelector(`.gdop-sat-edge[data-key="${s.key}"]`);
          let tail = null, tip = null;
          if (arrow) {
            const m = arrow.getScreenCTM();
            tail = new DOMPoint(-5, 0).matrixTransform(m); tip = new DOMPoint(9, 0).matrixTransform(m);
          }
          out[s.key] = {name: name && box(name), text: name && name.textContent,
                        tail: tail && [tail.x, tail.y], tip: tip && [tip.x, tip.y],
                        sub: [q.x + b.left, q.y + b.top]};
        }
        const keep = ['colorbar', 'panel-toggle', 'panel'].map((id) => document.getElementById(id))
          .concat(Array.from(map.getContainer().querySelectorAll('.leaflet-control')))
          .filter((el) => el.getClientRects().length).map(box);
        const leaders = Array.from(document.querySelectorAll('.gdop-sat-leader')).map((l) =>
          ['x1', 'y1', 'x2', 'y2'].map((k, i) => +l.getAttribute(k) + (i % 2 ? b.top : b.left)));
        const p = window.gdopState.points, s = map.getSize();
        const ground = p.stations.concat(p.reference ? [p.reference] : [],
                                         p.target ? [{...p.target, name: p.target.name || 'target'}] : [])
          .filter((g) => { const q = map.latLngToContainerPoint([g.lat_deg, g.lon_deg]);
                           return q.x >= 0 && q.y >= 0 && q.x <= s.x && q.y <= s.y; })
          .map((g) => g.name || g.key);
        const points = Array.from(document.querySelectorAll('.gdop-point-name'))
          .map((el) => ({...box(el), text: el.textContent}));
        return {sats: out, map: box(map.getContainer()), keep, leaders, ground, points};""")


def overlap(a, b):
    return a["l"] < b["r"] and b["l"] < a["r"] and a["t"] < b["b"] and b["t"] < a["b"]


def box_distance(p, box):
    return math.hypot(max(box["l"] - p[0], 0, p[0] - box["r"]), max(box["t"] - p[1], 0, p[1] - box["b"]))


def inside(p, box, margin=0):
    return box["l"] - margin <= p[0] <= box["r"] + margin and box["t"] - margin <= p[1] <= box["b"] + margin


@pytest.mark.parametrize("name,size,set_view,in_view", SAT_VIEWS, ids=[v[0] for v in SAT_VIEWS])
def test_satellite_names_keep_clear(fixed, name, size, set_view, in_view):
    page, url = fixed
    if size:
        page.set_window_size(*size)
    try:
        if size or not set_view:
            open_page(page, url)
        if set_view:
            drawn = state(page, "window.gdopState.mapsDrawn")
            page.execute_script(set_view)
            wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy",
                     "no map after the view changed")
        shot(page, "fixed-satellites-" + name.split(",")[0].replace(" ", "-"))
        d = sat_marks(page)
    finally:
        if size:
            page.set_window_size(1400, 900)
    sats, view = d["sats"], d["map"]
    # The stations' and the target's names too, apart and clear of the legend.
    assert sorted(p["text"] for p in d["points"]) == sorted(d["ground"])
    for i, p in enumerate(d["points"]):
        assert [q.get("text", "legend or panel") for q in d["points"][i + 1:] + d["keep"] if overlap(p, q)] == [], p["text"]
    assert sorted(k for k, s in sats.items() if inside(s["sub"], view)) == in_view
    for key, s in sats.items():
        assert s["name"], f"{key}: no name"
        assert inside((s["name"]["l"], s["name"]["t"]), view) and inside((s["name"]["r"], s["name"]["b"]), view)
        assert [k for k in d["keep"] if overlap(s["name"], k)] == [], f"{key}'s name under the legend or panel"
        others = [k for k, o in sats.items() if k != key and overlap(s["name"], o["name"])]
        others += [p["text"] for p in d["points"] if overlap(s["name"], p)]
        assert others == [], f"{key}'s name over {others}"
        # Beside its point (the sub-point or the arrow), or joined to it by a line.
        at = s["sub"] if key in in_view else s["tail"]
        if box_distance(at, s["name"]) > 30:
            assert any(math.dist(at, l[:2]) < 12 and box_distance(l[2:], s["name"]) < 1 for l in d["leaders"]), \
                f"{key}'s name away from its point without a line"
        if key in in_view:
            assert s["tip"] is None and s["text"] in ("Sat 10E", "Sat 13E")
            continue
        # An arrow at the edge, clear of the legend, pointing at the sub-point.
        assert s["tip"], f"{key}: off the view without an arrow"
        assert inside(s["tip"], view) and not inside(s["tip"], view, -30)
        assert not any(inside(s["tip"], k) or inside(s["tail"], k) for k in d["keep"])
        way = math.atan2(s["tip"][1] - s["tail"][1], s["tip"][0] - s["tail"][0])
        to = math.atan2(s["sub"][1] - s["tail"][1], s["sub"][0] - s["tail"][0])
        assert abs(math.remainder(way - to, 2 * math.pi)) < math.radians(2)
        assert s["text"].endswith("°E)")


def test_panel_folds_at_phone_width(fixed):
    page, url = fixed
    page.set_window_size(420, 860)
    open_page(page, url)
    width = page.execute_script("return innerWidth;")
    assert not page.find_element(By.ID, "panel").is_displayed()
    assert page.find_element(By.ID, "map").size["width"] == width
    assert in_sight(page, "colorbar")
    shot(page, "phone-folded")
    page.find_element(By.ID, "panel-toggle").click()
    assert page.find_element(By.ID, "panel").is_displayed()
    # The panel takes the lower part; the map keeps the upper part, uncovered.
    m = page.find_element(By.ID, "map").rect
    p = page.find_element(By.ID, "panel").rect
    assert m["y"] + m["height"] <= p["y"] + 1 and m["height"] > 250
    assert in_sight(page, "colorbar", "document.getElementById('map')")
    set_field(page, "carriers.freq_uplink_hz", "0")
    wait_for(page, "document.querySelector('#form .field-error') !== null", "no refusal at phone width")
    shot(page, "phone-open-refusal")
    set_field(page, "carriers.freq_uplink_hz", "14250000000")
    wait_for(page, "document.querySelector('#form .field-error') === null && !window.gdopState.busy",
             "the message stayed")
    page.find_element(By.ID, "panel-toggle").click()
    assert not page.find_element(By.ID, "panel").is_displayed()


def test_simulate_here_draws_the_fixes_over_the_ellipse(fixed):
    page, url = fixed
    page.set_window_size(1400, 900)
    open_page(page, url)
    drawn = state(page, "window.gdopState.mapsDrawn")
    page.execute_script("map.setView([48.86, 2.35], 8);")
    wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy", "no map")
    clicks = state(page, "window.gdopState.ellipseClicks")
    page.execute_script("fetchEllipse(2.35, 48.86, true);")
    wait_for(page, f"window.gdopState.ellipseDone > {clicks}", "no ellipse")
    page.find_element(By.ID, "sim-run").click()
    wait_for(page, "window.gdopState.simulation !== null && window.gdopState.simulation !== undefined",
             "no simulation")
    sim = state(page, "window.gdopState.simulation")
    assert sim == get_json(url + "api/simulate?lon_deg=2.35&lat_deg=48.86&trials=500")
    assert len(sim["fixes_deg"]) == sim["trials"] - sim["failed"] > 400
    assert "inside the 95 % ellipse" in page.find_element(By.ID, "sim-info").text
    # The dots are drawn, most of them inside the ellipse on the screen.
    assert page.execute_script(
        "return document.querySelectorAll('.leaflet-ellipse-pane canvas').length;") == 1
    shot(page, "fixed-simulate")
    # A new place clears them.
    clicks = state(page, "window.gdopState.ellipseClicks")
    page.execute_script("fetchEllipse(4.0, 47.0, true);")
    wait_for(page, f"window.gdopState.ellipseDone > {clicks}", "no ellipse")
    assert state(page, "window.gdopState.simulation") is None
