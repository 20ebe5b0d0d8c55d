"""A measurement file located on the explorer's map, in headless chromium
(Selenium): chosen with the "Locate measurements…" button (the file input)
or dropped on the map (a drop event carrying the file), the server's fix of
it is drawn where it lies, with a marker, and said in words; a refused file
shows the reader's message, naming the line and column; an edited scenario
locates the file again. Each state is saved as a screenshot for review
(GDOP_SCREENSHOT_DIR, default build/screenshots)."""
import json
import os
import urllib.request

import pytest
from selenium.webdriver.common.by import By

from serve_helpers import ROOT, Serving
from test_page import browser, state, wait_for  # noqa: F401
from test_page_workbench import open_page, set_field, shot

BUNDLED = os.path.join(ROOT, "examples", "dtfo_measurements.csv")
# Two epochs that no place explains together (m1 2421.8 m apart).
CONTRADICTING = "m1_m,m2_hz\n-26843.686,1.261539\n-22000,1.261539\n"
NOT_A_NUMBER = "# one bad field\nm1_m,m2_hz\n-26843.686,abc\n"


@pytest.fixture(scope="module")
def page(browser):  # noqa: F811
    with Serving("examples/dtfo.toml") as s:
        browser.set_window_size(1400, 900)
        open_page(browser, s.url)
        yield browser, s.url


def posted(url, name, text):
    """The API's own answer for the same file."""
    req = urllib.request.Request(url + "api/locate?name=" + name, data=text.encode(),
                                 headers={"Content-Type": "text/csv"}, method="POST")
    return json.load(urllib.request.urlopen(req))


def choose(page, path):
    """The file given to the button's file input, as a person choosing it."""
    page.find_element(By.ID, "locate-file").send_keys(path)


def drop(page, name, text):
    """A drop of a file on the map, as the browser delivers one."""
    page.execute_script("""
        const [name, text] = arguments, box = document.getElementById('map');
        const dt = new DataTransfer();
        dt.items.add(new File([text], name, { type: 'text/csv' }));
        for (const type of ['dragenter', 'dragover', 'drop'])
          box.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    """, name, text)


def located(page, before):
    wait_for(page, f"window.gdopState.locateDone > {before}", "the file was not located")


def drawn(page):
    """The fix's outlines and markers on the screen: their count, the best
    outline's size in pixels, and how far the best marker's centre lies from
    the best place's pixel."""
    return page.execute_script("""
        const paths = document.querySelectorAll('.leaflet-fix-pane path.gdop-fix');
        const marks = document.querySelectorAll('.leaflet-fix-pane path.gdop-fix-marker');
        const f = window.gdopState.fix;
        if (!f || !paths.length || !marks.length) return { outlines: paths.length, markers: marks.length };
        const box = paths[0].getBoundingClientRect(), m = marks[0].getBoundingClientRect();
        const mapBox = document.getElementById('map').getBoundingClientRect();
        const p = map.latLngToContainerPoint([f.solutions[0].lat_deg, f.solutions[0].lon_deg]);
        const dx = m.left + m.width / 2 - mapBox.left - p.x, dy = m.top + m.height / 2 - mapBox.top - p.y;
        const inView = m.left >= mapBox.left && m.right <= mapBox.right && m.top >= mapBox.top &&
                       m.bottom <= mapBox.bottom;
        return { outlines: paths.length, markers: marks.length, width: box.width, height: box.height,
                 offset: Math.hypot(dx, dy), inView };
    """)


LOCATED = [
    # name, how the file comes, its name, its text (None: the bundled file), words of the status
    ("bundled file chosen", "choose", "dtfo_measurements.csv", None,
     "dtfo_measurements.csv: 1 fix from 1 epoch; best at 48.92 N 2.35 E, "
     "95 % ellipse 22.7 x 12.3 km, consistent"),
    ("contradicting epochs dropped", "drop", "two.csv", CONTRADICTING,
     "two.csv: 1 fix from 2 epochs; best at 49.18 N 2.89 E, 95 % ellipse 16.2 x 8.70 km, "
     "not consistent (chi-square 65.3 above 13.8)"),
]


@pytest.mark.parametrize("name,how,file,text,words", LOCATED, ids=[c[0] for c in LOCATED])
def test_located_file_is_drawn_and_said(page, name, how, file, text, words):
    browser, url = page
    before = state(browser, "window.gdopState.locateSeq")
    if how == "choose":
        choose(browser, BUNDLED)
    else:
        drop(browser, file, text)
    located(browser, before)
    want = posted(url, file, text if text is not None else open(BUNDLED).read())
    assert state(browser, "window.gdopState.fix") == want
    assert browser.find_element(By.ID, "locate-info").text == words
    assert not browser.find_element(By.ID, "locate-error").is_displayed()
    d = drawn(browser)
    assert d["outlines"] == d["markers"] == len(want["solutions"]), d
    # The view brought to the places (from the area's, where a 20 km ellipse
    # is a few pixels): the ellipse large, its marker on the place, in view.
    assert d["width"] >= 40 and d["height"] >= 40, d
    assert d["offset"] < 2 and d["inView"], d
    wait_for(browser, "!window.gdopState.busy", "the map was not redrawn")
    shot(browser, "locate-" + name.replace(" ", "-"))


def test_refused_file_shows_the_line_and_column(page):
    browser, _ = page
    before = state(browser, "window.gdopState.locateSeq")
    drop(browser, "bad.csv", NOT_A_NUMBER)
    located(browser, before)
    error = browser.find_element(By.ID, "locate-error")
    assert error.is_displayed()
    assert error.text == "bad.csv:3:12: 'abc' is not a finite number"
    assert state(browser, "window.gdopState.fix") is None
    assert drawn(browser)["outlines"] == 0
    shot(browser, "locate-refused")


def test_edited_scenario_locates_the_file_again(page):
    browser, url = page
    before = state(browser, "window.gdopState.locateSeq")
    choose(browser, BUNDLED)
    located(browser, before)
    axis = state(browser, "window.gdopState.fix.solutions[0].semi_major_m")
    set_field(browser, "errors.sigma_time_s", "3e-06")
    # Typed a key at a time: the last edit sent, and the file located after it.
    wait_for(browser, "window.gdopState.scenario.errors.sigma_time_s === 3e-6 && "
                      "!window.gdopState.busy && !window.gdopState.dirty && "
                      "window.gdopState.locateDone === window.gdopState.locateSeq",
             "the edit was not sent and located")
    fix = state(browser, "window.gdopState.fix")
    assert fix == posted(url, "dtfo_measurements.csv", open(BUNDLED).read())
    assert fix["solutions"][0]["semi_major_m"] > 2 * axis
