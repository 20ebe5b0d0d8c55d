"""The explorer's time slider in headless chromium (Selenium): over a
scenario whose satellites move, the slider runs over the window, moving it
redraws the map at the new epoch (the API's values there) and moves the
ellipse with it, and the plot shows the API's timeline at the target."""
import json
import struct
import urllib.parse
import urllib.request

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from serve_helpers import Serving
from test_page import (FOLLOW_LIMIT_MS, base_url, browser, differing_pixels,  # noqa: F401
                       map_checksum, state, wait_for)

EPOCHS = 145  # a day at 10 min, both ends included
SCENARIO_EPOCH = "2026-12-24T06:00:00Z"


@pytest.fixture(scope="module")
def server():
    with Serving("examples/inclined_pair.toml") as s:
        yield s


@pytest.fixture(scope="module")
def page(server, browser):  # noqa: F811
    browser.get(server.url)
    wait_for(browser, "window.gdopState.mapsDrawn >= 1 && window.gdopState.timelinesDrawn >= 1",
             "the first map and timeline were never drawn")
    return browser


def get_json(page, path):
    return json.load(urllib.request.urlopen(base_url(page) + path))


def api_checksum(page, query):
    """The page's checksum of the API's map at query: the float32 of each
    value, summed in the page's order."""
    m = get_json(page, "api/map?" + query)
    total = 0.0
    for v in m["gdop_m"]:
        if v is not None:
            total += struct.unpack("f", struct.pack("f", v))[0]
    return total


def test_slider_spans_the_window(page):
    assert state(page, "window.gdopState.errors") == []
    assert [e for e in page.get_log("browser") if e["level"] == "SEVERE"] == []
    slider = page.find_element(By.ID, "time-slider")
    assert slider.is_displayed()
    assert int(slider.get_attribute("max")) == EPOCHS - 1
    assert page.find_element(By.ID, "time-label").text == SCENARIO_EPOCH
    assert "t_utc=" + urllib.parse.quote(SCENARIO_EPOCH, safe="") in state(
        page, "window.gdopState.mapQuery")
    # The plot is the API's timeline at the scenario's target.
    assert state(page, "window.gdopState.timeline") == get_json(page, "api/timeline")


