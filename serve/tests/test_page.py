"""The explorer's page in a real headless browser (Debian's chromium, driven
by Selenium through chromedriver): it loads without a console error, draws
the GDOP layer, follows a dragged station and shows the API's ellipse."""
import json
import struct
import urllib.request
import zlib

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from serve_helpers import Serving

TIMEOUT_S = 30
# Median time from a drag event to the map drawn for it; a frame or two is the
# aim (about 16 to 33 ms), the bound leaves room for a loaded CI machine.
FOLLOW_LIMIT_MS = 250


def png_pixels(png):
    """RGBA rows of an 8-bit RGB(A) PNG (what chromium's screenshots are)."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w, h, bpp = 8, b"", 0, 0, 4
    while pos < len(png):
        n, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", data[:10])
            assert depth == 8 and colour in (2, 6)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += data
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return rows


def differing_pixels(png_a, png_b):
    a, b = png_pixels(png_a), png_pixels(png_b)
    assert len(a) == len(b)
    return sum(x != y for ra, rb in zip(a, b) for x, y in zip(ra, rb))


@pytest.fixture(scope="module")
def server():
    with Serving() as s:
        yield s


@pytest.fixture(scope="module")
def browser():
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,900",
              "--disable-dev-shm-usage"):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    yield d
    d.quit()


def state(browser, expr):
    return browser.execute_script(f"return window.gdopState && ({expr});")


def wait_for(browser, expr, what):
    WebDriverWait(browser, TIMEOUT_S).until(lambda d: state(d, expr), message=what)


@pytest.fixture(scope="module")
def page(server, browser):
    browser.get(server.url)
    wait_for(browser, "window.gdopState.mapsDrawn >= 1", "the first map was never drawn")
    return browser


def base_url(page):
    """The server's address: the page's URL without the fragment it keeps
    its view in."""
    return page.current_url.split("#")[0]


def map_checksum(browser):
    return state(browser, "Array.from(window.gdopState.map.gdop).reduce((s, v) => "
                          "s + (Number.isFinite(v) ? v : 0), 0)")


def test_loads_without_console_errors(page):
    severe = [e for e in page.get_log("browser") if e["level"] == "SEVERE"]
    assert severe == []
    assert state(page, "window.gdopState.errors") == []
    assert page.find_element(By.ID, "title").text.startswith("DTFO")


def test_gdop_layer_is_drawn(page):
    map_el = page.find_element(By.ID, "map")
    shown = map_el.screenshot_as_png
    page.find_element(By.ID, "show-gdop").click()
    page.find_element(By.ID, "show-contours").click()
    hidden = map_el.screenshot_as_png
    page.find_element(By.ID, "show-gdop").click()
    page.find_element(By.ID, "show-contours").click()
    w, h = map_el.size["width"], map_el.size["height"]
    # The field covers the scenario's area, which fills most of the view.
    assert differing_pixels(shown, hidden) > 0.3 * w * h * 3
    bar = page.find_element(By.ID, "colorbar").text
    assert "GDOP (km" in bar


def test_dragged_station_changes_the_map(page):
    station = page.find_element(By.CSS_SELECTOR, ".gdop-station")
    before_png = page.find_element(By.ID, "map").screenshot_as_png
    before_sum, drawn = map_checksum(page), state(page, "window.gdopState.mapsDrawn")
    lon0 = state(page, "window.gdopState.scenario.station.lon_deg")
    chain = ActionChains(page).click_and_hold(station)
    for _ in range(6):
        chain.move_by_offset(-25, 15).pause(0.05)
    chain.release().perform()
    # The map followed during the drag, not only after it.
    wait_for(page, f"window.gdopState.mapsDrawn >= {drawn + 2} && !window.gdopState.busy",
             "no map was drawn after the drag")
    assert state(page, "window.gdopState.scenario.station.lon_deg") < lon0 - 1
    assert map_checksum(page) != before_sum
    server_lon = json.load(urllib.request.urlopen(base_url(page) + "api/scenario"))
    assert server_lon["station"]["lon_deg"] == state(page, "window.gdopState.scenario.station.lon_deg")
    after_png = page.find_element(By.ID, "map").screenshot_as_png
    assert differing_pixels(before_png, after_png) > 1000
    # From a move of the hand to the map that shows it (PUT, map, drawing).
    follow = sorted(state(page, "window.gdopState.followMs"))
    print(f"\nmap follows the hand in {follow[len(follow) // 2]:.1f} ms (median of "
          f"{len(follow)}), {follow[-1]:.1f} ms at most")
    assert follow[len(follow) // 2] < FOLLOW_LIMIT_MS


def test_click_shows_the_apis_ellipse(page):
    map_el = page.find_element(By.ID, "map")
    clicks = state(page, "window.gdopState.ellipseClicks")
    ActionChains(page).move_to_element_with_offset(map_el, -150, 60).click().perform()
    wait_for(page, f"window.gdopState.ellipseDone > {clicks} && "
                   "window.gdopState.ellipseDone === window.gdopState.ellipseClicks",
             "no ellipse after a click")
    shown = state(page, "window.gdopState.ellipse")
    p = shown["properties"]
    api = json.load(urllib.request.urlopen(
        base_url(page) + f"api/ellipse?lon_deg={p['lon_deg']}&lat_deg={p['lat_deg']}"))
    assert api == shown
    if p["status"] == "value":
        text = page.find_element(By.ID, "ell-semi-major").text
        assert text == state(page, f"({p['semi_major_m']} / 1000).toPrecision(4)") + " km"


def set_field(page, path, text):
    field = page.find_element(By.CSS_SELECTOR, f'#form input[data-path="{path}"]')
    field.clear()
    field.send_keys(text)


def test_panel_edits_apply_as_one_types(page):
    before = map_checksum(page)
    drawn = state(page, "window.gdopState.mapsDrawn")
    set_field(page, "sat2.geostationary_lon_deg", "19")
    wait_for(page, f"window.gdopState.mapsDrawn > {drawn} && !window.gdopState.busy",
             "no map after a satellite's longitude was typed")
    assert map_checksum(page) != before
    server = json.load(urllib.request.urlopen(base_url(page) + "api/points"))
    assert abs(server["satellites"][1]["lon_deg"] - 19) < 1e-9

    # A refused value: the scenario file's message, and the server keeps the
    # last good scenario.
    set_field(page, "errors.sigma_time_s", "-1")
    wait_for(page, "document.getElementById('error').textContent.length > 0",
             "no message for a refused value")
    assert "errors.sigma_time_s" in page.find_element(By.ID, "error").text
    kept = json.load(urllib.request.urlopen(base_url(page) + "api/scenario"))
    assert kept["errors"]["sigma_time_s"] > 0
    set_field(page, "errors.sigma_time_s", "1e-6")
    wait_for(page, "document.getElementById('error').textContent === '' && !window.gdopState.busy",
             "the message stayed after a good value")