def test_moving_the_slider_changes_the_map(page):
    map_el = page.find_element(By.ID, "map")
    before_png, before_sum = map_el.screenshot_as_png, map_checksum(page)
    drawn = state(page, "window.gdopState.mapsDrawn")
    slider = page.find_element(By.ID, "time-slider")
    ActionChains(page).click(slider).perform()  # focus; the click also moves it
    slider.send_keys(Keys.END)
    wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy && "
                   "window.gdopState.mapQuery.includes('2026-12-25T00%3A00%3A00Z')",
             "no map at the window's last epoch after the slider moved")
    assert page.find_element(By.ID, "time-label").text == "2026-12-25T00:00:00Z"
    after_sum = map_checksum(page)
    assert after_sum != before_sum
    # What the page drew is the API's map at that epoch.
    assert after_sum == api_checksum(page, state(page, "window.gdopState.mapQuery"))
    assert differing_pixels(before_png, map_el.screenshot_as_png) > 1000
    # The satellites' markers moved with the epoch.
    sats = get_json(page, "api/points?t_utc=2026-12-25T00:00:00Z")["satellites"]
    assert state(page, "window.gdopState.points.satellites") == sats

    # Step by step back through the evening: each step's map follows within
    # a frame or two (from the slider's event to the map drawn).
    page.execute_script("window.gdopState.followMs = [];")
    for _ in range(12):
        drawn = state(page, "window.gdopState.mapsDrawn")
        slider.send_keys(Keys.ARROW_LEFT)
        wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy",
                 "no map after a step of the slider")
    follow = sorted(state(page, "window.gdopState.followMs"))
    assert page.find_element(By.ID, "time-label").text == "2026-12-24T22:00:00Z"
    print(f"\nmap follows each step of the slider in {follow[len(follow) // 2]:.1f} ms "
          f"(median of {len(follow)}, full maps with contours)")
    assert follow[len(follow) // 2] < FOLLOW_LIMIT_MS

    # The thumb dragged by the hand: quick maps while it moves, the full one
    # when it is let go.
    page.execute_script("window.gdopState.followMs = [];")
    drawn = state(page, "window.gdopState.mapsDrawn")
    chain = ActionChains(page).click_and_hold(slider)
    for _ in range(8):
        chain.move_by_offset(-12, 0).pause(0.05)
    chain.release().perform()
    wait_for(page, f"window.gdopState.mapsDrawn >= {drawn + 2} && !window.gdopState.busy && "
                   "!window.gdopState.sliding", "no map while the slider's thumb was dragged")
    follow = sorted(state(page, "window.gdopState.followMs"))
    print(f"map follows the dragged slider in {follow[len(follow) // 2]:.1f} ms "
          f"(median of {len(follow)}), {follow[-1]:.1f} ms at most")
    assert follow[len(follow) // 2] < FOLLOW_LIMIT_MS
    # At rest again: the map at the slider's epoch, at full resolution.
    label = page.find_element(By.ID, "time-label").text
    assert urllib.parse.quote(label, safe="") in state(page, "window.gdopState.mapQuery")
    assert map_checksum(page) == api_checksum(page, state(page, "window.gdopState.mapQuery"))


def test_ellipse_follows_the_slider(page):
    map_el = page.find_element(By.ID, "map")
    clicks = state(page, "window.gdopState.ellipseClicks")
    ActionChains(page).move_to_element_with_offset(map_el, -120, 40).click().perform()
    wait_for(page, f"window.gdopState.ellipseDone > {clicks} && "
                   "window.gdopState.ellipseDone === window.gdopState.ellipseClicks",
             "no ellipse after a click")
    slider = page.find_element(By.ID, "time-slider")
    seen = state(page, "window.gdopState.ellipseDone")
    slider.send_keys(Keys.HOME)
    wait_for(page, f"window.gdopState.ellipseDone > {seen} && "
                   "window.gdopState.ellipseDone === window.gdopState.ellipseClicks && "
                   "!window.gdopState.busy",
             "the ellipse did not follow the slider")
    shown = state(page, "window.gdopState.ellipse")
    p = shown["properties"]
    at = "2026-12-24T00:00:00Z"
    assert page.find_element(By.ID, "time-label").text == at
    api = get_json(page, f"api/ellipse?lon_deg={p['lon_deg']}&lat_deg={p['lat_deg']}&t_utc={at}")
    assert api == shown
    # The plot is now the clicked place's timeline, and its first epoch is
    # the ellipse shown.
    wait_for(page, f"window.gdopState.timeline && window.gdopState.timeline.target.lon_deg === "
                   f"{p['lon_deg']}", "the timeline did not move to the clicked place")
    tl = state(page, "window.gdopState.timeline")
    assert tl["semi_major_m"][0] == p["semi_major_m"]


PIXEL_JS = """
const [lon, lat] = arguments;
const d = window.gdopState.map, p = map.latLngToContainerPoint([lat, lon]);
const x = Math.floor(p.x), y = Math.floor(p.y);
// The node the layer drew at that pixel, by the layer's own rule.
const ll = map.containerPointToLatLng([x + 0.5, y + 0.5]);
const i = Math.round((map.containerPointToLatLng([0, y + 0.5]).lat - d.lat[0]) / (d.lat[1] - d.lat[0]));
const j = Math.round((map.containerPointToLatLng([x + 0.5, 0]).lng - d.lon[0]) / (d.lon[1] - d.lon[0]));
const px = document.querySelector('canvas.gdop-layer').getContext('2d').getImageData(x, y, 1, 1).data;
return { mask: d.mask[i * d.nLon + j], rgba: Array.from(px), lon: ll.lng };
"""


# The map the page drew (its own form, the statuses in the NaNs' bits) and
# the same view in the documented GDOPMAP1 (a mask byte per node), both as
# parseMap reads them: the mismatches of mask and of value bits, and the
# count of nodes per status.
SAME_AS_MASK_FORM_JS = """
const done = arguments[arguments.length - 1];
const d = window.gdopState.map;
fetch('api/map?' + window.gdopState.mapQuery + '&format=f32').then(r => r.arrayBuffer()).then(b => {
  const words = (a) => new Uint32Array(a.buffer, a.byteOffset, a.length);
  const m = parseMap(b), u = words(d.gdop), w = words(m.gdop);
  const r = { n: d.mask.length, masks: 0, values: 0, counts: [0, 0, 0] };
  for (let k = 0; k < m.mask.length; k++) {
    if (m.mask[k] !== d.mask[k]) r.masks++;
    if (u[k] !== w[k] && !(Number.isNaN(d.gdop[k]) && Number.isNaN(m.gdop[k]))) r.values++;
    r.counts[d.mask[k]]++;
  }
  r.same = m.nLat === d.nLat && m.nLon === d.nLon && m.mask.length === r.n;
  done(r);
}).catch(e => done({ error: String(e) }));
"""


def test_hidden_nodes_are_drawn_as_such(page):
    # The whole Earth at the slider's epoch: the far side cannot see the
    # satellites over 10 E and 13 E, which the engine marks as not visible.
    drawn = state(page, "window.gdopState.mapsDrawn")
    page.execute_script("map.setView([0, 10], 2);")
    wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy",
             "no map of the whole Earth")
    hidden = page.execute_script(PIXEL_JS, -120.0, 0.0)
    seen = page.execute_script(PIXEL_JS, 10.0, 45.0)
    assert hidden["mask"] == 1 and seen["mask"] == 0
    # The page's statuses, read from its form's bits, are the mask's.
    r = page.execute_async_script(SAME_AS_MASK_FORM_JS)
    assert r.get("same"), r
    assert r["masks"] == 0 and r["values"] == 0, r
    assert r["counts"][0] > 0 and r["counts"][1] > 0, r
    # Not visible: hatched grey (two greys), half transparent; a value: a
    # colour of the palette, opaque. No fix (mask 2) would be dark grey.
    r, g, b, a = hidden["rgba"]
    assert r == g == b and r in (90, 170) and a == 200
    r, g, b, a = seen["rgba"]
    assert a == 255 and not (r == g == b)
